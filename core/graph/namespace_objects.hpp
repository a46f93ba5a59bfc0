#pragma once
// One namespace's objects as graph nodes and edges: workloads, ReplicaSets,
// claims, pods with their owners, placement and references, Services with
// the pods they select, and Ingresses with their Services.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/graph/builder.hpp"
#include "core/graph/records.hpp"
#include "core/usage/types.hpp"

namespace quillfen::core_graph {

// What the graph reads of one namespace. A list whose read failed is empty;
// for the kinds a pod refers to, the `_listed` flag tells an empty answer
// from a failed read, so a reference can be judged missing only when the
// cluster answered.
struct NamespaceObjects {
  std::vector<PodRecord> pods;
  std::vector<ServiceRecord> services;
  std::vector<IngressRecord> ingresses;
  std::vector<WorkloadRecord> deployments;
  std::vector<WorkloadRecord> stateful_sets;
  std::vector<WorkloadRecord> daemon_sets;
  std::vector<ReplicaSetRecord> replica_sets;
  std::vector<CronJobRecord> cron_jobs;
  std::vector<JobRecord> jobs;
  std::vector<ClaimRecord> persistent_volume_claims;
  std::vector<WarningRecord> events;  // the Warning events only
  PodMetricsMap pod_metrics;
  std::unordered_set<std::string> config_map_names;
  std::unordered_set<std::string> secret_names;
  bool claims_listed = true;
  bool config_maps_listed = true;
  bool secrets_listed = true;
  // The first failed read's text (time-outs included); absent when all answered.
  std::optional<std::string> failure;
};

// Status of a referenced ConfigMap, Secret or claim the namespace lacks.
inline constexpr std::string_view kMissing = "Missing";
// The status of a namespace of which a read failed.
inline constexpr std::string_view kReadFailed = "ReadFailed";

struct NamespaceInput {
  std::string_view context;
  const std::string& ns;
  const std::unordered_set<std::string>& node_names;  // the context's listed Nodes
  const usage::ClusterUsage& usage;
  bool collapse_replicasets = false;
};

// The records are only read: the caller frees them when it sees fit.
void add_namespace_objects(GraphBuilder& builder, const NamespaceInput& input,
                           const NamespaceObjects& objects);

// Brings the pods' usage figures (CPU, memory, network) of a graph of one
// context, built with another usage read, to what a build from the same
// lists and `usage` gives them: for a build whose pods all had their figures
// from the usage read (it held the metrics API's, so no namespace's
// PodMetrics were listed). True when a figure changed.
bool refresh_usage_figures(std::vector<GraphNode>& nodes, const usage::ClusterUsage& usage);

// The node of one listed Node object, with health and status from its Ready
// condition; returns its name.
std::string add_cluster_node(GraphBuilder& builder, std::string_view context,
                             const nlohmann::json& node);

}  // namespace quillfen::core_graph
