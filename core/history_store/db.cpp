#include "core/history_store/db.hpp"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/log.hpp"
#include "core/settings/files.hpp"

namespace quillfen::store {
namespace {

constexpr const char* kMigration1 = R"sql(
CREATE TABLE IF NOT EXISTS series (
    id INTEGER PRIMARY KEY,
    context TEXT NOT NULL,
    namespace TEXT NOT NULL,
    kind TEXT NOT NULL,
    name TEXT NOT NULL,
    UNIQUE(context, namespace, kind, name)
);
CREATE INDEX IF NOT EXISTS idx_series_scope ON series(context, namespace);
CREATE TABLE IF NOT EXISTS metric_samples (
    series_id INTEGER NOT NULL,
    sampled_at INTEGER NOT NULL,
    cpu_millicores REAL NOT NULL,
    memory_bytes REAL NOT NULL,
    PRIMARY KEY (series_id, sampled_at)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_metric_samples_time ON metric_samples(sampled_at);
CREATE TABLE IF NOT EXISTS observations (
    id INTEGER PRIMARY KEY,
    dedup_key TEXT NOT NULL UNIQUE,
    context TEXT NOT NULL,
    namespace TEXT NOT NULL,
    at INTEGER NOT NULL,
    lane TEXT NOT NULL,
    severity TEXT NOT NULL,
    object TEXT NOT NULL,
    title TEXT NOT NULL,
    detail TEXT NOT NULL,
    count INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_observations_scope_time ON observations(context, namespace, at);
)sql";

constexpr const char* kMigration2 = R"sql(
CREATE TABLE IF NOT EXISTS pod_state_spans (
    id INTEGER PRIMARY KEY,
    context TEXT NOT NULL,
    namespace TEXT NOT NULL,
    pod TEXT NOT NULL,
    state TEXT NOT NULL,
    reason TEXT NOT NULL,
    started_at INTEGER NOT NULL,
    ended_at INTEGER NOT NULL,
    UNIQUE(context, namespace, pod, started_at)
);
CREATE INDEX IF NOT EXISTS idx_pod_state_spans_scope_time
    ON pod_state_spans(context, namespace, ended_at);
CREATE INDEX IF NOT EXISTS idx_pod_state_spans_pod
    ON pod_state_spans(context, namespace, pod, ended_at);
)sql";

constexpr const char* kMigration3 =
    "ALTER TABLE metric_samples ADD COLUMN net_rx_bps REAL;\n"
    "ALTER TABLE metric_samples ADD COLUMN net_tx_bps REAL;\n";

// Indexes the reads walk, made at every open where missing and belonging
// to no schema version: a file holding them opens in builds that do not
// know them (whose writes keep them up to date), and a file made before
// them gets them at its next open, with nothing else in it changed.
// - A series is read by kind and name, with or without its scope: this
//   index answers that from the index alone and leads the read straight to
//   the series' samples, instead of walking every sample since the start
//   of the window in time order.
// - A timeline (every lane but "pod") is read newest first, and its start
//   found, a context or a context and namespace at a time: these hold just
//   those rows in time order, so a read takes the newest rows and stops,
//   instead of visiting every row of its scope (the pods' own moments
//   among them) and sorting them.
// - A pod's moments (lane "pod") are read by their object in time order.
// - Where a scope's record of pod states starts is the least start of its
//   spans: this finds it in one step instead of a walk of every span.
//   (Spans are extended by their end at every pass, so no further index on
//   the end is kept: the age delete finds a scope's spans along the one
//   there is, and the reads of a window each pod's along the pods' one.)
constexpr const char* kReadIndexes =
    "CREATE INDEX IF NOT EXISTS idx_series_kind_name ON series(kind, name, context, namespace);"
    "CREATE INDEX IF NOT EXISTS idx_observations_timeline_context ON observations(context, at) "
    "WHERE lane != 'pod';"
    "CREATE INDEX IF NOT EXISTS idx_observations_timeline_scope "
    "ON observations(context, namespace, at) WHERE lane != 'pod';"
    "CREATE INDEX IF NOT EXISTS idx_observations_pod_moments "
    "ON observations(context, namespace, object, at) WHERE lane = 'pod';"
    "CREATE INDEX IF NOT EXISTS idx_pod_state_spans_scope_start "
    "ON pod_state_spans(context, namespace, started_at);";

constexpr Migration kMigrations[] = {{1, kMigration1}, {2, kMigration2}, {3, kMigration3}};

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::span<const Migration> history_migrations() {
  return kMigrations;
}

std::string quoted_path(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::expected<std::int64_t, std::string> read_schema_version(Connection& conn) {
  return conn.query_int64("PRAGMA user_version");
}

std::expected<void, std::string> history_db_migrate(Connection& conn,
                                                    std::span<const Migration> migrations) {
  auto current = read_schema_version(conn);
  if (!current)
    return std::unexpected(fmt::format("Failed to read schema_version: {}", current.error()));
  std::int64_t highest = 0;
  for (const auto& m : migrations) highest = std::max(highest, m.version);
  if (*current > highest)
    return std::unexpected(
        fmt::format("History database schema_version {} is newer than this build understands ({})",
                    *current, highest));

  for (const auto& m : migrations) {
    if (m.version <= *current) continue;
    auto tx = sqlite_db::Transaction::begin(conn);
    if (!tx)
      return std::unexpected(
          fmt::format("Failed to begin migration to v{}: {}", m.version, tx.error()));
    // Leaving this scope early rolls the migration back (the guard's destructor).
    if (auto r = conn.execute_batch(m.script); !r)
      return std::unexpected(
          fmt::format("Migration to schema_version {} failed: {}", m.version, r.error()));
    const std::string stamp = fmt::format("PRAGMA user_version = {}", m.version);
    if (auto r = conn.execute_batch(stamp.c_str()); !r)
      return std::unexpected(
          fmt::format("Failed to stamp schema_version {}: {}", m.version, r.error()));
    if (auto r = tx->commit(); !r)
      return std::unexpected(
          fmt::format("Failed to commit migration to v{}: {}", m.version, r.error()));
    log::info(kLogTarget, "History database migrated to schema_version {}", m.version);
  }
  return {};
}

std::expected<void, std::string> history_db_pragmas(Connection& conn) {
  if (auto r = conn.busy_timeout(5000); !r)
    return std::unexpected(fmt::format("Failed to set busy_timeout: {}", r.error()));

  // A file of a newer schema is refused before any setting touches it: the
  // journal mode below is written into the file's header.
  if (auto v = read_schema_version(conn); v && *v > kSchemaVersion)
    return std::unexpected(
        fmt::format("History database schema_version {} is newer than this build understands ({})",
                    *v, kSchemaVersion));
  // Auto-vacuum must be chosen before the first write to a new file, and
  // switching to WAL writes the header: so it comes first, or a file made
  // here would never give pages back to the file system.
  (void)conn.execute_batch("PRAGMA auto_vacuum=INCREMENTAL;");

  std::string mode;
  {
    auto stmt = conn.prepare("PRAGMA journal_mode=WAL");
    if (!stmt) return std::unexpected(fmt::format("Failed to enable WAL: {}", stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(fmt::format("Failed to enable WAL: {}", row.error()));
    if (!*row) return std::unexpected(std::string("Failed to enable WAL: Query returned no rows"));
    auto text = stmt->get_text(0);
    if (!text) return std::unexpected(fmt::format("Failed to enable WAL: {}", text.error()));
    mode = *text;
  }
  if (ascii_iequals(mode, "wal")) (void)conn.execute_batch("PRAGMA synchronous=NORMAL;");
  // A page cache of 16 MiB instead of the library's 2: a collection pass
  // touches pages all over the sample tree, and re-reading them from the file
  // halves the write rate.
  (void)conn.execute_batch("PRAGMA cache_size=-16384;");
  // The connection's temporary database holds a large pass's rows until its
  // write (store::stage_*): kept in a file of the library's own, they cost
  // the pass a page cache of the default 2 MiB instead of their whole size
  // in memory. Its pages go back to that file's system as soon as the pass
  // has emptied them (auto-vacuum, without overwriting what is freed: the
  // staging is the pass's own rows, on their way into the history file).
  // The statement journals stay in memory (see keep_statement_journals).
  (void)conn.execute_batch(
      "PRAGMA temp_store=FILE; PRAGMA temp.auto_vacuum=FULL; PRAGMA temp.secure_delete=OFF; "
      "PRAGMA temp.journal_mode=MEMORY;");
  if (auto r = history_db_migrate(conn, history_migrations()); !r) return r;
  // Without them the reads are slower, not wrong: a file where they cannot
  // be made (full, or read-only) still opens.
  (void)conn.execute_batch(kReadIndexes);
  return {};
}

namespace {

// Samples are written many rows to a statement, and inside a transaction
// each such statement keeps the pages it changes in a statement journal (to
// undo itself alone). Kept in memory, that journal is a copy per page; in a
// file it spills after 64 KiB and then costs a system call per page: in a
// pass of 5,000 samples that doubled the writes to the file system. The
// temporary database is a file (see history_db_pragmas), which would take
// the statement journals with it: the library is told, before its first
// use in the process, to keep them in memory whatever their size. Should it
// be in use already, they spill as the library's default has them do.
void keep_statement_journals() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, -1); });
}

}  // namespace

std::expected<Connection, OpenFailure> open_history_file(const std::string& path) {
  keep_statement_journals();
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    if (auto ec = settings::files::create_owner_folders(parent))
      return std::unexpected(OpenFailure{
          fmt::format("Failed to create history directory: {}", ec.message()), std::nullopt});
  }
  // The store holds what the clusters said: a file made here is the
  // owner's alone, wherever it lies (SQLite gives its journals the same
  // mode).
  if (path != ":memory:") {
    if (int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0)
      ::close(fd);
    else if (errno == EISDIR)
      // The library would only say it is "unable to open database file". A
      // folder is never the store's to move aside or remove: it stays, and
      // each operation tries again, so the store starts once it is gone.
      return std::unexpected(OpenFailure{
          fmt::format("Failed to open history database at {}: a folder is in the way at that path",
                      quoted_path(path)),
          std::nullopt});
  }
  auto conn = Connection::open(path);
  if (!conn)
    return std::unexpected(OpenFailure{
        fmt::format("Failed to open history database at {}: {}", quoted_path(path), conn.error()),
        std::nullopt});
  if (auto r = history_db_pragmas(*conn); !r)
    return std::unexpected(OpenFailure{r.error(), conn->damage()});
  log::info(kLogTarget, "History database ready at {}", quoted_path(path));
  return std::move(*conn);
}

std::expected<Connection, std::string> history_db_open(const std::string& path) {
  auto conn = open_history_file(path);
  if (!conn) return std::unexpected(std::move(conn.error().message));
  return std::move(*conn);
}

std::expected<std::filesystem::path, std::string> keep_history_aside(const std::string& path) {
  namespace files = settings::files;
  const std::filesystem::path file(path);
  const std::string stamp = files::local_time_stamp();
  // An earlier copy of the same second keeps its name; the next is numbered.
  auto moved = files::rename_to_free_name(file, [&](unsigned counter) {
    const std::string number = counter == 0 ? "" : fmt::format("_{}", counter);
    return file.parent_path() / fmt::format("{}.refused-{}{}{}", file.stem().string(), stamp,
                                            number, file.extension().string());
  });
  if (!moved) return std::unexpected(std::move(moved.error().text));
  const std::filesystem::path& kept = *moved;
  // The journals go with it: left behind, the library would read the old
  // file's last writes into the new one.
  for (const char* journal : {"-wal", "-shm", "-journal"}) {
    const std::filesystem::path from = path + journal;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(from, ec))) continue;
    if (auto went = files::rename_no_replace(from, kept.string() + journal); !went)
      return std::unexpected(went.error().text);
  }
  return kept;
}

std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quillfen::store
