#pragma once
// The city mode of the 3D map: every pod a building on the floor (ground by
// memory, height by CPU, colour by problem then use against the limit),
// every other object a flat tile; the scene nodes move onto their
// buildings so picking, labels and flights follow them.
#include <optional>
#include <string>
#include <vector>

#include "app/map3d/map3d_scene.hpp"

namespace quillfen::graph_view3d {

struct Building {
  std::optional<double> memory;
  std::optional<double> cpu;
  NodeIndex node = 0;
  Vec3 centre;
  float half_width = 0;
  float half_height = 0;
};

// One building per scene node, in order; moves the scene nodes onto them.
std::vector<Building> build_city(Scene3d& scene, const graph_layout::GraphLayout& layout,
                                 const graph_model::GraphViewModel& model);

struct CityColours {
  SceneColours scene;
  Rgba accent;
};
// Twelve floats a building.
void append_buildings(std::span<const Building> buildings,
                      const graph_model::GraphViewModel& model, const CityColours& colours,
                      const std::vector<std::uint8_t>* highlight, std::vector<float>& out);

// (model node, CPU) of the buildings with a CPU figure, largest first, at most `limit`.
std::vector<std::pair<NodeIndex, double>> top_cpu_buildings(std::span<const Building> buildings,
                                                            std::size_t limit);

}  // namespace quillfen::graph_view3d
