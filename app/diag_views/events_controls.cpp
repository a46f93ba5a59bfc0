// The events view's window and mode buttons, filter bar, header cell and
// detail lines.
#include "app/diag_views/events_controls.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <ctime>

#include "app/diag_views/memory.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/text.hpp"

namespace quillfen::diag_views {

namespace {

using palette::P;

// Gives the width a button will take before it is drawn, because `WrapRow::place` has to be told
// first. The font must be the one the button is drawn with, or the row wraps at the wrong place.
float button_width(std::string_view text, ImFont* font) {
  ImGui::PushFont(font);
  const float w = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
  ImGui::PopFont();
  return w + ImGui::GetStyle().FramePadding.x * 2;
}

// A selectable 11-point button, framed while selected.
bool small_choice(bool selected, const std::string& text, const char* id) {
  const auto& p = P();
  ImGui::PushFont(fonts::small());
  // An unselected choice gets a fully transparent fill and no border, so it looks like plain text
  // until the pointer is over it.
  ImGui::PushStyleColor(ImGuiCol_Button, selected ? p.bg2.vec4() : ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Border, selected ? p.accent.vec4() : ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, selected ? 1.0f : 0.0f);
  // ImGui hides what follows "##" but counts it in the id, so two buttons with equal texts stay
  // apart.
  const bool clicked = ImGui::Button((text + "##" + id).c_str());
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
  ImGui::PopFont();
  return clicked;
}

void one_line_label(std::string_view text, ImFont* font, const palette::Color& colour) {
  widgets::text(text, font, colour.u32(), false);
}

}  // namespace

void events_mode_toggle(std::int64_t& window_seconds, i18n::Language l, EventsMode& mode) {
  widgets::WrapRow row;
  for (std::int64_t w : kEventWindows) {
    const std::string text = diag_text::window_text(l, w);
    row.place(button_width(text, fonts::small()));
    // A length that is not among `kEventWindows` frames no button, and the value stays until one
    // is clicked.
    if (small_choice(window_seconds == w, text, ("diag-events-window-" + std::to_string(w)).c_str()))
      window_seconds = w;
  }
  row.place(9);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetFrameHeight();
  // Lines on the draw list take no room in the layout, so the dummy reserves 9 points for the
  // divider, which runs near its middle and stops 3 points short at both ends.
  ImGui::Dummy(ImVec2(9, h));
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x + 4, at.y + 3), ImVec2(at.x + 4, at.y + h - 3),
                                      P().border.u32());
  const std::pair<EventsMode, const char*> modes[] = {{EventsMode::Log, "diagEventsLog"},
                                                      {EventsMode::ByReason, "diagEventsByReason"}};
  for (const auto& [m, key] : modes) {
    const std::string text = i18n::tr_owned(l, key);
    row.place(button_width(text, fonts::small()));
    if (small_choice(mode == m, text, key)) mode = m;
  }
}

bool filter_active(const diag_logic::EventFilter& f) {
  // The query is trimmed, so one made of spaces alone does not count as a filter and brings up no
  // Clear button.
  return !text::trim(f.text).empty() || !f.reasons.empty() || !f.namespaces.empty() || !f.kinds.empty() ||
         !f.types.empty();
}

// Nothing chosen gives the "all" text, one value is named, as in "Type: Warning" for a label that
// reads "Type", and from two on only their number is shown, so the button stays short.
std::string filter_menu_title(i18n::Language l, std::string_view label_key, const std::set<std::string>& chosen) {
  const std::string name = i18n::tr_owned(l, label_key);
  if (chosen.empty()) return i18n::tr_args(l, "diagEventsFilterAll", {{"label", name}});
  if (chosen.size() == 1) return name + ": " + *chosen.begin();
  const std::string n = std::to_string(chosen.size());
  return i18n::tr_args(l, "diagEventsFilterSome", {{"label", name}, {"count", n}});
}

void events_filter_menu(i18n::Language l, std::string_view label_key, std::span<const std::string> values,
                        std::set<std::string>& chosen) {
  const std::string title = filter_menu_title(l, label_key, chosen);
  // The popup id comes from the label key and not from the title, because the title changes with
  // each tick and a changed id would close the open list. `OpenPopup` and `BeginPopup` must get
  // the same id.
  const std::string popup = memory_id({"diag-events-filter", label_key});
  ImGui::PushFont(fonts::small());
  if (ImGui::Button((title + "##" + popup).c_str())) ImGui::OpenPopup(popup.c_str());
  ImGui::PopFont();
  // Applies to the next window begun, so it has to come before `BeginPopup`. Lists taller than 320
  // points scroll.
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, 320));
  // `EndPopup` may only be called after `BeginPopup` returned true. The font is pushed after this
  // return, so leaving here keeps the font stack balanced.
  if (!ImGui::BeginPopup(popup.c_str())) return;
  ImGui::PushFont(fonts::small());
  // Check boxes keep the drop-down open: several values are usually wanted.
  for (const std::string& v : values) {
    // The check box works on a copy; the set changes only in a frame where the box was clicked.
    bool on = chosen.contains(v);
    if (ImGui::Checkbox((v + "##" + popup).c_str(), &on)) {
      if (on) chosen.insert(v);
      else chosen.erase(v);
    }
  }
  ImGui::PopFont();
  ImGui::EndPopup();
}

void events_filter_bar(diag_logic::EventFilter& f, i18n::Language l, const FacetLists& values,
                       std::size_t shown, std::size_t total) {
  widgets::WrapRow row;
  row.place(260);
  ImGui::SetNextItemWidth(260);
  ImGui::InputTextWithHint("##diag-events-query", std::string(i18n::tr(l, "diagEventsFilterHint")).c_str(),
                           &f.text);
  // Each entry pairs the values on offer with a pointer to the filter's own set, so a tick in a
  // menu changes `f` directly.
  const std::pair<const char*, std::pair<std::span<const std::string>, std::set<std::string>*>> menus[] = {
      {"type", {values.types, &f.types}},
      {"reason", {values.reasons, &f.reasons}},
      {"namespace", {values.namespaces, &f.namespaces}},
      {"kind", {values.kinds, &f.kinds}}};
  for (const auto& [key, v] : menus) {
    // Measures the same title that `events_filter_menu` draws, so a title that grows from "all" to
    // a long value wraps correctly.
    row.place(button_width(filter_menu_title(l, key, *v.second), fonts::small()));
    events_filter_menu(l, key, v.first, *v.second);
  }
  const std::string counts = i18n::tr_args(
      l, "diagEventsShown", {{"shown", std::to_string(shown)}, {"total", std::to_string(total)}});
  row.place(button_width(counts, fonts::small()));
  // Plain text sits higher than text in a button; this lowers the counts to the line of the menus
  // beside them.
  ImGui::AlignTextToFramePadding();
  widgets::small_muted_label(counts);
  // Tested after the query and the menus were drawn, so a box ticked in this frame brings up the
  // Clear button at once.
  if (!filter_active(f)) return;
  const std::string clear = i18n::tr_owned(l, "diagEventsClearFilters");
  row.place(button_width(clear, fonts::small()));
  ImGui::PushFont(fonts::small());
  if (ImGui::Button((clear + "##diag-events-clear").c_str())) f = diag_logic::EventFilter{};
  ImGui::PopFont();
}

void apply_header_click(EventsViewState& s, EventSortColumn column) {
  if (s.sort_column == column) {
    s.ascending = !s.ascending;
    return;
  }
  s.sort_column = column;
  // A newly chosen column starts ascending only for the two text columns and descending for the
  // others. With Reason sorted ascending, a click on Reason turns it descending; a click on Object
  // then starts ascending again.
  s.ascending = column == EventSortColumn::Reason || column == EventSortColumn::Object;
}

bool table_header_cell(i18n::Language l, std::string_view title_key, EventSortColumn column,
                       EventsViewState& s) {
  const auto& p = P();
  // Taken before the click is applied, so title and arrow match each other in this frame and the
  // new order shows in the next.
  const bool sorted = s.sort_column == column;
  const std::string title = i18n::tr_owned(l, title_key);
  one_line_label(title, sorted ? fonts::get(fonts::Face::Bold, fonts::kSmall) : fonts::small(), sorted ? p.text : p.muted);
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // Hover and click are read while the title is still the last item; after the arrow's dummy they
  // would refer to the arrow.
  const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  if (sorted) {
    ImGui::SameLine(0, 2);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float line = ImGui::GetTextLineHeight();
    // Centres the arrow on the text line: a line height of 14 puts its middle 7 points down.
    // Screen y grows downwards, so the tip at `c.y - 3` points up for ascending.
    const ImVec2 c(at.x + 4, at.y + std::max(line, 8.0f) / 2);
    ImGui::Dummy(ImVec2(8, 8));
    auto* dl = ImGui::GetWindowDrawList();
    if (s.ascending)
      dl->AddTriangleFilled(ImVec2(c.x - 4, c.y + 2), ImVec2(c.x + 4, c.y + 2), ImVec2(c.x, c.y - 3),
                            p.muted.u32());
    else
      dl->AddTriangleFilled(ImVec2(c.x - 4, c.y - 2), ImVec2(c.x + 4, c.y - 2), ImVec2(c.x, c.y + 3),
                            p.muted.u32());
  }
  if (clicked) apply_header_click(s, column);
  return clicked;
}

void event_header_line(const DiagEventRow& e, i18n::Language l) {
  const auto& p = P();
  widgets::WrapRow row;
  // Measures bare text without button padding. Each call must be followed by a label with the same
  // text and font.
  auto place = [&](std::string_view t, ImFont* f) {
    ImGui::PushFont(f);
    const float w = ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
    ImGui::PopFont();
    row.place(w);
  };
  place(e.object, fonts::strong());
  one_line_label(e.object, fonts::strong(), p.text);
  for (const std::string* muted : {&e.namespace_, &e.context}) {
    // Objects without a namespace, such as nodes, leave it empty; skipping before `place` avoids a
    // gap in the row.
    if (muted->empty()) continue;
    place(*muted, fonts::small());
    one_line_label(*muted, fonts::small(), p.muted);
  }
  place(e.type, fonts::small());
  one_line_label(e.type, fonts::small(), e.type == "Warning" ? p.amber : p.muted);
  place(e.reason, fonts::body());
  one_line_label(e.reason, fonts::body(), p.text);
  // A count of 0 or less is shown as one occurrence, since the event in the row happened at least
  // once.
  const std::string n = i18n::tr_plural(l, "diagOccurrenceCount", std::max<std::int32_t>(e.count, 1));
  place(n, fonts::small());
  one_line_label(n, fonts::small(), p.muted);
}

void event_seen_times(i18n::Language l, std::int64_t now_ms, const DiagEventRow& e) {
  widgets::WrapRow row;
  for (const auto& [key, stamp] : {std::pair{"diagEventFirstSeen", &e.first_seen},
                                   std::pair{"diagEventLastSeen", &e.last_seen}}) {
    const std::string t = i18n::tr_args(l, key, {{"time", format_local_datetime(l, now_ms, *stamp)}});
    // `button_width` includes the frame padding of both sides, which a plain label lacks, so it is
    // taken off again.
    row.place(button_width(t, fonts::small()) - ImGui::GetStyle().FramePadding.x * 2);
    widgets::small_muted_label(t);
  }
}

void event_message_text(const DiagEventRow& e) {
  ImGui::PushFont(fonts::small());
  ImGui::PushStyleColor(ImGuiCol_Text, P().text.vec4());
  // A wrap position of 0 wraps at the right edge of the window or table column, so long messages
  // grow downwards.
  ImGui::PushTextWrapPos(0.0f);
  // The message is drawn as it stands, so a "%" in it is not read as a format. The explicit end
  // keeps the text's own length.
  ImGui::TextUnformatted(e.message.data(), e.message.data() + e.message.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

}  // namespace quillfen::diag_views
