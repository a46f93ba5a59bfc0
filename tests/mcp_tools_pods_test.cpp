// get_pod_logs and get_pod_metrics against the fake: the log request, the
// header, the tail within the answer, the scrub; usage beside requests.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/mcp/exec_tools.hpp"
#include "tests/mcp_tools_fixture.hpp"

using namespace quillfen;
using mcp_tools_test::ToolsTest;
using nlohmann::json;

namespace {

// Checks how pod logs are cut, headed and scrubbed, and how live usage is set beside requests and
// limits. The first test calls log_tail directly with small budgets; the others go through the
// tools against the pod "web", whose two containers get their log lines in SetUp. Those tests look
// at both ends of a call: the query that reached the log endpoint and the text that came back.
// Replacing a log source or switching the metrics API off between calls changes what the next call
// meets.
TEST(McpLogTail, NewestWholeLinesWithinTheBudget) {
  // Newlines count: "b\nc\n" is exactly the 4 characters allowed, and the line "a" is reported as
  // dropped.
  auto tail = mcp_exec::log_tail("a\nb\nc\n", 1'000, 4);
  EXPECT_EQ(tail.text, "b\nc\n");
  EXPECT_EQ(tail.dropped, 1u);
  // "bb\n" takes 3 of the 4 characters. The spare one is not filled with a piece of "aa", because
  // lines are kept whole.
  tail = mcp_exec::log_tail("aa\nbb\n", 1'000, 4);
  EXPECT_EQ(tail.text, "bb\n");
  tail = mcp_exec::log_tail("a\nb\n", 1'000, 100);
  EXPECT_EQ(tail.text, "a\nb\n");
  EXPECT_EQ(tail.dropped, 0u);
  // Characters, not bytes: "é" is one.
  tail = mcp_exec::log_tail("x\n\xC3\xA9\xC3\xA9\n", 1'000, 3);
  // Two accented letters and a newline are 3 characters but 5 bytes, so a byte count would not
  // have let the line through.
  EXPECT_EQ(tail.text, "\xC3\xA9\xC3\xA9\n");
  // A last line longer than the budget keeps its end after "…".
  tail = mcp_exec::log_tail("first\n" + std::string(50, 'x') + "END", 1'000, 10);
  // The mark counts towards the budget: 1 + 6 + 3 = 10 characters. The shortened line is not
  // counted as dropped; "first" is.
  EXPECT_EQ(tail.text, "\xE2\x80\xA6xxxxxxEND");
  EXPECT_EQ(tail.dropped, 1u);
  EXPECT_EQ(mcp_exec::log_tail("", 1'000, 10).text, "");
}

class PodsToolTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    put_web_pod(2);
    fakecluster::LogSource app;
    app.lines = {"starting", "password=hunter2", "ready"};
    cluster_->set_log_source("shop", "web", "app", app);
    fakecluster::LogSource side;
    // "side" gets lines for its previous instance alone, so a read of its current log finds
    // nothing.
    side.previous_lines = {"previous run died"};
    cluster_->set_log_source("shop", "web", "side", side);
    cluster_->clear_requests();
  }
};

TEST_F(PodsToolTest, LogRequestHeaderAndScrub) {
  // No container is named: "app" is read, and the header names "side" so that the caller learns
  // what else could be asked for.
  auto logs = tool("get_pod_logs", json{{"namespace", "shop"}, {"pod", "web"}, {"tail_lines", 5}});
  ASSERT_TRUE(logs) << logs.error();
  auto reqs = requests("/api/v1/namespaces/shop/pods/web/log");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].query.find("container=app"), std::string::npos);
  EXPECT_NE(reqs[0].query.find("tailLines=5"), std::string::npos);
  // The parameter is left out altogether when the previous instance is not wanted.
  EXPECT_EQ(reqs[0].query.find("previous"), std::string::npos);
  EXPECT_EQ(*logs,
            "Pod shop/web, container app, last 5 lines; other containers: side:\nstarting\n"
            "password=<redacted 7 bytes>\nready\n");

  cluster_->clear_requests();
  auto previous = tool("get_pod_logs", json{{"namespace", "shop"},
                                            {"pod", "web"},
                                            {"container", "side"},
                                            {"previous", true},
                                            {"since_seconds", 30}});
  ASSERT_TRUE(previous) << previous.error();
  reqs = requests("/api/v1/namespaces/shop/pods/web/log");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].query.find("previous=true"), std::string::npos);
  EXPECT_NE(reqs[0].query.find("sinceSeconds=30"), std::string::npos);
  // Without tail_lines the header speaks of 200 lines. The since_seconds filter goes into the
  // query but is not mentioned in the header.
  EXPECT_EQ(*previous,
            "Pod shop/web, container side (previous instance), last 200 lines; other containers: "
            "app:\nprevious run died\n");

  auto side =
      tool("get_pod_logs", json{{"namespace", "shop"}, {"pod", "web"}, {"container", "side"}});
  ASSERT_TRUE(side) << side.error();
  // An empty log is stated in words, so the answer does not stop at the bare header.
  EXPECT_TRUE(side->ends_with(":\n(no log lines)\n")) << *side;

  // The message lists the pod's containers, which lets the caller correct the name without another
  // lookup.
  EXPECT_EQ(error("get_pod_logs", json{{"namespace", "shop"}, {"pod", "web"}, {"container", "db"}}),
            "Pod shop/web has no container 'db'. Containers: app, side.");
  settings_.expose_secret_values = true;
  auto exposed = tool("get_pod_logs", json{{"namespace", "shop"}, {"pod", "web"}});
  ASSERT_TRUE(exposed);
  EXPECT_NE(exposed->find("password=hunter2"), std::string::npos);
}

TEST_F(PodsToolTest, ALongLogKeepsItsNewestLinesWithinTheAnswer) {
  // A line is 10 + 80 characters plus its newline, 91 in all, so 3000 lines make 273,000 and at
  // most 659 fit in 60,000. The 5000 lines asked for exceed the log, so size does the cutting.
  fakecluster::LogSource app;
  for (int i = 0; i < 3'000; ++i)
    app.lines.push_back(fmt::format("line {:04} {}", i, std::string(80, 'l')));
  cluster_->set_log_source("shop", "web", "app", app);
  auto logs =
      tool("get_pod_logs", json{{"namespace", "shop"}, {"pod", "web"}, {"tail_lines", 5000}});
  ASSERT_TRUE(logs) << logs.error();
  EXPECT_LE(mcp_exec::chars(*logs), 60'000u);
  // The lower bound keeps the cut from being wasteful: with 91 characters to a line, dropping
  // whole lines should leave little unused.
  EXPECT_GT(mcp_exec::chars(*logs), 59'000u);
  EXPECT_TRUE(logs->ends_with(fmt::format("line 2999 {}\n", std::string(80, 'l'))));
  // The header is one line, so the first newline separates it from the log. It repeats the 5000
  // lines asked for, not the number shown.
  const std::string header = logs->substr(0, logs->find('\n'));
  EXPECT_TRUE(
      header.starts_with("Pod shop/web, container app, last 5000 lines; other containers: "
                         "side; "))
      << header;
  EXPECT_TRUE(header.ends_with(" older lines dropped to stay under 128 KiB:")) << header;
  // Whole lines only after the header.
  EXPECT_TRUE(logs->substr(header.size() + 1).starts_with("line ")) << logs->substr(0, 300);

  // One line longer than the answer: its end, after "…".
  app.lines = {"short", std::string(70'000, 'z') + "TAIL"};
  cluster_->set_log_source("shop", "web", "app", app);
  auto one = tool("get_pod_logs", json{{"namespace", "shop"}, {"pod", "web"}});
  ASSERT_TRUE(one) << one.error();
  EXPECT_LE(mcp_exec::chars(*one), 60'000u);
  // The mark follows the header directly, so the line "short" is gone and the long line has lost
  // its beginning.
  EXPECT_NE(one->find(":\n\xE2\x80\xA6zzz"), std::string::npos);
  EXPECT_TRUE(one->ends_with("zzzTAIL\n"));
}

TEST_F(PodsToolTest, UsageBesideRequestsAndLimits) {
  put({{"apiVersion", "v1"},
       {"kind", "Pod"},
       {"metadata", {{"name", "api"}, {"namespace", "shop"}}},
       {"spec",
        {{"containers",
          {{{"name", "app"},
            {"resources",
             {{"requests", {{"cpu", "100m"}, {"memory", "64Mi"}}},
              {"limits", {{"cpu", "200m"}, {"memory", "128Mi"}}}}}}}}}},
       {"status",
        {{"phase", "Running"},
         {"containerStatuses",
          {{{"name", "app"},
            {"ready", true},
            {"restartCount", 0},
            {"state", {{"running", {{"startedAt", "2024-01-01T00:00:00Z"}}}}}}}}}}});
  auto live = answer("get_pod_metrics", json{{"namespace", "shop"}, {"pod", "api"}});
  EXPECT_EQ(live["pod"], "shop/api");
  ASSERT_EQ(live["containers"].size(), 1u);
  // A reference into "live", which therefore has to stay unchanged while the row is read.
  const auto& row = live["containers"][0];
  EXPECT_EQ(row["container"], "app");
  EXPECT_EQ(row["cpu_request"], "100m");
  EXPECT_EQ(row["memory_limit"], "128Mi");
  ASSERT_TRUE(live.contains("sampled_at")) << live.dump();
  EXPECT_TRUE(row.contains("cpu_usage_millicores"));
  // A percentage of the limit can be given because this container has a CPU limit and a live
  // sample exists.
  EXPECT_TRUE(row.contains("cpu_percent_of_limit"));
  EXPECT_FALSE(requests("/apis/metrics.k8s.io/v1beta1/namespaces/shop/pods/api").empty());

  // Losing the metrics API is not an error: requests and limits still answer, the usage keys are
  // absent instead of zero, and a note gives the reason.
  cluster_->set_metrics_available(false);
  auto limits = answer("get_pod_metrics", json{{"namespace", "shop"}, {"pod", "api"}});
  EXPECT_EQ(limits["containers"][0]["cpu_limit"], "200m");
  EXPECT_FALSE(limits["containers"][0].contains("cpu_usage_millicores"));
  EXPECT_TRUE(limits["note"].get<std::string>().starts_with("Live usage unavailable ("));

  // A pod that is not there is the caller's mistake: answered to the
  // caller, with the server's message, and nothing of it in the log.
  cluster_->set_metrics_available(true);
  // Declared outside the block, so it outlives the scoped registration and its lines can be read
  // once capturing has ended.
  catalogue_test::CaptureSink sink;
  {
    log::testing::ScopedSink scoped(&sink);
    EXPECT_EQ(error("get_pod_metrics", json{{"namespace", "shop"}, {"pod", "gone"}}),
              "Failed to get pod 'gone': pods \"gone\" not found (HTTP 404)");
  }
  // No log line at all also passes. Any line that was written must lie past Warn in the order of
  // Level and must not contain the pod's name.
  for (const auto& line : sink.lines()) {
    EXPECT_GT(line.level, log::Level::Warn) << line.message;
    EXPECT_EQ(line.message.find("gone"), std::string::npos) << line.message;
  }
}

}  // namespace
