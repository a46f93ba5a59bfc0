// Retention by age and the size cap of the local history.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/history_store/retention.hpp"
#include "core/history_store/store.hpp"
#include "tests/history_test_support.hpp"

namespace quillfen {
namespace {

using history_test::CaptureSink;
using history_test::observation;
using history_test::reading;
using history_test::sample;
using history_test::StoreFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fills a temporary history store, prunes it with a cutoff time and a byte cap, and checks the
// report, the rows left and the warnings logged. Age goes first: rows older than the cutoff are
// deleted. If the database is still over the cap, passes drop the oldest metric samples, with a
// warning for each pass, until it fits or none are left. A cutoff of 0 switches the age part off
// in effect, which lets a test watch the cap alone.
struct HistoryRetention : StoreFixture {
  CaptureSink sink;
  // Declared after the sink it points to, so it is destroyed first and never refers to a dead
  // sink.
  log::testing::ScopedSink scoped{&sink};
  std::int64_t rows(store::Table t) { return *store::count_rows(conn, t); }
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (auto& l : sink.lines())
      if (l.level == log::Level::Warn) out.push_back(l.message);
    return out;
  }
  // All times go to one object in one batch, so a call makes at most one new series.
  void samples_at(std::initializer_list<std::int64_t> times, const std::string& name = "p") {
    std::vector<MetricSample> batch;
    for (auto t : times) batch.push_back(sample(name, t));
    ASSERT_TRUE(store::record_metric_samples(conn, batch));
  }
};

TEST_F(HistoryRetention, NothingToDoUnderTheCap) {
  samples_at({100, 200});
  auto report = store::history_db_prune(conn, 50, store::kHistoryCapBytes);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(*report, PruneReport{});
  EXPECT_TRUE(warnings().empty());
}

// With the cutoff at 50, the samples at 10 and 20 go, and the series "gone", now empty, goes with
// them.
TEST_F(HistoryRetention, AgeDeletesEveryKindAndOrphanSeries) {
  samples_at({100, 200}, "keep");
  samples_at({10, 20}, "gone");
  ASSERT_TRUE(store::record_observations(
      conn, std::vector{observation("old", 10), observation("new", 100)}));
  // A span that started long ago but is still being extended survives.
  ASSERT_TRUE(store::record_pod_state(
      conn, std::vector{reading("old", "Ready", 10), reading("long", "Ready", 10)}, 90));
  // Set by hand, because a reading at 150 would come 140 seconds after the first, beyond the gap
  // of 90, and start a new span. Age is judged by the end of a span, so 150 survives the cutoff.
  ASSERT_TRUE(conn.execute_batch("UPDATE pod_state_spans SET ended_at = 150 WHERE pod = 'long'"));

  auto report = *store::history_db_prune(conn, 50, store::kHistoryCapBytes);
  // Two samples, one observation and one series; the span that was dropped has no count in the
  // report.
  EXPECT_EQ(report, (PruneReport{2, 1, 1, false}));
  EXPECT_EQ(rows(store::Table::MetricSamples), 2);
  EXPECT_EQ(rows(store::Table::Series), 1);
  EXPECT_EQ(rows(store::Table::Observations), 1);
  auto spans = *store::query_pod_state_spans(conn, {}, {}, 0, 10);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].pod, "long");
}

TEST_F(HistoryRetention, FifteenSamplesOverTheCapTrimInPassesOfOneTenth) {
  // A tenth of 15 rounds down to 1, and offset 1 is time 2, so the first pass drops times 1 and 2:
  // two rows, not one.
  samples_at({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  auto report = *store::history_db_prune(conn, 0, 1);  // always over a 1-byte cap
  EXPECT_TRUE(report.size_cap_hit);
  EXPECT_EQ(report.samples_removed, 15);
  EXPECT_EQ(report.series_removed, 1);
  auto warns = warnings();
  ASSERT_GE(warns.size(), 2u);
  // Offset 1: every sample at or before the second-oldest time goes.
  EXPECT_THAT(warns[0], StartsWith("History database is "));
  EXPECT_THAT(warns[0], HasSubstr(" bytes, over the 1 byte cap: dropped 2 of the oldest metric "
                                  "samples (pass 1)"));
  // The passes end with the pass that found nothing left to drop.
  EXPECT_THAT(warns.back(), HasSubstr("dropped 0 of the oldest"));
  EXPECT_EQ(rows(store::Table::MetricSamples), 0);
}

TEST_F(HistoryRetention, NoSamplesOverTheCapRunsOneEmptyPass) {
  ASSERT_TRUE(store::record_observations(conn, std::vector{observation("a", 100)}));
  auto report = *store::history_db_prune(conn, 0, 1);
  // The cap only ever takes samples: the observation stays, yet the cap still counts as hit.
  EXPECT_EQ(report, (PruneReport{0, 0, 0, true}));
  auto warns = warnings();
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_THAT(warns[0], HasSubstr("dropped 0 of the oldest metric samples (pass 1)"));
}

TEST_F(HistoryRetention, CapPassesStopOnceTheFileIsUnderTheCap) {
  std::vector<MetricSample> batch;
  for (int s = 0; s < 20; ++s)
    for (int t = 0; t < 2000; ++t) batch.push_back(sample(fmt::format("pod-{}", s), t));
  ASSERT_TRUE(store::record_metric_samples(conn, batch));
  ASSERT_TRUE(conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
  const std::int64_t full = *store::history_db_size(conn);
  // Multiplied before dividing, to lose nothing to rounding: 409600 bytes give a cap of 307200.
  const std::int64_t cap = full * 3 / 4;

  auto report = *store::history_db_prune(conn, 0, cap);
  EXPECT_TRUE(report.size_cap_hit);
  EXPECT_GT(report.samples_removed, 0);
  EXPECT_LT(report.samples_removed, 40000);  // stopped well before emptying the table
  EXPECT_LE(*store::history_db_size(conn), cap);
  EXPECT_EQ(rows(store::Table::MetricSamples), 40000 - report.samples_removed);
  // The oldest samples went first: what is left is the newest part of every series.
  auto left = *store::query_metric_samples(conn, {}, {}, "Pod", "pod-0", 0);
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left.back().sampled_at, 1999);
  // Every pod has one sample a second, so n samples left without a hole start at 2000 - n: 1500
  // left would start at 500.
  EXPECT_EQ(left.front().sampled_at, 2000 - static_cast<std::int64_t>(left.size()));
}

TEST_F(HistoryRetention, SizeIsPageCountTimesPageSize) {
  EXPECT_EQ(*store::history_db_size(conn),
            *conn.query_int64("PRAGMA page_count") * *conn.query_int64("PRAGMA page_size"));
}

}  // namespace
}  // namespace quillfen
