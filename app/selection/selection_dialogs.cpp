/*
 * Draws the picker for contexts and namespaces, and the two dialogs it opens, all working on one
 * SelectionScope. The picker's buttons only set the scope's open flags; contexts_dialog and
 * namespaces_dialog read those flags and draw their bodies inside a modal. Clicks in the table and
 * in the namespace list are gathered while drawing and applied once the loops are over, so the
 * lists being walked do not change under them. The main and the panel scope share this code and
 * are kept apart by their IDs.
 */
#include "app/selection/selection_dialogs.hpp"

#include "app/selection/selection_headers.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "app/ui/context_identity.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/modal.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::objects_selection {

namespace {

// The columns' widths with their cell margins: at least 820 points.
constexpr float kContextsWidth = 920;

using palette::P;

std::string text_of(i18n::Language l, std::string_view key) {
  return std::string(i18n::tr(l, key));
}

void label(std::string_view text, ImFont* font, palette::Color colour) {
  widgets::text(text, font, colour.u32(), false);
}

ImFont* mono13() {
  return fonts::get(fonts::Face::Mono, fonts::kBody);
}

// The check mark of the current context: an open three-point line.
void check_mark(float size) {
  // The points are fractions of the size, so the mark scales: at 14 they are (2.1, 7.7), (5.6,
  // 11.2) and (11.9, 2.8). The Dummy reserves the square, as the line itself takes no room in the
  // layout.
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  const ImVec2 pts[3] = {ImVec2(p.x + 0.15f * size, p.y + 0.55f * size),
                         ImVec2(p.x + 0.40f * size, p.y + 0.80f * size),
                         ImVec2(p.x + 0.85f * size, p.y + 0.20f * size)};
  ImGui::GetWindowDrawList()->AddPolyline(pts, 3, P().text.u32(), 0, 1.6f);
}

float text_width(std::string_view text, ImFont* font) {
  ImGui::PushFont(font);
  // Both ends are passed because a string_view need not end in a zero byte.
  const float w = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
  ImGui::PopFont();
  return w;
}


}  // namespace

// Returns the known contexts in their given order, then the chosen names that are not among them,
// marked as missing and checked. With contexts a and b, and b and x chosen, the rows are a, b
// (checked) and x (checked, missing). Without the added rows the user could not uncheck x.
std::vector<ContextRow> context_rows(const SelectionScope& scope,
                                     const std::vector<KubeContextInfo>& contexts) {
  auto chosen = [&](const std::string& name) {
    return std::find(scope.contexts.begin(), scope.contexts.end(), name) != scope.contexts.end();
  };
  std::vector<ContextRow> rows;
  for (const auto& c : contexts) rows.push_back({c, chosen(c.name), false});
  for (const auto& name : scope.contexts) {
    // Every name in the scope is checked against the full list, so a chosen context that is known
    // does not get a second row.
    const bool listed = std::any_of(contexts.begin(), contexts.end(),
                                    [&](const KubeContextInfo& c) { return c.name == name; });
    if (listed) continue;
    KubeContextInfo info;
    info.name = name;
    rows.push_back({std::move(info), true, true});
  }
  return rows;
}

std::string cell_or(const std::optional<std::string>& value, std::string_view placeholder) {
  return value ? *value : std::string(placeholder);
}

// Applies the clicks gathered while the list was drawn. Single toggles go first and whole-context
// actions after them, so for a namespace touched by both the context action decides.
void apply_namespace_actions(SelectionScope& scope, const NamespaceActions& actions) {
  for (const auto& pair : actions.toggles) {
    // erase returns how many entries it removed, so 0 means the pair was not selected and has to
    // be added.
    if (!scope.selected.erase(pair)) scope.selected.insert(pair);
    ++scope.generation;
  }
  for (const auto& [context, select] : actions.context_actions)
    objects::set_context_namespaces(scope, context, select);
}

// Works on every loaded namespace, including those the search hides at the moment. Selected pairs
// that are not in the loaded list are left alone when deselecting.
void set_all_namespaces(SelectionScope& scope, bool select) {
  for (const auto& e : scope.namespaces) {
    if (select)
      scope.selected.emplace(e.context, e.name);
    else
      scope.selected.erase({e.context, e.name});
  }
  // Raised once for the whole change, and also when nothing in the selection was different.
  ++scope.generation;
}

// Lowers by code point, not by byte, so multi-byte letters stay whole. Capitals outside the ranges
// below are copied unchanged.
std::string lower_text(std::string_view text) {
  std::string out;
  for (unsigned cp : fonts::code_points(text)) {
    if (cp >= 'A' && cp <= 'Z')
      cp += 'a' - 'A';
    else if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x391 && cp <= 0x3A9) ||
             (cp >= 0x410 && cp <= 0x42F))
      cp += 0x20;  // Latin-1, Greek and Cyrillic capitals
    fonts::append_utf8(out, cp);
  }
  return out;
}

// The search must already have gone through lower_text, as only the name is lowered here. That way
// the caller lowers the search once per frame and not once per name.
bool namespace_shown(std::string_view name, std::string_view lowered_search) {
  if (lowered_search.empty()) return true;
  return lower_text(name).find(lowered_search) != std::string::npos;
}


// Draws the title at the left and a close button at the right of one row. Both are placed by hand,
// so the end of the function sets the cursor to the start of the next line whatever their heights
// were.
void dialog_heading_row(std::string_view title, bool& open) {
  const float h = ImGui::GetFrameHeight();
  const ImVec2 start = ImGui::GetCursorPos();
  ImGui::SetCursorPosY(start.y + (h - fonts::kHeading) * 0.5f - 2);
  label(title, fonts::heading(), P().text);
  // Measured from the cursor's present x; this works because label has already moved on to a new
  // line, back at the left edge.
  const float right = start.x + ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPos(ImVec2(right - 20, start.y + (h - 20) * 0.5f));
  auto close = widgets::icon_image(widgets::Icon::Close);
  if (close.button("dialog-close", "")) open = false;
  ImGui::SetCursorPos(ImVec2(start.x, start.y + h + ImGui::GetStyle().ItemSpacing.y));
}

void selected_contexts_strip(i18n::Language l, const std::vector<std::string>& contexts) {
  widgets::WrapRow row;
  const std::string title = text_of(l, "selectedContexts");
  // place is given an item's full width before the item is drawn, so that it can decide whether
  // the item still fits on the line.
  row.place(text_width(title, fonts::body()));
  label(title, fonts::body(), P().muted);
  for (const auto& c : contexts) {
    // Identicon, gap and name count as one width, which keeps a name on the same line as its icon.
    row.place(18 + 4 + text_width(c, fonts::body()));
    context_identity::context_identicon(c, 18);
    ImGui::SameLine(0, 4);
    label(c, fonts::body(), P().text);
  }
}

// Draws the contexts dialog's body. While the contexts are not read it shows a hint and stops;
// after a failed read it shows the error and goes on only if contexts are chosen. A click on a row
// or its check box is remembered and applied after the table is closed.
void contexts_table(i18n::Language l, SelectionScope& scope, const ContextsStatus& status) {
  const auto& p = P();
  // An item of no height that holds the content at the table's width, also in the states that draw
  // no table.
  ImGui::Dummy(ImVec2(kContextsWidth, 0));
  dialog_heading_row(text_of(l, "selectContexts"), scope.contexts_dialog_open);
  ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));
  using Phase = ContextsStatus::Phase;
  if (status.phase == Phase::NotRead) {
    widgets::wrapped_hint(text_of(l, "loadingContexts"));
    return;
  }
  if (status.phase == Phase::Failed) {
    label(text_of(l, "error"), fonts::strong(), p.red);
    widgets::muted_label(status.error);
    // Chosen contexts stay uncheckable while the kubeconfig cannot be read.
    if (scope.contexts.empty()) return;
  }
  // The rows hold copies of the context data, so they do not depend on the scope staying
  // unchanged.
  const auto rows = context_rows(scope, status.contexts);
  if (rows.empty()) {
    widgets::muted_label(text_of(l, "emptyNoContextHint"));
    return;
  }
  // Holds one name, so a frame toggles at most one context. If the row and its check box both
  // reported a click, the context would still be toggled once and not twice.
  std::optional<std::string> toggle;
  // Keeps the table of the panel scope apart from that of the main scope, so the two do not share
  // ImGui state such as the scroll position.
  ImGui::PushID(scope.is_panel_scope);
  const float row_h = 26;
  // Header 22, 26 for each row and 8 to spare: 3 rows need 108. 15 rows come to exactly 420, so
  // from the 16th on the table scrolls.
  const float height = std::min(420.0f, 22 + row_h * rows.size() + 8);
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY |
                                ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_PadOuterX;
  ImGui::PushStyleColor(ImGuiCol_TableRowBgAlt, p.bg2.with_alpha(160).vec4());
  const bool open = ImGui::BeginTable("contexts-table", 8, flags, ImVec2(kContextsWidth, height));
  ImGui::PopStyleColor();
  if (open) {
    // Keeps the header row in view while the rows scroll.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("##check", ImGuiTableColumnFlags_WidthFixed, 28);
    ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthFixed, 200);
    ImGui::TableSetupColumn("cluster", ImGuiTableColumnFlags_WidthFixed, 140);
    ImGui::TableSetupColumn("server", ImGuiTableColumnFlags_WidthFixed, 180);
    ImGui::TableSetupColumn("user", ImGuiTableColumnFlags_WidthFixed, 110);
    ImGui::TableSetupColumn("namespace", ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableSetupColumn("current", ImGuiTableColumnFlags_WidthFixed, 60);
    // The fixed columns add up to 798 of the 920, and this one takes what is left after the cell
    // margins.
    ImGui::TableSetupColumn("color",
                            ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_NoClip);
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, 22);
    for (const char* key :
         {"", "name", "cluster", "server", "user", "namespace", "current", "color"}) {
      ImGui::TableNextColumn();
      contexts_header_cell(key, l);
    }
    // Only the rows in view are submitted. The clipper works out their positions from row_h, so
    // every row must really be that high.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(rows.size()), row_h);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const auto& row = rows[static_cast<std::size_t>(i)];
        const auto& c = row.info;
        ImGui::TableNextRow(ImGuiTableRowFlags_None, row_h);
        // The index makes the row and check box IDs unique, as their labels are the same in every
        // row.
        ImGui::PushID(i);
        const float pad_y = (row_h - ImGui::GetFrameHeight()) * 0.5f;
        ImGui::TableNextColumn();
        // The top of the row's content, saved because each cell centres its own content from this
        // height.
        const float y = ImGui::GetCursorPosY();
        // The whole row senses clicks; the check box lies over it.
        if (ImGui::Selectable(
                "##row", row.checked,
                ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                ImVec2(0, row_h - ImGui::GetStyle().CellPadding.y * 2)))
          toggle = c.name;
        ImGui::SetCursorPosY(y + pad_y - ImGui::GetStyle().CellPadding.y);
        // ImGui flips this copy only; the scope itself changes through `toggle` after the table.
        bool checked = row.checked;
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, 2));
        if (ImGui::Checkbox("##check", &checked)) toggle = c.name;
        ImGui::PopStyleVar();
        auto cell = [&](const std::string& text, ImFont* font, palette::Color colour) {
          ImGui::TableNextColumn();
          ImGui::SetCursorPosY(y + (row_h - 13) * 0.5f - ImGui::GetStyle().CellPadding.y - 1);
          label(text, font, colour);
        };
        cell(c.name, fonts::body(), p.text);
        // A missing context has no cluster, server or user to show. The note stands in the cluster
        // column, and the two empty columns after it keep the namespace cell in its place.
        if (row.missing) {
          ImGui::TableNextColumn();
          ImGui::SetCursorPosY(y + (row_h - 13) * 0.5f - ImGui::GetStyle().CellPadding.y - 1);
          label(text_of(l, "contextNotInKubeconfig"), fonts::body(), p.amber);
          ImGui::TableNextColumn();
          ImGui::TableNextColumn();
        } else {
          cell(cell_or(c.cluster, "-"), fonts::body(), p.muted);
          cell(cell_or(c.server, "-"), fonts::body(), p.muted);
          cell(cell_or(c.user, "-"), fonts::body(), p.muted);
        }
        cell(row.missing ? std::string("-") : cell_or(c.namespace_, "default"), fonts::body(),
             p.muted);
        ImGui::TableNextColumn();
        if (c.current) {
          ImGui::SetCursorPosY(y + (row_h - 14) * 0.5f - ImGui::GetStyle().CellPadding.y);
          check_mark(14);
        }
        ImGui::TableNextColumn();
        ImGui::SetCursorPosY(y + (row_h - 20) * 0.5f - ImGui::GetStyle().CellPadding.y);
        context_identity::context_identicon(c.name, 20);
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  ImGui::PopID();
  // Applied after EndTable, when nothing being drawn reads the chosen contexts any more.
  if (toggle) objects::toggle_scope_context(scope, *toggle);
}

// Draws the namespaces dialog's body: the chosen contexts, the buttons for all, the search field,
// read errors, and the namespaces grouped by context. The buttons for all change the selection at
// once, before the list is drawn, so the check boxes show the result in the same frame. Clicks in
// the list itself are applied at the end.
void namespaces_picker(i18n::Language l, SelectionScope& scope) {
  const auto& p = P();
  const auto& style = ImGui::GetStyle();
  ImGui::Dummy(ImVec2(560, 0));
  dialog_heading_row(text_of(l, "selectNamespaces"), scope.namespaces_dialog_open);
  ImGui::Dummy(ImVec2(0, 6 - style.ItemSpacing.y));
  if (scope.contexts.empty()) {
    widgets::muted_label(text_of(l, "pleaseSelectContextFirst"));
    return;
  }
  selected_contexts_strip(l, scope.contexts);
  ImGui::Dummy(ImVec2(0, 4 - style.ItemSpacing.y));
  if (widgets::button(text_of(l, "selectAllNamespaces"), "all-namespaces").clicked)
    set_all_namespaces(scope, true);
  ImGui::SameLine();
  if (widgets::button(text_of(l, "deselectAllNamespaces"), "no-namespaces").clicked)
    set_all_namespaces(scope, false);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(180);
  char buffer[256];
  // ImGui edits a fixed buffer, so the search is copied in each frame and copied back only after
  // an edit. The field holds at most 255 bytes.
  std::snprintf(buffer, sizeof buffer, "%s", scope.search.c_str());
  if (ImGui::InputTextWithHint("##namespace-search", text_of(l, "search").c_str(), buffer,
                               sizeof buffer))
    scope.search = buffer;
  for (const auto& [context, message] : scope.errors) {
    label(fmt::format("{}: {}", text_of(l, "error"), context), fonts::body(), p.red);
    widgets::text(message, fonts::get(fonts::Face::Mono, fonts::kSmall), p.muted.u32());
  }
  // The hint stands in only when there is nothing to list; during a reload the namespaces already
  // known stay usable.
  if (scope.loading && scope.namespaces.empty()) {
    widgets::wrapped_hint(text_of(l, "loadingNamespaces"));
    return;
  }
  ImGui::Separator();
  const std::string search = lower_text(scope.search);
  // The list's height: up to 440 points, less when it is short.
  const float line = ImGui::GetFrameHeightWithSpacing();
  // Adds up the height before drawing, because BeginChild needs it first. The test must match the
  // one in the drawing loop below, or the box would be too tall or would scroll without need.
  float content = 0;
  for (const auto& c : scope.contexts) {
    content += line + 6;
    for (const auto& e : scope.namespaces)
      if (e.context == c && namespace_shown(e.name, search)) content += line;
  }
  NamespaceActions actions;
  ImGui::BeginChild("namespaces-list", ImVec2(0, std::min(440.0f, content + 8)));
  for (const auto& context : scope.contexts) {
    // Two contexts can hold namespaces of the same name, such as default. The context in the ID
    // stack keeps their check boxes apart, since those use the bare name as label.
    ImGui::PushID(context.c_str());
    context_group_header(context, scope, l, actions);
    for (const auto& e : scope.namespaces) {
      if (e.context != context || !namespace_shown(e.name, search)) continue;
      ImGui::Dummy(ImVec2(24, 0));
      ImGui::SameLine(0, 0);
      // A copy for ImGui to flip; the click is recorded as a toggle and the set is changed after
      // the loop.
      bool ticked = scope.selected.contains({e.context, e.name});
      ImGui::PushFont(mono13());
      if (ImGui::Checkbox(e.name.c_str(), &ticked)) actions.toggles.emplace_back(e.context, e.name);
      ImGui::PopFont();
      // Only a phase other than Active is written out, in amber beside the name.
      if (e.phase != "Active") {
        ImGui::SameLine();
        label(e.phase, fonts::small(), p.amber);
      }
    }
    ImGui::Dummy(ImVec2(0, 6 - style.ItemSpacing.y));
    ImGui::PopID();
  }
  ImGui::EndChild();
  // Applied after the loops, so the check boxes and group headers of one frame are all drawn from
  // the same selection.
  apply_namespace_actions(scope, actions);
}

namespace {

// Shows `body` in a modal while `open` is true. `width` is that of the content, so the padding is
// added on both sides. The flag belongs to the scope and can be cleared in two ways: by the body
// through its close button, or here when the modal itself reports a close. The suffix gives the
// panel's dialog a window of its own.
void dialog_window(const char* id, std::uint8_t panel, float width, bool& open,
                   const std::function<void()>& body) {
  if (!open) return;
  ui::ModalStyle style;
  style.width = width + style.padding.x * 2;
  bool close = false;
  const std::string modal_id = panel ? std::string(id) + "-panel" : std::string(id);
  ui::begin_modal(modal_id, style, &close);
  body();
  ui::end_modal();
  if (close) open = false;
}

}  // namespace

void contexts_dialog(i18n::Language l, SelectionScope& scope, const ContextsStatus& status) {
  dialog_window("contexts-dialog", scope.is_panel_scope, kContextsWidth, scope.contexts_dialog_open,
                [&] { contexts_table(l, scope, status); });
}

void namespaces_dialog(i18n::Language l, SelectionScope& scope) {
  dialog_window("namespaces-dialog", scope.is_panel_scope, 560, scope.namespaces_dialog_open,
                [&] { namespaces_picker(l, scope); });
}

// Gives the total alone when everything is selected and both numbers otherwise: 12 of 12 reads
// "12", 5 of 12 reads "5 / 12". An empty list that is not loading counts as fully selected and
// shows 0.
std::string namespaces_button_text(i18n::Language l, const SelectionScope& scope) {
  if (scope.namespaces.empty() && scope.loading) return text_of(l, "loadingNamespaces");
  std::size_t selected = 0;
  // Counts the loaded namespaces that are selected, not the size of the selection, which may hold
  // pairs missing from the list. So the first number cannot exceed the second.
  for (const auto& e : scope.namespaces) selected += scope.selected.contains({e.context, e.name});
  if (selected == scope.namespaces.size())
    return fmt::format("{} {}", text_of(l, "namespaces"), scope.namespaces.size());
  return fmt::format("{} {} / {}", text_of(l, "namespaces"), selected, scope.namespaces.size());
}

// Draws the picker row: a button with the number of chosen contexts, their identicons, and, once a
// context is chosen, the namespaces button with its spinner and error sign. A click only sets a
// dialog's open flag; the dialogs are drawn by their own functions.
void context_picker(i18n::Language l, SelectionScope& scope) {
  const auto& p = P();
  ImGui::PushID("context-picker");
  const std::string contexts =
      scope.contexts.empty() ? text_of(l, "contexts")
                             : fmt::format("{} {}", text_of(l, "contexts"), scope.contexts.size());
  // ImGui::Button draws only text here, so the button is made with a hidden label and the image
  // and caption are painted over it. The returned pair tells whether it was clicked and hovered.
  auto image_button = [&](const widgets::ImageSource& image, const std::string& text,
                          const char* id) {
    const float h = ImGui::GetFrameHeight();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // Icon 16, gap 6, caption and the frame padding on both sides. The caption is later placed 22
    // after the padding, which is the same 16 + 6.
    const float w = 16 + 6 + text_width(text, fonts::body()) + ImGui::GetStyle().FramePadding.x * 2;
    const bool clicked = ImGui::Button(fmt::format("##{}", id).c_str(), ImVec2(w, h));
    const ImVec2 after = ImGui::GetCursorScreenPos();
    // Must be read before the image and the caption are drawn, because IsItemHovered refers to the
    // last item.
    const bool hovered = ImGui::IsItemHovered();
    ImGui::SetCursorScreenPos(
        ImVec2(pos.x + ImGui::GetStyle().FramePadding.x, pos.y + (h - 16) * 0.5f));
    widgets::draw_image(image, ImVec2(16, 16));
    ImGui::SetCursorScreenPos(ImVec2(pos.x + ImGui::GetStyle().FramePadding.x + 22,
                                     pos.y + (h - fonts::kBody) * 0.5f - 1));
    label(text, fonts::body(), p.text);
    ImGui::SetCursorScreenPos(after);
    // Goes to the button's right edge and leaves an item of no width but full height there, so a
    // following SameLine continues beside the button and not beside the caption.
    ImGui::SetCursorScreenPos(ImVec2(pos.x + w, pos.y));
    ImGui::Dummy(ImVec2(0, h));
    return std::make_pair(clicked, hovered);
  };
  auto [clicked, hovered] = image_button(widgets::kubernetes_logo(), contexts, "contexts");
  if (hovered) widgets::tooltip(text_of(l, "selectKubernetesContexts"));
  if (clicked) scope.contexts_dialog_open = true;
  for (const auto& c : scope.contexts) {
    ImGui::SameLine();
    const float y = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(y + (ImGui::GetFrameHeight() - 18) * 0.5f);
    if (context_identity::context_identicon(c, 18)) widgets::tooltip(c);
    // Up to three contexts are shown with their names; from the fourth on only the identicons
    // remain, to keep the row short, and the names are in the tooltips.
    if (scope.contexts.size() <= 3) {
      ImGui::SameLine(0, 4);
      ImGui::SetCursorPosY(y + (ImGui::GetFrameHeight() - fonts::kBody) * 0.5f - 1);
      label(c, fonts::body(), p.text);
    }
  }
  if (!scope.contexts.empty()) {
    ImGui::SameLine(0, 12);
    auto [ns_clicked, ns_hovered] = image_button(widgets::kind_icon("Namespace"),
                                                 namespaces_button_text(l, scope), "namespaces");
    if (ns_hovered) widgets::tooltip(text_of(l, "selectNamespaces"));
    if (ns_clicked) scope.namespaces_dialog_open = true;
    // The spinner appears only for a first load with nothing to show yet, the same case in which
    // the button's text says it is loading.
    if (scope.loading && scope.namespaces.empty()) {
      ImGui::SameLine();
      widgets::spinner(12);
    }
    if (!scope.errors.empty()) {
      ImGui::SameLine();
      auto info = widgets::icon_image(widgets::Icon::Info);
      info.tint = p.red;
      info.draw();
      if (ImGui::IsItemHovered()) {
        std::string lines;
        // One line per failed context; the line break goes before every line but the first, so the
        // tooltip does not end in an empty one.
        for (const auto& [context, message] : scope.errors)
          lines += (lines.empty() ? "" : "\n") + context + ": " + message;
        widgets::tooltip(lines);
      }
    }
  }
  ImGui::PopID();
}

}  // namespace quillfen::objects_selection
