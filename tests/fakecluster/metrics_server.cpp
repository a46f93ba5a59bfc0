/*
 * Puts a fake metrics-server into the cluster in one of ten named conditions, each a matching set
 * of Deployment, pod, APIService, events and log lines. A name is turned into a state, and
 * presenting it first clears what an earlier state left, then puts the new objects and the pod's
 * log. A second path turns an existing Deployment into a ready one, and a third keeps the
 * APIService's Available condition in step with a Deployment that no state has made. The paths
 * share the fixed object names and kStaticAnnotation, which marks a Deployment whose condition
 * must not be recomputed.
 */
#include "tests/fakecluster/metrics_server.hpp"

#include <fmt/format.h>

#include "tests/fakecluster/cluster.hpp"
#include "tests/fakecluster/status.hpp"

namespace quillfen::fakecluster {

namespace {

constexpr const char* kMetricsNs = "kube-system";
constexpr const char* kName = "metrics-server";
// A fixed name, where a real ReplicaSet would make up a new one each time: clear() finds the pod,
// its events and its log by it, and a later state overwrites the same pod.
constexpr const char* kPod = "metrics-server-5f9d7c7b4d-x2x7q";
constexpr const char* kImage = "registry.k8s.io/metrics-server/metrics-server:v0.8.0";
constexpr const char* kApiService = "v1beta1.metrics.k8s.io";

struct Names {
  MetricsServerState state;
  const char* name;
};
// Read in both directions, for parsing a name and for listing the names in this order. A new state
// needs a row here as well as a case in present_metrics_server, or it cannot be chosen by name.
constexpr Names kNames[] = {
    {MetricsServerState::Missing, "missing"},
    {MetricsServerState::NoApiService, "no-apiservice"},
    {MetricsServerState::Ready, "ready"},
    {MetricsServerState::KubeletCertificate, "kubelet-cert"},
    {MetricsServerState::ImagePull, "image-pull"},
    {MetricsServerState::CrashLoop, "crash-loop"},
    {MetricsServerState::Unschedulable, "unschedulable"},
    {MetricsServerState::NoPod, "no-pod"},
    {MetricsServerState::ApiServiceDown, "apiservice-down"},
    {MetricsServerState::Starting, "starting"},
};

// Shared by the Deployment's template and the pod, so that the two agree.
const json kArgs = {"--cert-dir=/tmp", "--secure-port=10250",
                    "--kubelet-preferred-address-types=InternalIP,ExternalIP,Hostname",
                    "--kubelet-use-node-status-port", "--metric-resolution=15s"};

// The annotation marks the Deployment as made by a state, and follow_metrics_apiservice then
// leaves the APIService alone. Without it, a state such as ApiServiceDown, with a ready replica
// but an unavailable API, would be recomputed to available.
json deployment(int replicas, int ready) {
  json d = {
      {"apiVersion", "apps/v1"},
      {"kind", "Deployment"},
      {"metadata",
       {{"name", kName},
        {"namespace", kMetricsNs},
        {"labels", {{"k8s-app", kName}}},
        {"annotations", {{kStaticAnnotation, "true"}}}}},
      {"spec",
       {{"replicas", replicas},
        {"selector", {{"matchLabels", {{"k8s-app", kName}}}}},
        {"template",
         {{"metadata", {{"labels", {{"k8s-app", kName}}}}},
          {"spec",
           {{"serviceAccountName", kName},
            {"containers",
             {{{"name", kName},
               {"image", kImage},
               {"args", kArgs},
               {"ports", {{{"containerPort", 10250}, {"name", "https"}, {"protocol", "TCP"}}}}}}}}}}}}},
      {"status", {{"replicas", replicas}, {"observedGeneration", 1}}}};
  // With none ready the two counts are left out rather than written as 0, as Kubernetes does;
  // readers must take a missing count as 0.
  if (ready > 0) {
    d["status"]["readyReplicas"] = ready;
    d["status"]["availableReplicas"] = ready;
  }
  return d;
}

// The state holds one key, "running" or "waiting", and "started" follows from it. Ready is given
// separately, since a container can run and still fail its readiness probe.
json container_status(const json& state, bool ready) {
  return {{"name", kName},     {"image", kImage}, {"imageID", ""},
          {"ready", ready},    {"started", state.contains("running")},
          {"restartCount", 0}, {"state", state}};
}

// Gives three shapes: running and ready, running or waiting but not ready, and not scheduled. For
// the last the container state is not read at all.
json pod(const json& container_state, bool ready, bool scheduled = true) {
  const std::string ts = now_rfc3339();
  json p = {{"apiVersion", "v1"},
            {"kind", "Pod"},
            {"metadata", {{"name", kPod}, {"namespace", kMetricsNs}, {"labels", {{"k8s-app", kName}}}}},
            {"spec",
             {{"serviceAccountName", kName},
              {"containers", {{{"name", kName}, {"image", kImage}, {"args", kArgs}}}}}},
            {"status", json::object()}};
  if (!scheduled) {
    // The controller keeps such a pod pending with its scheduler message.
    p["metadata"]["annotations"] = {{"fakecluster.quillfen/behaviour", "Unschedulable"}};
    // An unscheduled pod has no node, so it gets no nodeName, pod IP or container statuses, only
    // the condition that says why.
    p["status"] = {{"phase", "Pending"},
                   {"conditions",
                    {{{"type", "PodScheduled"},
                      {"status", "False"},
                      {"reason", "Unschedulable"},
                      {"message", "0/1 nodes are available: 1 Insufficient cpu."}}}}};
    return p;
  }
  p["spec"]["nodeName"] = "node-1";
  // The phase follows the container: a waiting one, as with ImagePullBackOff, leaves the pod
  // Pending, while a running one makes it Running even if it is not ready.
  p["status"] = {{"phase", container_state.contains("running") ? "Running" : "Pending"},
                 {"podIP", "10.244.0.9"},
                 {"startTime", ts},
                 {"containerStatuses", {container_status(container_state, ready)}},
                 {"conditions",
                  {{{"type", "Initialized"}, {"status", "True"}},
                   {{"type", "Ready"}, {"status", ready ? "True" : "False"}},
                   {{"type", "ContainersReady"}, {"status", ready ? "True" : "False"}},
                   {{"type", "PodScheduled"}, {"status", "True"}}}}};
  return p;
}

json running() { return {{"running", {{"startedAt", now_rfc3339()}}}}; }

// An APIService is cluster scoped, hence no namespace in its metadata. The service reference
// matters beyond looks: follow_metrics_apiservice reads the name and namespace back from it to
// find the Deployment.
json apiservice(bool available, const std::string& reason, const std::string& message) {
  return {{"apiVersion", "apiregistration.k8s.io/v1"},
          {"kind", "APIService"},
          {"metadata", {{"name", kApiService}, {"labels", {{"k8s-app", kName}}}}},
          {"spec",
           {{"group", "metrics.k8s.io"},
            {"version", "v1beta1"},
            {"groupPriorityMinimum", 100},
            {"versionPriority", 100},
            {"insecureSkipTLSVerify", true},
            {"service", {{"name", kName}, {"namespace", kMetricsNs}, {"port", 443}}}}},
          {"status",
           {{"conditions",
             {{{"type", "Available"},
               {"status", available ? "True" : "False"},
               {"reason", reason},
               {"message", message},
               {"lastTransitionTime", now_rfc3339()}}}}}}};
}

// The event is tied to the pod through involvedObject, which is also how clear() finds it again.
json warning_event(const std::string& name, const char* reason, const std::string& message) {
  const std::string ts = now_rfc3339();
  return {{"apiVersion", "v1"},
          {"kind", "Event"},
          {"metadata", {{"name", name}, {"namespace", kMetricsNs}}},
          {"involvedObject",
           {{"kind", "Pod"}, {"namespace", kMetricsNs}, {"name", kPod}, {"apiVersion", "v1"}}},
          {"reason", reason},
          {"message", message},
          {"type", "Warning"},
          {"count", 3},
          {"firstTimestamp", ts},
          {"lastTimestamp", ts},
          {"source", {{"component", "kubelet"}, {"host", "node-1"}}}};
}

const char* kUnavailable =
    "failing or missing response from https://10.96.12.4:443/apis/metrics.k8s.io/v1beta1: the "
    "server is currently unable to handle the request";

// Puts the objects in the order given and stops at the first error; those already put stay in the
// cluster.
std::expected<void, std::string> put_all(FakeCluster& c, const std::vector<json>& objects) {
  for (const auto& o : objects)
    if (auto r = c.put_object(o); !r) return std::unexpected(r.error());
  return {};
}

// The results of the deletes are not looked at, since on a first call there may be nothing to
// remove. The APIService is not touched here: most states overwrite it, and the two without one
// delete it themselves. The empty LogSource replaces the lines of the state before.
void clear(FakeCluster& c) {
  c.delete_object("apps/v1", "Deployment", kMetricsNs, kName);
  c.delete_object("v1", "Pod", kMetricsNs, kPod);
  for (const auto& e : c.list_objects("v1", "Event", kMetricsNs))
    if (e.value("involvedObject", json::object()).value("name", "") == kPod)
      c.delete_object("v1", "Event", kMetricsNs, e["metadata"].value("name", ""));
  c.set_log_source(kMetricsNs, kPod, kName, LogSource{});
}

}  // namespace

json metrics_apiservice(bool available, const std::string& reason, const std::string& message) {
  return apiservice(available, reason, message);
}

// The match is exact, including case: "ready" gives Ready, while "Ready" gives nullopt.
std::optional<MetricsServerState> metrics_server_state_named(std::string_view name) {
  for (const auto& n : kNames)
    if (name == n.name) return n.state;
  return std::nullopt;
}

std::vector<std::string> metrics_server_state_names() {
  std::vector<std::string> out;
  for (const auto& n : kNames) out.emplace_back(n.name);
  return out;
}

// Can be called again to move from one state to another, because it begins by clearing. It is not
// atomic: if a put fails, the old state is gone and the new one is only partly there.
std::expected<void, std::string> present_metrics_server(FakeCluster& c, MetricsServerState state) {
  using S = MetricsServerState;
  clear(c);
  if (state == S::Missing || state == S::NoApiService)
    c.delete_object("apiregistration.k8s.io/v1", "APIService", "", kApiService);
  std::vector<json> objects;
  LogSource log;
  // The start of a normal log; KubeletCertificate and CrashLoop append the line that explains
  // their failure.
  log.lines = {"I1217 04:10:01.000000       1 serving.go:374] Generated self-signed cert",
               "I1217 04:10:02.000000       1 secure_serving.go:213] Serving securely on [::]:10250"};
  switch (state) {
    // Nothing to put, and clear() has already emptied the log.
    case S::Missing:
      return {};
    case S::NoApiService:
      // The workload is healthy, and only the registration that would route metrics.k8s.io to it
      // is absent.
      objects = {deployment(1, 1), pod(running(), true)};
      break;
    case S::Ready:
      objects = {deployment(1, 1), pod(running(), true), apiservice(true, "Passed", "all checks passed")};
      break;
    case S::KubeletCertificate:
      log.lines.push_back(
          "E1217 04:10:17.000000       1 scraper.go:149] \"Failed to scrape node\" err=\"Get "
          "\\\"https://10.0.0.5:10250/metrics/resource\\\": tls: failed to verify certificate: "
          "x509: cannot validate certificate for 10.0.0.5 because it doesn't contain any IP SANs\" "
          "node=\"node-1\"");
      // The container runs but fails its readiness probe, so the pod is Running with no ready
      // replica. The cause itself is only in the log line above; the event just reports the status
      // 500.
      objects = {deployment(1, 0), pod(running(), false), apiservice(false, "FailedDiscoveryCheck", kUnavailable),
                 warning_event("metrics-server.unhealthy", "Unhealthy",
                               "Readiness probe failed: HTTP probe failed with statuscode: 500")};
      break;
    case S::ImagePull:
      objects = {deployment(1, 0),
                 pod({{"waiting",
                       {{"reason", "ImagePullBackOff"},
                        {"message", fmt::format("Back-off pulling image \"{}\"", kImage)}}}},
                     false),
                 apiservice(false, "MissingEndpoints", "endpoints for service/metrics-server in \"kube-system\" have no addresses with port name \"https\""),
                 // A registry's certificate failing: not the kubelets'.
                 warning_event("metrics-server.failed", "Failed",
                               fmt::format("Failed to pull image \"{}\": tls: failed to verify "
                                           "certificate: x509: certificate signed by unknown "
                                           "authority (node=node-1)",
                                           kImage))};
      break;
    case S::CrashLoop:
      log.lines.push_back(
          "panic: failed to create listener: failed to listen on 0.0.0.0:10250: listen tcp "
          "0.0.0.0:10250: bind: address already in use");
      objects = {deployment(1, 0),
                 pod({{"waiting",
                       {{"reason", "CrashLoopBackOff"},
                        {"message", fmt::format("back-off 40s restarting failed container={} pod={}_{}", kName, kPod, kMetricsNs)}}}},
                     false),
                 apiservice(false, "MissingEndpoints", "endpoints for service/metrics-server in \"kube-system\" have no addresses with port name \"https\""),
                 warning_event("metrics-server.backoff", "BackOff", "Back-off restarting failed container metrics-server")};
      break;
    case S::Unschedulable:
      // The empty object stands in for a container state, which pod() does not read when scheduled
      // is false.
      objects = {deployment(1, 0), pod(json::object(), false, false),
                 apiservice(false, "MissingEndpoints", "endpoints for service/metrics-server in \"kube-system\" have no addresses with port name \"https\"")};
      break;
    case S::NoPod:
      objects = {deployment(1, 0), apiservice(false, "MissingEndpoints", "endpoints for service/metrics-server in \"kube-system\" have no addresses with port name \"https\"")};
      break;
    case S::ApiServiceDown:
      // Deployment and pod are as in Ready, with no event and no extra log line, so the difference
      // shows only in the APIService's condition.
      objects = {deployment(1, 1), pod(running(), true), apiservice(false, "FailedDiscoveryCheck", kUnavailable)};
      break;
    case S::Starting:
      // Like KubeletCertificate the container runs without being ready, but there is no Warning
      // event or error in the log: nothing has failed yet.
      objects = {deployment(1, 0), pod(running(), false),
                 apiservice(false, "MissingEndpoints", "endpoints for service/metrics-server in \"kube-system\" have no addresses with port name \"https\"")};
      break;
  }
  if (auto r = put_all(c, objects); !r) return r;
  c.set_log_source(kMetricsNs, kPod, kName, std::move(log));
  return {};
}

// Starts from the Deployment as it now stands, so changes made to its template, such as other
// arguments or another image, show up in the pod. The order is pod, Deployment, APIService, and an
// error on the way leaves the earlier steps done.
std::expected<void, std::string> make_metrics_server_ready(FakeCluster& c) {
  auto d = c.get_object("apps/v1", "Deployment", kMetricsNs, kName);
  if (!d) return std::unexpected("There is no Deployment kube-system/metrics-server.");
  // A ready pod of the Deployment's template, and the counts that say so.
  json p = pod(running(), true);
  const json tmpl = (*d)["spec"].value("template", json::object());
  // The labels come from the template so that the pod fits a Deployment whose labels differ from
  // the ones used here.
  p["metadata"]["labels"] = tmpl.value("metadata", json::object()).value("labels", json::object());
  p["spec"]["containers"] = tmpl.value("spec", json::object()).value("containers", json::array());
  json statuses = json::array();
  // One status for each container of the template, under that container's own name and image, so a
  // template with two containers gives two ready statuses.
  for (const auto& ct : p["spec"]["containers"]) {
    json cs = container_status(running(), true);
    cs["name"] = ct.value("name", "");
    cs["image"] = ct.value("image", "");
    statuses.push_back(cs);
  }
  p["status"]["containerStatuses"] = statuses;
  if (auto r = c.put_object(p); !r) return std::unexpected(r.error());
  json next = *d;
  // In Kubernetes an update without a resourceVersion is unconditional; the copy should not carry
  // the version it was read with.
  next["metadata"].erase("resourceVersion");
  // From here on the Deployment counts as made by a state, so follow_metrics_apiservice no longer
  // derives the condition from it; the APIService is set by hand below.
  next["metadata"]["annotations"][kStaticAnnotation] = "true";
  next["status"]["replicas"] = 1;
  next["status"]["readyReplicas"] = 1;
  next["status"]["availableReplicas"] = 1;
  if (auto r = c.put_object(next); !r) return std::unexpected(r.error());
  auto api = c.get_object("apiregistration.k8s.io/v1", "APIService", "", kApiService);
  // Without an APIService none is created, and the call still succeeds.
  if (api) {
    json a = *api;
    a["metadata"].erase("resourceVersion");
    // Only the status is taken from the newly built object, so the spec and labels of the existing
    // APIService are kept.
    a["status"] = apiservice(true, "Passed", "all checks passed")["status"];
    if (auto r = c.put_object(a); !r) return std::unexpected(r.error());
  }
  return {};
}

// Takes a changed object and returns early unless it can affect the condition. From then on it
// works from the store's copies of the APIService and the Deployment, so a change to either one
// leads to the same result.
void follow_metrics_apiservice(FakeCluster::Impl& c, const ResourceType& type, const json& object,
                               bool deleted) {
  const bool is_api = type.group == "apiregistration.k8s.io" && type.plural == "apiservices";
  const bool is_deploy = type.group == "apps" && type.plural == "deployments";
  if (!is_api && !is_deploy) return;
  auto api_t = c.find_type("apiregistration.k8s.io", "v1", "apiservices");
  auto deploy_t = c.find_type("apps", "v1", "deployments");
  if (!api_t || !deploy_t) return;
  auto api = c.store.get(*api_t, "", kApiService);
  if (!api) return;
  // A condition someone wrote stays until the Deployment changes; a new
  // APIService without one (as a manifest creates it) gets one at once.
  if (is_api) {
    for (const auto& cond : (*api).value("status", json::object()).value("conditions", json::array()))
      if (cond.value("type", "") == "Available") return;
  }
  const json svc = (*api).value("spec", json::object()).value("service", json::object());
  const std::string ns = svc.value("namespace", "");
  const std::string name = svc.value("name", "");
  // The Deployment is found by the name and namespace in the APIService's service reference,
  // without looking up a Service. A change to a Deployment named "web" ends here if the reference
  // says "metrics-server".
  if (is_deploy && (object["metadata"].value("namespace", "") != ns ||
                    object["metadata"].value("name", "") != name))
    return;
  auto d = c.store.get(*deploy_t, ns, name);
  // Without the Deployment, or with one a state has made, the APIService
  // keeps what it says.
  if (!d || deleted) return;
  if ((*d)["metadata"].value("annotations", json::object()).value(kStaticAnnotation, "") == "true")
    return;
  // A Deployment that has no status yet counts as not ready.
  const bool ready = (*d).value("status", json::object()).value("readyReplicas", 0) > 0;
  const std::string want = ready ? "True" : "False";
  // Only the condition's status is compared. Going from one ready replica to two still wants
  // "True", so nothing is written; going from one to none writes "False".
  for (const auto& cond : (*api).value("status", json::object()).value("conditions", json::array()))
    if (cond.value("type", "") == "Available" && cond.value("status", "") == want) return;
  const json fresh = apiservice(ready, ready ? "Passed" : "MissingEndpoints",
                                ready ? "all checks passed"
                                      : "endpoints for service/metrics-server have no addresses");
  // The callback edits the object the store hands it and replaces only the status, so the spec and
  // labels stay as stored.
  auto r = c.store.modify(
      *api_t, "", kApiService,
      [&](json o) -> Result<> {
        o["status"] = fresh["status"];
        o["metadata"].erase("resourceVersion");
        return o;
      },
      true);
  // Passes on the object that modify returned, and only if it succeeded. Should this lead back
  // here for the APIService, the Available condition now present ends that call early.
  if (r) c.after_change(*api_t, *r, false);
}

}  // namespace quillfen::fakecluster
