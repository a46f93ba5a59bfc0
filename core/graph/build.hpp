#pragma once
// The graph of the chosen contexts and namespaces: the one producer of
// cluster graphs, for the graph maps and the topology tool alike.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/graph/builder.hpp"
#include "core/graph/graph_types.hpp"

namespace quillfen::core_graph {

// Namespaces of one context read at the same time.
inline constexpr std::size_t kNamespacesInFlight = 6;

struct BuildLimits {
  std::size_t namespaces_in_flight = kNamespacesInFlight;
  // How long one read may take; absent: the context client's request time-out.
  std::optional<std::chrono::milliseconds> read_limit;
};

// Reads every context in order (a context without a client is logged and
// skipped), its Node list with the live usage, then its namespaces, a few
// at a time, adding them to the graph in the order given. Every failed read
// is logged and leaves a smaller graph; a namespace with a failed read is
// named in `failed_namespaces`. The only error: "No contexts provided".
// `progress` (may be null) receives copies of the graph so far, at most
// every 400 ms, from whichever thread of the caller's runtime runs the build.
kube::Task<std::expected<ClusterGraph, std::string>> build_cluster_graph(
    std::vector<std::string> contexts, std::vector<std::string> namespaces,
    const GraphProgress* progress, bool collapse_replicasets, BuildLimits limits);

inline kube::Task<std::expected<ClusterGraph, std::string>> build_cluster_graph(
    std::vector<std::string> contexts, std::vector<std::string> namespaces,
    const GraphProgress* progress, bool collapse_replicasets) {
  return build_cluster_graph(std::move(contexts), std::move(namespaces), progress,
                             collapse_replicasets, BuildLimits{});
}

// The nodes of a context's listed Node objects; returns their names.
std::unordered_set<std::string> add_context_nodes(GraphBuilder& builder, std::string_view context,
                                                  const std::vector<nlohmann::json>& nodes);

}  // namespace quillfen::core_graph
