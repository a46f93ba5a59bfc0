#pragma once
// Access to the local history database for the whole process: the path is
// set once, the one connection is opened on first use and kept under a
// process-wide lock, and each store task runs one or more operations on it
// under one hold of that lock. The tasks block: asynchronous callers run
// them through history::run_store_task (core/history_store/async.hpp).
// A file the library finds not a database or malformed is kept aside and a
// new store started in its place (`last_kept_aside` tells the window).
//
// Threads: History store (`store`): the path is set once per process; one SQLite connection,
// opened on the first store operation and kept (closed, its log written into the file, when its
// file was found unusable and at the process's end), behind one mutex (`store::with_history_db`),
// which a task holds for all its operations; the last file kept aside behind a mutex of its own.
// Awaited store tasks (`history::run_store_task`) run on the history's own blocking pool (two
// threads, made on first use) and resume the caller on its executor.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/history_store/db.hpp"
#include "core/history_types/types.hpp"

namespace quillfen::store {

// Stores the path when none is stored yet; later calls change nothing.
void set_history_db_path(const std::string& path);
// Where the database lies by default: $QUILLFEN_HISTORY_DB when set and not
// empty, else "history.sqlite" in the application folder; nothing when that
// folder cannot be found or made. Start-up sets the path from it.
std::optional<std::string> default_history_db_path();
// The stored path, or "History database path has not been set".
std::expected<std::string, std::string> history_path_missing();

// A history file the library found unusable (not a database, or
// malformed) and that was kept aside for a new store: where it went and the
// library's words. `number` counts them in this process, from 1.
struct KeptAside {
  std::uint64_t number = 0;
  std::string file;
  std::string reason;
  bool operator==(const KeptAside&) const = default;
};
// The last file kept aside in this process, if any. Never waits for a store
// task: the window reads it every frame.
std::optional<KeptAside> last_kept_aside();

namespace detail {
// Runs `op` on the shared connection under the process-wide lock, opening
// the database first when no connection is open. Fails with the missing
// path or the open's error text; the connection stays open afterwards
// whatever `op` does (exceptions included), unless the library found its
// file unusable: that file is then kept aside (keep_history_aside, said
// once in the log) and a new store opened in its place, at once when
// found by the open, else by the next operation.
std::expected<void, std::string> with_connection(const std::function<void(Connection&)>& op);
}  // namespace detail

// Waits for the operation under way, writes the write-ahead log into the
// file and closes the shared connection, so that history.sqlite alone holds
// everything (a copy of it without its -wal is the whole record). The next
// operation opens the path again. The process's end calls it once its store
// work has stopped (history::end_store_work).
void close_history_db();

namespace testing {
// Closes the shared connection as close_history_db does and forgets the
// files kept aside.
void close_history_db();
}  // namespace testing

template <typename Op>
auto with_history_db(Op&& op) -> std::invoke_result_t<Op&, Connection&> {
  using Result = std::invoke_result_t<Op&, Connection&>;
  std::optional<Result> result;
  auto access = detail::with_connection([&](Connection& conn) { result.emplace(op(conn)); });
  if (!access) return std::unexpected(access.error());
  return std::move(*result);
}

// ---- Store tasks (blocking; owned inputs) ----

struct RecordPassResult {
  std::int64_t samples_written = 0;
  std::int64_t new_observations = 0;
  bool operator==(const RecordPassResult&) const = default;
};

// `truncated`: the store holds more rows in the window than were returned.
struct ObservationsWithStart {
  std::vector<Observation> observations;
  std::optional<std::int64_t> earliest_span_start;
  bool truncated = false;
  // The earliest observation of the scope: where the record of events starts.
  std::optional<std::int64_t> earliest_observation;
};

// The most observations one read of recent ones gives.
inline constexpr std::int64_t kMaxRecentObservations = 500;

std::expected<std::optional<std::int64_t>, std::string> task_earliest_span_start(
    std::vector<std::string> contexts);
std::expected<std::optional<std::int64_t>, std::string> task_earliest_span_start(
    std::vector<std::string> contexts, std::vector<std::string> namespaces);
std::expected<std::vector<Observation>, std::string> task_read_pod_observations(
    std::string context, std::string namespace_, std::string pod);
// Retention with the 512 MiB cap.
std::expected<PruneReport, std::string> task_prune(std::int64_t cutoff);
// `limit` is clamped to 0..kMaxRecentObservations.
std::expected<ObservationsWithStart, std::string> task_read_recent_observations(
    std::vector<std::string> contexts, std::vector<std::string> namespaces, std::int64_t since,
    std::int64_t limit);
// Samples, then observations, then pod states, in one transaction: all or nothing.
std::expected<RecordPassResult, std::string> task_record_pass(std::vector<MetricSample> samples,
                                                              std::vector<Observation> observations,
                                                              std::vector<PodStateSample> readings,
                                                              std::int64_t max_gap);

}  // namespace quillfen::store
