/*
 * Draws the filter bar and the picker box under it, writing each choice straight into the panel.
 * The two meet in panel.open_picker: the bar's buttons set it and filter_picker reads it, so at
 * most one picker is open at a time. An empty namespace or kind set is labelled as all of them,
 * not as none. Of all the controls, only the ReplicaSet switch also sends a request to the data
 * thread.
 */
#include "app/map_panel/map_filters.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "app/map_panel/map_panel.hpp"
#include "app/map_panel/map_panel_look.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/text.hpp"

namespace quillfen::graph {

namespace {

// WrapRow needs the width before the button is drawn, so it is worked out here as the text plus
// padding on both sides. The copy into a string supplies the terminating zero a string_view may
// lack.
float button_width(std::string_view text) {
  return ImGui::CalcTextSize(std::string(text).c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
}

bool checkbox(widgets::WrapRow& row, std::string_view label, bool& value, const char* id) {
  const std::string text(label);
  // Adds up what ImGui lays out for a checkbox: a square of frame height, the inner gap and the
  // label.
  row.place(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
            ImGui::CalcTextSize(text.c_str()).x);
  // Keeps two boxes apart even when their translated labels are the same.
  ImGui::PushID(id);
  const bool changed = ImGui::Checkbox(text.c_str(), &value);
  ImGui::PopID();
  return changed;
}

// One row of a picker; true when its box or name was clicked.
bool picker_row(bool ticked, bool icon, const std::string& name, std::uint64_t count) {
  const auto& p = palette::current_palette();
  bool clicked = false;
  // ImGui flips this copy, not the caller's set; the click is reported and picker_rows makes the
  // change, so box and name act alike.
  bool box = ticked;
  ImGui::PushID(name.c_str());
  if (ImGui::Checkbox("##tick", &box)) clicked = true;
  ImGui::SameLine();
  if (icon) {
    widgets::draw_image(widgets::kind_icon(name), ImVec2(14, 14));
    ImGui::SameLine();
  }
  ImGui::PushFont(fonts::get(fonts::Face::Regular, 12));
  // Sized to its text, because a zero width would stretch the clickable area over the rest of the
  // row, under the count.
  if (ImGui::Selectable(name.c_str(), false, 0, ImGui::CalcTextSize(name.c_str()))) clicked = true;
  ImGui::PopFont();
  const std::string n = std::to_string(count);
  ImGui::PushFont(fonts::small());
  // Measured after the small font is pushed, since CalcTextSize uses the current font and the
  // count is to end at the right edge.
  ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - ImGui::CalcTextSize(n.c_str()).x,
                           ImGui::GetCursorPosX() + 8));
  ImGui::PushStyleColor(ImGuiCol_Text, p.muted.vec4());
  ImGui::TextUnformatted(n.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::PopID();
  return clicked;
}

void picker_rows(const graph_model::CountList& entries, std::set<std::string>& chosen, bool icons) {
  // The loop walks the entries and changes only the chosen set, so a toggle in the middle does not
  // disturb it.
  for (const auto& [name, count] : entries)
    if (picker_row(chosen.contains(name), icons, name, count)) toggle_choice(chosen, name);
}

}  // namespace

graph_model::CountList picker_entries(const graph_model::CountList& entries,
                                      std::string_view query) {
  // " Sys " becomes "sys" and finds "kube-system"; a query of blanks alone becomes empty and
  // returns the whole list.
  const std::string q = graph_model::lower_text(text::trim(query));
  if (q.empty()) return entries;
  graph_model::CountList out;
  for (const auto& e : entries)
    if (graph_model::lower_text(e.first).find(q) != std::string::npos) out.push_back(e);
  return out;
}

void toggle_choice(std::set<std::string>& chosen, const std::string& name) {
  // erase answers 0 when the name was not in the set, and only then is it inserted; two clicks
  // restore the set.
  if (!chosen.erase(name)) chosen.insert(name);
}

void graph_filters_ui(GraphPanel& panel, i18n::Language language,
                      const graph_model::CountList& namespaces) {
  auto& f = panel.filters;
  widgets::WrapRow row;
  row.place(200);
  ImGui::SetNextItemWidth(200);
  const std::string placeholder(i18n::tr(language, "graphFocusPlaceholder"));
  ImGui::InputTextWithHint("##graph-focus", placeholder.c_str(), &f.search_text);
  if (!text::trim(f.search_text).empty()) {
    const std::string caption(i18n::tr(language, "graphNeighbourhood"));
    ImGui::PushFont(fonts::small());
    row.place(ImGui::CalcTextSize(caption.c_str()).x);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, palette::current_palette().muted.vec4());
    ImGui::TextUnformatted(caption.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    for (std::uint8_t d = 1; d <= 3; ++d) {
      const std::string t = std::to_string(d);
      row.place(button_width(t));
      ImGui::PushID(d);
      // A stored depth of 0 is read as 1, so one button is always lit as long as the depth is at
      // most 3.
      if (widgets::selectable_button(std::max<std::uint8_t>(f.search_hops, 1) == d, t).clicked)
        f.search_hops = d;
      ImGui::PopID();
    }
  }
  row_separator(row);

  const std::string ns_text =
      f.namespaces.empty()
          ? i18n::tr_args(language, "graphAllNamespaces", {{"count", std::to_string(namespaces.size())}})
          : i18n::tr_args(language, "graphNamespacesPicked", {{"count", std::to_string(f.namespaces.size())}});
  row.place(button_width(ns_text));
  const bool ns_open = panel.open_picker == PickerKind::Namespaces;
  // A click on the open picker closes it, and a click while the other is open replaces it. The
  // kinds button reads open_picker after this line, so it already shows the switch in the same
  // frame.
  if (widgets::selectable_button(!f.namespaces.empty() || ns_open, ns_text).clicked)
    panel.open_picker = ns_open ? std::nullopt : std::optional(PickerKind::Namespaces);

  const std::string kind_text =
      f.kinds.empty() ? std::string(i18n::tr(language, "graphAllKinds"))
                      : i18n::tr_args(language, "graphKindsPicked", {{"count", std::to_string(f.kinds.size())}});
  row.place(button_width(kind_text));
  const bool kinds_open = panel.open_picker == PickerKind::Kinds;
  if (widgets::selectable_button(!f.kinds.empty() || kinds_open, kind_text).clicked)
    panel.open_picker = kinds_open ? std::nullopt : std::optional(PickerKind::Kinds);

  if (!f.namespaces.empty() || !f.kinds.empty()) {
    const std::string clear(i18n::tr(language, "graphClearFilters"));
    row.place(button_width(clear));
    if (widgets::button(clear, "graph-clear-pickers").clicked) {
      // Empties the two picker sets only; the focus text, its depth and the switches stay. The
      // labels above were built before this, so they change in the next frame.
      f.namespaces.clear();
      f.kinds.clear();
    }
  }
  row_separator(row);
  checkbox(row, i18n::tr(language, "graphHideHealthy"), f.hide_healthy, "hide-healthy");
  checkbox(row, i18n::tr(language, "graphHideConfigStorage"), f.hide_config_storage, "hide-config");
  if (checkbox(row, i18n::tr(language, "graphCollapseReplicaSets"), panel.collapse_replicasets,
               "collapse-rs"))
    send_request(panel, GraphRequest::collapse_replicasets(panel.collapse_replicasets));
  const std::string down(i18n::tr(language, "graphForwardOnly"));
  row.place(button_width(down));
  // Without a selection the button cannot be clicked, but forward_only keeps its value and can
  // still be lit.
  ImGui::BeginDisabled(!panel.selected.has_value());
  if (widgets::selectable_button(panel.forward_only, down).clicked) panel.forward_only = !panel.forward_only;
  ImGui::EndDisabled();
}

void filter_picker(GraphPanel& panel, i18n::Language language,
                   const graph_model::CountList& namespaces, const graph_model::CountList& kinds) {
  if (!panel.open_picker) return;
  ImGui::BeginGroup();
  // An invisible item of no height that makes the group at least 420 points wide.
  ImGui::Dummy(ImVec2(420, 0));
  if (*panel.open_picker == PickerKind::Kinds) {
    // The height follows the rows up to 200 points: with a frame height of 20, 5 rows take 5 * 24
    // + 8 = 128, while 9 rows would take 224 and scroll within 200.
    ImGui::BeginChild("graph-picker", ImVec2(std::max(420.0f, ImGui::GetContentRegionAvail().x * 0.5f),
                                             std::min(200.0f, kinds.size() * (ImGui::GetFrameHeight() + 4) + 8)));
    picker_rows(kinds, panel.filters.kinds, true);
    ImGui::EndChild();
  } else {
    ImGui::SetNextItemWidth(std::max(420.0f, ImGui::GetContentRegionAvail().x * 0.5f));
    const std::string hint(i18n::tr(language, "graphFilterNamespaces"));
    ImGui::InputTextWithHint("##graph-picker-query", hint.c_str(), &panel.picker_query);
    // The query narrows only the rows on show; namespaces already picked stay picked when it hides
    // them.
    const auto shown = picker_entries(namespaces, panel.picker_query);
    ImGui::BeginChild("graph-picker", ImVec2(std::max(420.0f, ImGui::GetContentRegionAvail().x * 0.5f),
                                             std::min(200.0f, shown.size() * (ImGui::GetFrameHeight() + 4) + 8)));
    picker_rows(shown, panel.filters.namespaces, false);
    ImGui::EndChild();
  }
  ImGui::EndGroup();
}

}  // namespace quillfen::graph
