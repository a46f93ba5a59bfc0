// The states of metrics-server the fake can present in kube-system (missing,
// not ready for each cause, ready, without its APIService), the step that
// makes its Deployment ready, and the aggregator's part: the APIService
// v1beta1.metrics.k8s.io is Available while the Deployment behind its
// service has a ready replica, as the API server's availability check finds.
#pragma once
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fakecluster/fake_cluster.hpp"

namespace quillfen::fakecluster {

struct ResourceType;

enum class MetricsServerState {
  Missing,             // no APIService, no Deployment
  NoApiService,        // a ready Deployment, no APIService
  Ready,               // ready Deployment, Available APIService
  KubeletCertificate,  // runs, not ready: its log says x509 on scraping kubelets
  ImagePull,           // the container waits on ImagePullBackOff
  CrashLoop,           // the container waits on CrashLoopBackOff
  Unschedulable,       // the pod cannot be placed
  NoPod,               // the Deployment has no pod
  ApiServiceDown,      // the pod is ready, the APIService is not Available
  Starting,            // the pod runs and is not ready yet
};

// "missing", "no-apiservice", "ready", "kubelet-cert", "image-pull",
// "crash-loop", "unschedulable", "no-pod", "apiservice-down", "starting".
std::optional<MetricsServerState> metrics_server_state_named(std::string_view name);
std::vector<std::string> metrics_server_state_names();

// Replaces whatever metrics-server the cluster had with the state: the
// Deployment kube-system/metrics-server, its pod metrics-server-5f9d7c7b4d-x2x7q with its log
// and warning events, and the APIService. The controller leaves this
// Deployment as it is made.
std::expected<void, std::string> present_metrics_server(FakeCluster& cluster,
                                                        MetricsServerState state);

// The metrics-server Deployment found in kube-system (made by a state or
// installed with its manifest) gets a ready pod and ready replicas; its
// APIService follows.
std::expected<void, std::string> make_metrics_server_ready(FakeCluster& cluster);

// The APIService v1beta1.metrics.k8s.io of kube-system/metrics-server with
// its Available condition.
nlohmann::json metrics_apiservice(bool available, const std::string& reason,
                                  const std::string& message);

// The aggregator: called after every change of the store.
void follow_metrics_apiservice(FakeCluster::Impl& c, const ResourceType& type,
                               const nlohmann::json& object, bool deleted);

inline constexpr const char* kStaticAnnotation = "fakecluster.quillfen/static";

}  // namespace quillfen::fakecluster
