// get_history: without a local record (no history, or the collector's
// bridge for usage, its failures kept as errors), and from the store at
// the path in force (QUILLFEN_HISTORY_DB).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/history_bridge/bridge.hpp"
#include "core/history_store/access.hpp"
#include "tests/history_test_support.hpp"
#include "tests/mcp_tools_fixture.hpp"

using namespace quillfen;
using mcp_tools_test::ToolsTest;
using nlohmann::json;

namespace {

// Checks get_history in two situations: with nothing recorded locally, where usage can still come
// from the collector's bridge, and with a store that the test fills through task_record_pass
// before it asks. SetUp points the environment at a database path under home_ and drops what the
// bridge client holds for the context "fake". The recording tests set that same path in the store,
// write, then read back through the tool. The constant here is the complete answer expected when
// there is nothing to tell, and its coverage text is expected again when a bridge read fails.
const json kNoHistory = {
    {"coverage",
     "No history is recorded on this machine: the Quillfen app records restarts, events, pod "
     "states and metrics while it runs with history collection on."}};

class HistoryToolTest : public ToolsTest {
 protected:
  // Switches the controller off and gives the cluster a collector with default options; the bridge
  // requests that the tests inspect go to that collector.
  fakecluster::Options options() override {
    fakecluster::Options o;
    o.controller = false;
    o.collector = fakecluster::CollectorOptions{};
    return o;
  }
  void SetUp() override {
    ToolsTest::SetUp();
    env_.set("QUILLFEN_HISTORY_DB", (home_ / "history.sqlite").string());
    // The tests share the context name "fake", so whatever the client keeps under it from an
    // earlier test must go before this cluster is asked.
    bridge_client::forget_bridge("fake");
    put_web_pod(0);
  }
  // Keeps the metrics reads and leaves out other bridge traffic. The list grows over a whole test,
  // as nothing clears it, so a later read is found at the next index.
  std::vector<std::string> bridge_targets() {
    std::vector<std::string> out;
    for (const auto& r : cluster_->bridge_requests())
      if (r.target.starts_with("/v1/metrics")) out.push_back(r.target);
    return out;
  }
};

TEST_F(HistoryToolTest, WithoutALocalRecordOnlyTheBridgeAnswersUsage) {
  EXPECT_EQ(answer("get_history", json::object()), kNoHistory);
  EXPECT_EQ(answer("get_history", json{{"view", "pod_states"}}), kNoHistory);
  // A pod is asked for only in exactly one namespace.
  EXPECT_EQ(answer("get_history", json{{"view", "metrics"}, {"kind", "Pod"}, {"name", "web"}}),
            kNoHistory);
  EXPECT_EQ(answer("get_history", json{{"view", "metrics"},
                                       {"kind", "Pod"},
                                       {"name", "web"},
                                       {"namespaces", {"shop", "other"}}}),
            kNoHistory);
  // None of the calls so far may have read metrics, not even the two that ask for a Pod without
  // settling on a single namespace.
  EXPECT_TRUE(bridge_targets().empty());

  // "namespaces" is given as a plain string here and as a list above; both forms are accepted. The
  // two hours reach the bridge as 2 * 3600 = 7200 seconds.
  auto usage = answer("get_history", json{{"view", "metrics"},
                                          {"kind", "Pod"},
                                          {"name", "web"},
                                          {"namespaces", "shop"},
                                          {"since_hours", 2}});
  auto targets = bridge_targets();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_NE(targets[0].find("kind=Pod"), std::string::npos) << targets[0];
  EXPECT_NE(targets[0].find("namespace=shop"), std::string::npos) << targets[0];
  EXPECT_NE(targets[0].find("since_seconds=7200"), std::string::npos) << targets[0];
  EXPECT_EQ(usage["context"], "fake");
  EXPECT_EQ(usage["view"], "metrics");
  EXPECT_EQ(usage["samples"], 1);

  (void)answer(
      "get_history",
      json{{"view", "metrics"}, {"kind", "Node"}, {"name", "node-1"}, {"namespaces", "shop"}});
  targets = bridge_targets();
  // The Pod's read is still at index 0, so the Node's is at index 1. A Node is cluster-scoped, so
  // the namespace passed with it is left out of the target.
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[1].find("namespace=shop"), std::string::npos) << targets[1];
  EXPECT_NE(targets[1].find("kind=Node"), std::string::npos) << targets[1];

  // A failed read keeps the no-history coverage and says what failed.
  fakecluster::BridgeFault fault;
  fault.path = "/v1/metrics";
  fault.status = 500;
  fault.body = "the store is down";
  cluster_->add_bridge_fault(fault);
  auto failed =
      answer("get_history",
             json{{"view", "metrics"}, {"kind", "Pod"}, {"name", "web"}, {"namespaces", "shop"}});
  EXPECT_EQ(failed["coverage"], kNoHistory["coverage"]);
  ASSERT_TRUE(failed.contains("errors")) << failed.dump();
  // The failure travels inside a successful answer: answer() would have failed the test had the
  // tool itself returned an error. The entry starts with the context it concerns.
  ASSERT_EQ(failed["errors"].size(), 1u);
  EXPECT_TRUE(failed["errors"][0].get<std::string>().starts_with("fake: ")) << failed.dump();
}

TEST_F(HistoryToolTest, TheLocalRecordAtThePathInForce) {
  // Must come before the recording below, so that the pass writes to the same file that SetUp
  // named in the environment.
  store::set_history_db_path((home_ / "history.sqlite").string());
  const std::int64_t now = store::now_seconds();
  // Eight events ten seconds apart, from 600 down to 530 seconds old, more than the limit of 5
  // asked for below.
  std::vector<Observation> observations;
  for (int i = 0; i < 8; ++i)
    observations.push_back(history_test::observation(fmt::format("o{}", i), now - 600 + i * 10, 1,
                                                     "event", "fake", "shop"));
  // Newer than the other eight but recorded under another context, so the store holds more than
  // the context being asked about.
  observations.push_back(
      history_test::observation("elsewhere", now - 60, 1, "event", "other-context", "shop"));
  // "web" is Waiting from 900 seconds ago until it is Ready at 290, which is 610 seconds not
  // ready; the check below asks for at least 590. "api" has a single Ready reading and so no such
  // time.
  std::vector<PodStateSample> readings = {
      history_test::reading("web", "Waiting", now - 900, "CrashLoopBackOff", "fake", "shop"),
      history_test::reading("web", "Waiting", now - 300, "CrashLoopBackOff", "fake", "shop"),
      history_test::reading("web", "Ready", now - 290, "", "fake", "shop"),
      history_test::reading("api", "Ready", now - 900, "", "fake", "shop")};
  // Both vectors are moved into the pass and must not be read afterwards.
  ASSERT_TRUE(store::task_record_pass({}, std::move(observations), std::move(readings), 3'600));

  auto events = answer("get_history", json{{"limit", 5}});
  EXPECT_EQ(events["context"], "fake");
  ASSERT_EQ(events["entries"].size(), 5u);
  EXPECT_GE(events["entries"][0]["at"].get<std::string>(),
            events["entries"][4]["at"].get<std::string>());
  EXPECT_EQ(events["count"], 5);

  // Unfiltered, the view leaves out "api", which was never seen unready; asked for by name, it is
  // listed with 0.
  auto states = answer("get_history", json{{"view", "pod_states"}});
  ASSERT_EQ(states["pods"].size(), 1u) << states.dump();
  EXPECT_EQ(states["pods"][0]["pod"], "shop/web");
  EXPECT_GE(states["pods"][0]["time_not_ready_seconds"].get<int>(), 590);
  auto api = answer("get_history", json{{"view", "pod_states"}, {"name", "api"}});
  ASSERT_EQ(api["pods"].size(), 1u) << api.dump();
  EXPECT_EQ(api["pods"][0]["time_not_ready_seconds"], 0);

  // Usage: the local samples (none here) beside the bridge's.
  auto usage =
      answer("get_history",
             json{{"view", "metrics"}, {"kind", "Pod"}, {"name", "web"}, {"namespaces", "shop"}});
  EXPECT_EQ(usage["view"], "metrics");
  EXPECT_EQ(usage["context"], "fake");
}

TEST_F(HistoryToolTest, ARecordTooLongForOneAnswerIsCutToFitAndSaysSo) {
  store::set_history_db_path((home_ / "history.sqlite").string());
  const std::int64_t now = store::now_seconds();
  // 300 pods that turned between Ready and Waiting twenty times; 500 events
  // with long details.
  std::vector<PodStateSample> readings;
  // Time is the outer loop, so the readings are in time order: a pod's offset is at most 299
  // seconds and a turn lasts 3600. The last reading is still 11,301 seconds in the past (80,000 -
  // 19 * 3600 - 299).
  for (int turn = 0; turn < 20; ++turn)
    for (int pod = 0; pod < 300; ++pod)
      readings.push_back(history_test::reading(fmt::format("web-{}", pod),
                                               turn % 2 ? "Waiting" : "Ready",
                                               now - 80'000 + turn * 3'600 + pod,
                                               turn % 2 ? "CrashLoopBackOff" : "", "fake", "shop"));
  std::vector<Observation> observations;
  // The details alone come to 500 * 300 = 150,000 characters, more than twice what answer()
  // accepts, so the entries have to be cut.
  for (int i = 0; i < 500; ++i) {
    auto o = history_test::observation(fmt::format("o{}", i), now - 3'000 + i, 1, "event", "fake",
                                       "shop");
    o.detail = std::string(300, 'd');
    observations.push_back(std::move(o));
  }
  ASSERT_TRUE(store::task_record_pass({}, std::move(observations), std::move(readings), 7'200));

  // The limit equals the number of pods, so a shorter list can come just from the size of the
  // answer.
  auto states = answer("get_history", json{{"view", "pod_states"}, {"limit", 300}});
  ASSERT_TRUE(states.is_object());
  const auto shown = states["pods"].size();
  EXPECT_GT(shown, 0u);
  EXPECT_LT(shown, 300u);
  EXPECT_EQ(states["truncated"],
            fmt::format("300 pods; the {} with the most time not ready are shown.", shown));

  auto events = answer("get_history", json{{"limit", 500}});
  ASSERT_TRUE(events.is_object());
  const auto entries = events["entries"].size();
  EXPECT_GT(entries, 0u);
  EXPECT_LT(entries, 500u);
  // "count" follows the entries shown, while the "truncated" text keeps the full 500.
  EXPECT_EQ(events["count"], entries);
  EXPECT_EQ(events["truncated"], fmt::format("500 entries; the newest {} are shown.", entries));
}

}  // namespace
