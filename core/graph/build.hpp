#pragma once
// The graph of the chosen contexts and namespaces: the one producer of
// cluster graphs, for the graph maps and the topology tool alike.
//
// `core_graph`: the cluster graph of chosen contexts and namespaces (`build_cluster_graph`,
// `ClusterGraph`, `GraphNode`, `GraphEdge`): each namespace's list answers read straight from
// their texts (simdjson) into small records of what the graph uses (records.*: `PodRecord`,
// `WorkloadRecord`, `WarningRecord` ...; the reading rules written once over parsed values and
// list texts alike in object_rules.hpp, so tests and fixtures read as the wire does); the
// accumulator with dedup and node records (builder.*: ids and edge ends found through
// `PositionTable`, positions into the lists hashed by their texts, so no key strings are made),
// pod/Job health, figures and age (health.*), Warning events newest three per object by uid
// (warnings.*: keys view the records' texts), owner walk (8 hops), selectors, Ingress backends
// and pod references (relations.*), one namespace's nodes and edges (namespace_objects.*), the
// reads with a time limit each, pages of 500, Warning events only (`type=Warning`) and ConfigMaps
// and Secrets as metadata only (reads.*, Asio), the build with namespaces read a few at a time, or
// each kind across the cluster when they are all of the context's, progress copies every 400 ms,
// and the caller's `GraphMemory` of its last build, by which a build whose every answer reads as
// then (page digests, `resources::page_digest`) makes nothing and says `as_before`, handing on a
// usage read that alone differs (build.*). Named
// `core_graph`, not `graph`, so the graph views of app/ keep `graph`.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/graph/builder.hpp"
#include "core/graph/graph_types.hpp"
#include "core/graph/records.hpp"
#include "core/usage/types.hpp"

namespace quillfen::core_graph {

// Namespaces of one context read at the same time.
inline constexpr std::size_t kNamespacesInFlight = 6;

// What a caller's builds of one context keep of the last one: its inputs,
// the Node list and the usage it read, and the digests of every list's
// pages (by list and namespace, "" for a list across the cluster). Made and
// kept by the caller (a map's data thread), handed to each build of that
// context.
struct GraphMemory {
  bool valid = false;  // a build filled it
  std::string context;
  std::vector<std::string> namespaces;
  bool collapse_replicasets = false;
  bool across_namespaces = false;
  std::expected<std::vector<nlohmann::json>, std::string> nodes;
  usage::ClusterUsage usage;
  std::map<std::pair<ObjectList, std::string>, std::vector<std::uint64_t>> lists;
};

struct BuildOptions {
  std::size_t namespaces_in_flight = kNamespacesInFlight;
  // How long one read may take; absent: the context client's request time-out.
  std::optional<std::chrono::milliseconds> read_limit;
  // The kubelets are read for the pods' network rates even when the metrics
  // API gives the pods' usage; otherwise only when it gives none.
  bool pod_network = true;
  // The namespaces given are all of the context's: each kind is listed
  // across the cluster (a page of 500 at a time) instead of once in every
  // namespace. A list the cluster refuses, or that fails, is read namespace
  // by namespace.
  bool across_namespaces = false;
  // The last build of this caller (one context): a build whose Node list,
  // usage and every list's pages read as that one's reads no page into
  // records, makes no graph and says `as_before`; one whose usage alone
  // differs (the metrics API answering) says so too, with that usage for
  // the last graph's pods (`ClusterGraph::usage`). Null: nothing is kept.
  GraphMemory* memory = nullptr;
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
    const GraphProgress* progress, bool collapse_replicasets, BuildOptions options);

inline kube::Task<std::expected<ClusterGraph, std::string>> build_cluster_graph(
    std::vector<std::string> contexts, std::vector<std::string> namespaces,
    const GraphProgress* progress, bool collapse_replicasets) {
  return build_cluster_graph(std::move(contexts), std::move(namespaces), progress,
                             collapse_replicasets, BuildOptions{});
}

// The nodes of a context's listed Node objects; returns their names.
std::unordered_set<std::string> add_context_nodes(GraphBuilder& builder, std::string_view context,
                                                  const std::vector<nlohmann::json>& nodes);

}  // namespace quillfen::core_graph
