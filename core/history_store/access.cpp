#include "core/history_store/access.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "core/history_store/retention.hpp"
#include "core/history_store/store.hpp"
#include "core/log.hpp"
#include "core/settings/settings.hpp"

namespace quillfen::store {
namespace {

// Set once, never freed: readers take the pointer without a lock.
std::atomic<const std::string*> g_path{nullptr};
std::mutex g_path_set_mutex;

struct Slot {
  std::mutex mutex;
  std::optional<Connection> conn;
  // Under a lock of its own: the window reads it while a store task holds
  // the connection's.
  std::mutex kept_mutex;
  std::optional<KeptAside> kept;
};
// Never destroyed: the process's end closes the connection itself
// (close_history_db), whatever static objects are gone by then.
Slot& slot() {
  static Slot* s = new Slot;
  return *s;
}

// Writes the write-ahead log into the file, then closes the connection:
// history.sqlite alone then holds the whole record, for whoever copies it
// (the log beside it goes at the close, when no other connection has the
// file open).
void close_connection(std::optional<Connection>& conn) {
  if (!conn) return;
  (void)conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);");
  conn.reset();
}

// Keeps the unusable file at `path` aside, says so once, and remembers it.
std::expected<void, std::string> set_aside(const std::string& path, const std::string& reason) {
  auto kept = keep_history_aside(path);
  if (!kept) return std::unexpected(kept.error());
  log::warn(kLogTarget, "Kept the unreadable history database as {} ({}) and started a new one",
            quoted_path(kept->string()), reason);
  Slot& s = slot();
  std::lock_guard lock(s.kept_mutex);
  const std::uint64_t number = s.kept ? s.kept->number + 1 : 1;
  s.kept = KeptAside{number, kept->string(), reason};
  return {};
}

// The open of the slot's connection: a file the library cannot use is
// kept aside and a new store opened in its place.
std::expected<Connection, std::string> open_or_start_anew(const std::string& path) {
  auto conn = open_history_file(path);
  if (conn) return std::move(*conn);
  if (!conn.error().damage) return std::unexpected(std::move(conn.error().message));
  if (auto kept = set_aside(path, *conn.error().damage); !kept)
    return std::unexpected(fmt::format("{} (the file could not be kept aside: {})",
                                       conn.error().message, kept.error()));
  auto fresh = open_history_file(path);
  if (!fresh) return std::unexpected(std::move(fresh.error().message));
  return std::move(*fresh);
}

}  // namespace

std::optional<KeptAside> last_kept_aside() {
  Slot& s = slot();
  std::lock_guard lock(s.kept_mutex);
  return s.kept;
}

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
  auto path = history_path_missing();
  if (!s.conn) {
    if (!path) return std::unexpected(path.error());
    auto conn = open_or_start_anew(*path);
    if (!conn) return std::unexpected(conn.error());
    s.conn.emplace(std::move(*conn));
  }
  op(*s.conn);
  // Found unusable by this operation (whose failure is its result): the
  // next one starts on a new file. Closed first, so that what the library
  // still writes at its close lands in the file kept aside.
  if (auto damage = s.conn->damage(); damage && path) {
    close_connection(s.conn);
    (void)set_aside(*path, *damage);
  }
  return {};
}
}  // namespace detail

void close_history_db() {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  close_connection(s.conn);
}

namespace testing {
void close_history_db() {
  store::close_history_db();
  Slot& s = slot();
  std::lock_guard lock(s.kept_mutex);
  s.kept.reset();
}
}  // namespace testing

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
