// The events log table: seven fixed columns, day separators, one fixed row
// pitch so that only the visible rows are laid out.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/actions.hpp"
#include "app/diag_views/events_controls.hpp"
#include "app/diag_views/events_view.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::diag_views {

namespace {

// A separator row and an event row both take this height, so an index times the pitch gives a
// row's place.
constexpr float kRowHeight = 20;
constexpr float kHeaderHeight = 20;
// Centres an 11-point line in a row.
constexpr float kTextInset = 3;

ImFont* small_font() { return fonts::small(); }
ImFont* small_mono() { return fonts::get(fonts::Face::Mono, fonts::kSmall); }

}  // namespace

// 22 percent of the width, held between 160 and 320: a width of 1000 gives 220, 600 gives 160 in
// place of 132, and 2000 gives 320 in place of 440.
float object_column_width(float w) { return std::min(320.0f, std::max(160.0f, 0.22f * w)); }

// The larger reserve leaves room for the detail card under the table. With 800 available the table
// gets 740 with nothing selected and 590 with a selection; the floor of 160 applies once the space
// gets too small.
float events_table_height(bool alone, float avail, bool has_selection) {
  if (!alone) return 360;
  return std::max(avail - (has_selection ? 170.0f : 20.0f) - 40.0f, 160.0f);
}

// Swaps character for character, so the length stays the same. A line feed left in would make the
// message cell taller than the fixed row.
std::string one_line(std::string_view message) {
  std::string out(message);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// Reports clicks and leaves the selection alone; apply_table_clicks acts on them afterwards. The
// returned pointers are those held by the rows, so they are good only while the underlying events
// live. Both stay null when nothing was pressed or the table is not drawn.
TableClicks diag_table(i18n::Language l, std::span<const EventRow> rows, std::int64_t today,
                       const DiagEventRow* selected, bool alone, EventsViewState& state,
                       app_diagnostics::DiagnosticsState& panel) {
  TableClicks out;
  const auto& p = palette::current_palette();
  const float width = ImGui::GetContentRegionAvail().x;
  const float avail_h = ImGui::GetContentRegionAvail().y;
  const float h = events_table_height(alone, avail_h, selected != nullptr);
  // Used for the height sum and for the clipper alike; the two must agree, or the scroll range and
  // the visible rows drift apart.
  const float pitch = kRowHeight + ImGui::GetStyle().ItemSpacing.y;
  // Shrinks to the rows when they need less than h.
  const float needed = kHeaderHeight + pitch * static_cast<float>(rows.size()) + 4;
  // With a spacing of 4 the pitch is 24: 5 rows need 20 + 120 + 4 = 144 and get just that, while
  // 100 rows need 2424 and scroll inside h.
  const float outer_h = std::min(h, needed);
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit |
                                ImGuiTableFlags_NoPadOuterX;
  // Gives the table separate ids in its own tab and in the panel section, so ImGui keeps their
  // scroll positions apart.
  ImGui::PushID(alone ? "alone" : "section");
  // BeginTable returns false when the table is clipped away. EndTable must not be called then, but
  // the pushed id still has to be popped.
  if (!ImGui::BeginTable("diag-events-table", 7, flags, ImVec2(width, outer_h))) {
    ImGui::PopID();
    return out;
  }
  const float object_w = object_column_width(width);
  // The message column takes what the six others leave: at a width of 1000 the object column is
  // 220, the sum 666 and the message 334. At 600 the sum is 606, so the subtraction is stopped at
  // 0 below.
  const float fixed = 64 + 64 + 150 + object_w + 120 + 48;
  // Keeps the header row in view while the rows scroll; ImGui wants this set before the first row
  // begins.
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("time", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, 64);
  ImGui::TableSetupColumn("type", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, 64);
  ImGui::TableSetupColumn("reason", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, 150);
  ImGui::TableSetupColumn("object", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, object_w);
  ImGui::TableSetupColumn("namespace", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, 120);
  ImGui::TableSetupColumn("count", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, 48);
  ImGui::TableSetupColumn("message", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize,
                          std::max(0.0f, width - fixed));

  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, kHeaderHeight);
  auto plain_header = [&](const char* key) {
    widgets::one_line_text(i18n::tr(l, key), small_font(), p.muted.u32(), true);
  };
  // The order must match the column setup above, since each entry simply goes to the next column.
  // An entry without a sort column gets a plain label that cannot be clicked.
  const std::pair<const char*, std::optional<EventSortColumn>> headers[] = {
      {"time", EventSortColumn::Time},   {"type", std::nullopt},
      {"reason", EventSortColumn::Reason}, {"diagEventObject", EventSortColumn::Object},
      {"namespace", std::nullopt},       {"count", EventSortColumn::Count},
      {"message", std::nullopt}};
  for (const auto& [key, column] : headers) {
    ImGui::TableNextColumn();
    if (column) table_header_cell(l, key, *column, state);
    else plain_header(key);
  }

  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows.size()), pitch);
  while (clipper.Step()) {
    // Separators count as rows here too, so the clipper's index is directly the index into rows.
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const EventRow& row = rows[static_cast<std::size_t>(i)];
      ImGui::TableNextRow(0, kRowHeight);
      ImGui::TableNextColumn();
      // A separator carries no event, so the loop must move on before the event is dereferenced
      // below.
      if (row.separator()) {
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + kTextInset);
        widgets::one_line_text(diag_text::day_label(l, row.day, today),
                               fonts::get(fonts::Face::Bold, fonts::kSmall), p.text.u32(), false);
        continue;
      }
      const DiagEventRow& e = *row.event;
      // Every row uses the same "##row" label; the event's address is what makes the ids differ,
      // even for two events with equal texts.
      ImGui::PushID(static_cast<const void*>(&e));
      // One selectable spans the row: it senses clicks, hover and keyboard
      // activation; the cells are drawn over it.
      const ImVec2 start = ImGui::GetCursorPos();
      // The highlight compares addresses, not contents: selected must point to the same event
      // objects as the rows, or no row lights up.
      const bool pressed =
          ImGui::Selectable("##row", &e == selected,
                            ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                                ImGuiSelectableFlags_AllowDoubleClick,
                            ImVec2(0, kRowHeight));
      if (pressed) {
        // The first click of a double-click has already been reported as a plain click in an
        // earlier frame. Keyboard activation takes the plain branch as well.
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) out.double_clicked = &e;
        else out.clicked = &e;
      }
      // Must come straight after the selectable, because the menu attaches to the last item. An
      // object that does not parse gets no menu.
      if (auto key = parse_object_ref(e.context, e.namespace_, e.object))
        object_context_menu(l, panel, *key, true);
      // The selectable moved the cursor past itself; going back to its start lets the time be
      // drawn over it.
      ImGui::SetCursorPos(ImVec2(start.x, start.y + kTextInset));
      const auto t = event_time_ms(e);
      widgets::one_line_text(t ? diag_text::time_label(*t, 1000) : std::string(), small_mono(),
                             p.muted.u32(), false);
      auto next = [&] {
        ImGui::TableNextColumn();
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + kTextInset);
      };
      next();
      widgets::one_line_text(e.type, small_font(), (e.type == "Warning" ? p.amber : p.muted).u32(), false);
      next();
      widgets::one_line_text(e.reason, small_font(), ImGui::GetColorU32(ImGuiCol_Text), true);
      next();
      widgets::one_line_text(e.object, small_mono(), ImGui::GetColorU32(ImGuiCol_Text), true);
      next();
      widgets::one_line_text(e.namespace_, small_font(), p.muted.u32(), true);
      next();
      // A stored count below 1 is shown as 1: 0 reads "1", 7 reads "7".
      widgets::one_line_text(std::to_string(std::max<std::int32_t>(e.count, 1)), small_font(), ImGui::GetColorU32(ImGuiCol_Text),
                false);
      next();
      widgets::one_line_text(one_line(e.message), small_mono(), p.muted.u32(), true);
      ImGui::PopID();
    }
  }
  ImGui::EndTable();
  ImGui::PopID();
  return out;
}

}  // namespace quillfen::diag_views
