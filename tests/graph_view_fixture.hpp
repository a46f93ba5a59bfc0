#pragma once
// Small cluster graphs for the map's model, layout and canvas tests: nodes by
// kind, name and namespace, edges by name.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/map/map_model.hpp"
#include "core/graph/graph_types.hpp"

namespace graph_view_fixture {

using quillfen::core_graph::ClusterGraph;
using quillfen::core_graph::GraphEdge;
using quillfen::core_graph::GraphNode;

inline std::string node_id(const std::string& context, const std::string& kind,
                           const std::optional<std::string>& ns, const std::string& name) {
  return context + "/" + kind + "/" + ns.value_or("") + "/" + name;
}

struct GraphMaker {
  ClusterGraph graph;

  // Returns the node's id. An empty namespace makes a cluster-scoped object.
  std::string add(const std::string& kind, const std::string& name, const std::string& ns = "",
                  const std::string& health = "Ready", const std::string& context = "ctx") {
    GraphNode n;
    n.kind = kind;
    n.name = name;
    n.context = context;
    if (!ns.empty()) n.namespace_ = ns;
    n.health = health;
    n.id = node_id(context, kind, n.namespace_, name);
    graph.nodes.push_back(n);
    return n.id;
  }
  GraphNode& last() { return graph.nodes.back(); }
  void link(const std::string& from, const std::string& to, const std::string& relation) {
    graph.edges.push_back({from, to, relation, relation});
  }
  quillfen::graph_model::ModelHandles make() {
    return quillfen::graph_model::from_cluster_graph(graph);
  }
};

inline std::vector<std::uint8_t> all_visible(const quillfen::graph_model::GraphViewModel& m) {
  return std::vector<std::uint8_t>(m.size(), 1);
}

}  // namespace graph_view_fixture
