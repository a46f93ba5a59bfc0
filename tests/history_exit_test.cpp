// The process's end with the history open: the collector and the store's
// work stop before the objects they use are destroyed.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/collector/collector.hpp"
#include "core/history_store/access.hpp"
#include "core/history_store/async.hpp"

using namespace quillfen;

namespace {

std::atomic<bool> g_statics_going{false};
char g_dir[] = "/tmp/quillfen-history-exit-XXXXXX";

// A store task still running when the program ends finishes before any
// static object made after the history was opened is destroyed (the store's
// connection, the network stack's error categories, ...): an atexit handler
// registered after the opening stands in for them and marks when they go.
// It runs in a fresh process (the thread-safe death-test style), since the
// history opens once per process and the case ends that process.
TEST(HistoryExit, StoreWorkEndsBeforeTheStaticsGo) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!mkdtemp(g_dir)) std::_Exit(2);
        const std::filesystem::path dir = g_dir;
        // Removed at the very end, once nothing writes the store any more.
        std::atexit([] {
          std::error_code ec;
          std::filesystem::remove_all(g_dir, ec);
        });
        ::setenv("HOME", g_dir, 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("QUILLFEN_HISTORY_DB", (dir / "history.sqlite").c_str(), 1);
        diag_data::open_history_db();
        // The store's pool exists before the stand-in for the later statics.
        auto pool = history::detail::blocking_executor();
        std::atexit([] { g_statics_going = true; });
        std::atomic<bool> started{false};
        boost::asio::post(pool, [&started] {
          started = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          std::fprintf(stderr, "task ended; statics going: %d\n", g_statics_going.load());
          std::fflush(stderr);
        });
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "task ended; statics going: 0\n");
  GTEST_FLAG_SET(death_test_style, style);
}

// The program's exit (the window's: the history closed, then an end that
// destroys no static object) leaves the whole record in history.sqlite
// itself: a copy of that file alone, without its -wal, holds what the
// store wrote. The child writes and ends as the program does; the parent
// reads the copy with the library alone.
TEST(HistoryExit, TheExitLeavesTheRecordInTheFileAlone) {
  // The child runs this case again from its start: it takes the folder
  // the parent made from the environment it inherits.
  constexpr const char* kFolder = "QUILLFEN_EXIT_TEST_FOLDER";
  if (!std::getenv(kFolder)) {
    char made[] = "/tmp/quillfen-history-exit-file-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    ::setenv(kFolder, made, 1);
  }
  const std::filesystem::path dir = std::getenv(kFolder);
  const std::filesystem::path file = dir / "history.sqlite";
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("QUILLFEN_HISTORY_DB", file.c_str(), 1);
        diag_data::open_history_db();
        // Of now: the collector's retention keeps them.
        const std::int64_t now = store::now_seconds();
        std::vector<Observation> rows;
        for (int i = 0; i < 200; ++i)
          rows.push_back(Observation{"exit-" + std::to_string(i), "c", "n", now - i, "event",
                                     "warning", "Pod/p", "BackOff", "detail", 1});
        if (!store::task_record_pass({}, std::move(rows), {}, 90)) std::_Exit(3);
        // As the program's main ends once its window has closed.
        diag_data::close_history_db();
        std::fflush(nullptr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);

  const std::filesystem::path copy = dir / "copy.sqlite";
  std::filesystem::copy_file(file, copy);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM observations", -1, &stmt, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(stmt, 0), 200);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  // No connection was left: the log went with the close.
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  ::unsetenv(kFolder);
}

}  // namespace
