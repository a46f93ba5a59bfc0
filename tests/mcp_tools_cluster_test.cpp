// The whole-context tools: diagnostics and timeline (their rows, order and
// fit), topology (its shaping and errors), on the demo cluster and from
// built reports.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/mcp/exec_tools.hpp"
#include "tests/demo_cluster.hpp"
#include "tests/mcp_tools_fixture.hpp"

using namespace quillfen;
using diagnostics::DiagPodRow;
using mcp_exec::Severity;
using nlohmann::json;
using quillfen::fakecluster::FaultRule;

namespace {

// Checks the text that the diagnostics, timeline and topology tools hand a client, in two ways.
// The first tests fill reports, entries and graphs by hand and pass them straight to the functions
// that shape the answer, which pins down order, limits and notes exactly. The DemoToolsTest cases
// send a tool name and arguments through mcp_call_tool and execute_tool against a demo cluster,
// where mostly loose bounds and prefixes are checked. Both ways hold large answers to 60,000
// characters.
DiagPodRow pod(std::string name, std::string status, std::int64_t restarts = 0,
               std::uint32_t ready = 1, std::uint32_t containers = 1) {
  DiagPodRow p;
  p.namespace_ = "shop";
  p.name = std::move(name);
  p.status = std::move(status);
  p.restarts = restarts;
  p.ready_containers = ready;
  p.containers = containers;
  return p;
}

TEST(McpDiagnostics, ProblemSeverity) {
  auto severity = [](DiagPodRow p) { return mcp_exec::problem_severity(p); };
  EXPECT_EQ(severity(pod("a", "Running", 0, 2, 2)), std::nullopt);
  // One restart is enough for a warning even with both containers ready, and so is one container
  // of two not being ready.
  EXPECT_EQ(severity(pod("a", "Running", 1, 2, 2)), mcp_exec::Severity::Warning);
  EXPECT_EQ(severity(pod("a", "Running", 0, 1, 2)), mcp_exec::Severity::Warning);
  for (std::string s : {"Completed", "Succeeded"}) EXPECT_EQ(severity(pod("a", s)), std::nullopt);
  for (std::string s : {"Unknown", "Init:CrashLoopBackOff", "OOMKilled", "Evicted"})
    EXPECT_EQ(severity(pod("a", s)), mcp_exec::Severity::Critical) << s;
  // ContainerStatusUnknown is a warning although Unknown alone is critical, so the status cannot
  // be matched by looking for that word inside it.
  for (std::string s : {"Pending", "ContainerCreating", "Terminating", "ContainerStatusUnknown"})
    EXPECT_EQ(severity(pod("a", s)), mcp_exec::Severity::Warning) << s;
}

TEST(McpDiagnostics, TheAnswerOfAReport) {
  diagnostics::DiagnosticsReport report;
  report.generated_at = "2024-05-01T10:00:00+00:00";
  diagnostics::DiagNodeRow node;
  node.name = "n1";
  node.ready = true;
  // One byte over 512 MiB must still show as 512.0, so the figure is rounded. The requested
  // 1,610,612,736 bytes divide by 1,048,576 to exactly 1536.
  node.allocatable_memory_bytes = 512.0 * 1'048'576 + 1;
  node.requested_memory_bytes = 1'610'612'736;
  node.allocatable_cpu_millicores = 250;
  report.nodes.push_back(node);
  auto healthy = json::parse(*mcp_exec::diagnostics_answer(report, "c", true));
  EXPECT_EQ(healthy["problem_pods"], json::array());
  EXPECT_EQ(healthy["warning_events"], json::array());
  EXPECT_EQ(healthy["summary"]["pods_with_problems"], 0);
  EXPECT_FALSE(healthy.contains("errors"));
  EXPECT_FALSE(healthy.contains("problem_pods_truncated"));
  EXPECT_FALSE(healthy.contains("read_instead"));
  // Read in the namespaces the user may read: the answer names them.
  report.read_instead = {{"other", {"x"}}, {"c", {"default", "team"}}};
  // The report carries entries for two contexts, and the answer for c takes its own namespaces and
  // leaves out x, which belongs to the other.
  auto limited = json::parse(*mcp_exec::diagnostics_answer(report, "c", true));
  EXPECT_EQ(limited["read_instead"]["namespaces"], json({"default", "team"}));
  EXPECT_TRUE(limited["read_instead"]["note"].get<std::string>().starts_with(
      "Reading across the cluster was refused"));
  report.read_instead.clear();
  const auto& n = healthy["nodes"][0];
  // Readings the node row never set come out as null, so a client can tell unknown from false or
  // zero.
  EXPECT_TRUE(n["unschedulable"].is_null());
  EXPECT_TRUE(n["pressure"].is_null());
  EXPECT_TRUE(n["cpu_millicores"]["used"].is_null());
  EXPECT_EQ(n["memory_mib"]["allocatable"], 512.0);
  EXPECT_EQ(n["memory_mib"]["requested"], 1536.0);
  EXPECT_EQ(n["cpu_millicores"]["allocatable"], 250.0);

  // Severity ranks before restarts: the critical pods come first with 9 and 5 restarts, and the
  // pending one follows despite its 40. The healthy pod is left out.
  report.pods = {pod("c5", "CrashLoopBackOff", 5), pod("w40", "Pending", 40), pod("c9", "Error", 9),
                 pod("fine", "Running")};
  auto ordered = json::parse(*mcp_exec::diagnostics_answer(report, "c", true));
  std::vector<std::string> order;
  for (const auto& p : ordered["problem_pods"]) order.push_back(p["pod"]);
  EXPECT_EQ(order, (std::vector<std::string>{"shop/c9", "shop/c5", "shop/w40"}));
  EXPECT_EQ(ordered["problem_pods"][2]["severity"], "warning");

  // One row is altered and pushed again, each push storing a copy. Of the four, three count: the
  // type is compared with its case, so the last, in lower case, is dropped.
  diagnostics::DiagEventRow e;
  e.type = "Warning";
  e.object = "Pod/a";
  e.message = "token=abc " + std::string(400, 'm');
  e.count = 3;
  e.last_seen = "2024-05-01T09:00:00Z";
  report.events.push_back(e);
  e.message = "later";
  e.last_seen = "2024-05-01T10:00:00Z";
  report.events.push_back(e);
  e.last_seen.reset();
  e.message = "never";
  report.events.push_back(e);
  e.type = "warning";
  report.events.push_back(e);
  auto events = json::parse(*mcp_exec::diagnostics_answer(report, "c", true));
  ASSERT_EQ(events["warning_events"].size(), 3u);
  EXPECT_EQ(events["summary"]["warning_events"], 3);
  EXPECT_EQ(events["warning_events"][0]["message"], "later");
  // An event without a last-seen time sorts after the dated ones, which run newest first.
  EXPECT_EQ(events["warning_events"][2]["message"], "never");
  const std::string cut = events["warning_events"][1]["message"];
  EXPECT_TRUE(cut.starts_with("token=<redacted 3 bytes> ")) << cut;
  // The 300 characters include the redaction marker, which is longer than the value it replaces.
  EXPECT_EQ(mcp_exec::chars(cut), 300u);

  // 100 problem pods are all listed; 101 give 100 and the note.
  report.pods.clear();
  for (int i = 0; i < 101; ++i) report.pods.push_back(pod(fmt::format("p{}", i), "Pending"));
  auto over = json::parse(*mcp_exec::diagnostics_answer(report, "c", true));
  EXPECT_EQ(over["problem_pods"].size(), 100u);
  EXPECT_EQ(over["problem_pods_truncated"], "101 pods have problems; the worst 100 are listed.");
  // Removing one pod brings the list to exactly 100, where the note must disappear.
  report.pods.pop_back();
  EXPECT_FALSE(json::parse(*mcp_exec::diagnostics_answer(report, "c", true))
                   .contains("problem_pods_truncated"));
}

TEST(McpDiagnostics, AReportTooLargeDropsNodesThenEventsThenPods) {
  diagnostics::DiagnosticsReport report;
  // With 2,000 nodes, 60,000 characters leave 30 for each, too few for a name, a version and their
  // keys, so the node list has to shrink.
  for (int i = 0; i < 2'000; ++i) {
    diagnostics::DiagNodeRow node;
    node.name = fmt::format("node-{:04}", i);
    node.kubelet_version = "v1.30.0";
    report.nodes.push_back(node);
  }
  // The pod names alone take over 21,000 characters, yet all 100 pods stay, because nodes are
  // given up first.
  for (int i = 0; i < 100; ++i)
    report.pods.push_back(pod(fmt::format("pod-{:03}-{}", i, std::string(200, 'p')), "Error", i));
  auto text = mcp_exec::diagnostics_answer(report, "c", true);
  ASSERT_TRUE(text);
  EXPECT_LE(mcp_exec::chars(*text), 60'000u);
  auto answer = json::parse(*text);
  EXPECT_EQ(answer["problem_pods"].size(), 100u);
  EXPECT_LT(answer["nodes"].size(), 2'000u);
  EXPECT_EQ(answer["nodes_truncated"],
            fmt::format("2000 nodes; the first {} are listed.", answer["nodes"].size()));
  // The summary keeps the full count even when the list is cut.
  EXPECT_EQ(answer["summary"]["nodes"], 2'000);
}

TEST(McpTimeline, Rows) {
  timeline::TimelineEntry once{"c",     "shop",    "2024-05-01T10:00:00Z", "event", "warning",
                               "Pod/a", "BackOff", std::nullopt,           1};
  timeline::TimelineEntry twice = once;
  twice.count = 2;
  twice.detail = "short";
  auto rows = mcp_exec::timeline_rows({once, twice}, 100, false);
  ASSERT_EQ(rows.size(), 2u);
  // A count of 1 is given as null; only a repeated entry, such as the second with 2, shows its
  // number.
  EXPECT_TRUE(rows[0]["count"].is_null());
  EXPECT_TRUE(rows[0]["detail"].is_null());
  EXPECT_EQ(rows[1]["count"], 2);
  EXPECT_EQ(mcp_exec::timeline_rows({once, twice}, 1, false).size(), 1u);
  std::string accented;
  // Each accented letter is two bytes, so the detail is 450 characters in 650 bytes. Cutting at
  // 300 characters leaves 250 x and 50 accented letters; cutting at 300 bytes would leave just 25
  // of them.
  for (int i = 0; i < 200; ++i) accented += "\xC3\xA9";
  twice.detail = std::string(250, 'x') + accented;
  const std::string detail = mcp_exec::timeline_rows({twice}, 1, false)[0]["detail"];
  EXPECT_EQ(mcp_exec::chars(detail), 300u);
  EXPECT_TRUE(detail.ends_with("\xC3\xA9"));
}

core_graph::GraphNode graph_node(std::string kind, std::string name, std::string health,
                                 std::optional<std::string> ns = "shop") {
  core_graph::GraphNode n;
  n.kind = kind;
  n.name = name;
  n.namespace_ = ns;
  n.health = std::move(health);
  // Edges refer to nodes by this id. Without a namespace its place stays empty, as in c/Node//n1.
  n.id = fmt::format("c/{}/{}/{}", kind, ns.value_or(""), name);
  return n;
}

TEST(McpTopology, ShapingTheGraph) {
  core_graph::ClusterGraph graph;
  graph.nodes = {graph_node("Service", "web", "Ready"), graph_node("Pod", "a", "Ready"),
                 graph_node("Pod", "b", "Failed"), graph_node("Node", "n1", "", std::nullopt),
                 graph_node("Pod", "c", "Warning")};
  graph.nodes[2].restarts = 3;
  graph.nodes[1].restarts = 0;
  // The last edge points to an id that no node has, so three links are expected from four edges.
  graph.edges = {{graph.nodes[0].id, graph.nodes[1].id, "routes", ""},
                 {graph.nodes[0].id, graph.nodes[2].id, "routes", ""},
                 {graph.nodes[3].id, graph.nodes[2].id, "schedules", ""},
                 {graph.nodes[0].id, "c/Pod/shop/gone", "routes", ""}};
  auto all = json::parse(*mcp_exec::topology_answer(graph, "c", 300, {}, true));
  EXPECT_EQ(all["objects"], 5);
  // The node with empty health is counted as Unknown here, while its own entry carries no status
  // at all.
  EXPECT_EQ(all["by_status"], (json{{"Failed", 1}, {"Ready", 2}, {"Unknown", 1}, {"Warning", 1}}));
  EXPECT_EQ(all["link_format"], (json{"source", "target", "relation"}));
  EXPECT_FALSE(all.contains("truncated"));
  EXPECT_FALSE(all.contains("errors"));
  std::vector<std::string> names;
  for (const auto& n : all["nodes"]) names.push_back(n["name"]);
  // Failed comes first, then Warning, Ready and the node without health. The two ready ones keep
  // their graph order, web before a.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "web", "a", "n1"}));
  EXPECT_EQ(all["nodes"][0]["restarts"], 3);
  // This is pod a, whose restart count of 0 is left out rather than shown.
  EXPECT_FALSE(all["nodes"][3].contains("restarts"));
  EXPECT_FALSE(all["nodes"][4].contains("namespace"));
  EXPECT_FALSE(all["nodes"][4].contains("status"));
  EXPECT_EQ(all["links"].size(), 3u);

  auto two = json::parse(*mcp_exec::topology_answer(graph, "c", 2, {"c: x"}, true));
  EXPECT_EQ(two["nodes"].size(), 2u);
  // The limit keeps b and c, which no edge joins. A link to a node that is not shown would dangle,
  // so the list is empty.
  EXPECT_EQ(two["links"], json::array());
  EXPECT_EQ(two["truncated"],
            "5 objects; 2 are shown, unhealthy ones first. Restrict `namespaces` to see the rest.");
  EXPECT_EQ(two["errors"], (json{"c: x"}));
  EXPECT_EQ(json::parse(*mcp_exec::topology_answer({}, "c", 300, {}, true))["by_status"],
            json::object());

  // Many long objects are cut to fit, the healthy first.
  core_graph::ClusterGraph big;
  for (int i = 0; i < 1'000; ++i)
    big.nodes.push_back(graph_node("Pod", fmt::format("pod-{:04}-{}", i, std::string(100, 'q')),
                                   i < 10 ? "Failed" : "Ready"));
  // The limit equals the number of objects, so whatever is missing was cut for size: the names
  // alone exceed 100,000 characters.
  auto fit = mcp_exec::topology_answer(big, "c", 1'000, {}, true);
  ASSERT_TRUE(fit);
  EXPECT_LE(mcp_exec::chars(*fit), 60'000u);
  auto cut = json::parse(*fit);
  const auto shown = cut["nodes"].size();
  EXPECT_LT(shown, 1'000u);
  EXPECT_EQ(cut["nodes"][0]["status"], "Failed");
  EXPECT_EQ(cut["truncated"], fmt::format("1000 objects; {} are shown, unhealthy ones first. "
                                          "Restrict `namespaces` to see the rest.",
                                          shown));
}

class DemoToolsTest : public catalogue_test::DemoClusterTest {
 protected:
  mcp_protocol::McpToolSettings settings_;
  // Runs a call in two stages, checking the arguments into a call and then executing it. A failure
  // at either stage is recorded and gives a null JSON value; ASSERT macros cannot be used because
  // the function returns a value.
  json answer(std::string_view name, const json& args) {
    auto call = mcp_tools::mcp_call_tool(name, args, settings_);
    EXPECT_TRUE(call.has_value());
    if (!call) return nullptr;
    auto text = run(mcp_exec::execute_tool(std::move(*call), settings_));
    EXPECT_TRUE(text.has_value()) << name << ": " << (text ? "" : text.error());
    if (!text) return nullptr;
    EXPECT_LE(mcp_exec::chars(*text), 60'000u);
    return json::parse(*text);
  }
};

TEST_F(DemoToolsTest, DiagnosticsFindTheCrashLoop) {
  auto report = answer("get_cluster_diagnostics", json::object());
  EXPECT_EQ(report["context"], "fake");
  // The flag proves that the loop met the pod, since its checks would pass unnoticed if no name
  // matched.
  bool payments = false;
  for (const auto& p : report["problem_pods"])
    if (p["pod"].get<std::string>().starts_with("shop/payments")) {
      payments = true;
      EXPECT_EQ(p["severity"], "critical") << p.dump();
      EXPECT_GT(p["restarts"].get<int>(), 0);
    }
  EXPECT_TRUE(payments) << report.dump().substr(0, 2'000);
  EXPECT_GT(report["summary"]["nodes"].get<int>(), 0);

  // An unknown namespace gives a report with zero pods, not a failed call.
  auto none = answer("get_cluster_diagnostics", json{{"namespaces", {"no-such-namespace"}}});
  EXPECT_EQ(none["summary"]["pods"], 0);
}

TEST_F(DemoToolsTest, TimelineOfTheLastHour) {
  auto all = answer("get_timeline", json::object());
  EXPECT_EQ(all["window_minutes"], 60);
  // Two entries are needed for the order check below, which compares timestamps as text, newest
  // first.
  ASSERT_GT(all["entries"].size(), 1u);
  EXPECT_EQ(all["count"], all["entries"].size());
  EXPECT_GE(all["entries"][0]["at"].get<std::string>(), all["entries"][1]["at"].get<std::string>());
  // 10080 minutes are seven days. The limit of 1 forces the truncation note, whose total is left
  // open because it depends on the demo data.
  auto one = answer("get_timeline", json{{"limit", 1}, {"since_minutes", 10080}});
  EXPECT_EQ(one["window_minutes"], 10080);
  EXPECT_EQ(one["entries"].size(), 1u);
  EXPECT_TRUE(one["truncated"].get<std::string>().ends_with(" entries; the newest 1 are shown."));
}

TEST_F(DemoToolsTest, TopologyAndItsErrors) {
  auto all = answer("get_topology", json::object());
  EXPECT_GT(all["objects"].get<int>(), 10);
  EXPECT_GT(all["links"].size(), 0u);
  bool payments = false;
  for (const auto& n : all["nodes"])
    payments |= n["name"].get<std::string>().starts_with("payments");
  EXPECT_TRUE(payments);
  EXPECT_FALSE(all.contains("errors"));
  // The argument is a plain string here and a list further down; both forms are accepted.
  auto shop = answer("get_topology", json{{"namespaces", "shop"}});
  for (const auto& n : shop["nodes"]) {
    // Cluster-scoped objects carry no namespace and may still appear, so they are passed over.
    if (n.contains("namespace")) {
      EXPECT_EQ(n["namespace"], "shop") << n.dump();
    }
  }

  // A namespace that does not exist is an error of the answer, not an object.
  for (const json& asked : {json{"nonexistent"}, json{"shop", "nonexistent", "nonexistent"}}) {
    auto missing = answer("get_topology", json{{"namespaces", asked}});
    // The second list names the missing namespace twice, yet a single error is expected.
    EXPECT_EQ(missing["errors"],
              json::array({"fake: namespaces \"nonexistent\" not found (HTTP 404)"}))
        << asked.dump();
    bool shop_seen = false;
    for (const auto& n : missing["nodes"]) {
      EXPECT_NE(n.value("name", ""), "nonexistent") << n.dump();
      EXPECT_NE(n.value("namespace", ""), "nonexistent") << n.dump();
      shop_seen |= n.value("namespace", "") == "shop";
    }
    // Objects from shop must appear for the three-element list and not for the single one: a
    // missing namespace does not spoil the rest of the answer.
    EXPECT_EQ(shop_seen, asked.size() > 1) << asked.dump();
  }

  FaultRule namespaces;
  namespaces.method = "GET";
  // The anchors limit this fault to listing the namespaces, so paths below that one do not match
  // it.
  namespaces.path_regex = "^/api/v1/namespaces$";
  namespaces.status = 500;
  cluster_->add_fault(namespaces);
  FaultRule pods;
  pods.path_regex = "^/api/v1/namespaces/shop/pods$";
  pods.status = 500;
  cluster_->add_fault(pods);
  // With shop named, the first error is about its pods, which could not be read. Without
  // namespaces, as in the next call, the first error is the failed listing. Both still return an
  // answer, with the failure inside it.
  auto failed = answer("get_topology", json{{"namespaces", {"shop"}}});
  ASSERT_TRUE(failed.contains("errors")) << failed.dump().substr(0, 500);
  EXPECT_TRUE(
      failed["errors"][0].get<std::string>().starts_with("fake: namespace shop was not read "
                                                         "whole: "));
  auto unlisted = answer("get_topology", json::object());
  ASSERT_TRUE(unlisted.contains("errors"));
  EXPECT_TRUE(unlisted["errors"][0].get<std::string>().starts_with(
      "fake: the namespaces could not be listed: "));
}

}  // namespace
