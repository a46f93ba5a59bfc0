#pragma once
// Between the local store and the history bridge: the memo of contexts that
// recently refused access to their bridge, and the merges of bridge answers
// into local ones (usage series, pod state rows, timeline entries).
//
// `history` (merges): the bridge refusal memo (300 s) and the merges of bridge answers into
// local ones: `stamp_context`, `merge_series`/`merge_points`, `append_rows`, `merge_timeline`.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/history_types/types.hpp"

namespace quillfen::history {

// Records the outcome of one bridge request: a refusal (403 while locating
// the bridge or opening its port-forward) marks the context with the current
// monotonic time; any other outcome removes the mark.
void mark_bridge_unreachable(std::string_view context, bool refused);
// True when the context was refused less than 300 seconds ago.
bool bridge_recently_unreachable(std::string_view context);

namespace detail {
using Clock = std::chrono::steady_clock;
void mark_bridge_unreachable_at(std::string_view context, bool refused, Clock::time_point now);
bool bridge_recently_unreachable_at(std::string_view context, Clock::time_point now);
}  // namespace detail

// Sets the context of every series.
std::vector<MetricSeries> stamp_context(std::vector<MetricSeries> series, std::string_view context);

// Merges the points of one series: the fetched points, in time order, replace
// the existing points over the span they cover; existing points before and
// after it stay. Points without a readable time cannot be placed and are
// dropped; when the first or last fetched point has none, the existing points
// stay as they are.
std::vector<MetricPoint> merge_points(std::vector<MetricPoint> existing,
                                      std::vector<MetricPoint> fetched);
// Each fetched series merges into the first existing one with the same
// context, namespace, kind and name, or is appended.
std::vector<MetricSeries> merge_series(std::vector<MetricSeries> existing,
                                       std::vector<MetricSeries> fetched);

// The rows of `context` are replaced as a whole by `new_rows` (when any).
std::vector<PodStateRow> append_rows(std::vector<PodStateRow> existing,
                                     std::vector<PodStateRow> new_rows, std::string_view context);

// The fetched entries of `context` replace its existing entries from the
// earliest fetched time on; the result is newest first (entries without a
// time last) and at most `limit` long.
std::vector<StoredTimelineEntry> merge_timeline(std::vector<StoredTimelineEntry> existing,
                                                std::vector<StoredTimelineEntry> fetched,
                                                std::string_view context, std::size_t limit);

}  // namespace quillfen::history
