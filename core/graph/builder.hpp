#pragma once
// The accumulator of a graph build: node and edge lists that refuse
// repeats, the two node record constructors, the uid index that resolves
// owners within one namespace, and the throttled progress report.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/graph/graph_types.hpp"
#include "core/graph/records.hpp"

namespace quillfen::core_graph {

// Receives a copy of the graph built so far; called on the build's task,
// which may run on any thread of the caller's runtime.
using GraphProgress = std::function<void(ClusterGraph)>;

// Positions in a list, found by a hash of what the list holds, so that ids
// and edge ends are compared in place instead of being copied into keys.
// Open addressing over a power-of-two table, kept at most half full.
class PositionTable {
 public:
  // Records `position` (the list's next one) under `hash` unless `same`
  // accepts a position already recorded with that hash; true when recorded.
  template <class Same>
  bool insert_new(std::uint64_t hash, std::uint32_t position, Same same) {
    if ((hashes_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == 0) {
        slots_[i] = position + 1;
        hashes_.push_back(hash);
        return true;
      }
      if (hashes_[slot - 1] == hash && same(slot - 1)) return false;
    }
  }
  template <class Same>
  bool contains(std::uint64_t hash, Same same) const {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == 0) return false;
      if (hashes_[slot - 1] == hash && same(slot - 1)) return true;
    }
  }
  void clear();

 private:
  void grow();
  std::vector<std::uint32_t> slots_;   // position + 1; 0 is empty
  std::vector<std::uint64_t> hashes_;  // by position
};

class GraphBuilder {
 public:
  // Appends the node unless a node of its id is there already (the first
  // one stays as it was).
  void add_node(GraphNode node);
  // Appends the edge unless the same (from, to, relation) is there already.
  // The ends are not checked against the nodes.
  void add_edge(std::string_view from, std::string_view to, std::string_view relation);

  bool has_node(std::string_view id) const;
  const std::vector<GraphNode>& nodes() const { return nodes_; }
  const std::vector<GraphEdge>& edges() const { return edges_; }
  // A copy of what was built so far, with the fixed kind order.
  ClusterGraph snapshot() const;
  // Moves the lists out; the builder is empty afterwards.
  ClusterGraph finish();

 private:
  std::vector<GraphNode> nodes_;
  std::vector<GraphEdge> edges_;
  PositionTable node_ids_;
  PositionTable edge_keys_;
};

// "{context}/{kind}/{namespace}/{name}"; without a namespace the segment is
// empty: "{context}/{kind}//{name}".
std::string node_id(std::string_view context, std::string_view kind,
                    std::optional<std::string_view> ns, std::string_view name);

// A node record with every pod figure and counter absent.
GraphNode new_node(std::string id, std::string_view context, std::string_view kind,
                   const std::optional<std::string>& ns, std::string_view name,
                   std::string_view health, std::optional<std::string> status,
                   std::optional<std::string> age, std::vector<NodeWarning> warnings,
                   std::int32_t size);
// The same with the id made from the other parts.
GraphNode new_node(std::string_view context, std::string_view kind,
                   const std::optional<std::string>& ns, std::string_view name,
                   std::string_view health, std::optional<std::string> status,
                   std::optional<std::string> age, std::vector<NodeWarning> warnings,
                   std::int32_t size);

struct UidEntry {
  std::string id;
  std::string kind;
  std::optional<std::string> owner_uid;
};
// Object uid to its node: made afresh for every namespace of a build.
using UidIndex = std::unordered_map<std::string, UidEntry>;

// The controlling owner reference's uid, else the first reference's; absent
// without owner references.
std::optional<std::string> controller_owner_uid(const nlohmann::json& metadata);

// Adds the node of a namespaced object (size 34), registers its uid with its
// controlling owner, and returns its id (also when it was a repeat).
std::string add_object_node(GraphBuilder& builder, UidIndex& uids, std::string_view context,
                            std::string_view kind, const std::string& ns, const ObjectMeta& meta,
                            std::string_view health, std::optional<std::string> status,
                            std::vector<NodeWarning> warnings);
// The same for an object whose id was made already (a ReplicaSet registered
// before its owner was known).
std::string add_object_node(GraphBuilder& builder, UidIndex& uids, std::string id,
                            std::string_view context, std::string_view kind, const std::string& ns,
                            const ObjectMeta& meta, std::string_view health,
                            std::optional<std::string> status, std::vector<NodeWarning> warnings);

// The fourteen kinds in their fixed order.
std::vector<std::string> graph_kinds();

struct ProgressThrottle {
  std::optional<std::chrono::steady_clock::time_point> last_report;
  std::size_t last_count = 0;
  std::chrono::milliseconds interval{400};
};

// Hands the callback a copy of the graph so far when nodes were added since
// the last report and the interval has passed since it (the first report of
// a build with nodes always goes out).
void report_progress(const GraphProgress* progress, ProgressThrottle& throttle,
                     const GraphBuilder& builder,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace quillfen::core_graph
