/*
 * Draws the problem list and the node capacity below it, anew each frame from the report and the
 * panel state. The header runs before the rows because its clicks change the shared class filter,
 * so the rows follow a click in the same frame. Rows lead to actions through open_or_menu, keyed
 * by the object that each cause or member targets. Row heights are carried from frame to frame in
 * the ui memory, which lets rows outside the clip rectangle be replaced by blanks of equal size.
 */
#include "app/diag_views/problem_list.hpp"

#include <imgui.h>

#include <algorithm>


#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/capacity_rows.hpp"
#include "app/diag_views/presets.hpp"
#include "app/diag_views/problem_filters.hpp"
#include "app/diag_views/problem_rows.hpp"
#include "app/diag_views/saturation_rows.hpp"
#include "app/diag_views/time_axis.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::diag_views {

namespace {

using palette::P;

// The drawn height of each problem (with its members) of one list at one
// width; 0 until drawn.
struct RowHeights {
  // Compared by address only, never dereferenced: together with the width and the count it tells
  // whether the heights still belong to the list being drawn.
  const CauseEntry* list = nullptr;
  float width = 0;
  // Indexed by position in the full list, not in the filtered one, so a change of filter keeps the
  // heights already measured.
  std::vector<float> heights;
};
constexpr std::string_view kRowHeightsId = "diag-problem-rows";

std::shared_ptr<const std::vector<CauseEntry>> causes_of(i18n::Language language,
                                                         app_diagnostics::DiagnosticsState& state,
                                                         const diag_data::DiagPanelData& data,
                                                         const diagnostics::DiagnosticsReport& report) {
  const diag_logic::CauseInputs inputs{report.pods,        report.nodes,    report.events,
                                       &report.cause_data, &data.pod_logs, now_ms()};
  return diag_logic::cached_causes(state.causes, language, data.version, inputs);
}

// The title, a chip per class present (the chosen one always), and "show
// all" while a filter is set after this frame's clicks.
void problems_header(i18n::Language language, std::span<const CauseEntry> causes,
                     std::optional<ProblemClass>& filter) {
  widgets::WrapRow row;
  const auto title = i18n::tr(language, "diagProblems");
  row.place(text_width(fonts::heading(), title));
  widgets::text(title, fonts::heading(), P().text.u32(), false);
  ImGui::PushFont(fonts::small());
  // class_chips is evaluated once, before the loop, so a click here changes filter while the chips
  // of this frame still show the earlier selection.
  for (const ClassChip& chip : class_chips(causes, filter)) {
    const std::string label = std::string(i18n::tr(language, diag_logic::problem_class_key(chip.cls))) +
                              " " + std::to_string(chip.count);
    ImGui::PushID(static_cast<int>(chip.cls));
    row.place(ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2);
    ImGui::PushStyleColor(ImGuiCol_Button, chip.selected ? P().bg2.vec4() : ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Border, chip.selected ? P().accent.vec4() : ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, chip.selected ? 1.0f : 0.0f);
    if (ImGui::Button(label.c_str())) filter = chip_clicked(filter, chip.cls);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    ImGui::PopID();
  }
  if (filter) {
    const std::string all(i18n::tr(language, "diagShowAll"));
    row.place(ImGui::CalcTextSize(all.c_str()).x);
    ImGui::PushStyleColor(ImGuiCol_Text, P().accent.vec4());
    ImGui::TextUnformatted(all.c_str());
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) filter.reset();
  }
  ImGui::PopFont();
}

void cause_rows(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                std::span<const CauseEntry> causes) {
  if (causes.empty()) {
    widgets::muted_label(i18n::tr(language, "diagNoProblemDetail"));
    return;
  }
  const auto shown = causes_for_filter(causes, state.problem_filter);
  // Both early returns come before the heights are taken, so a filter with no matches leaves the
  // measurements in place.
  if (shown.empty()) {
    widgets::muted_label(i18n::tr(language, "diagNoProblemForFilter"));
    return;
  }
  // Rows out of sight are stood in for by their height of the last frame
  // they were drawn, so a frame costs the rows on screen, not the list.
  RowHeights heights = ui::memory().take<RowHeights>(kRowHeightsId).value_or(RowHeights{});
  const float width = ImGui::GetContentRegionAvail().x;
  // A new list, width or count throws away all measurements, since wrapped text changes height
  // with the width. Zero then forces each shown row to be drawn once and measured, even when it is
  // out of sight.
  if (heights.list != causes.data() || heights.width != width || heights.heights.size() != causes.size())
    heights = {causes.data(), width, std::vector<float>(causes.size(), 0)};
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  for (const CauseEntry* shown_cause : shown) {
    const CauseEntry& cause = *shown_cause;
    // The pointer came from causes, so the difference is its index there; used as the ImGui ID, it
    // stays the same under any filter.
    const auto i = static_cast<std::size_t>(shown_cause - causes.data());
    const ImVec2 top = ImGui::GetCursorScreenPos();
    if (const float known = heights.heights[i];
        known > 0 && !ImGui::IsRectVisible(top, ImVec2(top.x + width, top.y + known))) {
      // Dummy adds ItemSpacing.y after itself, and the stored height already includes that gap.
      // With a height of 60 and a spacing of 4 the dummy is 56 tall and the cursor still moves 60.
      ImGui::Dummy(ImVec2(width, std::max(0.0f, known - spacing)));
      continue;
    }
    const ImU32 colour = (cause.warning ? P().amber : P().red).u32();
    const DiagObjectKey key = cause_object_key(cause.target);
    ImGui::PushID(static_cast<int>(i));
    const RowResponse r = hover_row("cause", [&] { cause_row_body(cause, colour); });
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    // The bar goes straight to the draw list and submits no item, so the row stays the last item,
    // as open_or_menu needs for its menu.
    ImGui::GetWindowDrawList()->AddRectFilled(a, {a.x + 2, b.y}, colour);
    open_or_menu(r, language, state, key, true);
    for (std::size_t m = 0; m < cause.rows.size(); ++m) {
      const auto& member = cause.rows[m];
      const DiagObjectKey member_key = cause_object_key(member.target);
      ImGui::PushID(static_cast<int>(m));
      const RowResponse mr = hover_row("member", [&] { member_row_body(member_key.kind, member); });
      open_or_menu(mr, language, state, member_key, true);
      ImGui::PopID();
    }
    ImGui::PopID();
    heights.heights[i] = ImGui::GetCursorScreenPos().y - top.y;
  }
  ui::memory().insert(kRowHeightsId, std::move(heights));
}

void capacity_line(i18n::Language language, std::size_t healthy, std::size_t total) {
  widgets::WrapRow row;
  const auto title = i18n::tr(language, "diagCapacity");
  row.place(text_width(fonts::heading(), title));
  widgets::text(title, fonts::heading(), P().text.u32(), false);
  const std::string count = i18n::tr_plural(language, "diagHealthyNodes", static_cast<std::int64_t>(healthy),
                                            {{"total", std::to_string(total)}});
  row.place(text_width(fonts::small(), count));
  widgets::text(count, fonts::small(), P().muted.u32(), false);
}

}  // namespace

void problem_list(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                  const diag_data::DiagPanelData& data, const diagnostics::DiagnosticsReport& report,
                  const DiagScope& scope) {
  (void)scope;
  // The shared pointer held here keeps the list alive while the filtered rows borrow from it.
  const auto causes = causes_of(language, state, data, report);
  // A capture preset narrows the list once per run ("crashloop", "nodes", ...).
  if (const auto word = env_once(ui::memory(), "QUILLFEN_DIAG_FILTER", "problems"))
    state.problem_filter = problem_class_from_word(*word);
  ImGui::PushID("problem-list");
  problems_header(language, *causes, state.problem_filter);
  cause_rows(language, state, *causes);
  ImGui::Separator();

  const auto healthy = healthy_nodes(report.nodes);
  capacity_line(language, healthy.size(), report.nodes.size());
  // An empty report and a report with no healthy node both leave healthy empty, so the node list
  // is tested first to tell them apart.
  if (report.nodes.empty()) {
    widgets::muted_label(i18n::tr(language, "diagNoNodeReported"));
  } else if (healthy.empty()) {
    widgets::muted_label(i18n::tr(language, "diagAllNodesFaulty"));
  } else {
    // Gaps are judged over the healthy nodes alone, since only those get rows: a reading on a
    // cordoned node does not cover its context.
    const UsageNotes notes = usage_notes(healthy, report);
    kubelet_instant_note(language, notes, true);
    for (const DiagNodeRow* node : healthy) {
      node_row(language, state, *node, node_note_key(*node, report, notes.gaps));
      ImGui::Dummy(ImVec2(0, 4));
    }
  }
  ImGui::PopID();
}

}  // namespace quillfen::diag_views
