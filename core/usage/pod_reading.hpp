#pragma once
// One pod's declared requests and limits and one live reading of its usage
// from the metrics API, and how a failed reading is told apart: by the
// answer's status code and Status reason, never by its message text (a pod
// or namespace name can hold any words).
//
// `usage` (pod reading): a pod's declared requests and limits (`get_pod_limits`; a limit total
// only when every running container sets one) and one metrics reading (`get_pod_metrics`), the
// failure carrying the answer's code, reason and details name; `usage::classify_metrics_error`
// sorts failures by code and Status, never by message words.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/api_client/client.hpp"

namespace quillfen::usage {

struct ContainerResources {
  std::string name;
  std::optional<std::string> cpu_limit, memory_limit, cpu_request, memory_request;  // as declared
  bool operator==(const ContainerResources&) const = default;
};

// Pod totals in millicores and bytes. A request total sums what the
// running containers declare; a limit total exists only when every running
// container declares one (a pod with one unlimited container has no limit).
struct PodResources {
  std::optional<double> cpu_limit, memory_limit, cpu_request, memory_request;
  std::string pod_name;
  std::string namespace_;
  std::vector<ContainerResources> containers;
  bool operator==(const PodResources&) const = default;
};

struct ContainerReading {
  std::string name, cpu, memory;  // quantities as the API gives them
  bool operator==(const ContainerReading&) const = default;
};

struct PodMetricsReading {
  std::string name, namespace_;
  std::string timestamp;  // "unknown" when absent
  std::vector<ContainerReading> containers;
  bool operator==(const PodMetricsReading&) const = default;
};

// A failed read: the display text, and the answer's status code and
// Status reason when the server answered (0 and empty otherwise).
struct ReadFailure {
  std::string text;
  int code = 0;
  std::string reason;
  std::string details_name;  // the Status details' name: the object the answer is about
  bool operator==(const ReadFailure&) const = default;
};

// Pure readers of a Pod object and of a PodMetrics object.
PodResources pod_resources_of(const nlohmann::json& pod);
PodMetricsReading pod_metrics_reading_of(const nlohmann::json& metrics);

// Errors: the client cache's sentence, or "Failed to get pod '{}': {}" with
// the answer's status code and reason (404 NotFound: the pod is gone).
kube::Task<std::expected<PodResources, ReadFailure>> get_pod_limits(std::string context,
                                                                    std::string ns,
                                                                    std::string pod);
// Errors: the client cache's sentence, the server's own sentence for a
// refusal (403), or "Metrics not available. Make sure metrics-server is
// installed: {}" with the answer's code and reason.
kube::Task<std::expected<PodMetricsReading, ReadFailure>> get_pod_metrics(std::string context,
                                                                          std::string ns,
                                                                          std::string pod);


enum class MetricsErrorKind : std::uint8_t {
  NoPodMetrics, MetricsServerMissing, MetricsServerNotReady, Forbidden, FetchFailed
};

struct MetricsError {
  MetricsErrorKind kind = MetricsErrorKind::FetchFailed;
  std::string text;  // the failure as received, for Forbidden and FetchFailed
  bool operator==(const MetricsError&) const = default;
};

// A 404 NotFound Status about a named object is the metrics API answering
// that it has no reading of this pod (yet): "no metrics for this pod". Any
// other 404 ("404 page not found", or a NotFound of the resource type: the
// group is not registered) means metrics-server is missing; a 503 (the
// APIService is there but nothing serves it) that it is installed and not
// ready, where installing it again is no remedy. A 403 is the metrics API
// refusing this account. Anything else failed.
MetricsError classify_metrics_error(const ReadFailure& failure);

}  // namespace quillfen::usage
