// The facts read out of metrics-server's objects and the diagnosis made of
// them: pure functions, no cluster.
#include <gtest/gtest.h>

#include "core/metrics_server/diagnosis.hpp"

using namespace quillfen::metrics_server;
using nlohmann::json;

namespace {

// Builds metrics-server facts by hand and as parsed JSON, and compares what the pure functions
// make of them with exact values. The three builders return a plain deployment, APIService and
// pod, and a table case changes just the fields it is about before explain_status turns the facts
// into a status. Later tests take the smaller steps one at a time: the certificate line, the image
// tag, the debug text, the readers of Kubernetes objects, the patch body and the error texts. No
// state is shared beyond one constant log line, so the tests can run in any order.
DeploymentFacts deployment(int ready, std::vector<std::string> args = {}) {
  DeploymentFacts d;
  d.namespace_ = "kube-system";
  d.name = "metrics-server";
  d.image = "registry.k8s.io/metrics-server/metrics-server:v0.8.0";
  d.args = std::move(args);
  d.ready_replicas = ready;
  return d;
}

// The service is filled in on each call, so a case that needs an APIService without one has to
// build ApiServiceFacts itself. An empty available means that no verdict was read, which is
// different from false.
ApiServiceFacts apiservice(std::optional<bool> available, std::optional<std::string> reason = {},
                           std::optional<std::string> message = {}) {
  ApiServiceFacts a;
  a.available = available;
  a.reason = std::move(reason);
  a.message = std::move(message);
  a.service = std::pair<std::string, std::string>{"kube-system", "metrics-server"};
  return a;
}

// Passing an empty string for unschedulable still sets the optional, and that differs from leaving
// it out.
MetricsServerPod pod(bool ready, std::optional<std::string> waiting = {},
                     std::optional<std::string> unschedulable = {}) {
  MetricsServerPod p;
  p.name = "metrics-server-1";
  p.ready = ready;
  p.waiting_reason = std::move(waiting);
  // The message is tied to the reason: a pod that is not waiting has neither, and a waiting pod
  // carries the fixed text "back-off", which the Waiting case expects back.
  if (p.waiting_reason) p.waiting_message = "back-off";
  p.unschedulable = std::move(unschedulable);
  return p;
}

// The three literals join into one line without a break. That matters because the diagnosis hands
// back a whole line, and the cases compare it with this constant.
const std::string kCertLine =
    "E0101 scraper.go:149] \"Failed to scrape node\" err=\"Get https://10.0.0.5:10250/metrics/"
    "resource: x509: cannot validate certificate for 10.0.0.5 because it doesn't contain any IP "
    "SANs\" node=\"worker-1\"";

}  // namespace

// The table fixes which cause wins when several apply. Without a Deployment the APIService decides
// alone. With ready pods the APIService is to blame, and otherwise the order seen here is
// certificate line, waiting container, unschedulable pod, then plain starting.
TEST(MetricsServerDiagnosis, TableOfFactsToStatus) {
  // This is what the deployment() builder must yield: the version is the tag of its image, and the
  // two flags at the end are insecure_tls and helm.
  const Found kFound{"kube-system", "metrics-server", "v0.8.0", false, false};
  // The facts are held by value, so each block below can fill its own f and drop it.
  struct Case {
    const char* name;
    MetricsServerFacts facts;
    MetricsServerStatus want;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing at all", {}, Missing{}});
  {
    MetricsServerFacts f;
    // No Deployment means no image to take a tag from, so the version stays empty, while the
    // namespace and name come from the APIService's service.
    f.api_service = apiservice(true);
    cases.push_back({"apiservice alone, available", f,
                     Ready{Found{"kube-system", "metrics-server", std::nullopt, false, false}}});
  }
  {
    MetricsServerFacts f;
    // A default APIService names no service, so the Found in the answer has empty names as well.
    f.api_service = ApiServiceFacts{};
    f.api_service->available = false;
    cases.push_back({"apiservice without service, unavailable", f,
                     NotReady{Found{}, cause::ApiService{}}});
  }
  {
    MetricsServerFacts f;
    f.deployment = deployment(2);
    f.api_service = apiservice(true);
    f.pods = {pod(false, "CrashLoopBackOff")};  // not consulted once ready
    cases.push_back({"ready replicas and available", f, Ready{kFound}});
  }
  {
    MetricsServerFacts f;
    f.deployment = deployment(1);
    // Reason and message must arrive in the cause unchanged.
    f.api_service = apiservice(false, "FailedDiscoveryCheck", "no response");
    f.pods = {pod(true)};
    cases.push_back({"pods run, apiservice unavailable", f,
                     NotReady{kFound, cause::ApiService{"FailedDiscoveryCheck", "no response"}}});
  }
  {
    MetricsServerFacts f;
    f.deployment = deployment(1);
    f.pods = {pod(true)};
    cases.push_back({"pods, no apiservice", f, NotReady{kFound, cause::ApiServiceMissing{}}});
  }
  {
    MetricsServerFacts f;
    // The APIService is missing here too, but having no pod at all is reported first.
    f.deployment = deployment(0);
    cases.push_back({"no pods and no apiservice", f, NotReady{kFound, cause::NoPod{}}});
  }
  {
    MetricsServerFacts f;
    f.deployment = deployment(0);
    f.api_service = apiservice(true);
    f.pods = {pod(false, "ImagePullBackOff")};
    // The line sits in the middle of a longer text, with blanks on both sides and a carriage
    // return. The expected cause is the bare line, so the text has to be split and trimmed. The
    // APIService is available here, yet zero ready replicas keep the status at NotReady.
    f.messages = {"some line\n  " + kCertLine + "  \r\nlater"};
    cases.push_back({"certificate line outranks waiting", f,
                     NotReady{kFound, cause::KubeletCertificate{kCertLine}}});
  }
  {
    MetricsServerFacts f;
    // With the flag set, the kubelet's certificate is no longer checked, so an old log line cannot
    // be the reason. The diagnosis falls through to Starting, and Found reports insecure_tls as
    // true.
    f.deployment = deployment(0, {"--kubelet-insecure-tls"});
    f.api_service = apiservice(true);
    f.pods = {pod(false)};
    f.messages = {kCertLine};
    Found insecure = kFound;
    insecure.insecure_tls = true;
    cases.push_back({"certificate line ignored with the flag set", f,
                     NotReady{insecure, cause::Starting{}}});
  }
  {
    MetricsServerFacts f;
    // Just the exact argument counts as the flag. With "=true" appended, insecure_tls stays false
    // and the certificate line is still taken as the cause.
    f.deployment = deployment(0, {"--kubelet-insecure-tls=true"});
    f.api_service = apiservice(false);
    f.pods = {pod(false)};
    f.messages = {kCertLine};
    cases.push_back({"flag with =true does not count", f,
                     NotReady{kFound, cause::KubeletCertificate{kCertLine}}});
  }
  {
    MetricsServerFacts f;
    f.deployment = deployment(0);
    f.api_service = apiservice(false);
    // One pod waits and another cannot be scheduled; the waiting one gives the cause.
    f.pods = {pod(false, "CrashLoopBackOff"), pod(false, std::nullopt, "0/3 nodes are available")};
    cases.push_back({"waiting before unschedulable", f,
                     NotReady{kFound, cause::Waiting{"CrashLoopBackOff", "back-off"}}});
  }
  {
    MetricsServerFacts f;
    f.deployment = deployment(0);
    f.api_service = apiservice(false);
    // The second pod's empty message is present rather than missing, so the cause is Unschedulable
    // with an empty text and not Starting.
    f.pods = {pod(false), pod(false, std::nullopt, "")};
    cases.push_back({"unschedulable with empty message", f,
                     NotReady{kFound, cause::Unschedulable{""}}});
  }
  {
    MetricsServerFacts f;
    f.deployment = deployment(0);
    f.api_service = apiservice(false);
    f.pods = {pod(false), pod(false)};
    cases.push_back({"pods none ready", f, NotReady{kFound, cause::Starting{}}});
  }
  {
    MetricsServerFacts f;
    f.deployment = deployment(0);
    // A colon with nothing after it gives a tag that is present but empty, so the version is ""
    // and not nullopt.
    f.deployment->image = "metrics-server:";
    f.deployment->helm = true;
    f.api_service = apiservice(false);
    f.pods = {pod(false)};
    cases.push_back({"empty tag and helm", f,
                     NotReady{Found{"kube-system", "metrics-server", "", false, true},
                              cause::Starting{}}});
  }
  // EXPECT_EQ lets the remaining cases run after a mismatch, and the name and debug text say which
  // row failed and what came out.
  for (const auto& c : cases)
    EXPECT_EQ(explain_status(c.facts), c.want)
        << c.name << ": " << debug_text(explain_status(c.facts));
}

// A line is accepted when it reports a certificate failure and also points at the kubelet or at
// scraping a node. Mention of a registry or a pull rules it out, because an image download can
// fail with x509 as well. Upper and lower case are treated alike, as the X509 and KUBELET row
// shows.
TEST(MetricsServerDiagnosis, CertificateRuleOverLines) {
  struct Case {
    const char* line;
    bool accepted;
  };
  const Case cases[] = {
      {"x509: cannot validate certificate for 10.0.0.5 node=worker-1", true},
      {"Failed to scrape node: X509: certificate is valid for a, not b (KUBELET)", true},
      {"failed to verify certificate: scraping https://10.0.0.5:10250", true},
      {"x509: certificate signed by unknown authority while scraping, pull failed", false},
      {"x509: certificate signed by unknown authority from registry kubelet", false},
      {"x509: certificate signed by unknown authority", false},
      {"failed to scrape node=worker-1: connection refused", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Each line goes in as a list of one, so no other line can influence the verdict.
    auto got = classify_failure({c.line});
    EXPECT_EQ(got.has_value(), c.accepted) << c.line;
    if (c.accepted) {
      // An accepted line comes back as it was written, not as a category or a shortened text.
      EXPECT_EQ(*got, c.line);
    }
  }
  // The first entry does not match and is passed over; the second is returned without its leading
  // blanks and trailing tab.
  EXPECT_EQ(classify_failure({"nothing", "  x509: kubelet said no \t"}), "x509: kubelet said no");
  // This variant takes whole texts and splits them first. The match is the second line of the
  // second text, and its carriage return must be gone.
  EXPECT_EQ(classify_failure_in({"a\nb", "c\r\nx509: kubelet said no\r\nd"}), "x509: kubelet said no");
}

// A colon starts a tag only after the last slash, and a digest is no tag. So
// "localhost:5000/metrics-server" has a port but no version, while
// "metrics-server:v0.7.2@sha256:abc" loses the digest and gives v0.7.2.
TEST(MetricsServerDiagnosis, ImageTags) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"registry.k8s.io/metrics-server/metrics-server:v0.8.0", "v0.8.0"},
      {"localhost:5000/metrics-server", std::nullopt},
      {"metrics-server@sha256:abc", std::nullopt},
      {"metrics-server:v0.7.2@sha256:abc", "v0.7.2"},
      {"metrics-server:", ""},
      {"metrics-server", std::nullopt},
      {"localhost:5000/ms:v1", "v1"},
  };
  for (const auto& [image, want] : cases) EXPECT_EQ(image_version(image), want) << image;
}

// The exact form matters beyond test output: the start-up install writes this text into its log
// line for an installation that is already present.
TEST(MetricsServerDiagnosis, DebugForm) {
  EXPECT_EQ(debug_text(Missing{}), "Missing");
  // Quotes inside a text are escaped, so the end of the value stays recognisable.
  EXPECT_EQ(debug_text(Unknown{"no \"answer\""}), "Unknown(\"no \\\"answer\\\"\")");
  EXPECT_EQ(debug_text(Ready{Found{"kube-system", "metrics-server", "v0.8.0", false, true}}),
            "Ready(Found { namespace: \"kube-system\", name: \"metrics-server\", version: "
            "Some(\"v0.8.0\"), insecure_tls: false, helm: true })");
  // Optional values print as Some(...) or None, and a cause with fields prints them by name.
  EXPECT_EQ(debug_text(NotReady{Found{"ns", "ms", std::nullopt, true, false},
                                cause::Waiting{"ErrImagePull", std::nullopt}}),
            "NotReady(Found { namespace: \"ns\", name: \"ms\", version: None, insecure_tls: true, "
            "helm: false }, Waiting { reason: \"ErrImagePull\", message: None })");
  // A cause without fields prints as its bare name, and a default Found shows empty strings
  // instead of leaving fields out.
  EXPECT_EQ(debug_text(NotReady{Found{}, cause::NoPod{}}),
            "NotReady(Found { namespace: \"\", name: \"\", version: None, insecure_tls: false, "
            "helm: false }, NoPod)");
}

TEST(MetricsServerFacts, ApiServiceObject) {
  // Four conditions test the search: a type that is not a string is skipped without an error,
  // another type is ignored, and of the two Available entries the first one counts.
  auto facts = apiservice_facts(json::parse(R"({
    "spec": {"service": {"namespace": "monitoring", "name": "ms"}},
    "status": {"conditions": [
      {"type": 5, "status": "True"},
      {"type": "Other", "status": "True", "reason": "x"},
      {"type": "Available", "status": "False", "reason": "MissingEndpoints", "message": "none"},
      {"type": "Available", "status": "True"}]}})"));
  EXPECT_EQ(facts.service, (std::pair<std::string, std::string>{"monitoring", "ms"}));
  // This compares the value: availability is known and is false.
  EXPECT_EQ(facts.available, false);
  EXPECT_EQ(facts.reason, "MissingEndpoints");
  EXPECT_EQ(facts.message, "none");

  // Half a service reference counts as none, and a status that is a number instead of a string
  // gives no verdict.
  auto bare = apiservice_facts(json::parse(
      R"({"spec": {"service": {"namespace": "monitoring"}},
          "status": {"conditions": [{"type": "Available", "status": 1}]}})"));
  EXPECT_FALSE(bare.service);
  // On an optional this checks that nothing is held; a known false would fail here.
  EXPECT_FALSE(bare.available);
  EXPECT_FALSE(bare.reason);
}

// The arguments are the Deployment's name, its labels and the service name taken from the
// APIService. One match is enough: the name equals the service name, the name is "metrics-server",
// or one of the two well-known labels has that value.
TEST(MetricsServerFacts, DeploymentMatchRule) {
  using Labels = std::map<std::string, std::string>;
  EXPECT_TRUE(is_metrics_server_deployment("ms", {}, "ms"));
  EXPECT_TRUE(is_metrics_server_deployment("metrics-server", {}, "ms"));
  EXPECT_TRUE(is_metrics_server_deployment(std::nullopt, Labels{{"k8s-app", "metrics-server"}}, std::nullopt));
  EXPECT_TRUE(is_metrics_server_deployment("x", Labels{{"app.kubernetes.io/name", "metrics-server"}}, std::nullopt));
  // The same name matched above only because the service was called "ms"; without a service it
  // means nothing.
  EXPECT_FALSE(is_metrics_server_deployment("ms", {}, std::nullopt));
  // Label values are compared with their case, and an absent name does not match a given service
  // name.
  EXPECT_FALSE(is_metrics_server_deployment(std::nullopt, Labels{{"k8s-app", "Metrics-Server"}}, "ms"));
}

TEST(MetricsServerFacts, DeploymentAndPodObjects) {
  // The sidecar comes first on purpose: the container must be chosen by its name, not by its
  // position.
  auto d = json::parse(R"({
    "metadata": {"name": "metrics-server", "labels": {"app.kubernetes.io/managed-by": "Helm"}},
    "spec": {"selector": {"matchLabels": {"tier": "x", "k8s-app": "metrics-server"}},
             "template": {"spec": {"containers": [
               {"name": "sidecar", "image": "side:v1", "args": ["--side"]},
               {"name": "metrics-server", "image": "ms:v0.7.2", "args": ["--cert-dir=/tmp"]}]}}},
    "status": {"readyReplicas": 2}})");
  auto facts = deployment_facts(d, "kube-system");
  EXPECT_EQ(facts, (DeploymentFacts{"kube-system", "metrics-server", {"--cert-dir=/tmp"},
                                    "ms:v0.7.2", 2, true}));
  // The labels come out in key order, k8s-app before tier, although the text lists tier first;
  // nlohmann::json keeps object keys sorted.
  EXPECT_EQ(deployment_selector(d), "k8s-app=metrics-server,tier=x");

  // With the named container gone, the image and arguments are taken from the one that is left.
  d["spec"]["template"]["spec"]["containers"].erase(1);
  // The managed-by value is matched with its case, so "helm" does not count as Helm.
  d["metadata"]["labels"]["app.kubernetes.io/managed-by"] = "helm";
  d.erase("status");
  // A selector made of expressions alone cannot be written as a list of labels and gives an empty
  // text.
  d["spec"]["selector"] = {{"matchExpressions", json::array()}};
  facts = deployment_facts(d, "ns");
  EXPECT_EQ(facts, (DeploymentFacts{"ns", "metrics-server", {"--side"}, "side:v1", 0, false}));
  EXPECT_EQ(deployment_selector(d), "");

  // ContainerCreating is passed over in favour of the next waiting container, and the third is not
  // taken. PodScheduled is False without a message, so unschedulable becomes an empty text. The
  // first Ready condition decides, which makes the pod ready.
  auto p = pod_facts(json::parse(R"({
    "metadata": {"name": "ms-1"},
    "status": {
      "containerStatuses": [
        {"state": {"waiting": {"reason": "ContainerCreating"}}},
        {"state": {"waiting": {"reason": "ImagePullBackOff", "message": "Back-off pulling"}}},
        {"state": {"waiting": {"reason": "Later"}}}],
      "conditions": [
        {"type": "PodScheduled", "status": "False"},
        {"type": "Ready", "status": "True"},
        {"type": "Ready", "status": "False"}]}})"));
  EXPECT_EQ(p, (MetricsServerPod{"ms-1", "ImagePullBackOff", "Back-off pulling", "", true}));
  // An object with no fields gives the default pod and no error.
  EXPECT_EQ(pod_facts(json::object()), MetricsServerPod{});

  // An event needs both the type Warning and a message, and the order of the events is kept.
  auto events = json::parse(R"([
    {"type": "Warning", "message": "one"}, {"type": "Normal", "message": "no"},
    {"type": "Warning"}, {"type": "Warning", "message": "two"}])");
  EXPECT_EQ(warning_messages(events.get<std::vector<json>>()),
            (std::vector<std::string>{"one", "two"}));
}

// The result is the complete new argument list, or nullopt when the flag is already there and
// nothing has to be changed.
TEST(MetricsServerSwitch, FlagAndPatchBody) {
  EXPECT_EQ(with_insecure_flag({"--cert-dir=/tmp", "--secure-port=10250"}),
            (std::vector<std::string>{"--cert-dir=/tmp", "--secure-port=10250", "--kubelet-insecure-tls"}));
  // The "=true" spelling is left in place and the plain flag is added after it, in line with the
  // diagnosis, which recognises only the plain one.
  EXPECT_EQ(with_insecure_flag({"--kubelet-insecure-tls=true"}),
            (std::vector<std::string>{"--kubelet-insecure-tls=true", "--kubelet-insecure-tls"}));
  EXPECT_EQ(with_insecure_flag({"a", "--kubelet-insecure-tls"}), std::nullopt);
  EXPECT_EQ(with_insecure_flag({}), (std::vector<std::string>{"--kubelet-insecure-tls"}));
  // The resource version makes the server refuse the patch if the Deployment has changed since it
  // was read. A strategic merge finds the container by its name but replaces args as a whole, so
  // the list has to be complete.
  EXPECT_EQ(insecure_patch_body("server", {"--kubelet-insecure-tls"}, "42"),
            json::parse(R"({"metadata": {"resourceVersion": "42"},
              "spec": {"template": {"spec": {"containers": [
                {"name": "server", "args": ["--kubelet-insecure-tls"]}]}}}})"));
}

TEST(MetricsServerErrors, ReadAndWriteTexts) {
  quillfen::kube::Status forbidden;
  // A 403 gets a wording of its own that ends with the server's message; reading and changing
  // differ in the verb.
  forbidden.code = 403;
  forbidden.reason = "Forbidden";
  forbidden.message = "deployments is forbidden";
  auto e403 = quillfen::kube::Error::api(forbidden);
  EXPECT_EQ(read_error("APIServices", e403), "forbidden to read APIServices: deployments is forbidden");
  EXPECT_EQ(write_error("the deployment", e403),
            "forbidden to change the deployment: deployments is forbidden");
  // No message is set here: the text for a conflict is fixed and quotes nothing from the server.
  quillfen::kube::Status conflict;
  conflict.code = 409;
  conflict.reason = "Conflict";
  EXPECT_EQ(write_error("the deployment", quillfen::kube::Error::api(conflict)),
            "the deployment was changed by someone else meanwhile; refresh and try again");
  // This error is no answer from the API server, so the general wording applies, followed by the
  // error's own text.
  auto down = quillfen::kube::Error::service("connection refused");
  EXPECT_EQ(read_error("the deployment", down), "cannot read the deployment: " + down.to_string());
}
