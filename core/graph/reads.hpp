#pragma once
// What the graph reads of a cluster: the Node list with the context's live
// usage, and the objects of one namespace, every read with a time limit.
// Asio: include from .cpp files only.
#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/graph/namespace_objects.hpp"
#include "core/usage/types.hpp"

namespace quillfen::core_graph {

// One list answer of a kind in a namespace, given up after `limit`: its
// text, or the error text (the client's, or the time-out's).
kube::Task<std::expected<std::string, std::string>> list_text_in_namespace(
    kube::Client client, kube::Resource resource, std::string ns, std::chrono::milliseconds limit,
    kube::ListParams params);

// Pod name to summed usage of the namespace's PodMetrics; empty when the
// metrics API did not answer.
kube::Task<PodMetricsMap> read_pod_metrics(kube::Client client, std::string ns,
                                           std::chrono::milliseconds limit);

// Every read of the namespace at once, each answer read straight into the
// graph's records as it comes. The pod metrics are read only when
// `with_pod_metrics` is set: the context's usage read has them otherwise.
kube::Task<NamespaceObjects> read_namespace_objects(kube::Client client, std::string ns,
                                                    std::chrono::milliseconds limit,
                                                    bool with_pod_metrics);

struct NodesAndUsage {
  std::expected<std::vector<nlohmann::json>, std::string> nodes;
  usage::ClusterUsage usage;
};
// The cluster's Node list (read once) and the context's pod usage, whose
// kubelet reads take the listed names.
kube::Task<NodesAndUsage> read_nodes_and_usage(kube::Client client,
                                               std::chrono::milliseconds limit);

}  // namespace quillfen::core_graph
