#include "core/graph/builder.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/graph/health.hpp"
#include "core/graph/object_fields.hpp"
#include "core/graph/warnings.hpp"

namespace quillfen::core_graph {

void GraphBuilder::add_node(GraphNode node) {
  if (!node_ids_.insert(node.id).second) return;
  nodes_.push_back(std::move(node));
}

void GraphBuilder::add_edge(std::string_view from, std::string_view to, std::string_view relation) {
  if (!edge_keys_.insert(fields::join_key(from, to, relation)).second) return;
  edges_.push_back(
      GraphEdge{std::string(from), std::string(to), std::string(relation), std::string(relation)});
}

bool GraphBuilder::has_node(std::string_view id) const {
  return node_ids_.find(std::string(id)) != node_ids_.end();
}

ClusterGraph GraphBuilder::snapshot() const {
  return ClusterGraph{nodes_, edges_, graph_kinds(), {}};
}

ClusterGraph GraphBuilder::finish() {
  ClusterGraph graph{std::move(nodes_), std::move(edges_), graph_kinds(), {}};
  nodes_.clear();
  edges_.clear();
  node_ids_.clear();
  edge_keys_.clear();
  return graph;
}

std::string node_id(std::string_view context, std::string_view kind,
                    const std::optional<std::string>& ns, std::string_view name) {
  std::string id;
  id.reserve(context.size() + kind.size() + (ns ? ns->size() : 0) + name.size() + 3);
  id.append(context).push_back('/');
  id.append(kind).push_back('/');
  if (ns) id.append(*ns);
  id.push_back('/');
  id.append(name);
  return id;
}

GraphNode new_node(std::string_view context, std::string_view kind,
                   const std::optional<std::string>& ns, std::string_view name,
                   std::string_view health, std::optional<std::string> status,
                   std::optional<std::string> age, std::vector<NodeWarning> warnings,
                   std::int32_t size) {
  GraphNode node;
  node.id = node_id(context, kind, ns, name);
  node.kind = std::string(kind);
  node.kind_label = node.kind;
  node.name = std::string(name);
  node.namespace_ = ns;
  node.context = std::string(context);
  node.health = std::string(health);
  node.status = std::move(status);
  node.age = std::move(age);
  node.warning_reasons = warning_reasons(warnings);
  if (!warnings.empty()) node.warnings = std::move(warnings);
  node.size = size;
  return node;
}

std::optional<std::string> controller_owner_uid(const nlohmann::json& metadata) {
  const auto* refs = fields::at(metadata, "ownerReferences");
  if (!fields::non_empty_array(refs)) return std::nullopt;
  const nlohmann::json* chosen = &refs->front();
  for (const auto& ref : *refs) {
    if (fields::is_true(fields::at(ref, "controller"))) {
      chosen = &ref;
      break;
    }
  }
  auto uid = fields::text(fields::at(*chosen, "uid"));
  if (!uid) return std::nullopt;
  return std::string(*uid);
}

std::string add_object_node(GraphBuilder& builder, UidIndex& uids, std::string_view context,
                            std::string_view kind, const std::string& ns,
                            const nlohmann::json& metadata, std::string_view health,
                            std::optional<std::string> status, std::vector<NodeWarning> warnings) {
  auto name = fields::text(fields::at(metadata, "name")).value_or("");
  GraphNode node =
      new_node(context, kind, ns, name, health, std::move(status),
               age_text(fields::at(metadata, "creationTimestamp")), std::move(warnings), 34);
  if (auto uid = fields::text(fields::at(metadata, "uid")))
    uids.insert_or_assign(std::string(*uid),
                          UidEntry{node.id, std::string(kind), controller_owner_uid(metadata)});
  std::string id = node.id;
  builder.add_node(std::move(node));
  return id;
}

std::vector<std::string> graph_kinds() {
  return {"Namespace", "Ingress", "Service",    "Deployment", "StatefulSet",           "DaemonSet",
          "CronJob",   "Job",     "ReplicaSet", "Pod",        "PersistentVolumeClaim", "ConfigMap",
          "Secret",    "Node"};
}

void report_progress(const GraphProgress* progress, ProgressThrottle& throttle,
                     const GraphBuilder& builder, std::chrono::steady_clock::time_point now) {
  if (!progress || !*progress) return;
  const std::size_t count = builder.nodes().size();
  if (count == throttle.last_count) return;
  if (throttle.last_report && now - *throttle.last_report < throttle.interval) return;
  throttle.last_report = now;
  throttle.last_count = count;
  (*progress)(builder.snapshot());
}

}  // namespace quillfen::core_graph
