#pragma once
// The pure side of metrics-server: reading the facts out of the APIService,
// Deployment, Pod and Event objects, and the diagnosis that turns the facts
// into one status with the most useful single cause. No request is made here.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_client/error.hpp"
#include "core/metrics_server/types.hpp"

namespace quillfen::metrics_server {

inline constexpr std::string_view kApiServiceName = "v1beta1.metrics.k8s.io";
inline constexpr std::string_view kName = "metrics-server";
inline constexpr std::string_view kDefaultNamespace = "kube-system";
inline constexpr std::string_view kInsecureFlag = "--kubelet-insecure-tls";

// ---- facts of objects ---------------------------------------------------

ApiServiceFacts apiservice_facts(const nlohmann::json& object);

// True when the name is the wanted one or "metrics-server", or the labels
// k8s-app or app.kubernetes.io/name say metrics-server.
bool is_metrics_server_deployment(const std::optional<std::string>& name,
                                  const std::map<std::string, std::string>& labels,
                                  const std::optional<std::string>& service_name);
// The same test on a Deployment object.
bool is_metrics_server_deployment(const nlohmann::json& deployment,
                                  const std::optional<std::string>& service_name);

DeploymentFacts deployment_facts(const nlohmann::json& deployment, const std::string& ns);

// "k=v,k2=v2" in key order; matchExpressions are not read.
std::string selector_text(const std::map<std::string, std::string>& match_labels);
// The selector of a Deployment object's spec.selector.matchLabels.
std::string deployment_selector(const nlohmann::json& deployment);

MetricsServerPod pod_facts(const nlohmann::json& pod);

// Messages of the events whose type is exactly "Warning", in list order.
std::vector<std::string> warning_messages(const std::vector<nlohmann::json>& events);

// ---- errors -------------------------------------------------------------

// "forbidden to read {what}: {Status message}" for a 403 answer, else
// "cannot read {what}: {error text}".
std::string read_error(std::string_view what, const kube::Error& error);
// The same for a refused or failed change: "forbidden to change {what}: ..."
// or "cannot change {what}: ..."; a 409 says the object changed meanwhile.
std::string write_error(std::string_view what, const kube::Error& error);

// ---- diagnosis ----------------------------------------------------------

MetricsServerStatus explain_status(const MetricsServerFacts& facts);

// The first line (split at line feeds, a carriage return before one is not
// part of the line) that names a kubelet certificate failure, trimmed.
std::optional<std::string> classify_failure(const std::vector<std::string_view>& lines);
// The same over whole texts, each cut into lines.
std::optional<std::string> classify_failure_in(const std::vector<std::string>& texts);

// The tag of an image reference; none for a digest-only or untagged one.
std::optional<std::string> image_version(std::string_view image);

// ---- the kubelet certificate switch ---------------------------------------

// A copy of the arguments with the flag appended; none when it is there.
std::optional<std::vector<std::string>> with_insecure_flag(const std::vector<std::string>& args);

// The container the switch changes: the first named "metrics-server", else
// the first; none when the template has no container.
const nlohmann::json* metrics_server_container(const nlohmann::json& deployment);
const nlohmann::json* metrics_server_container(const nlohmann::json&& deployment) = delete;

// The strategic merge patch that sets one container's args. The resource
// version read is sent with it, so the server refuses the change when the
// Deployment was changed in between instead of overwriting that change.
nlohmann::json insecure_patch_body(const std::string& container, std::vector<std::string> args,
                                   const std::string& resource_version);

}  // namespace quillfen::metrics_server
