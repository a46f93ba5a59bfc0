#include "core/graph/relations.hpp"

#include <algorithm>

#include "core/graph/object_fields.hpp"

namespace quillfen::core_graph {

namespace {

using nlohmann::json;

void sort_unique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

void push_text(std::vector<std::string>& out, const json* j) {
  if (auto t = fields::text(j)) out.emplace_back(*t);
}

}  // namespace

std::unordered_set<std::string> hidden_replica_sets(const UidIndex& uids, bool collapse) {
  std::unordered_set<std::string> hidden;
  if (!collapse) return hidden;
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
    if (++hops >= kOwnerHops) return std::nullopt;
    uid = *entry.owner_uid;
  }
}

bool selector_matches(const json* selector, const json* labels) {
  if (!selector || !selector->is_object() || selector->empty()) return false;
  for (const auto& [key, value] : selector->items()) {
    const json* label = fields::at(labels, key);
    if (!label || *label != value) return false;
  }
  return true;
}

std::vector<const PodEntry*> pods_for_selector(const std::vector<PodEntry>& pods,
                                               const json* selector) {
  std::vector<const PodEntry*> out;
  if (!selector || !selector->is_object() || selector->empty()) return out;
  for (const auto& pod : pods)
    if (selector_matches(selector, pod.labels)) out.push_back(&pod);
  return out;
}

std::vector<std::string> ingress_backend_services(const json& ingress) {
  std::vector<std::string> names;
  const json* spec = fields::at(ingress, "spec");
  if (!spec) return names;
  push_text(names, fields::at(spec, "defaultBackend", "service", "name"));
  if (const json* rules = fields::at(spec, "rules"); rules && rules->is_array()) {
    for (const auto& rule : *rules) {
      const json* paths = fields::at(rule, "http", "paths");
      if (!paths || !paths->is_array()) continue;
      for (const auto& path : *paths)
        push_text(names, fields::at(path, "backend", "service", "name"));
    }
  }
  sort_unique(names);
  return names;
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
  PodReferences refs;
  const json* spec = fields::at(pod, "spec");
  if (!spec) return refs;
  if (const json* volumes = fields::at(spec, "volumes"); volumes && volumes->is_array()) {
    for (const auto& v : *volumes) {
      push_text(refs.claims, fields::at(v, "persistentVolumeClaim", "claimName"));
      push_text(refs.config_maps, fields::at(v, "configMap", "name"));
      push_text(refs.secrets, fields::at(v, "secret", "secretName"));
      if (fields::text(fields::at(v, "name")).value_or("").starts_with("kube-api-access-"))
        continue;
      const json* sources = fields::at(v, "projected", "sources");
      if (!sources || !sources->is_array()) continue;
      for (const auto& s : *sources) {
        push_text(refs.config_maps, fields::at(s, "configMap", "name"));
        push_text(refs.secrets, fields::at(s, "secret", "name"));
      }
    }
  }
  for (const char* list : {"containers", "initContainers"}) {
    const json* containers = fields::at(spec, list);
    if (!containers || !containers->is_array()) continue;
    for (const auto& c : *containers) {
      if (const json* from = fields::at(c, "envFrom"); from && from->is_array()) {
        for (const auto& f : *from) {
          push_text(refs.config_maps, fields::at(f, "configMapRef", "name"));
          push_text(refs.secrets, fields::at(f, "secretRef", "name"));
        }
      }
      if (const json* env = fields::at(c, "env"); env && env->is_array()) {
        for (const auto& e : *env) {
          const json* from = fields::at(e, "valueFrom");
          if (!from) continue;
          push_text(refs.config_maps, fields::at(from, "configMapKeyRef", "name"));
          push_text(refs.secrets, fields::at(from, "secretKeyRef", "name"));
        }
      }
    }
  }
  sort_unique(refs.claims);
  sort_unique(refs.config_maps);
  sort_unique(refs.secrets);
  return refs;
}

}  // namespace quillfen::core_graph
