// The history database file: opening, connection settings and migrations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/history_store/db.hpp"
#include "tests/history_test_support.hpp"

namespace quillfen {
namespace {

using history_test::CaptureSink;
using history_test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Reads the first column of the first row a query gives. The text is copied into a std::string
// because SQLite's column text lasts no longer than the statement, which ends with this function.
std::string text_of(store::Connection& c, const char* sql) {
  auto stmt = c.prepare(sql);
  EXPECT_TRUE(stmt.has_value());
  EXPECT_TRUE(*stmt->step());
  return std::string(stmt->column_text(0));
}

// Takes the whole file in binary mode, so that two calls can be compared byte for byte. A file
// that cannot be opened reads as an empty string.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A raw connection brought to `version` with the first built-in migrations.
void make_file_at(const std::string& path, std::int64_t version) {
  // Goes round history_db_open on purpose. The file then holds what the migrations make and
  // nothing that opening a store adds, which the read-index test below depends on.
  auto raw = sqlite_db::Connection::open(path);
  ASSERT_TRUE(raw.has_value());
  auto all = store::history_migrations();
  // Relies on the list being in version order with one entry per version: for version 2, first(2)
  // is migrations 1 and 2. The version must not exceed the length of the list.
  ASSERT_TRUE(store::history_db_migrate(*raw, all.first(static_cast<std::size_t>(version))));
}

TEST(HistoryDb, FreshPathCreatesFoldersMigratesAndLogs) {
  TempDir dir;
  CaptureSink sink;
  // The sink has to be in place before the open, since the migration lines are logged during it.
  log::testing::ScopedSink scoped(&sink);
  const std::string path = dir.file("a/b/c/history.sqlite");
  auto conn = store::history_db_open(path);
  ASSERT_TRUE(conn.has_value()) << conn.error();

  // The exact list also rules out extra lines: one for each migration in ascending order, then the
  // ready line once everything has succeeded.
  EXPECT_THAT(sink.messages(),
              ElementsAre("History database migrated to schema_version 1",
                          "History database migrated to schema_version 2",
                          "History database migrated to schema_version 3",
                          "History database ready at " + store::quoted_path(path)));
  for (auto& line : sink.lines()) {
    EXPECT_EQ(line.target, "quillfen_core::store");
    EXPECT_EQ(line.level, log::Level::Info);
  }
  EXPECT_EQ(*store::read_schema_version(*conn), 3);
  // Wherever it lies (QUILLFEN_HISTORY_DB may name any path), the store and
  // the folders made for it are the owner's alone.
  namespace fs = std::filesystem;
  // The mask leaves only the owner, group and other bits, so a set-group-ID or sticky bit on a
  // folder cannot upset the comparison.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));
  for (const char* folder : {"a", "a/b", "a/b/c"})
    EXPECT_EQ(fs::status(dir.file(folder)).permissions() & fs::perms::all, fs::perms(0700))
        << folder;
  // These settings are asked of the connection the store returned. The journal mode and
  // auto_vacuum are kept in the file, but synchronous and busy_timeout belong to one connection,
  // so a second one opened by hand would not show them.
  EXPECT_EQ(text_of(*conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(*conn->query_int64("PRAGMA auto_vacuum"), 2);  // incremental
  EXPECT_EQ(*conn->query_int64("PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(*conn->query_int64("PRAGMA busy_timeout"), 5000);
  // The name pattern leaves out the indexes SQLite makes by itself for keys, whose names begin
  // with sqlite_. Of the ten, five are those an open adds beside the migrations, listed in the
  // read-index test below, and the other five come from the migrations.
  EXPECT_EQ(*conn->query_int64("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                               "name LIKE 'idx_%'"),
            10);
}

TEST(HistoryDb, ReopenAtCurrentVersionRunsNoMigration) {
  TempDir dir;
  const std::string path = dir.file("history.sqlite");
  // The returned connection is a temporary and closes at the end of this statement, so the second
  // open meets a file nobody else holds. The sink comes after it and sees nothing of the first
  // open's migrations.
  ASSERT_TRUE(store::history_db_open(path).has_value());
  CaptureSink sink;
  log::testing::ScopedSink scoped(&sink);
  ASSERT_TRUE(store::history_db_open(path).has_value());
  EXPECT_THAT(sink.messages(),
              ElementsAre("History database ready at " + store::quoted_path(path)));
}

TEST(HistoryDb, OlderFilesGetOnlyTheMissingMigrationsAndKeepTheirRows) {
  for (std::int64_t version : {1, 2}) {
    SCOPED_TRACE(version);
    TempDir dir;
    const std::string path = dir.file("history.sqlite");
    make_file_at(path, version);
    {
      // The block closes the raw connection before the store opens the file. The metric row has
      // four values and no column list, which fits the table at versions 1 and 2; from version 3
      // on it has six columns.
      auto raw = sqlite_db::Connection::open(path);
      ASSERT_TRUE(raw->execute_batch(
          "INSERT INTO series (context, namespace, kind, name) VALUES ('c', 'n', 'Pod', 'p');"
          "INSERT INTO metric_samples VALUES (1, 100, 5.0, 6.0);"));
    }
    CaptureSink sink;
    log::testing::ScopedSink scoped(&sink);
    auto conn = store::history_db_open(path);
    ASSERT_TRUE(conn.has_value()) << conn.error();
    std::vector<std::string> expected;
    // From version 1 the lines for 2 and 3 are expected, from version 2 only the one for 3.
    for (std::int64_t v = version + 1; v <= 3; ++v)
      expected.push_back(fmt::format("History database migrated to schema_version {}", v));
    expected.push_back("History database ready at " + store::quoted_path(path));
    EXPECT_EQ(sink.messages(), expected);
    EXPECT_EQ(*store::read_schema_version(*conn), 3);
    // One count checks two things: the old row is still there, and the columns added to its table
    // read as NULL for it, not as zero.
    EXPECT_EQ(*conn->query_int64("SELECT count(*) FROM metric_samples WHERE net_rx_bps IS NULL "
                                 "AND net_tx_bps IS NULL"),
              1);
    // No spans are made up from the old samples. The query also needs the table to exist.
    EXPECT_EQ(*conn->query_int64("SELECT count(*) FROM pod_state_spans"), 0);
  }
}

// A store of the schema this build understands, made before the indexes
// the reads walk: its next open makes them and changes nothing else (no
// row, no other schema object, and still schema_version 3, so the build
// before this one, which refuses only a newer version, opens it as it did).
TEST(HistoryDb, AStoreWithoutTheReadIndexesGetsThemAtOpenAndStaysAtVersionThree) {
  TempDir dir;
  const std::string path = dir.file("history.sqlite");
  make_file_at(path, 3);
  // Each schema object becomes one string with its type, name, table and SQL. Ordering by name
  // makes the result the same from run to run and fixes the order of the added entries below.
  auto schema_of = [](sqlite_db::Connection& c) {
    std::vector<std::string> out;
    auto stmt = c.prepare("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name");
    while (*stmt->step())
      out.push_back(fmt::format("{}|{}|{}|{}", stmt->column_text(0), stmt->column_text(1),
                                stmt->column_text(2), stmt->column_text(3)));
    return out;
  };
  std::vector<std::string> schema, rows;
  {
    auto raw = sqlite_db::Connection::open(path);
    // Every table the store reads gets a row, so that a change to any of them during the open
    // shows in the comparison of rows. Here a metric sample takes six values, the last two for the
    // network columns.
    ASSERT_TRUE(raw->execute_batch(
        "INSERT INTO series (context, namespace, kind, name) VALUES ('c', 'n', 'Pod', 'p');"
        "INSERT INTO metric_samples VALUES (1, 100, 5.0, 6.0, NULL, 7.0);"
        "INSERT INTO observations (dedup_key, context, namespace, at, lane, severity, object, "
        "title, detail, count) VALUES ('a', 'c', 'n', 10, 'event', 'warning', 'Pod/p', 't', 'd', "
        "2), ('b', 'c', 'n', 11, 'pod', 'info', 'Pod/p', 't', '{}', 1);"
        "INSERT INTO pod_state_spans (context, namespace, pod, state, reason, started_at, "
        "ended_at) VALUES ('c', 'n', 'p', 'Ready', '', 5, 50);"));
    // Both snapshots are taken while the raw connection is the only one, before the store has
    // touched the file.
    schema = schema_of(*raw);
    rows = history_test::file_rows(*raw);
  }
  CaptureSink sink;
  log::testing::ScopedSink scoped(&sink);
  auto conn = store::history_db_open(path);
  ASSERT_TRUE(conn.has_value()) << conn.error();
  // No migration line appears: the indexes are made without a version step.
  EXPECT_THAT(sink.messages(),
              ElementsAre("History database ready at " + store::quoted_path(path)));
  EXPECT_EQ(*store::read_schema_version(*conn), 3);
  EXPECT_EQ(history_test::file_rows(*conn), rows);
  // Entries are compared as whole strings, so an object whose SQL was changed would turn up here
  // as added. An object that was dropped would not, and the comparison of sizes after the list is
  // there to catch that.
  std::vector<std::string> added;
  for (const auto& entry : schema_of(*conn))
    if (std::find(schema.begin(), schema.end(), entry) == schema.end()) added.push_back(entry);
  EXPECT_THAT(
      added,
      ElementsAre(
          "index|idx_observations_pod_moments|observations|CREATE INDEX "
          "idx_observations_pod_moments ON observations(context, namespace, object, at) WHERE "
          "lane = 'pod'",
          "index|idx_observations_timeline_context|observations|CREATE INDEX "
          "idx_observations_timeline_context ON observations(context, at) WHERE lane != 'pod'",
          "index|idx_observations_timeline_scope|observations|CREATE INDEX "
          "idx_observations_timeline_scope ON observations(context, namespace, at) WHERE lane != "
          "'pod'",
          "index|idx_pod_state_spans_scope_start|pod_state_spans|CREATE INDEX "
          "idx_pod_state_spans_scope_start ON pod_state_spans(context, namespace, started_at)",
          "index|idx_series_kind_name|series|CREATE INDEX idx_series_kind_name ON series(kind, "
          "name, context, namespace)"));
  // Every schema object the file held before is there as it was.
  EXPECT_EQ(schema_of(*conn).size(), schema.size() + added.size());
  EXPECT_EQ(text_of(*conn, "PRAGMA integrity_check"), "ok");
}

TEST(HistoryDb, NewerFileIsRefusedAndLeftUnchanged) {
  TempDir dir;
  const std::string path = dir.file("history.sqlite");
  {
    auto raw = sqlite_db::Connection::open(path);
    // The schema version is SQLite's user_version, and 4 is one above the newest that is
    // understood. The table gives the file some content that must survive.
    ASSERT_TRUE(raw->execute_batch("CREATE TABLE t (x); PRAGMA user_version = 4;"));
  }
  // Read once the raw connection has closed. Comparing bytes is stricter than comparing rows:
  // merely switching the file to WAL rewrites its header, so the version has to be checked before
  // any setting that is stored in the file.
  const std::string before = file_bytes(path);
  auto conn = store::history_db_open(path);
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error(),
            "History database schema_version 4 is newer than this build understands (3)");
  EXPECT_EQ(file_bytes(path), before);
}

TEST(HistoryDb, JournalModeOtherThanWalSkipsSynchronous) {
  // SQLite cannot use WAL for an in-memory database and answers the request with "memory". The
  // open accepts that answer, and leaves synchronous alone instead of lowering it to NORMAL.
  auto conn = store::history_db_open(":memory:");
  ASSERT_TRUE(conn.has_value()) << conn.error();
  EXPECT_EQ(text_of(*conn, "PRAGMA journal_mode"), "memory");
  EXPECT_EQ(*conn->query_int64("PRAGMA synchronous"), 2);  // the library's default (FULL)
  EXPECT_EQ(*store::read_schema_version(*conn), 3);
}

TEST(HistoryDb, VersionSetBackToZeroFailsAtMigrationThreeAndStaysAtTwo) {
  TempDir dir;
  const std::string path = dir.file("history.sqlite");
  ASSERT_TRUE(store::history_db_open(path).has_value());
  {
    auto raw = sqlite_db::Connection::open(path);
    // Only the number goes back; the tables and columns of version 3 stay. Migrations 1 and 2 pass
    // over what already exists, while 3 adds a column that is already there and fails.
    ASSERT_TRUE(raw->execute_batch("PRAGMA user_version = 0"));
  }
  auto conn = store::history_db_open(path);
  ASSERT_FALSE(conn.has_value());
  EXPECT_THAT(conn.error(), StartsWith("Migration to schema_version 3 failed: "));
  EXPECT_THAT(conn.error(), HasSubstr("duplicate column name"));
  // Each migration commits together with its own version number, so the two that passed count
  // although the open as a whole failed.
  auto raw = sqlite_db::Connection::open(path);
  EXPECT_EQ(*store::read_schema_version(*raw), 2);
}

TEST(HistoryDb, ParentThatCannotBeCreatedFailsBeforeOpening) {
  TempDir dir;
  // An ordinary file stands where the path needs a folder, so creating the folders below it must
  // fail, whatever rights the user running the test has.
  std::ofstream(dir.file("blocker")) << "x";
  auto conn = store::history_db_open(dir.file("blocker/sub/history.sqlite"));
  ASSERT_FALSE(conn.has_value());
  EXPECT_THAT(conn.error(), StartsWith("Failed to create history directory: "));
  EXPECT_FALSE(std::filesystem::exists(dir.file("blocker/sub")));
}

TEST(HistoryDb, PathThatCannotBeOpenedNamesThePathQuoted) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("history.sqlite"));
  auto conn = store::history_db_open(dir.file("history.sqlite"));
  ASSERT_FALSE(conn.has_value());
  EXPECT_THAT(conn.error(), StartsWith("Failed to open history database at " +
                                       store::quoted_path(dir.file("history.sqlite")) + ": "));
  // A folder there is said as one, not as the library's "unable to open
  // database file", and it is left as it is.
  EXPECT_EQ(conn.error(), "Failed to open history database at " +
                              store::quoted_path(dir.file("history.sqlite")) +
                              ": a folder is in the way at that path");
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("history.sqlite")));
}

TEST(HistoryDb, FailedMigrationRollsBackAndLeavesNoTransactionOpen) {
  TempDir dir;
  auto conn = sqlite_db::Connection::open(dir.file("history.sqlite"));
  ASSERT_TRUE(conn.has_value());
  // The second migration fails at its second statement, after its first has already created table
  // b. Only a rollback of the whole migration can make b disappear again.
  const store::Migration list[] = {{1, "CREATE TABLE a (x);"},
                                   {2, "CREATE TABLE b (x); INSERT INTO missing VALUES (1);"}};
  auto r = store::history_db_migrate(*conn, list);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(),
              StartsWith("Migration to schema_version 2 failed: no such table: missing"));
  // SQLite is in autocommit mode exactly when no transaction is open. A BEGIN left behind would
  // make the next one on this connection fail.
  EXPECT_TRUE(conn->is_autocommit());
  EXPECT_EQ(*store::read_schema_version(*conn), 1);
  // Table b went with the rollback, while a stays, because migration 1 had been committed before 2
  // began.
  EXPECT_EQ(*conn->query_int64("SELECT count(*) FROM sqlite_master WHERE name = 'b'"), 0);
  EXPECT_EQ(*conn->query_int64("SELECT count(*) FROM sqlite_master WHERE name = 'a'"), 1);
}

TEST(HistoryDb, QuotedPathEscapesBackslashesAndQuotes) {
  // Each backslash is doubled and the inner quote gets a backslash, then the whole is put in
  // quotes. A path with neither, as in the next check, only gains the outer quotes.
  EXPECT_EQ(store::quoted_path(R"(C:\Users\a"b)"), R"("C:\\Users\\a\"b")");
  EXPECT_EQ(store::quoted_path("/tmp/h.sqlite"), "\"/tmp/h.sqlite\"");
}

}  // namespace
}  // namespace quillfen
