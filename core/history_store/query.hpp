#pragma once
// Local history queries: the loaders that turn store records into the
// history answers, the process-wide collection scope, and the request
// record of a usage query to the history bridge.
//
// `history_query`: loaders from store records to history answers and their blocking store tasks
// (`task_read_metrics`, `task_read_observations`, `task_read_pod_states`,
// `task_read_spans_with_start`, on `store::with_history_db`), the collection scope, the
// awaitable local queries, the bridge-side usage query (`bridge_usage_series`, with the fetch
// passed in) and `join_history`.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/history_store/db.hpp"
#include "core/history_types/types.hpp"

namespace quillfen::history_query {

// Row limits of the loaders.
inline constexpr std::int64_t kObservationLimit = 2000;
inline constexpr std::int64_t kSpanLimit = 20000;

// The usage series of one object within the scope, in the order of their
// first sample; each series' points in ascending time.
std::expected<std::vector<MetricSeries>, std::string> load_local_metrics(
    store::Connection& conn, std::span<const std::string> contexts,
    std::span<const std::string> namespaces, std::string_view kind, std::string_view name,
    std::int64_t since);

// A stored observation as a timeline entry; `at` is empty for seconds
// outside the calendar range.
StoredTimelineEntry stored_timeline_entry(Observation row);

// Recent timeline entries (lane "pod" excluded), newest first, at most 2000.
std::expected<std::vector<StoredTimelineEntry>, std::string> load_recent_observations(
    store::Connection& conn, std::span<const std::string> contexts,
    std::span<const std::string> namespaces, std::int64_t since);

// Pod state bands of the scope: at most 20000 spans; `truncated` only when
// the store holds more spans in the window than the answer carries.
std::expected<PodStateBands, std::string> load_local_pod_states(
    store::Connection& conn, std::span<const std::string> contexts,
    std::span<const std::string> namespaces, std::int64_t since, const CollectionStatus& status);

// ---- Store tasks of the loaders (blocking; owned inputs) ----
// Each runs its loader on the process-wide connection (store::with_history_db).

std::expected<std::vector<MetricSeries>, std::string> task_read_metrics(
    std::vector<std::string> contexts, std::vector<std::string> namespaces, std::string kind,
    std::string name, std::int64_t since);
std::expected<std::vector<StoredTimelineEntry>, std::string> task_read_observations(
    std::vector<std::string> contexts, std::vector<std::string> namespaces, std::int64_t since);
std::expected<PodStateBands, std::string> task_read_pod_states(CollectionStatus status,
                                                               std::vector<std::string> contexts,
                                                               std::vector<std::string> namespaces,
                                                               std::int64_t since);

// `truncated`: the store holds more spans in the window than were returned.
struct SpansWithStart {
  std::vector<PodStateSpan> spans;
  std::optional<std::int64_t> earliest_span_start;
  bool truncated = false;
};
// At most kSpanLimit spans, with the earliest span start of the scope.
std::expected<SpansWithStart, std::string> task_read_spans_with_start(
    std::vector<std::string> contexts, std::vector<std::string> namespaces, std::int64_t since);

// The contexts and namespaces the in-app collector samples.
struct CollectionScope {
  std::vector<std::string> contexts;
  std::vector<std::string> namespaces;
};
// Replaces the scope with copies of both lists; an empty context list
// leaves it as it is.
void owned_scope(std::span<const std::string> contexts, std::span<const std::string> namespaces);
CollectionScope collection_scope();

// `since` for a look-back window: 0 (everything) below 1, else now - window.
std::int64_t since_for_window(std::int64_t window_seconds);

// The request record of one usage query to the history bridge.
enum class HistoryKind { Pod, Node };
struct HistoryRequest {
  std::string namespace_;
  std::string name;
  std::int64_t since_seconds = 0;
  HistoryKind kind = HistoryKind::Pod;
  bool operator==(const HistoryRequest&) const = default;
};
// The window stays when it lies in 1..63071999, else it becomes 63072000.
HistoryRequest history_request(HistoryKind kind, std::string_view namespace_, std::string_view name,
                               std::int64_t window_seconds);

// A usage answer of the history bridge: the series (stamped with the asking
// context) and the errors the bridge reported beside them.
struct BridgeMetrics {
  std::vector<MetricSeries> series;
  std::vector<std::string> errors;
  bool operator==(const BridgeMetrics&) const = default;
};
// One usage request to the history bridge of a context: the answer,
// nothing when the context has no bridge, or the error.
using MetricsFetchResult = std::expected<std::optional<BridgeMetrics>, std::string>;
using MetricsFetcher = std::function<boost::asio::awaitable<MetricsFetchResult>(
    std::string context, HistoryRequest request)>;

}  // namespace quillfen::history_query
