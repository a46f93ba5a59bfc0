// The process's end with the history open: the collector and the store's
// work stop before the objects they use are destroyed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/collector/collector.hpp"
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

}  // namespace
