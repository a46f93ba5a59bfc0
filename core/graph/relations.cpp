/*
 * Answers which objects belong together by walking a uid index for owners, comparing selectors
 * with labels, and looking names up in a map. The overloads that take parsed values convert them
 * or hand them to the shared rules, so both forms give the same answer. Results that are pointers
 * refer into the caller's containers, which must outlive them.
 */
#include "core/graph/relations.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/graph/object_rules.hpp"
#include "core/resources/json_node.hpp"

namespace quillfen::core_graph {

using nlohmann::json;
using resources::rules::JsonNode;

std::unordered_set<std::string> hidden_replica_sets(const UidIndex& uids, bool collapse) {
  std::unordered_set<std::string> hidden;
  if (!collapse) return hidden;
  // A ReplicaSet whose owner is not in the index stays visible; resolve_owner stops at it under
  // the same test, so edges do not lead to a hidden node.
  for (const auto& [uid, entry] : uids)
    if (entry.kind == "ReplicaSet" && entry.owner_uid && uids.contains(*entry.owner_uid))
      hidden.insert(uid);
  return hidden;
}

std::optional<std::string> resolve_owner(std::string_view owner_uid, const UidIndex& uids,
                                         bool collapse) {
  std::string uid(owner_uid);
  for (int hops = 0;;) {
    auto it = uids.find(uid);
    if (it == uids.end()) return std::nullopt;
    const UidEntry& entry = it->second;
    if (!collapse || entry.kind != "ReplicaSet" || !entry.owner_uid) return entry.id;
    if (!uids.contains(*entry.owner_uid)) return entry.id;
    // Two ReplicaSets that own each other would loop forever without this count. Seven
    // redirections are followed; the eighth returns no owner.
    if (++hops >= kOwnerHops) return std::nullopt;
    uid = *entry.owner_uid;
  }
}

bool selector_matches(const Selector& selector, const Labels& labels) {
  if (selector.empty()) return false;
  for (const auto& [key, value] : selector) {
    if (!value) return false;
    // A linear search, so this comparison does not depend on the labels being sorted.
    auto it = std::find_if(labels.begin(), labels.end(),
                           [&](const auto& label) { return label.first == key; });
    if (it == labels.end() || it->second != *value) return false;
  }
  return true;
}

bool selector_matches(const json* selector, const json* labels) {
  return selector_matches(selector_of(selector), labels_of(labels));
}

// The pointers go into `pods`; growing that vector afterwards can leave them dangling.
std::vector<const PodEntry*> pods_for_selector(const std::vector<PodEntry>& pods,
                                               const Selector& selector) {
  std::vector<const PodEntry*> out;
  if (selector.empty()) return out;
  for (const auto& pod : pods)
    if (pod.labels && selector_matches(selector, *pod.labels)) out.push_back(&pod);
  return out;
}

std::vector<std::string> ingress_backend_services(const json& ingress) {
  return rules::ingress_backend_services(JsonNode(&ingress));
}

std::vector<const std::string*> known_service_ids(
    const std::vector<std::string>& backends,
    const std::unordered_map<std::string, std::string>& services) {
  std::vector<const std::string*> ids;
  for (const auto& name : backends)
    if (auto it = services.find(name); it != services.end()) ids.push_back(&it->second);
  return ids;
}

PodReferences pod_volumes(const json& pod) {
  return rules::pod_volumes(JsonNode(&pod));
}

}  // namespace quillfen::core_graph
