/*
 * Collects graph nodes and edges in two lists and turns them into a `ClusterGraph`, either as a
 * copy on the way or by moving the lists out at the end. Each list is paired with a
 * `PositionTable`, and a table's n-th recorded hash must belong to the list's n-th entry, so the
 * two grow and are emptied together. Object nodes pass through `add_object_node`, which also
 * records uids for later owner lookups.
 */
#include "core/graph/builder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/graph/health.hpp"
#include "core/graph/object_rules.hpp"
#include "core/graph/warnings.hpp"
#include "core/resources/json_node.hpp"

namespace quillfen::core_graph {

namespace {

std::uint64_t text_hash(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

// Each step mixes in the hash so far, so the order of the parts counts and an edge and its reverse
// normally hash apart. A collision costs only an extra text comparison, since `add_edge` compares
// all three parts.
std::uint64_t edge_hash(std::string_view from, std::string_view to, std::string_view relation) {
  std::uint64_t h = text_hash(from);
  for (std::string_view part : {to, relation})
    h ^= text_hash(part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

}  // namespace

// Starts at 64 slots and doubles, which keeps the size a power of two as the `size - 1` masks
// need. With 64 slots the 33rd insert grows the table first, since 33 * 2 > 64, so a probe can
// count on meeting an empty slot.
void PositionTable::grow() {
  std::vector<std::uint32_t> slots(std::max<std::size_t>(64, slots_.size() * 2), 0);
  const std::size_t mask = slots.size() - 1;
  // The stored hashes are enough to place every position again; they are known to be distinct
  // entries, so no texts are compared.
  for (std::size_t position = 0; position < hashes_.size(); ++position) {
    std::size_t i = hashes_[position] & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<std::uint32_t>(position + 1);
  }
  slots_ = std::move(slots);
}

void PositionTable::clear() {
  slots_.clear();
  hashes_.clear();
}

void GraphBuilder::add_node(GraphNode node) {
  const auto position = static_cast<std::uint32_t>(nodes_.size());
  // The new position is never passed to the comparison, so reading `nodes_[p]` before the append
  // is in range. Once it is recorded, the append must follow, or later positions would point at
  // the wrong nodes.
  if (!node_ids_.insert_new(text_hash(node.id), position,
                            [&](std::uint32_t p) { return nodes_[p].id == node.id; }))
    return;
  nodes_.push_back(std::move(node));
}

void GraphBuilder::add_edge(std::string_view from, std::string_view to, std::string_view relation) {
  const auto position = static_cast<std::uint32_t>(edges_.size());
  auto same = [&](std::uint32_t p) {
    const GraphEdge& e = edges_[p];
    return e.from == from && e.to == to && e.relation == relation;
  };
  if (!edge_keys_.insert_new(edge_hash(from, to, relation), position, same)) return;
  edges_.push_back(
      GraphEdge{std::string(from), std::string(to), std::string(relation), std::string(relation)});
}

bool GraphBuilder::has_node(std::string_view id) const {
  return node_ids_.contains(text_hash(id), [&](std::uint32_t p) { return nodes_[p].id == id; });
}

ClusterGraph GraphBuilder::snapshot() const {
  ClusterGraph graph;
  graph.nodes = nodes_;
  graph.edges = edges_;
  graph.kind_order = graph_kinds();
  return graph;
}

ClusterGraph GraphBuilder::finish() {
  ClusterGraph graph;
  graph.nodes = std::move(nodes_);
  graph.edges = std::move(edges_);
  graph.kind_order = graph_kinds();
  // A moved-from vector has no promised content, so the lists are emptied explicitly. The tables
  // must go too, or their old positions would index into empty lists.
  nodes_.clear();
  edges_.clear();
  node_ids_.clear();
  edge_keys_.clear();
  return graph;
}

std::string node_id(std::string_view context, std::string_view kind,
                    std::optional<std::string_view> ns, std::string_view name) {
  std::string id;
  // The 3 is for the slashes: "dev", "Pod", "web" and "api" give the 15 characters of
  // "dev/Pod/web/api".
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
  return new_node(node_id(context, kind, ns, name), context, kind, ns, name, health,
                  std::move(status), std::move(age), std::move(warnings), size);
}

GraphNode new_node(std::string id, std::string_view context, std::string_view kind,
                   const std::optional<std::string>& ns, std::string_view name,
                   std::string_view health, std::optional<std::string> status,
                   std::optional<std::string> age, std::vector<NodeWarning> warnings,
                   std::int32_t size) {
  GraphNode node;
  node.id = std::move(id);
  node.kind = std::string(kind);
  node.kind_label = node.kind;
  node.name = std::string(name);
  node.namespace_ = ns;
  node.context = std::string(context);
  node.health = std::string(health);
  node.status = std::move(status);
  node.age = std::move(age);
  // Must come before the move below, which takes the list's content.
  node.warning_reasons = warning_reasons(warnings);
  if (!warnings.empty()) node.warnings = std::move(warnings);
  node.size = size;
  return node;
}

std::optional<std::string> controller_owner_uid(const nlohmann::json& metadata) {
  return rules::owner_refs(resources::rules::JsonNode(&metadata)).controller_uid;
}

std::string add_object_node(GraphBuilder& builder, UidIndex& uids, std::string_view context,
                            std::string_view kind, const std::string& ns, const ObjectMeta& meta,
                            std::string_view health, std::optional<std::string> status,
                            std::vector<NodeWarning> warnings) {
  return add_object_node(builder, uids, node_id(context, kind, ns, meta.name), context, kind, ns,
                         meta, health, std::move(status), std::move(warnings));
}

std::string add_object_node(GraphBuilder& builder, UidIndex& uids, std::string id,
                            std::string_view context, std::string_view kind, const std::string& ns,
                            const ObjectMeta& meta, std::string_view health,
                            std::optional<std::string> status, std::vector<NodeWarning> warnings) {
  GraphNode node = new_node(std::move(id), context, kind, ns, meta.name, health, std::move(status),
                            age_text(meta.created), std::move(warnings), 34);
  node.created = meta.created;
  // Runs for a repeated object too: the index takes the latest entry while the builder keeps the
  // first node. An object without a uid cannot be found here as an owner.
  if (meta.uid)
    uids.insert_or_assign(*meta.uid, UidEntry{node.id, std::string(kind), meta.owner_uid});
  // Copied now because the next line moves the node away.
  std::string added = node.id;
  builder.add_node(std::move(node));
  return added;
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
  // Only the node count is compared, so new edges alone send nothing.
  if (count == throttle.last_count) return;
  // With 400 ms, a call 250 ms after the last report is dropped and one at exactly 400 ms goes
  // out. A dropped call leaves `last_count` alone, so its nodes still count as new next time.
  if (throttle.last_report && now - *throttle.last_report < throttle.interval) return;
  throttle.last_report = now;
  throttle.last_count = count;
  (*progress)(builder.snapshot());
}

}  // namespace quillfen::core_graph
