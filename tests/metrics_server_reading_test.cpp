// Reading metrics-server's state from the fake API server in each state it
// presents, the budget of one reading, the kubelet certificate switch and
// the wait until ready.
#include <gtest/gtest.h>

#include "core/cluster/client.hpp"
#include "core/metrics_server/diagnosis.hpp"
#include "core/metrics_server/reading.hpp"
#include "tests/catalogue_cluster.hpp"
#include "tests/fakecluster/metrics_server.hpp"

using namespace quillfen;
using namespace quillfen::metrics_server;
using fakecluster::MetricsServerState;
using nlohmann::json;

namespace {

// Puts the fake cluster into one metrics-server state after another, runs the real reading against
// it, and checks both the status and the requests that arrived. Each test calls present first,
// which also empties the request list, so later counts cover only what the test itself caused.
// Fault rules make single paths fail or hang, to show which reads are essential and which can be
// lost. The switch and the wait run on the same fixture, and their effect is read back from the
// stored Deployment or from the number of readings.
class MetricsServerReading : public catalogue_test::ClusterTest {
 protected:
  void present(MetricsServerState s) {
    auto r = fakecluster::present_metrics_server(*cluster_, s);
    ASSERT_TRUE(r) << r.error();
    cluster_->clear_requests();
  }
  // The defaults are the fake's context and the normal limit; only the tests for an unknown
  // context and for the budget pass their own.
  MetricsServerStatus status(const char* context = "fake",
                             std::chrono::milliseconds limit = kStatusLimit) {
    return run(status_within(context, limit));
  }
  // The slash at the end leaves out the listing of pods, whose path stops at "pods", and counts
  // requests below a single pod.
  std::size_t log_reads() { return requests("/api/v1/namespaces/kube-system/pods/").size(); }
  // Returns the object as the cluster holds it now, so a test can see what a patch really changed.
  // The Deployment has to exist.
  json deployment() {
    return *cluster_->get_object("apps/v1", "Deployment", "kube-system", "metrics-server");
  }
};

// The Found expected of the fake's standard installation; it is compared as a whole for Ready and
// for the causes checked by type.
const Found kInstalled{"kube-system", "metrics-server", "v0.8.0", false, false};

}  // namespace

// One reading for each state. Where the type of the cause is enough, cause_is builds the check;
// where the text matters, a lambda looks into the fields.
TEST_F(MetricsServerReading, EachStateOfTheFake) {
  struct Case {
    MetricsServerState state;
    std::function<bool(const MetricsServerStatus&)> want;
    const char* what;
  };
  // The argument is used for its type alone and its value is ignored. The check it returns wants
  // NotReady, the standard Found and a cause of that type, whatever the cause's fields hold.
  auto cause_is = [](auto tag) {
    using Tag = decltype(tag);
    return [](const MetricsServerStatus& s) {
      const auto* n = std::get_if<NotReady>(&s);
      return n && n->found == kInstalled && std::holds_alternative<Tag>(n->cause);
    };
  };
  const Case cases[] = {
      {MetricsServerState::Missing,
       [](const auto& s) { return std::holds_alternative<Missing>(s); }, "Missing"},
      {MetricsServerState::Ready,
       [](const auto& s) { return s == MetricsServerStatus(Ready{kInstalled}); }, "Ready"},
      {MetricsServerState::NoApiService, cause_is(cause::ApiServiceMissing{}), "ApiServiceMissing"},
      {MetricsServerState::KubeletCertificate, cause_is(cause::KubeletCertificate{}), "KubeletCertificate"},
      {MetricsServerState::ImagePull,
       [](const auto& s) {
         const auto* n = std::get_if<NotReady>(&s);
         // Each step gives null when the variant holds something else, so another status makes the
         // check fail instead of throwing.
         const auto* w = n ? std::get_if<cause::Waiting>(&n->cause) : nullptr;
         return w && w->reason == "ImagePullBackOff" && w->message &&
                w->message->starts_with("Back-off pulling image");
       },
       "Waiting ImagePullBackOff (a registry's x509 is no kubelet certificate)"},
      {MetricsServerState::CrashLoop, cause_is(cause::Waiting{}), "Waiting"},
      {MetricsServerState::Unschedulable,
       [](const auto& s) {
         const auto* n = std::get_if<NotReady>(&s);
         const auto* u = n ? std::get_if<cause::Unschedulable>(&n->cause) : nullptr;
         return u && u->message == "0/1 nodes are available: 1 Insufficient cpu.";
       },
       "Unschedulable"},
      {MetricsServerState::NoPod, cause_is(cause::NoPod{}), "NoPod"},
      {MetricsServerState::ApiServiceDown,
       [](const auto& s) {
         const auto* n = std::get_if<NotReady>(&s);
         const auto* a = n ? std::get_if<cause::ApiService>(&n->cause) : nullptr;
         return a && a->reason == "FailedDiscoveryCheck";
       },
       "ApiService"},
      {MetricsServerState::Starting, cause_is(cause::Starting{}), "Starting"},
  };
  for (const auto& c : cases) {
    present(c.state);
    auto s = status();
    EXPECT_TRUE(c.want(s)) << c.what << ": " << debug_text(s);
  }
}

// Logs and events serve only to explain a failure, so a healthy installation must not cost these
// extra requests.
TEST_F(MetricsServerReading, LogsAndEventsOnlyWhenNotReady) {
  present(MetricsServerState::Ready);
  status();
  EXPECT_EQ(log_reads(), 0u);
  EXPECT_EQ(requests("/api/v1/namespaces/kube-system/events").size(), 0u);
  // Three requests in all for a ready installation; any read added to the reading would show up
  // here.
  EXPECT_EQ(requests("/apis/").size() + requests("/api/").size(), 3u);

  present(MetricsServerState::KubeletCertificate);
  auto s = status();
  const auto* n = std::get_if<NotReady>(&s);
  ASSERT_TRUE(n);
  const auto& cert = std::get<cause::KubeletCertificate>(n->cause);
  EXPECT_NE(cert.line.find("x509: cannot validate certificate for 10.0.0.5"), std::string::npos);
  auto logs = requests("/api/v1/namespaces/kube-system/pods/metrics-server-5f9d7c7b4d-x2x7q/log");
  // The size is asserted first because the next line reads the first element.
  ASSERT_EQ(logs.size(), 1u);
  // Only the last 200 lines are asked for, which keeps a long log from being fetched whole.
  EXPECT_EQ(logs[0].query, "tailLines=200");
  auto events = requests("/api/v1/namespaces/kube-system/events");
  ASSERT_EQ(events.size(), 1u);
  // The events are narrowed to this one pod on the server; the equals sign of the field selector
  // appears encoded as %3D.
  EXPECT_NE(events[0].query.find("involvedObject.name%3Dmetrics-server-5f9d7c7b4d-x2x7q"),
            std::string::npos)
      << events[0].query;
}

TEST_F(MetricsServerReading, WhereItLooks) {
  // The APIService names monitoring/ms: a Deployment named ms there is
  // taken, even after one that matches by label only.
  present(MetricsServerState::Missing);
  ASSERT_TRUE(cluster_->put_object({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "monitoring"}}}}));
  ASSERT_TRUE(cluster_->put_object(json::parse(R"({
    "apiVersion": "apiregistration.k8s.io/v1", "kind": "APIService",
    "metadata": {"name": "v1beta1.metrics.k8s.io"},
    "spec": {"group": "metrics.k8s.io", "version": "v1beta1", "groupPriorityMinimum": 100,
             "versionPriority": 100, "service": {"namespace": "monitoring", "name": "ms"}},
    "status": {"conditions": [{"type": "Available", "status": "True"}]}})")));
  // The selector has expressions only, which gives an empty label selector. Without this the later
  // check that no pods are listed would not hold.
  auto put_deploy = [&](const char* name, json labels, int ready) {
    json d = {{"apiVersion", "apps/v1"},
              {"kind", "Deployment"},
              {"metadata", {{"name", name}, {"namespace", "monitoring"}, {"labels", labels},
                            {"annotations", {{fakecluster::kStaticAnnotation, "true"}}}}},
              {"spec",
               {{"selector", {{"matchExpressions", json::array()}}},
                {"template", {{"spec", {{"containers", {{{"name", "server"}, {"image", "ms:v1"}}}}}}}}}},
              {"status", {{"readyReplicas", ready}}}};
    ASSERT_TRUE(cluster_->put_object(d));
  };
  // The name says nothing here, so this one can match by its label alone.
  put_deploy("a-labelled", {{"app.kubernetes.io/name", "metrics-server"}}, 1);
  // This one has no labels and matches only through the service name in the APIService.
  put_deploy("ms", json::object(), 1);
  cluster_->clear_requests();
  auto s = status();
  EXPECT_EQ(s, MetricsServerStatus(Ready{Found{"monitoring", "a-labelled", "v1", false, false}}))
      << debug_text(s);
  // Only matchExpressions: no pods are listed.
  EXPECT_TRUE(requests("/api/v1/namespaces/monitoring/pods").empty());
  // The Deployments are fetched with a single list request, and the choice is made among the
  // results.
  EXPECT_EQ(requests("/apis/apps/v1/namespaces/monitoring/deployments").size(), 1u);

  // With no service named and nothing in kube-system, a metrics-server
  // elsewhere is still found.
  cluster_->delete_object("apiregistration.k8s.io/v1", "APIService", "", "v1beta1.metrics.k8s.io");
  // With the APIService deleted the status can no longer be Ready, but Found still has to name the
  // Deployment.
  s = status();
  const auto* n = std::get_if<NotReady>(&s);
  ASSERT_TRUE(n) << debug_text(s);
  EXPECT_EQ(n->found.namespace_, "monitoring");
  EXPECT_EQ(n->found.name, "a-labelled");
}

TEST_F(MetricsServerReading, FailuresOfTheReading) {
  present(MetricsServerState::Ready);
  fakecluster::FaultRule refused;
  // Without an answer about the APIService nothing can be concluded, so a refusal here makes the
  // whole status Unknown.
  refused.path_regex = "^/apis/apiregistration.k8s.io/v1/apiservices/";
  refused.status = 403;
  refused.message = "apiservices is forbidden";
  cluster_->add_fault(refused);
  EXPECT_EQ(status(), MetricsServerStatus(Unknown{"forbidden to read APIServices: apiservices is forbidden"}));

  // The first fault has to go, or the reading would stop there and never reach the Deployments.
  cluster_->clear_faults();
  fakecluster::FaultRule deploys;
  // Anchored at both ends, so it hits the list in kube-system and nothing below it.
  deploys.path_regex = "^/apis/apps/v1/namespaces/kube-system/deployments$";
  deploys.status = 403;
  deploys.message = "deployments is forbidden";
  cluster_->add_fault(deploys);
  // With the APIService: it alone decides, and one Warn line says why.
  EXPECT_EQ(status(), MetricsServerStatus(Ready{Found{"kube-system", "metrics-server", std::nullopt, false, false}}));
  EXPECT_EQ(sink_.count_prefix("metrics-server deployment unreadable in 'fake': ", log::Level::Warn), 1u);
  // Without it: the reading fails.
  cluster_->delete_object("apiregistration.k8s.io/v1", "APIService", "", "v1beta1.metrics.k8s.io");
  // Now neither source is left, and the text names the namespace that could not be read.
  EXPECT_EQ(status(), MetricsServerStatus(Unknown{"forbidden to read deployments in kube-system: deployments is forbidden"}));

  // A context that does not exist is reported as a status as well, so callers have one kind of
  // result to handle.
  EXPECT_TRUE(std::holds_alternative<Unknown>(status("no-such-context")));
}

TEST_F(MetricsServerReading, BudgetHoldsWhenTheClusterHangs) {
  present(MetricsServerState::KubeletCertificate);
  fakecluster::FaultRule hang;
  // Only the log request hangs; the reads before it are answered, so the limit runs out late in
  // the reading.
  hang.path_regex = "/log$";
  hang.hang = true;
  cluster_->add_fault(hang);
  auto s = status("fake", std::chrono::milliseconds(3000));
  // What was already learned is dropped: the status is Unknown and not a NotReady with a guessed
  // cause. The 3000 ms appear in the text as 3 s.
  EXPECT_EQ(s, MetricsServerStatus(Unknown{"no answer from the cluster within 3 s"}));
  // One request shows that the reading was not started again within its budget.
  EXPECT_EQ(requests("/apis/apiregistration.k8s.io/").size(), 1u);
}

TEST_F(MetricsServerReading, CertificateSwitch) {
  present(MetricsServerState::KubeletCertificate);
  auto done = run(add_insecure_tls("fake", "kube-system", "metrics-server"));
  ASSERT_TRUE(done) << done.error();
  auto args = deployment()["spec"]["template"]["spec"]["containers"][0]["args"];
  EXPECT_EQ(args.back(), "--kubelet-insecure-tls");
  // Six in all: the earlier arguments are still there, which proves that the patch carried the
  // full list and not just the flag.
  EXPECT_EQ(args.size(), 6u);
  auto patches = requests("/apis/apps/v1/namespaces/kube-system/deployments/metrics-server");
  // The path also received the read that came before, so the last request is the one to look at.
  ASSERT_EQ(patches.back().method, "PATCH");
  // This patch type merges containers by name, so the other fields of the container are kept.
  EXPECT_EQ(patches.back().content_type, "application/strategic-merge-patch+json");
  EXPECT_TRUE(json::parse(patches.back().body)["metadata"].contains("resourceVersion"));

  // Already there: success and no second patch.
  cluster_->clear_requests();
  ASSERT_TRUE(run(add_insecure_tls("fake", "kube-system", "metrics-server")));
  // Going through every request catches a patch to whatever path.
  for (const auto& r : requests()) EXPECT_NE(r.method, "PATCH");

  // Allowed to read but not to change the Deployment.
  present(MetricsServerState::KubeletCertificate);
  fakecluster::FaultRule forbidden;
  forbidden.method = "PATCH";
  // Only PATCH is refused, so the read succeeds and the error has to come from the write.
  forbidden.path_regex = "deployments/metrics-server$";
  forbidden.status = 403;
  forbidden.message = "patch is forbidden";
  cluster_->add_fault(forbidden);
  auto refused = run(add_insecure_tls("fake", "kube-system", "metrics-server"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "forbidden to change the deployment: patch is forbidden");

  cluster_->clear_faults();
  // There is no Deployment of this name, so the call fails at its first step, and the text speaks
  // of reading.
  refused = run(add_insecure_tls("fake", "kube-system", "gone"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("cannot read the deployment: ")) << refused.error();
}

TEST_F(MetricsServerReading, TheServerRefusesAStaleVersion) {
  present(MetricsServerState::KubeletCertificate);
  json d = deployment();
  // Kept from before the edit below, to be sent later as the outdated version.
  const std::string old_version = d["metadata"]["resourceVersion"];
  d["metadata"].erase("resourceVersion");
  // Plays the part of somebody else's change between reading and patching.
  d["spec"]["template"]["spec"]["containers"][0]["args"].push_back("--v=2");
  ASSERT_TRUE(cluster_->put_object(d));
  auto client = run(k8s_client::client_for_context("fake"));
  ASSERT_TRUE(client);
  // The patch is sent directly because add_insecure_tls reads the current version itself and would
  // not send an old one.
  auto patched = run(client->patch(kube::resources::deployments(), "kube-system", "metrics-server",
                                   kube::PatchType::StrategicMerge,
                                   insecure_patch_body("metrics-server", {"--kubelet-insecure-tls"}, old_version)));
  ASSERT_FALSE(patched);
  EXPECT_EQ(write_error("the deployment", patched.error()),
            "the deployment was changed by someone else meanwhile; refresh and try again");
  // The other change is still the last argument, so the refused patch altered nothing.
  EXPECT_EQ(deployment()["spec"]["template"]["spec"]["containers"][0]["args"].back(), "--v=2");
}

TEST_F(MetricsServerReading, WaitRule) {
  using std::chrono::milliseconds;
  // Ready and the kubelet certificate end the wait at the first read.
  for (auto state : {MetricsServerState::Ready, MetricsServerState::KubeletCertificate}) {
    present(state);
    // The limit is a whole minute and the interval 50 ms, so a wait that went on would soon read
    // more than once; the count of one below rules that out.
    auto s = run(wait_until_ready_within("fake", milliseconds(60000), milliseconds(50), milliseconds(5000)));
    EXPECT_TRUE(std::holds_alternative<Ready>(s) || is_kubelet_certificate(s)) << debug_text(s);
    EXPECT_EQ(requests("/apis/apiregistration.k8s.io/").size(), 1u);
  }
  // Any other state is read again until the limit is near.
  present(MetricsServerState::Starting);
  // A single reading may take longer than the whole wait here, so the 3 seconds are what counts.
  // When they run out, the last status is returned and not an error.
  auto s = run(wait_until_ready_within("fake", milliseconds(3000), milliseconds(100), milliseconds(5000)));
  EXPECT_TRUE(std::holds_alternative<NotReady>(s)) << debug_text(s);
  // The exact number depends on the speed of the machine; two are enough to show that it read
  // again.
  EXPECT_GE(requests("/apis/apiregistration.k8s.io/").size(), 2u);
}
