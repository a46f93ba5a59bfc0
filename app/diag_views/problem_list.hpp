#pragma once
// The diagnostics panel's body: the problems with their class chips and
// members, the capacity of the healthy nodes with the usage notes, then the
// summaries of the six views. Keeps no state but the panel's class filter;
// clicks queue actions on the panel state.
//
// Light header: no ImGui.
//
// `diag_views` (problems, capacity, saturation): the diagnostics panel's body `problem_list`
// (problems header with class chips in the order 0, 2, 1, 3..10 and "show all", cause rows with
// a 2-point severity bar and their member rows, the capacity line, usage notes and one row per
// healthy node); the pure parts it decides with (`rows_in_cause_category`, `healthy_nodes`,
// `class_chips`/`causes_for_filter`: a chip's count is the length of the list its filter shows,
// `cause_object_key`, `usage_notes` with `UsageGap`/`GapReason`, `node_note_key`); the row frame
// (`hover_row`: raised fill under the content through an `ImDrawListSplitter`, one item the size
// of the row for clicks and its menu), `problem_headline`, `cause_row_body`, `member_row_body`,
// `section_header_row`; node capacity rows (`cpu_line`/`memory_line`, `percent_bar` with
// `percent_bar_geometry` clamping NaN and out-of-range values, `reserved_used_bars`, `node_row`;
// `capacity_pressure` counts reserved memory as well as reserved CPU and used CPU and memory);
// the saturation arm `saturation_view` (8 nodes charted worst first from
// `diag_logic::capacity_bars`, the axis top `saturation_axis_max` with at most 20 grid lines,
// lines broken past 3 median gaps, hover read-out, "diagSaturationQuieter") and its rows
// `saturation_rows`, `kubelet_instant_note`, `usage_source_note`; under each charted node, and
// each node of the capacity list, `selected_node_details` draws the node's week-over-week
// `widgets::trend_row` from the node trends slot (`node_trend`: the first trend of kind Node
// with the node's context and name, memory against the node's allocatable, else the trend's).
// The panel state's class filter is `DiagnosticsState::problem_filter` (optional `ProblemClass`;
// none shows all). A frame costs what is on screen: problems out of sight stand in by the height
// they had when last drawn ("diag-problem-rows", per list and width), charts out of sight are
// not drawn, the series are made once per load ("diag-saturation-series"), and a chart's line is
// one polyline per run of one colour (bench/diag_problems_bench.cpp: the generated cluster with
// 2,000 problems and 100,000 events).
#include "app/diag_model/view_inputs.hpp"

namespace quillfen::diag_views {

void problem_list(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                  const diag_data::DiagPanelData& data, const diagnostics::DiagnosticsReport& report,
                  const DiagScope& scope);

}  // namespace quillfen::diag_views
