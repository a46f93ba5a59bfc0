#include "core/history_store/access.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "core/history_store/retention.hpp"
#include "core/history_store/store.hpp"
#include "core/settings/settings.hpp"

namespace quillfen::store {
namespace {

// Set once, never freed: readers take the pointer without a lock.
std::atomic<const std::string*> g_path{nullptr};
std::mutex g_path_set_mutex;

struct Slot {
  std::mutex mutex;
  std::optional<Connection> conn;
};
Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

void set_history_db_path(const std::string& path) {
  std::lock_guard lock(g_path_set_mutex);
  if (g_path.load(std::memory_order_acquire)) return;
  g_path.store(new std::string(path), std::memory_order_release);
}

std::optional<std::string> default_history_db_path() {
  if (const char* env = std::getenv("QUILLFEN_HISTORY_DB"); env && *env) return std::string(env);
  auto dir = settings::app_dir();
  if (!dir) return std::nullopt;
  return (*dir / "history.sqlite").string();
}

std::expected<std::string, std::string> history_path_missing() {
  const std::string* p = g_path.load(std::memory_order_acquire);
  if (!p) return std::unexpected(std::string("History database path has not been set"));
  return *p;
}

namespace detail {
std::expected<void, std::string> with_connection(const std::function<void(Connection&)>& op) {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.conn) {
    auto path = history_path_missing();
    if (!path) return std::unexpected(path.error());
    auto conn = history_db_open(*path);
    if (!conn) return std::unexpected(conn.error());
    s.conn.emplace(std::move(*conn));
  }
  op(*s.conn);
  return {};
}
}  // namespace detail

std::expected<std::optional<std::int64_t>, std::string> task_earliest_span_start(
    std::vector<std::string> contexts) {
  return with_history_db([&](Connection& c) { return earliest_span_start(c, contexts, {}); });
}

std::expected<std::optional<std::int64_t>, std::string> task_earliest_span_start(
    std::vector<std::string> contexts, std::vector<std::string> namespaces) {
  return with_history_db(
      [&](Connection& c) { return earliest_span_start(c, contexts, namespaces); });
}

std::expected<std::vector<Observation>, std::string> task_read_pod_observations(
    std::string context, std::string namespace_, std::string pod) {
  return with_history_db(
      [&](Connection& c) { return query_pod_observations(c, context, namespace_, pod); });
}

std::expected<PruneReport, std::string> task_prune(std::int64_t cutoff) {
  return with_history_db(
      [&](Connection& c) { return history_db_prune(c, cutoff, kHistoryCapBytes); });
}

std::expected<ObservationsWithStart, std::string> task_read_recent_observations(
    std::vector<std::string> contexts, std::vector<std::string> namespaces, std::int64_t since,
    std::int64_t limit) {
  limit = std::clamp<std::int64_t>(limit, 0, kMaxRecentObservations);
  return with_history_db([&](Connection& c) -> std::expected<ObservationsWithStart, std::string> {
    auto rows = query_observations(c, contexts, namespaces, since, one_beyond(limit));
    if (!rows) return std::unexpected(rows.error());
    auto earliest = earliest_span_start(c, contexts, {});
    if (!earliest) return std::unexpected(earliest.error());
    auto first_observation = earliest_observation_at(c, contexts, namespaces);
    if (!first_observation) return std::unexpected(first_observation.error());
    const bool truncated = keep_first(*rows, limit);
    return ObservationsWithStart{std::move(*rows), *earliest, truncated, *first_observation};
  });
}

std::expected<RecordPassResult, std::string> task_record_pass(std::vector<MetricSample> samples,
                                                              std::vector<Observation> observations,
                                                              std::vector<PodStateSample> readings,
                                                              std::int64_t max_gap) {
  return with_history_db([&](Connection& c) -> std::expected<RecordPassResult, std::string> {
    auto counts = record_pass(c, samples, observations, readings, max_gap);
    if (!counts) return std::unexpected(counts.error());
    return RecordPassResult{counts->samples_written, counts->new_observations};
  });
}

}  // namespace quillfen::store
