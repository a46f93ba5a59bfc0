#pragma once
// The parts of the timeline view that work without a window: its window
// from the timeline's generation time, and the capture presets.
//
// `diag_views` (time charts, timeline, state bands): the shared pieces of the time charts (also
// used by the sizing history): `time_axis` (local-time ticks from `diag_text::time_axis_step`,
// labels that never overlap, "now"), `time_chart` (wheel/pinch zoom about the pointer, drag and
// horizontal-scroll pan, double-click reset, never under 2 min; the maths in `chart_gesture`,
// `zoom_window`, `visible_range`; input read by `chart_response`), `zoom_bar_row` (window
// lengths, zoom hint or reset, note). A zoom is a `ZoomRange` in `ui::memory()` under
// `zoom_id(base, window seconds)` ("diag-timeline-zoom/86400"), so each window length keeps its
// own. The timeline arm (`timeline_view`): three lanes of `TimelineMark`s as `TimelineItem`s
// (bar and hit geometry, `hovered_item`/`item_under_pointer`: bars win over rollout dots),
// highlight by `same_object`, `timeline_click` (select, then one Open action per further click;
// background clears), `described_item` (hover, else the selected object's latest mark by parsed
// instant); the selection `TimelineKey` (= `diag_logic::ObjectRef`) under
// "diag-timeline-selected". The state bands arm (`state_bands_view`): `BandRow`/`BandSegment`
// are `diag_logic::StateBandRow`/`StateBandSegment` from `state_band_rows`;
// `paint_state_segment` (unknown words hatched, cut at the segment), `state_legend`,
// `segment_details`, `band_state_words`/`legend_words`, `segment_extent` (at least 0.4 % of the
// band), `band_row_click`; memory "diag-state-zoom/N", "diag-state-selected",
// "diag-state-hovered" (the previous frame's). Both show partial-collection errors before their
// empty notes; presets QUILLFEN_DIAG_ZOOM / QUILLFEN_DIAG_SELECT act once per run (views
// "timeline", "state"). `ui::Memory` looks ids up without copying and assigns a same-typed value
// in place, so a zoom kept up to date while dragging allocates nothing; the axis keeps its tick
// and label buffers across frames and formats labels with `diag_text::time_label_to` into fixed
// buffers. The timeline keeps, per chart (two at most), its marks, items and highlight flags and
// makes them again only when the data's `version` (0: unversioned, made every frame), the
// visible range, the plot width or the language change; `load_body` gives the data a new version
// for every part of a load, the later history included. Fainter colours (`scaled`,
// timeline_row.*) are premultiplied bytes and are drawn through `straight` (the toolkit blends
// straight colours), so a dimmed mark or an unfocused band fades towards the panel in the light
// theme instead of turning grey (bench/diag_timeline_bench.cpp).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/diag_model/timeline_marks.hpp"
#include "app/diag_model/view_inputs.hpp"
#include "app/diag_views/time_axis.hpp"
#include "app/diag_views/timeline_items.hpp"

namespace quillfen::diag_views {

using TimelineWindow = TimeRange;
// Ends at the timeline's generation time, or at `now_ms` when that does not parse.
TimelineWindow timeline_window(const diag_logic::MergedTimeline& timeline,
                               std::int64_t window_seconds, std::int64_t now_ms);
// Once per run: QUILLFEN_DIAG_ZOOM opens on the last part of the window,
// QUILLFEN_DIAG_SELECT selects the first entry whose object contains it.
void apply_timeline_presets(const diag_logic::MergedTimeline& timeline, std::string_view zoom_id,
                            std::int64_t start_ms, std::int64_t end_ms);

// A click on the chart: on a mark of another object it selects the mark's
// lead object; on a mark of the selected object it appends one Open action;
// on empty chart space it clears the selection.
void timeline_click(std::span<const TimelineItem> items, std::optional<std::size_t> hovered,
                    std::vector<DiagAction>& actions);
// The selected object ("diag-timeline-selected"), shared by every timeline.
std::optional<TimelineKey> timeline_selection();

}  // namespace quillfen::diag_views
