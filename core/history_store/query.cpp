/*
 * Turns store records into the answer types, with epoch seconds rewritten as UTC text on the way.
 * The task_ functions take owned arguments and run inside store::with_history_db, which hands them
 * the connection; three of them pass it on to a load_ function, and task_read_spans_with_start
 * queries the store itself. Store errors go back to the caller unchanged, and a failed query
 * yields no partial answer. Separately, a mutex-guarded collection scope is shared by the whole
 * process, written by owned_scope and read as a copy by collection_scope.
 */
#include "core/history_store/query.hpp"

#include <algorithm>
#include <mutex>

#include "core/history_store/access.hpp"
#include "core/history_store/store.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::history_query {
namespace {

// The mutex and the scope are function-local statics, built on first use, and the language makes
// that first construction thread-safe. Hold this mutex for any access to scope().
std::mutex& scope_mutex() {
  static std::mutex m;
  return m;
}
CollectionScope& scope() {
  static CollectionScope s;
  return s;
}

// History answers write their times in UTC with "+00:00".
std::string time_text(std::int64_t epoch_seconds) {
  return k8s_time::format_epoch_seconds(epoch_seconds, k8s_time::Offset::Zero);
}

}  // namespace

std::expected<std::vector<MetricSeries>, std::string> load_local_metrics(
    store::Connection& conn, std::span<const std::string> contexts,
    std::span<const std::string> namespaces, std::string_view kind, std::string_view name,
    std::int64_t since) {
  auto series = store::query_metric_series(conn, contexts, namespaces, kind, name, since);
  if (!series) return std::unexpected(series.error());
  // In the order of their first sample; of two that start in one second,
  // the one the store gave first.
  std::stable_sort(series->begin(), series->end(),
                   [](const store::StoredSeries& a, const store::StoredSeries& b) {
                     // Reading front() requires that each series holds at least one point and that
                     // its first point is its earliest.
                     return a.points.front().sampled_at < b.points.front().sampled_at;
                   });
  std::vector<MetricSeries> out;
  out.reserve(series->size());
  for (auto& s : *series) {
    MetricSeries& m = out.emplace_back(MetricSeries{
        std::move(s.context), std::move(s.namespace_), std::move(s.kind), std::move(s.name), {}});
    m.points.reserve(s.points.size());
    for (const auto& p : s.points)
      m.points.push_back(MetricPoint{time_text(p.sampled_at), p.cpu_millicores, p.memory_bytes,
                                     p.net_rx_bps, p.net_tx_bps});
  }
  return out;
}

StoredTimelineEntry stored_timeline_entry(Observation row) {
  return StoredTimelineEntry{std::move(row.context), std::move(row.namespace_),
                             time_text(row.at),       std::move(row.lane),
                             std::move(row.severity), std::move(row.object),
                             std::move(row.title),    std::move(row.detail),
                             row.count};
}

std::expected<std::vector<StoredTimelineEntry>, std::string> load_recent_observations(
    store::Connection& conn, std::span<const std::string> contexts,
    std::span<const std::string> namespaces, std::int64_t since) {
  // The limit goes into the query itself, so surplus rows are not loaded and then thrown away.
  auto rows = store::query_observations(conn, contexts, namespaces, since, kObservationLimit);
  if (!rows) return std::unexpected(rows.error());
  std::vector<StoredTimelineEntry> out;
  out.reserve(rows->size());
  for (auto& o : *rows) out.push_back(stored_timeline_entry(std::move(o)));
  return out;
}

std::expected<PodStateBands, std::string> load_local_pod_states(
    store::Connection& conn, std::span<const std::string> contexts,
    std::span<const std::string> namespaces, std::int64_t since, const CollectionStatus& status) {
  // One row beyond the limit tells whether the store holds more than we return.
  auto spans = store::query_pod_state_spans(conn, contexts, namespaces, since,
                                            store::one_beyond(kSpanLimit));
  if (!spans) return std::unexpected(spans.error());
  // This query gets no since, so the earliest start can lie before the window that the spans were
  // picked from.
  auto earliest = store::earliest_span_start(conn, contexts, namespaces);
  if (!earliest) return std::unexpected(earliest.error());

  PodStateBands bands;
  bands.truncated = store::keep_first(*spans, kSpanLimit);
  for (auto& span : *spans) {
    // A span that began before the window is clipped to it: with since 1000, a span from 900 to
    // 1060 is shown from 1000 with length 60. A span whose end is not after from gets length 0,
    // not a negative one.
    const std::int64_t from = std::max(span.started_at, since);
    const std::int64_t length = span.ended_at - from;
    PodStateSegment segment{std::move(span.state), std::move(span.reason),
                            time_text(from), time_text(span.ended_at),
                            length < 1 ? 0 : length};
    // Only the last row is compared, so a pod gets a single row only if its spans arrive next to
    // each other. The segment above took just state and reason out of span, which leaves the three
    // identity fields intact for this test and for the new row.
    if (!bands.rows.empty() && bands.rows.back().context == span.context &&
        bands.rows.back().namespace_ == span.namespace_ && bands.rows.back().pod == span.pod) {
      bands.rows.back().segments.push_back(std::move(segment));
    } else {
      bands.rows.push_back(PodStateRow{std::move(span.context),
                                       std::move(span.namespace_),
                                       std::move(span.pod),
                                       {std::move(segment)}});
    }
  }
  bands.collecting = status.running && status.enabled;
  // Clamping comes before the cast, since a negative interval such as -1 would otherwise wrap to a
  // huge unsigned number.
  bands.sample_interval_ms =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, status.sample_interval_ms));
  bands.generated_at = k8s_time::now_rfc3339(k8s_time::Offset::Zero);
  // The outer dereference opens the expected, the inner one the optional. With no stored span in
  // the scope, the field keeps its default.
  if (*earliest) bands.earliest_observation_at = time_text(**earliest);
  return bands;
}

std::expected<std::vector<MetricSeries>, std::string> task_read_metrics(
    std::vector<std::string> contexts, std::vector<std::string> namespaces, std::string kind,
    std::string name, std::int64_t since) {
  // The lambda borrows the parameters by reference, so it must not be kept beyond this call.
  return store::with_history_db([&](store::Connection& c) {
    return load_local_metrics(c, contexts, namespaces, kind, name, since);
  });
}

std::expected<std::vector<StoredTimelineEntry>, std::string> task_read_observations(
    std::vector<std::string> contexts, std::vector<std::string> namespaces, std::int64_t since) {
  return store::with_history_db([&](store::Connection& c) {
    return load_recent_observations(c, contexts, namespaces, since);
  });
}

std::expected<PodStateBands, std::string> task_read_pod_states(CollectionStatus status,
                                                               std::vector<std::string> contexts,
                                                               std::vector<std::string> namespaces,
                                                               std::int64_t since) {
  return store::with_history_db([&](store::Connection& c) {
    return load_local_pod_states(c, contexts, namespaces, since, status);
  });
}

// Gives the spans as stored, neither clipped to since nor grouped into rows by pod as
// load_local_pod_states does, so a caller may see starts before the window.
std::expected<SpansWithStart, std::string> task_read_spans_with_start(
    std::vector<std::string> contexts, std::vector<std::string> namespaces, std::int64_t since) {
  return store::with_history_db([&](store::Connection& c) -> std::expected<SpansWithStart, std::string> {
    auto spans = store::query_pod_state_spans(c, contexts, namespaces, since,
                                       store::one_beyond(kSpanLimit));
    if (!spans) return std::unexpected(spans.error());
    auto earliest = store::earliest_span_start(c, contexts, namespaces);
    if (!earliest) return std::unexpected(earliest.error());
    // This has to run before the return statement, which moves the span list away.
    const bool truncated = store::keep_first(*spans, kSpanLimit);
    return SpansWithStart{std::move(*spans), *earliest, truncated};
  });
}

void owned_scope(std::span<const std::string> contexts, std::span<const std::string> namespaces) {
  // An empty context list also discards the namespaces passed with it, so the old pair stays
  // together.
  if (contexts.empty()) return;
  // Both lists change under one lock, so a reader cannot get new contexts with old namespaces.
  std::lock_guard lock(scope_mutex());
  scope().contexts.assign(contexts.begin(), contexts.end());
  scope().namespaces.assign(namespaces.begin(), namespaces.end());
}

CollectionScope collection_scope() {
  std::lock_guard lock(scope_mutex());
  // The copy is made before the lock is released, so the caller can use it without locking.
  return scope();
}

std::int64_t since_for_window(std::int64_t window_seconds) {
  // At time 10000 a window of 3600 gives 6400, while 0 or a negative window gives 0.
  return window_seconds < 1 ? 0 : store::now_seconds() - window_seconds;
}

HistoryRequest history_request(HistoryKind kind, std::string_view namespace_, std::string_view name,
                               std::int64_t window_seconds) {
  // A window of 0 or less becomes the largest one here, in line with since_for_window treating it
  // as everything. The record carries this length in since_seconds, not a point in time.
  const std::int64_t window =
      window_seconds >= 1 && window_seconds <= 63071999 ? window_seconds : 63072000;
  return HistoryRequest{std::string(namespace_), std::string(name), window, kind};
}

}  // namespace quillfen::history_query
