// The diagnostics run, the timeline and the log tail against the fake API
// server's demo cluster: the unhealthy pods with their status and cause
// data, nodes, events, jobs, the timeline's restarts and rollouts; failed
// contexts and failed reads reported, the per-context time limit, and the
// metadata-only lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/cluster/client.hpp"
#include "core/diag/reads.hpp"
#include "core/time_stamps.hpp"
#include "tests/demo_cluster.hpp"

using namespace quillfen;
using namespace quillfen::diagnostics;
using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

fakecluster::FaultRule refuse(std::string path, std::string message = "") {
  fakecluster::FaultRule f;
  f.method = "GET";
  f.path_regex = std::move(path);
  f.status = 403;
  f.message = std::move(message);
  return f;
}

fakecluster::FaultRule hang(std::string path) {
  fakecluster::FaultRule f;
  f.path_regex = std::move(path);
  f.hang = true;
  return f;
}

class DiagReportTest : public catalogue_test::DemoClusterTest {
 protected:
  static const DiagPodRow* pod(const DiagnosticsReport& r, std::string_view prefix) {
    for (const auto& p : r.pods)
      if (p.name.starts_with(prefix)) return &p;
    return nullptr;
  }
  static const diag_causes::PodCauseData* cause(const DiagnosticsReport& r, std::string_view prefix) {
    for (const auto& p : r.cause_data.pod_causes)
      if (p.name.starts_with(prefix)) return &p;
    return nullptr;
  }
  static RunLimits quick() { return RunLimits{std::chrono::milliseconds(10000)}; }
};

}  // namespace

TEST_F(DiagReportTest, DemoReportNamesEveryUnhealthyPod) {
  auto both = run(collect_with_timeline({"fake"}, {}, 3600, quick()));
  const DiagnosticsReport& r = both.report;
  EXPECT_TRUE(r.errors.empty()) << ::testing::PrintToString(r.errors);
  struct Want {
    const char* prefix;
    const char* status;
    std::optional<const char*> reason;
    std::optional<int> exit_code;
  };
  const std::vector<Want> wants = {
      {"payments-", "CrashLoopBackOff", "Error", 1},
      {"recommender-", "CrashLoopBackOff", "OOMKilled", 137},
      {"legacy-admin-", "ImagePullBackOff", std::nullopt, std::nullopt},
      {"report-", "Completed", "Completed", 0},
      {"crunch-", "Pending", std::nullopt, std::nullopt},
      {"frontend-", "Running", std::nullopt, std::nullopt},
  };
  for (const auto& w : wants) {
    const DiagPodRow* p = pod(r, w.prefix);
    ASSERT_NE(p, nullptr) << w.prefix;
    EXPECT_EQ(p->status, w.status) << w.prefix;
    EXPECT_EQ(p->last_terminated_reason, w.reason ? std::optional<std::string>(*w.reason) : std::nullopt)
        << w.prefix;
    EXPECT_EQ(p->last_exit_code, w.exit_code) << w.prefix;
    EXPECT_EQ(p->context, "fake");
    EXPECT_TRUE(p->age_seconds) << w.prefix;
  }
  EXPECT_THAT(pod(r, "crunch-")->scheduling_message.value_or(""), HasSubstr("Insufficient cpu"));
  EXPECT_FALSE(pod(r, "crunch-")->node);
  EXPECT_GE(pod(r, "payments-")->restarts, 1);

  // Cause data: the waiting reasons and the memory limit of the OOM kill.
  const auto* oom = cause(r, "recommender-");
  ASSERT_NE(oom, nullptr);
  ASSERT_FALSE(oom->containers.empty());
  EXPECT_EQ(oom->containers[0].waiting_reason, "CrashLoopBackOff");
  ASSERT_TRUE(oom->containers[0].last_termination);
  EXPECT_EQ(oom->containers[0].last_termination->reason, "OOMKilled");
  EXPECT_TRUE(oom->owner_name);
  EXPECT_EQ(cause(r, "legacy-admin-")->containers[0].waiting_reason, "ImagePullBackOff");
  EXPECT_EQ(cause(r, "report-")->phase, "Succeeded");
  EXPECT_EQ(r.cause_data.pod_causes.size(), r.pods.size());

  // Jobs, rollouts, services; nodes, events, usage.
  bool report_complete = false;
  for (const auto& j : r.cause_data.jobs)
    report_complete |= j.name == "hello-1567179180" && j.complete && !j.failed;
  EXPECT_TRUE(report_complete);
  bool frontend_rollout = false;
  for (const auto& d : r.cause_data.rollouts)
    frontend_rollout |= d.name == "frontend" && !d.replica_sets.empty();
  EXPECT_TRUE(frontend_rollout);
  EXPECT_FALSE(r.cause_data.services.empty());
  EXPECT_FALSE(r.nodes.empty());
  for (const auto& n : r.nodes) EXPECT_EQ(n.context, "fake");
  EXPECT_FALSE(r.events.empty());
  ASSERT_EQ(r.usage_states.size(), 1u);
  EXPECT_FALSE(r.generated_at.empty());
  EXPECT_TRUE(r.generated_at.ends_with("+00:00"));

  // The timeline: restarts of the crash loop and the OOM kill, rollouts of
  // the Deployments, warning events.
  const timeline::TimelineReport& t = both.timeline;
  EXPECT_EQ(t.window_seconds, 3600);
  EXPECT_TRUE(t.errors.empty()) << ::testing::PrintToString(t.errors);
  bool crash = false, oom_restart = false, rollout = false, warning = false;
  for (const auto& e : t.entries) {
    crash |= e.lane == "restart" && e.title.starts_with("payments-") && e.severity == "critical";
    oom_restart |= e.lane == "restart" && e.detail.value_or("").find("OOMKilled") != std::string::npos;
    rollout |= e.lane == "rollout" && e.title == "frontend";
    warning |= e.lane == "event" && e.severity == "critical";
  }
  EXPECT_TRUE(crash);
  EXPECT_TRUE(oom_restart);
  EXPECT_TRUE(rollout);
  EXPECT_TRUE(warning);
  // Newest first.
  for (std::size_t i = 1; i < t.entries.size(); ++i)
    EXPECT_GE(*k8s_time::parse_rfc3339(t.entries[i - 1].at), *k8s_time::parse_rfc3339(t.entries[i].at));
}

TEST_F(DiagReportTest, EachKindListedOncePerContext) {
  cluster_->clear_requests();
  (void)run(collect_with_timeline({"fake"}, {}, 3600, quick()));
  std::map<std::string, int> lists;
  for (const auto& req : cluster_->requests()) {
    if (req.method != "GET" || req.path.find("/proxy/") != std::string::npos) continue;
    lists[req.path]++;
  }
  for (const char* path : {"/api/v1/nodes", "/api/v1/pods", "/api/v1/events", "/apis/apps/v1/replicasets",
                           "/apis/apps/v1/deployments", "/apis/apps/v1/controllerrevisions",
                           "/api/v1/configmaps", "/api/v1/secrets",
                           "/apis/discovery.k8s.io/v1/endpointslices"})
    EXPECT_EQ(lists[path], 1) << path;
}

TEST_F(DiagReportTest, NamespacesLimitRowsButNotNodeLoad) {
  auto r = run(collect_diagnostics({"fake"}, {"shop"}, quick()));
  ASSERT_TRUE(r.errors.empty()) << ::testing::PrintToString(r.errors);
  for (const auto& p : r.pods) EXPECT_EQ(p.namespace_, "shop");
  auto all = run(collect_diagnostics({"fake"}, {}, quick()));
  std::uint32_t pods_on_nodes = 0, all_on_nodes = 0;
  for (const auto& n : r.nodes) pods_on_nodes += n.pods;
  for (const auto& n : all.nodes) all_on_nodes += n.pods;
  EXPECT_EQ(pods_on_nodes, all_on_nodes);
  for (const auto& c : r.cause_data.config_changes) EXPECT_EQ(c.namespace_, "shop");
}

TEST_F(DiagReportTest, FailedContextsAndTwiceNamedContexts) {
  auto r = run(collect_diagnostics({"nope", "fake", "fake"}, {"shop"}, quick()));
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_THAT(r.errors[0], HasSubstr("nope: "));
  EXPECT_EQ(r.usage_states.size(), 2u);
  std::size_t shop_pods = cluster_->list_objects("v1", "Pod", "shop").size();
  EXPECT_EQ(r.pods.size(), 2 * shop_pods);

  // Every requested namespace refuses the pod list: the context fails with
  // the last namespace's text.
  cluster_->add_fault(refuse("^/api/v1/namespaces/[a-z]+/pods$", "pods are forbidden here"));
  auto refused = run(collect_diagnostics({"fake"}, {"shop", "batch"}, quick()));
  ASSERT_EQ(refused.errors.size(), 1u);
  // The server's sentence, not the Status object it came in.
  EXPECT_EQ(refused.errors[0], "fake: pods are forbidden here");
  EXPECT_TRUE(refused.pods.empty());
  EXPECT_TRUE(refused.usage_states.empty());
}

// A user who may read the namespace "default" only: its pods are read, as
// the object list reads them, and the report says that the rest was not;
// the native sidecar of default/sleep is one of its containers.
TEST_F(DiagReportTest, ANamespaceLimitedUserHasItsNamespacesRead) {
  for (const bool with_timeline : {false, true}) {
    SCOPED_TRACE(with_timeline);
    const DiagnosticsReport r =
        with_timeline ? run(collect_with_timeline({"fake-viewer"}, {}, 3600, quick())).report
                      : run(collect_diagnostics({"fake-viewer"}, {}, quick()));
    EXPECT_EQ(r.read_instead, (std::vector<ReadInstead>{{"fake-viewer", {"default"}}}));
    ASSERT_FALSE(r.pods.empty()) << ::testing::PrintToString(r.errors);
    for (const auto& p : r.pods) EXPECT_EQ(p.namespace_, "default");
    const DiagPodRow* sleep = pod(r, "sleep");
    ASSERT_NE(sleep, nullptr);
    EXPECT_EQ(sleep->ready_containers, 2u);
    EXPECT_EQ(sleep->containers, 2u);
    EXPECT_EQ(r.usage_states.size(), 1u);
    for (const auto& e : r.errors) EXPECT_THAT(e, Not(HasSubstr("pods is forbidden")));
  }
  EXPECT_TRUE(run(collect_diagnostics({"fake"}, {}, quick())).read_instead.empty());
}

TEST_F(DiagReportTest, FailedReadsAreReportedNotHidden) {
  for (const char* path : {"^/api/v1/nodes$", "^/api/v1/events$",
                           "^/apis/discovery.k8s.io/v1/endpointslices$",
                           "^/apis/storage.k8s.io/v1/storageclasses$", "^/api/v1/secrets$"})
    cluster_->add_fault(refuse(path));
  auto r = run(collect_diagnostics({"fake"}, {}, quick()));
  EXPECT_TRUE(r.nodes.empty());
  EXPECT_TRUE(r.events.empty());
  EXPECT_TRUE(r.cause_data.services.empty());
  EXPECT_FALSE(r.pods.empty());
  EXPECT_EQ(r.usage_states.size(), 1u);
  auto has = [&](const char* text) {
    for (const auto& e : r.errors)
      if (e.starts_with("fake: ") && e.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("Nodes unavailable")) << ::testing::PrintToString(r.errors);
  EXPECT_TRUE(has("Events unavailable"));
  EXPECT_TRUE(has("EndpointSlices unavailable"));
  EXPECT_TRUE(has("Services without ready endpoints could not be checked"));
  EXPECT_TRUE(has("StorageClasses unavailable"));
  EXPECT_TRUE(has("Secrets unavailable"));
  // Claims are still reported, with their class left undecided.
  for (const auto& c : r.cause_data.claims) EXPECT_EQ(c.class_state, 2);

  // The timeline names its own failed reads.
  auto t = run(timeline::build_timeline({"fake"}, {}, 0, quick()));
  EXPECT_EQ(t.window_seconds, 3600);
  EXPECT_THAT(t.errors, Contains(HasSubstr("fake: Events unavailable (")));
}

TEST_F(DiagReportTest, ConfigAndSecretsKeepOnlyTheirMetadata) {
  json secret = {{"apiVersion", "v1"},
                 {"kind", "Secret"},
                 {"metadata",
                  {{"name", "db-password"},
                   {"namespace", "shop"},
                   {"annotations",
                    {{"kubectl.kubernetes.io/last-applied-configuration",
                      R"({"data":{"password":"c2VjcmV0"}})"},
                     {"team", "shop"}}}}},
                 {"data", {{"password", "c2VjcmV0"}}}};
  ASSERT_TRUE(cluster_->put_object(secret));
  cluster_->clear_requests();
  auto client = run(k8s_client::client_for_context("fake"));
  ASSERT_TRUE(client);
  auto listed = run(diag_causes::list_metadata_of_kind(
      *client, kube::Resource{"", "v1", "secrets", "Secret", true}, {"shop", "shop"}));
  ASSERT_TRUE(listed);
  bool found = false;
  for (const auto& item : *listed) {
    EXPECT_FALSE(item.contains("data"));
    // Not even through the copy `kubectl apply` keeps in an annotation.
    EXPECT_EQ(item.dump().find("c2VjcmV0"), std::string::npos);
    if (item["metadata"].value("name", "") != "db-password") continue;
    found = true;
    EXPECT_EQ(item["metadata"]["annotations"].value("team", ""), "shop");
  }
  EXPECT_TRUE(found);
  auto reads = requests("/api/v1/namespaces/shop/secrets");
  ASSERT_EQ(reads.size(), 1u);  // named twice, read once
  // The server is asked for metadata alone, so the values never travel.
  EXPECT_THAT(reads[0].accept, HasSubstr("as=PartialObjectMetadataList;g=meta.k8s.io;v=v1"));
}

TEST_F(DiagReportTest, LogTail) {
  const DiagnosticsReport r = run(collect_diagnostics({"fake"}, {"shop"}, quick()));
  const DiagPodRow* payments = pod(r, "payments-");
  ASSERT_NE(payments, nullptr);
  diag_causes::LogTarget target{"fake", "shop", payments->name, "payments", true};
  auto previous = run(diag_causes::gather_for_object(target));
  ASSERT_TRUE(previous.lines) << previous.lines.error();
  EXPECT_EQ(previous.pod, payments->name);
  ASSERT_EQ(previous.lines->size(), 3u);
  EXPECT_EQ(previous.lines->back(), "main.main() /src/cmd/payments/main.go:88 +0x1d4");

  // No previous instance: the client's error text, not "timeout".
  const DiagPodRow* frontend = pod(r, "frontend-");
  auto none = run(diag_causes::gather_for_object({"fake", "shop", frontend->name, "frontend", true}));
  ASSERT_FALSE(none.lines);
  EXPECT_NE(none.lines.error(), "timeout");

  auto unknown = run(diag_causes::gather_for_object({"nope", "shop", "p", "c", false}));
  ASSERT_FALSE(unknown.lines);
  EXPECT_THAT(unknown.lines.error(), HasSubstr("nope"));

  cluster_->add_fault(hang("/log$"));
  auto hung = run(diag_causes::gather_for_object(target));
  ASSERT_FALSE(hung.lines);
  EXPECT_EQ(hung.lines.error(), "timeout");
}

TEST_F(DiagReportTest, HangingContextFailsAloneAfterItsLimit) {
  fakecluster::Options slow_options;
  slow_options.controller = false;
  auto slow = fakecluster::FakeCluster::start(slow_options);
  ASSERT_TRUE(slow) << slow.error();
  (*slow)->add_fault(hang(".*"));
  const auto slow_config = home_ / "slow.yaml";
  fakecluster::KubeconfigOptions names;
  names.prefix = "slow";
  ASSERT_TRUE((*slow)->write_kubeconfig(slow_config, names));
  env_.set("KUBECONFIG", kubeconfig().string() + ":" + slow_config.string());

  const RunLimits limits{std::chrono::milliseconds(1500)};
  auto r = run(collect_diagnostics({"slow", "fake"}, {"shop"}, limits));
  ASSERT_EQ(r.errors.size(), 1u) << ::testing::PrintToString(r.errors);
  EXPECT_EQ(r.errors[0], "slow: the cluster did not answer within 1.5 s");
  EXPECT_FALSE(r.pods.empty());
  EXPECT_EQ(r.usage_states.size(), 1u);

  auto t = run(timeline::build_timeline({"fake", "slow"}, {"shop"}, 600, limits));
  EXPECT_EQ(t.errors, (std::vector<std::string>{"slow: the cluster did not answer within 1.5 s"}));
  EXPECT_FALSE(t.entries.empty());
  (*slow)->stop();
}

TEST_F(DiagReportTest, NoContexts) {
  sink_.clear();
  auto r = run(collect_diagnostics({}, {}, quick()));
  EXPECT_TRUE(r.pods.empty() && r.errors.empty() && r.usage_states.empty());
  EXPECT_FALSE(r.generated_at.empty());
  EXPECT_EQ(sink_.count("Collecting cluster diagnostics for 0 context(s), 0 namespace(s)"), 1u);
  EXPECT_EQ(sink_.count("Diagnostics collected: 0 nodes, 0 pods, 0 events, 0 error(s)"), 1u);
  auto t = run(timeline::build_timeline({}, {}, 1000000, quick()));
  EXPECT_EQ(t.window_seconds, 604800);
  EXPECT_TRUE(t.entries.empty() && t.errors.empty());
}
