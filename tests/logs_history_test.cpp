// The logs tab's history mode: the request, the capture variable, the
// answers applied by generation, and stored lines read through the fake
// collector's bridge followed by live lines without repeats.
#include "app/logs/logs_history.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/history_bridge/bridge.hpp"
#include "tests/catalogue_cluster.hpp"
#include "tests/logs_test_support.hpp"
#include "tests/scoped_env.hpp"

using namespace quillfen;
using logs::LogEvent;
using logs::LogsStatus;
using nlohmann::json;

namespace {

// Checks how a logs tab turns a choice of hours into a stored-log query and how the answer becomes
// its lines and status. The first tests call the request, parsing and apply functions directly on
// a LogsTabState, with no cluster. The fixture tests run the whole path: open_pod_logs sets the
// target, load_history starts a request, and draining events applies the answer on the test's own
// thread. Status and lines therefore change only as the test drains, apart from what the calls set
// at once.
logs::LogsTabState with_target() {
  logs::LogsTabState s;
  s.target = logs::LogTarget{"ctx", "shop", "web"};
  return s;
}

TEST(LogsHistoryTest, RequestOfEachWindow) {
  auto s = with_target();
  // Hours become seconds by a factor of 3600, so 48 gives 172800. With no container chosen the
  // query has no container parameter at all, rather than an empty one.
  for (auto [hours, seconds] : {std::pair{1, 3600}, {6, 21600}, {48, 172800}}) {
    auto r = logs::history_request(s, hours);
    EXPECT_EQ(r, (history_query::LogsRequest{"shop", "web", "", seconds, 5000}));
    EXPECT_EQ(history_query::logs_query(r),
              "namespace=shop&pod=web&since_seconds=" + std::to_string(seconds) + "&limit=5000");
  }
  s.container = "app";
  EXPECT_EQ(logs::history_request(s, 1).container, "app");
}

TEST(LogsHistoryTest, CaptureVariableMustBeAWholeNumber) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> hours;
  };
  // A sign is accepted but needs digits after it, and the whole text must be the number: a leading
  // space or a trailing "h" gives nullopt. Range is not checked here, so "-2" comes back as -2.
  for (const auto& c : std::vector<Case>{{"6", 6},       {"+6", 6},          {"-2", -2},
                                         {"six", std::nullopt}, {"", std::nullopt},
                                         {"6h", std::nullopt},  {"+", std::nullopt},
                                         {" 6", std::nullopt}})
    EXPECT_EQ(logs::capture_history_hours(c.text), c.hours) << c.text;
}

TEST(LogsHistoryTest, AnswersReplaceTheLinesInTheirOrder) {
  auto s = with_target();
  s.status = LogsStatus{LogsStatus::Kind::HistoryLoading, {}, 6, false};
  LogEvent e;
  e.kind = LogEvent::Kind::History;
  e.hours = 6;
  e.truncated = true;
  // The later stamp comes first on purpose, so sorting by time would show up in the checks below.
  // The last stamp expected is that of the final line, 00:00:01, although 00:00:05 is later.
  e.stored = {{"2025-01-01T00:00:05Z", "app", "error", "second"},
              {"2025-01-01T00:00:01Z", "app", "info", "first"}};
  logs::apply_history(s, e);
  EXPECT_EQ(s.status, (LogsStatus{LogsStatus::Kind::HistoryShown, {}, 6, true}));
  ASSERT_EQ(s.lines.size(), 2u);
  EXPECT_EQ(s.lines[0].text, "second");  // the answer's order, not the stamps'
  EXPECT_EQ(s.lines.last_stamp(), "2025-01-01T00:00:01Z");
  ASSERT_TRUE(s.scroll_request.has_value());
  EXPECT_EQ(s.scroll_request->kind, logs::LogScrollRequest::Kind::ToEnd);

  // An answer without lines still counts as shown. It clears the earlier lines and their last
  // stamp, so nothing of the previous window remains.
  LogEvent empty;
  empty.kind = LogEvent::Kind::History;
  empty.hours = 1;
  logs::apply_history(s, empty);
  EXPECT_TRUE(s.lines.empty());
  EXPECT_FALSE(s.lines.last_stamp().has_value());
  EXPECT_EQ(s.status.kind, LogsStatus::Kind::HistoryShown);

  LogEvent none;
  none.kind = LogEvent::Kind::HistoryNoCollector;
  logs::apply_history(s, none);
  EXPECT_EQ(s.status.kind, LogsStatus::Kind::HistoryNoCollector);
  // On failure the event's text moves into the status error, and the hours and the truncated flag
  // go back to 0 and false.
  LogEvent failed;
  failed.kind = LogEvent::Kind::HistoryFailed;
  failed.text = "The history bridge is installed but not ready yet";
  logs::apply_history(s, failed);
  EXPECT_EQ(s.status, (LogsStatus{LogsStatus::Kind::Failed, failed.text, 0, false}));
}

// Without a target the call must leave both the status and the generation untouched.
TEST(LogsHistoryTest, NoTargetLoadsNothing) {
  logs::LogsTabState s;
  const auto generation = s.generation;
  logs::load_history(s, 6);
  EXPECT_EQ(s.status.kind, LogsStatus::Kind::Idle);
  EXPECT_EQ(s.generation, generation);
}

class LogsHistoryClusterTest : public catalogue_test::ClusterTest {
 protected:
  fakecluster::Options options() override {
    fakecluster::Options o;
    o.controller = false;
    o.collector = fakecluster::CollectorOptions{};
    return o;
  }
  void SetUp() override {
    ClusterTest::SetUp();
    // Each test here uses the context name "fake" with a cluster of its own, so bridge state kept
    // under that name must not carry over.
    bridge_client::forget_bridge("fake");
    ASSERT_TRUE(cluster_->put_object(
        {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "shop"}}}}));
    json running = {{"running", {{"startedAt", "2024-01-01T00:00:00Z"}}}};
    ASSERT_TRUE(cluster_->put_object(
        {{"apiVersion", "v1"},
         {"kind", "Pod"},
         {"metadata", {{"name", "web"}, {"namespace", "shop"}}},
         {"spec", {{"containers", {{{"name", "app"}}}}}},
         {"status",
          {{"phase", "Running"},
           {"containerStatuses", {{{"name", "app"}, {"restartCount", 0}, {"state", running}}}}}}}));
    fakecluster::LogSource src;
    src.lines = {"stored one", "stored two", "stored three"};
    // The {n} counter makes each live text distinct, which the check for repeats by text relies
    // on.
    src.follow_lines = {"live {n}"};
    src.follow_interval = std::chrono::milliseconds(5);
    cluster_->set_log_source("shop", "web", "app", src);
  }
  template <class F>
  bool drain_until(logs::LogsTabState& s, F done) {
    return logs_test::drain_until(s, done, 800);
  }
};

TEST_F(LogsHistoryClusterTest, StoredLinesThenLiveWithoutRepeats) {
  logs::LogsTabState s;
  // Live mode starts off, so toggle_live further down switches it on.
  s.streaming = false;
  logs::open_pod_logs(s, "fake", "shop", "web", "app");
  logs::load_history(s, 48);
  // Loading is set by the call itself; the answer cannot replace it before the first drain.
  EXPECT_EQ(s.status.kind, LogsStatus::Kind::HistoryLoading);
  ASSERT_TRUE(drain_until(s, [&] { return s.status.kind != LogsStatus::Kind::HistoryLoading; }))
      << s.status.error;
  ASSERT_EQ(s.status.kind, LogsStatus::Kind::HistoryShown) << s.status.error;
  EXPECT_EQ(s.status.hours, 48);
  ASSERT_GE(s.lines.size(), 3u);
  EXPECT_EQ(s.lines[0].text, "stored one");
  auto asked = cluster_->bridge_requests();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().target,
            "/v1/logs?namespace=shop&pod=web&container=app&since_seconds=172800&limit=5000");

  // Live follows the stored lines and repeats none of them.
  const std::size_t stored = s.lines.size();
  logs::toggle_live(s);
  // Waiting for three more lines than were stored proves that live lines arrived; without them the
  // check for repeats would pass on stored lines alone.
  ASSERT_TRUE(drain_until(s, [&] { return s.lines.size() >= stored + 3; }));
  logs::stop_stream(s);
  std::set<std::string> seen;
  // insert returns false in second for a text already in the set, so a stored line sent again by
  // the live stream fails here.
  for (const auto& l : s.lines.lines()) EXPECT_TRUE(seen.insert(l.text).second) << l.text;
}

TEST_F(LogsHistoryClusterTest, TheLatestChoiceWins) {
  logs::LogsTabState s;
  s.streaming = false;
  logs::open_pod_logs(s, "fake", "shop", "web", "app");
  logs::load_history(s, 1);
  // Nothing is drained between the two loads, so the answer for 1 hour belongs to an older
  // generation when it arrives, and only the 6 hour answer may set the status.
  logs::load_history(s, 6);
  ASSERT_TRUE(drain_until(s, [&] { return s.status.kind == LogsStatus::Kind::HistoryShown; }));
  EXPECT_EQ(s.status.hours, 6);
  // Live while loading: the late answer is dropped.
  logs::load_history(s, 48);
  logs::toggle_live(s);
  ASSERT_TRUE(drain_until(s, [&] { return s.status.kind == LogsStatus::Kind::Streaming; }));
  // Gives the 48 hour answer time to arrive, so the drain below really meets it. Without the wait
  // the check could pass merely because the answer was still on its way.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  logs::drain_log_events(s);
  EXPECT_NE(s.status.kind, LogsStatus::Kind::HistoryShown);
  logs::stop_stream(s);
}

TEST_F(LogsHistoryClusterTest, NoCollectorAndCaptureStart) {
  const quillfen::testing::CaptureMode capture_mode;  // presets act only in capture mode
  // With this Secret gone the load must end as HistoryNoCollector, not as Failed.
  ASSERT_TRUE(cluster_->delete_object("v1", "Secret", "quillfen", "quillfen-bridge"));
  // Must be set before open_pod_logs, which starts the 6 hour load by itself: no load_history call
  // follows.
  quillfen::testing::ScopedEnv env("QUILLFEN_LOGS_HISTORY", "6");
  logs::LogsTabState s;
  logs::open_pod_logs(s, "fake", "shop", "web", "app");
  EXPECT_EQ(s.status, (LogsStatus{LogsStatus::Kind::HistoryLoading, {}, 6, false}));
  ASSERT_TRUE(drain_until(s, [&] { return s.status.kind != LogsStatus::Kind::HistoryLoading; }));
  EXPECT_EQ(s.status.kind, LogsStatus::Kind::HistoryNoCollector);
  EXPECT_TRUE(s.lines.empty());
}

}  // namespace
