#pragma once
// Which objects of one namespace are related: owners through owner
// references (with ReplicaSets optionally folded into their owners),
// Service selectors over pod labels, Ingress backends, and the claims,
// ConfigMaps and Secrets a pod refers to.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/graph/builder.hpp"
#include "core/graph/records.hpp"

namespace quillfen::core_graph {

// Owner redirections followed before a chain is given up as a cycle.
inline constexpr int kOwnerHops = 8;

// With collapsing on: the uids of the ReplicaSets whose owner is itself in
// the index. Empty with collapsing off.
std::unordered_set<std::string> hidden_replica_sets(const UidIndex& uids, bool collapse);

// The node id of the owner with this uid; with collapsing on, a ReplicaSet
// whose owner is in the index hands over to that owner (at most kOwnerHops
// redirections, after which there is no owner).
std::optional<std::string> resolve_owner(std::string_view owner_uid, const UidIndex& uids,
                                         bool collapse);

// Every (key, value) of the selector is among the labels; an empty selector
// matches nothing.
bool selector_matches(const Selector& selector, const Labels& labels);
// The same over parsed values; an absent selector or label map is empty.
bool selector_matches(const nlohmann::json* selector, const nlohmann::json* labels);

struct PodEntry {
  std::string id;
  const Labels* labels = nullptr;  // the pod record's
};
std::vector<const PodEntry*> pods_for_selector(const std::vector<PodEntry>& pods,
                                               const Selector& selector);

// The Service names of the Ingress's default backend and path backends,
// sorted, without repeats.
std::vector<std::string> ingress_backend_services(const nlohmann::json& ingress);

// The ids of the backends that are Services of the map, in backend order.
std::vector<const std::string*> known_service_ids(
    const std::vector<std::string>& backends,
    const std::unordered_map<std::string, std::string>& services);

// Volumes, projected sources (not the service account token volume's) and
// the env and envFrom of containers and init containers; sorted, unique.
PodReferences pod_volumes(const nlohmann::json& pod);

}  // namespace quillfen::core_graph
