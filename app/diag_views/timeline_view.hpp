#pragma once
// The parts of the timeline view that work without a window: its window
// from the timeline's generation time, and the capture presets.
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
