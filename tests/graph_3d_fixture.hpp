#pragma once
// A hand-made model and layout for the 3D map's tests: objects by kind,
// name, health rank and layout point (none: not laid out), and a palette of
// round figures so colours can be checked exactly.
#include <optional>
#include <string>

#include "app/map/map_layout.hpp"
#include "app/map3d/map3d_scene.hpp"

namespace graph_3d_fixture {

struct Fixture {
  quillfen::graph_model::GraphViewModel model;
  quillfen::graph_layout::GraphLayout layout;

  quillfen::core_graph::GraphNode& add(
      const std::string& kind, const std::string& name, std::uint8_t rank = 3,
      std::optional<quillfen::graph_layout::Point> at = quillfen::graph_layout::Point{0, 0}) {
    quillfen::core_graph::GraphNode n;
    n.kind = kind;
    n.name = name;
    n.id = "ctx/" + kind + "//" + name;
    model.nodes.push_back(n);
    model.health.push_back(rank);
    layout.positions.push_back(at);
    return model.nodes.back();
  }
  quillfen::graph_view3d::Scene3d scene(
      quillfen::graph_view3d::SizeBy by = quillfen::graph_view3d::SizeBy::Kind) {
    return quillfen::graph_view3d::build_scene(layout, model, by);
  }
};

// bg0, border, text, muted, red, amber, green.
inline const quillfen::graph_view3d::SceneColours kColours{
    {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 1}, {1, 1, 1, 1}, {0.4f, 0.4f, 0.4f, 1},
    {1, 0, 0, 1}, {1, 0.5f, 0, 1},       {0, 1, 0, 1}};

}  // namespace graph_3d_fixture
