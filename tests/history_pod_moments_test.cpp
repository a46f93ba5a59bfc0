// Stored pod moments read back from the local history.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/history_store/access.hpp"
#include "core/history_store/pod_moments.hpp"
#include "tests/catalogue_cluster.hpp"

using namespace quillfen;

TEST(HistoryPodMoments, BrokenDetailsAreSkippedInOrder) {
  PodMoment a{"2024-01-01T00:00:00Z", PodMomentKind::Created, std::nullopt, false, false,
              std::nullopt,           std::nullopt,           std::nullopt};
  PodMoment b = a;
  b.kind = PodMomentKind::Ready;
  std::string ta, tb;
  a.write_json(ta);
  b.write_json(tb);
  std::vector<Observation> stored(4);
  stored[0].detail = ta;
  stored[1].detail = "{not json";
  stored[2].detail = tb + "  \n";
  stored[3].detail = tb + " trailing";
  catalogue_test::CaptureSink sink;
  log::testing::ScopedSink scoped(&sink);
  auto moments = history_query::moments_of(stored);
  EXPECT_EQ(moments, (std::vector<PodMoment>{a, b}));
  EXPECT_EQ(sink.count("Skipped 2 stored pod moments that do not read"), 1u);
}

// The store's path is set once for the whole process and its connection kept,
// so another test of the same process may already have a readable store open.
// The case runs in a fresh process of its own (the thread-safe death-test
// style runs the test program again for it) and reports what it saw.
TEST(HistoryPodMoments, UnreadableStoreGivesNoMoments) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        char pattern[] = "/tmp/quillfen-moments-XXXXXX";
        if (!mkdtemp(pattern)) std::_Exit(2);
        const std::filesystem::path dir = pattern;
        // A folder where the database file should be: the store cannot open it.
        std::filesystem::create_directories(dir / "history.sqlite");
        store::set_history_db_path((dir / "history.sqlite").string());
        catalogue_test::CaptureSink sink;
        log::testing::ScopedSink scoped(&sink);
        auto moments = kube::run_sync(history_query::local_pod_moments("ctx", "ns", "pod"));
        const auto warned =
            sink.count_prefix("Could not read the stored moments of pod pod: ", log::Level::Warn);
        std::filesystem::remove_all(dir);
        std::fprintf(stderr, "moments=%zu warned=%zu\n", moments.size(), warned);
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "moments=0 warned=1\n");
  GTEST_FLAG_SET(death_test_style, style);
}
