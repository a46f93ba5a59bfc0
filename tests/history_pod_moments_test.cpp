// Stored pod moments read back from the local history.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/history/pod_moments.hpp"
#include "tests/catalogue_cluster.hpp"
#include "tests/scoped_env.hpp"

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

TEST(HistoryPodMoments, UnreadableStoreGivesNoMoments) {
  char pattern[] = "/tmp/quillfen-moments-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  quillfen::testing::ScopedEnvSet env;
  env.set("HOME", dir.string());
  env.set("XDG_CONFIG_HOME", (dir / "config").string());
  env.set("XDG_DATA_HOME", (dir / "data").string());
  // A folder where the database file should be: the store cannot open it.
  std::filesystem::create_directories(dir / "history.sqlite");
  env.set("QUILLFEN_HISTORY_DB", (dir / "history.sqlite").string());
  catalogue_test::CaptureSink sink;
  log::testing::ScopedSink scoped(&sink);
  auto moments = kube::run_sync(history_query::local_pod_moments("ctx", "ns", "pod"));
  EXPECT_TRUE(moments.empty());
  EXPECT_EQ(sink.count_prefix("Could not read the stored moments of pod pod: ", log::Level::Warn),
            1u);
  std::filesystem::remove_all(dir);
}
