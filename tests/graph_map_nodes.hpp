#pragma once
// Graph nodes of context "ctx" for the map's tests, with the id the build
// gives them.
#include <optional>
#include <string>

#include "core/graph/graph_types.hpp"

namespace map_test {

inline quillfen::core_graph::GraphNode node(std::string kind, std::string name,
                                            std::optional<std::string> ns,
                                            std::string health = "Ready") {
  quillfen::core_graph::GraphNode n;
  n.id = "ctx/" + kind + "/" + ns.value_or("") + "/" + name;
  n.kind = std::move(kind);
  n.kind_label = n.kind;
  n.name = std::move(name);
  n.namespace_ = std::move(ns);
  n.context = "ctx";
  n.health = std::move(health);
  return n;
}

}  // namespace map_test
