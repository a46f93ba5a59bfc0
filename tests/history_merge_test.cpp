// Refusal memo, merging bridge answers into local ones, and flat metric rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/history_store/merge.hpp"
#include "core/history_store/rows.hpp"

namespace quillfen {
namespace {

using ::testing::ElementsAre;
using Clock = std::chrono::steady_clock;

MetricPoint pt(std::string at, double cpu = 0) {
  return MetricPoint{std::move(at), cpu, 0, {}, {}};
}

std::vector<std::string> ats(const std::vector<MetricPoint>& points) {
  std::vector<std::string> out;
  for (auto& p : points) out.push_back(p.at);
  return out;
}

TEST(HistoryMemo, RefusalCountsForLessThan300SecondsAndClearsOnOtherOutcomes) {
  const auto t0 = Clock::now();
  history::detail::mark_bridge_unreachable_at("ctx", true, t0);
  EXPECT_TRUE(
      history::detail::bridge_recently_unreachable_at("ctx", t0 + std::chrono::seconds(299)));
  EXPECT_FALSE(
      history::detail::bridge_recently_unreachable_at("ctx", t0 + std::chrono::seconds(300)));
  EXPECT_FALSE(history::bridge_recently_unreachable("other"));
  history::mark_bridge_unreachable("ctx", true);
  EXPECT_TRUE(history::bridge_recently_unreachable("ctx"));
  history::mark_bridge_unreachable("ctx", false);
  EXPECT_FALSE(history::bridge_recently_unreachable("ctx"));
}

TEST(HistoryMerge, StampContextReplacesEveryContext) {
  auto s = history::stamp_context({MetricSeries{"a", "n", "Pod", "p", {}}, MetricSeries{"b"}}, "x");
  EXPECT_EQ(s[0].context, "x");
  EXPECT_EQ(s[1].context, "x");
}

TEST(HistoryMerge, PointsReplaceTheFetchedSpan) {
  struct Case {
    const char* name;
    std::vector<std::string> existing, fetched, expected;
  };
  const std::vector<Case> cases = {
      {"fetched span inside",
       {"2025-01-01T10:00:00Z", "2025-01-01T10:05:00Z", "2025-01-01T10:10:00Z",
        "2025-01-01T10:15:00Z"},
       {"2025-01-01T10:05:00Z", "2025-01-01T10:10:00Z"},
       {"2025-01-01T10:00:00Z", "2025-01-01T10:05:00Z", "2025-01-01T10:10:00Z",
        "2025-01-01T10:15:00Z"}},
      {"bridge hour over local points",
       {"2025-01-01T09:50:00Z", "2025-01-01T10:00:00Z", "2025-01-01T10:30:00Z",
        "2025-01-01T11:10:00Z"},
       {"2025-01-01T10:00:00+00:00", "2025-01-01T10:20:00Z", "2025-01-01T12:00:00+01:00"},
       {"2025-01-01T09:50:00Z", "2025-01-01T10:00:00+00:00", "2025-01-01T10:20:00Z",
        "2025-01-01T12:00:00+01:00", "2025-01-01T11:10:00Z"}},
      {"last fetched time unreadable keeps the existing points",
       {"2025-01-01T10:00:00Z"},
       {"2025-01-01T10:00:00Z", "soon"},
       {"2025-01-01T10:00:00Z"}},
      {"no fetched points", {"2025-01-01T10:00:00Z", "junk"}, {}, {"2025-01-01T10:00:00Z", "junk"}},
      {"unreadable existing points go",
       {"junk", "2025-01-01T08:00:00Z"},
       {"2025-01-01T10:00:00Z"},
       {"2025-01-01T08:00:00Z", "2025-01-01T10:00:00Z"}},
      // Out of order: the span runs from the earliest to the latest fetched time.
      {"fetched out of order",
       {"2025-01-01T09:00:00Z", "2025-01-01T10:00:00Z", "2025-01-01T11:00:00Z",
        "2025-01-01T12:00:00Z"},
       {"2025-01-01T11:30:00Z", "2025-01-01T09:30:00Z", "bad", "2025-01-01T10:30:00Z",
        "2025-01-01T11:45:00Z"},
       {"2025-01-01T09:00:00Z", "2025-01-01T09:30:00Z", "2025-01-01T10:30:00Z",
        "2025-01-01T11:30:00Z", "2025-01-01T11:45:00Z", "2025-01-01T12:00:00Z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MetricPoint> existing, fetched;
    for (auto& a : c.existing) existing.push_back(pt(a, 1));
    for (auto& a : c.fetched) fetched.push_back(pt(a, 2));
    EXPECT_EQ(ats(history::merge_points(existing, fetched)), c.expected);
  }
}

TEST(HistoryMerge, SeriesMatchByIdentityOrAppend) {
  std::vector<MetricSeries> existing = {{"c", "n", "Pod", "p", {pt("2025-01-01T10:00:00Z", 1)}}};
  std::vector<MetricSeries> fetched = {
      {"c", "n", "Pod", "p", {pt("2025-01-01T11:00:00Z", 2)}},
      {"c", "n", "Pod", "other", {pt("2025-01-01T11:00:00Z", 3)}},
      {"c", "n", "Pod", "p", {pt("2025-01-01T12:00:00Z", 4)}},
  };
  auto merged = history::merge_series(existing, fetched);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_THAT(ats(merged[0].points),
              ElementsAre("2025-01-01T10:00:00Z", "2025-01-01T11:00:00Z", "2025-01-01T12:00:00Z"));
  EXPECT_EQ(merged[1], fetched[1]);
}

TEST(HistoryMerge, AppendRowsReplacesTheContextsRows) {
  std::vector<PodStateRow> existing = {
      {"a", "n", "p1", {}}, {"b", "n", "p2", {}}, {"a", "n", "p3", {}}};
  EXPECT_EQ(history::append_rows(existing, {}, "a"), existing);
  auto r = history::append_rows(existing, {{"a", "n", "new", {}}}, "a");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].pod, "p2");
  EXPECT_EQ(r[1].pod, "new");
}

TEST(HistoryMerge, TimelineKeepsOlderLocalEntriesAndSortsNewestFirst) {
  auto e = [](std::string ctx, std::string at, std::string title) {
    return StoredTimelineEntry{
        std::move(ctx), "n", std::move(at), "event", "info", "Pod/p", std::move(title), "", 1};
  };
  std::vector<StoredTimelineEntry> existing = {
      e("a", "2025-01-01T08:00:00Z", "local old"), e("a", "2025-01-01T09:30:00Z", "local new"),
      e("a", "junk", "local untimed"), e("b", "2025-01-01T10:00:00Z", "other ctx"),
      e("b", "junk", "other untimed")};
  std::vector<StoredTimelineEntry> fetched = {e("a", "2025-01-01T09:00:00Z", "bridge 9"),
                                              e("a", "2025-01-01T10:00:00Z", "bridge 10"),
                                              e("a", "later", "bridge untimed")};
  auto titles = [](const std::vector<StoredTimelineEntry>& v) {
    std::vector<std::string> out;
    for (auto& x : v) out.push_back(x.title);
    return out;
  };
  auto merged = history::merge_timeline(existing, fetched, "a", 2000);
  EXPECT_THAT(titles(merged), ElementsAre("other ctx", "bridge 10", "bridge 9", "local old",
                                          "other untimed", "bridge untimed"));
  EXPECT_EQ(history::merge_timeline(existing, fetched, "a", 3).size(), 3u);
  EXPECT_EQ(history::merge_timeline(existing, {e("a", "junk", "x")}, "a", 2000), existing);
}

TEST(HistoryRows, FlattenDropsUnreadableTimesAndSortIsStable) {
  std::vector<MetricSeries> series = {
      {"c1",
       "n",
       "Pod",
       "a",
       {pt("2026-01-01T00:00:00.900Z", 1), pt("", 2), pt("2026-01-01", 3),
        pt("2026-01-01T00:00:05Z", 4)}},
      {"c2", "n", "Pod", "b", {}},
      {"c3",
       "n",
       "Pod",
       "c",
       {pt("2026-01-01T01:00:00+01:00", 5), pt("1969-12-31T23:59:59.5Z", 6)}},
  };
  const auto before = series;
  auto flat = history::flatten_rows(series);
  ASSERT_EQ(flat.size(), 4u);
  const std::int64_t t2026 = 1767225600;
  EXPECT_EQ(flat[0].sampled_at, t2026);
  EXPECT_EQ(flat[0].context, "c1");
  EXPECT_EQ(flat[1].sampled_at, t2026 + 5);
  EXPECT_EQ(flat[2].sampled_at, t2026);
  EXPECT_EQ(flat[2].context, "c3");
  EXPECT_EQ(flat[3].sampled_at, -1);  // fraction dropped towards the past

  auto sorted = history::sorted_rows(series);
  std::vector<double> cpu;
  for (auto& r : sorted) cpu.push_back(r.cpu_millicores);
  EXPECT_THAT(cpu, ElementsAre(6, 1, 5, 4));
  EXPECT_EQ(series, before);
  EXPECT_TRUE(history::sorted_rows({}).empty());
}


}  // namespace
}  // namespace quillfen
