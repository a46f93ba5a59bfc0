#pragma once
// One request's local history read and its per-context bridge answers
// merged into the bridge's answer shapes: usage series, pod state bands and
// the timeline; and the small helpers around them. Pure; any thread.
//
// `diag_data` (history results): `to_history_result`, `merge_pod_states`, `merge_timeline` over
// `BridgeOutcome<T>` (answer, failure text, or no bridge), `prefix_errors`,
// `timeline_entry_keys` (by instant), `pairs_for_names`. A failed local read never hides good
// bridge answers, and is itself an error line ("local history: ...") beside them; it is the
// result only when no context answered.
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/history_types/types.hpp"

namespace quillfen::diag_data {

// One context's bridge outcome: an answer, a failure text, or none when the
// context has no history bridge.
template <typename T>
struct BridgeOutcome {
  std::string context;
  std::optional<std::expected<T, std::string>> answer;
};

// Local series merged with the bridge's; a failed local read is an error
// line beside the bridge's series, and the answer only when no context
// answered with series.
std::expected<MetricHistory, std::string> to_history_result(
    std::expected<std::vector<MetricSeries>, std::string> local,
    std::vector<MetricSeries> bridge_series, std::vector<std::string> bridge_errors);

// The local bands with each answering context's rows in place of its local
// ones. When the local read failed the answers still stand, the failure
// being an error line; with no answer at all the failure is the result.
std::expected<PodStateBands, std::string> merge_pod_states(
    std::expected<PodStateBands, std::string> local,
    std::vector<BridgeOutcome<PodStateBands>> outcomes);

// The local entries with each answering context's entries from its earliest
// time on; the local failure is the result only when no context answered.
std::expected<HistoryTimeline, std::string> merge_timeline(
    std::expected<std::vector<StoredTimelineEntry>, std::string> local,
    std::vector<BridgeOutcome<HistoryTimeline>> outcomes);

void prefix_errors(std::string_view context, std::span<const std::string> texts,
                   std::vector<std::string>& into);
// The entry keys (the timeline's, by instant) of every answered context.
void timeline_entry_keys(std::set<std::string>& keys,
                         std::span<const BridgeOutcome<HistoryTimeline>> answers);
// The pairs whose first text is one of the names, in order.
std::vector<std::pair<std::string, std::string>> pairs_for_names(
    std::span<const std::pair<std::string, std::string>> pairs, std::span<const std::string> names);

}  // namespace quillfen::diag_data
