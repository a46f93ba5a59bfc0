#pragma once
// The traffic layer of the 3D map: in the traffic view an edge that carries
// traffic becomes a band of strands whose width in points grows with the
// square root of its share of the busiest link (red with network errors),
// with particles running along it and a rate label on the busiest links.
#include <string>
#include <utility>
#include <vector>

#include "app/map3d/map3d_scene.hpp"

namespace quillfen::graph_view3d {

struct TrafficLink {
  std::uint32_t from = 0, to = 0;  // scene node indices
  float strength = 0;
  Rgba colour;
  bool dimmed = false;
};

struct TrafficLabel {
  std::string text;
  Vec3 at;
  Rgba colour;
};

// (edge, bytes per second) of the edges with both ends in the scene and
// traffic above 0, in edge order; empty outside the traffic view.
std::vector<std::pair<std::uint32_t, double>> top_traffic_links(
    const graph_model::GraphViewModel& model, const graph_layout::GraphLayout& layout,
    const Scene3d& scene, bool traffic_view);

struct TrafficFrame {
  std::vector<TrafficLink> links;
  std::vector<TrafficLabel> labels;
  double largest = 0;
};

struct TrafficView {
  Vec3 eye;
  float rect_height = 1;
  float pixels_per_point = 1;
  const std::vector<std::uint8_t>* highlight = nullptr;
  Rgba accent;
};

// The bands of every traffic edge into the line list, with the frame's links and labels.
TrafficFrame append_traffic_bands(const Scene3d& scene, const graph_layout::GraphLayout& layout,
                                  const graph_model::GraphViewModel& model,
                                  const SceneColours& colours, const TrafficView& view,
                                  std::vector<float>& lines);

// The n particle positions along one link.
std::vector<Vec3> particle_positions(int n, double phase, Vec3 start, Vec3 direction,
                                     float length);

// The particles of every link as sphere records, at `time` seconds.
void append_particles(const TrafficFrame& traffic, const Scene3d& scene,
                      const SceneColours& colours, const TrafficView& view, double time,
                      std::vector<float>& spheres);

// The world size of one point at distance d from the eye.
float world_per_point(float distance, float rect_height);

}  // namespace quillfen::graph_view3d
