// The local history read and the bridge's per-context answers merged:
// usage series, pod state bands and the timeline, with a failing local
// store, failing contexts and contexts without a bridge.
#include <gtest/gtest.h>

#include "app/diag_model/history_results.hpp"
#include "app/diag_model/timeline_marks.hpp"

using namespace quillfen;
using namespace quillfen::diag_data;

namespace {

// Each time becomes one point with the same values; the tests look only at how series and points
// are joined, never at the usage in them.
MetricSeries series(std::string context, std::string name, std::vector<std::string> ats) {
  MetricSeries s{std::move(context), "default", "Pod", std::move(name), {}};
  for (auto& at : ats) s.points.push_back({std::move(at), 1, 2, {}, {}});
  return s;
}

PodStateRow row(std::string context, std::string pod) {
  return PodStateRow{std::move(context), "ns", std::move(pod), {{"Ready", "", "a", "b", 1}}};
}

StoredTimelineEntry stored_entry(std::string context, std::string at) {
  return StoredTimelineEntry{std::move(context), "ns", std::move(at), "event", "warning", "Pod/web",
                             "t", "", 1};
}

}  // namespace

TEST(DiagLogicMerge, UsageSeries) {
  const std::string unavailable = "History store unavailable";
  // With the local store broken and no series from a bridge there is nothing to show, so the
  // result itself is the failure. It carries the store's text alone; the context's "prod: refused"
  // is not added to it.
  auto failed = to_history_result(std::unexpected(unavailable), {}, {"prod: refused"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), unavailable);

  // The bridge's series stand, and the broken store is still told.
  auto bridged = to_history_result(std::unexpected(unavailable),
                                   {series("prod", "web", {"2024-01-01T10:00:00Z"}),
                                    series("prod", "db", {}), series("dev", "web", {})},
                                   {});
  ASSERT_TRUE(bridged);
  EXPECT_EQ(bridged->series.size(), 3u);
  // Each context is named once, in the order its first series appears, although "prod" has two.
  // The "db" series has no points and still counts as a series.
  EXPECT_EQ(bridged->cluster_contexts, (std::vector<std::string>{"prod", "dev"}));
  EXPECT_EQ(bridged->errors, std::vector<std::string>{"local history: " + unavailable});
  EXPECT_TRUE(bridged->generated_at.ends_with("+00:00"));

  // Both sides hold the same context, namespace, kind and name, so they become one series with the
  // points of both, 1 + 1 = 2, instead of two lines for one pod.
  auto both = to_history_result(std::vector{series("prod", "web", {"2024-01-01T09:00:00Z"})},
                                {series("prod", "web", {"2024-01-01T10:00:00Z"})}, {"dev: slow"});
  ASSERT_TRUE(both);
  ASSERT_EQ(both->series.size(), 1u);
  EXPECT_EQ(both->series[0].points.size(), 2u);
  EXPECT_EQ(both->errors, std::vector<std::string>{"dev: slow"});
}

TEST(DiagLogicMerge, PodStateBands) {
  PodStateBands local;
  local.rows = {row("prod", "old"), row("dev", "keep")};
  local.sample_interval_ms = 30000;
  local.earliest_observation_at = "2024-05-01T00:00:00+00:00";
  PodStateBands answer;
  answer.rows = {row("prod", "new")};
  answer.collecting = true;
  answer.earliest_observation_at = "2024-04-30T12:00:00+00:00";
  PodStateBands empty;
  empty.errors = {"one", "two"};
  std::vector<BridgeOutcome<PodStateBands>> outcomes = {
      {"prod", answer}, {"dev", empty}, {"stage", std::unexpected(std::string("timed out"))}, {"lab", {}}};

  // Bridge rows replace the local rows of their context: "prod" loses "old" and gets "new". "dev"
  // answered without rows, so its local "keep" stays. The earlier of the two first observations
  // wins, "stage" adds its failure, and "lab", which has no bridge, is passed over silently.
  auto merged = merge_pod_states(local, outcomes);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->rows.size(), 2u);
  EXPECT_EQ(merged->rows[0].pod, "keep");
  EXPECT_EQ(merged->rows[1].pod, "new");
  EXPECT_TRUE(merged->collecting);
  EXPECT_EQ(merged->earliest_observation_at, "2024-04-30T12:00:00+00:00");
  EXPECT_EQ(merged->sample_interval_ms, 30000u);
  EXPECT_EQ(merged->errors, (std::vector<std::string>{"dev: one", "dev: two", "stage: timed out"}));

  // A failed local read keeps the bridge's good answers and says why the
  // local part is missing; with no answer the failure is the result.
  auto kept = merge_pod_states(std::unexpected(std::string("History store unavailable")), outcomes);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->rows.size(), 1u);
  EXPECT_EQ(kept->errors.front(), "local history: History store unavailable");
  // An answer holding only errors does not count as an answer: "dev" brings no rows, so the local
  // failure is returned by itself.
  auto none = merge_pod_states(std::unexpected(std::string("History store unavailable")),
                               {{"dev", empty}, {"lab", {}}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "History store unavailable");
}

TEST(DiagLogicMerge, TimelineAndKeys) {
  EXPECT_FALSE(merge_timeline(std::unexpected(std::string("broken")), {}));
  auto empty = merge_timeline(std::vector<StoredTimelineEntry>{}, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_FALSE(empty->generated_at.empty());

  std::vector<StoredTimelineEntry> local;
  for (int i = 0; i < 1500; ++i)
    local.push_back(stored_entry("prod", "2024-01-01T0" + std::to_string(i % 10) + ":00:00+00:00"));
  HistoryTimeline newer;
  for (int i = 0; i < 1000; ++i) newer.entries.push_back(stored_entry("dev", "2024-01-02T10:00:00+00:00"));
  // 1500 local and 1000 bridge entries make 2500, cut to 2000 with the newest first. The bridge's
  // are a day later, so the cut falls on the local ones.
  auto merged = merge_timeline(local, {{"dev", newer}, {"stage", std::unexpected(std::string("answered 404"))}});
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->entries.size(), 2000u);
  EXPECT_EQ(merged->entries.front().context, "dev");
  EXPECT_EQ(merged->errors, std::vector<std::string>{"stage: answered 404"});
  // A failed local read with an answer: the answer alone.
  auto answered = merge_timeline(std::unexpected(std::string("broken")), {{"dev", newer}});
  ASSERT_TRUE(answered);
  // All 1000 entries are identical and all remain: merging does not fold repeats.
  EXPECT_EQ(answered->entries.size(), 1000u);

  // Two answers holding one occurrence, written two ways: one key.
  HistoryTimeline a, b;
  a.entries = {stored_entry("dev", "2024-01-02T10:00:00+00:00")};
  b.entries = {stored_entry("dev", "2024-01-02T10:00:00.000Z")};
  std::set<std::string> keys;
  const std::vector<BridgeOutcome<HistoryTimeline>> answers = {{"dev", a}, {"dev", b}, {"x", {}}};
  // The key is built from the moment and not from its spelling, so "+00:00" and ".000Z" meet in
  // one key. The context without a bridge adds none.
  timeline_entry_keys(keys, answers);
  EXPECT_EQ(keys.size(), 1u);

  const std::vector<std::pair<std::string, std::string>> pairs = {{"a", "x"}, {"b", "y"}, {"a", "z"}};
  const std::vector<std::string> names = {"a"};
  EXPECT_EQ(pairs_for_names(pairs, names),
            (std::vector<std::pair<std::string, std::string>>{{"a", "x"}, {"a", "z"}}));
  // An empty list of names selects nothing here, unlike an empty choice of namespaces in
  // sizing_rows, which keeps everything.
  EXPECT_TRUE(pairs_for_names(pairs, {}).empty());
}

TEST(DiagLogicMerge, BridgeCountsAddUpWithoutOverflow) {
  // Two entries recorded in the cluster whose counts together pass the
  // 64-bit range: the mark and the summary stop at the largest count.
  HistoryTimeline bridge;
  // The objects differ so that the two entries stay apart through the merge; their counts meet
  // only when the mark and the summary add them up.
  for (const char* object : {"Pod/a", "Pod/b"})
    bridge.entries.push_back({"prod", "shop", "2024-05-01T10:00:00+00:00", "event", "warning", object,
                              "BackOff", "", std::numeric_limits<std::int64_t>::max() - 1});
  std::set<std::string> keys;
  timeline_entry_keys(keys, std::vector<BridgeOutcome<HistoryTimeline>>{{"prod", bridge}});
  const auto merged = diag_logic::merge_timelines(timeline::TimelineReport{}, &bridge, keys);
  ASSERT_EQ(merged.entries.size(), 2u);
  // Holds pointers into merged.entries, so that list must stay alive and unchanged until the marks
  // have been computed.
  std::vector<const timeline::TimelineEntry*> refs;
  for (const auto& e : merged.entries) refs.push_back(&e);
  // The entries' own time, 2024-05-01T10:00:00Z, in milliseconds since the epoch. The range
  // reaches one minute to each side, so both entries fall into the same mark.
  const std::int64_t at = 1'714'557'600'000;
  const auto marks = diag_logic::timeline_marks(refs, at - 60'000, at + 60'000, 10);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].total, std::numeric_limits<std::int64_t>::max());
  EXPECT_NE(diag_logic::timeline_summary(i18n::Language::En, merged.entries, "1 h").find("9223372036854775807"),
            std::string::npos);
}
