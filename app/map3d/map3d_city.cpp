/*
 * Turns the scene's nodes into boxes whose footprint follows memory and whose height follows CPU,
 * both scaled against the largest pod in the scene. build_city has to run first: it fills the
 * Building list and moves the scene nodes, and the other two functions only read that list. Colour
 * is chosen later, when the boxes are written out as floats.
 */
#include "app/map3d/map3d_city.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "app/map/map_draw.hpp"

namespace quillfen::graph_view3d {

namespace {

// The first value that is present and above zero wins, so a usage of 0 with a request of 200 gives
// 200. With none, the result is empty and the pod takes the smallest size.
std::optional<double> figure(const std::optional<double>& usage,
                             const std::optional<double>& request,
                             const std::optional<double>& limit) {
  for (const auto* v : {&usage, &request, &limit})
    if (*v && **v > 0) return *v;
  return std::nullopt;
}

}  // namespace

std::vector<Building> build_city(Scene3d& scene, const graph_layout::GraphLayout& layout,
                                 const graph_model::GraphViewModel& model) {
  double largest_memory = 0, largest_cpu = 0;
  std::vector<Building> out(scene.nodes.size());
  // The maxima need a full pass of their own, since each pod is sized against them.
  for (std::size_t k = 0; k < scene.nodes.size(); ++k) {
    const auto& n = model.nodes[scene.nodes[k].node];
    out[k].node = scene.nodes[k].node;
    if (n.kind != "Pod") continue;
    out[k].memory = figure(n.memory_bytes, n.memory_request_bytes, n.memory_limit_bytes);
    out[k].cpu = figure(n.cpu_millicores, n.cpu_request_millicores, n.cpu_limit_millicores);
    largest_memory = std::max(largest_memory, out[k].memory.value_or(0));
    largest_cpu = std::max(largest_cpu, out[k].cpu.value_or(0));
  }
  for (std::size_t k = 0; k < scene.nodes.size(); ++k) {
    Building& b = out[k];
    SceneNode& s = scene.nodes[k];
    if (model.nodes[s.node].kind == "Pod") {
      // The square root lets the area, not the side, roughly follow memory: a quarter of the
      // largest gives 0.07 + 0.35 × 0.5 = 0.245.
      b.half_width = b.memory && largest_memory > 0
                         ? static_cast<float>(0.07 + 0.35 * std::sqrt(std::clamp(
                                                            *b.memory / largest_memory, 0.0, 1.0)))
                         : 0.07f;
      // Linear in CPU: the largest pod gets a half height of 3, one with half its CPU 1.53.
      b.half_height =
          b.cpu && largest_cpu > 0
              ? static_cast<float>((std::clamp(*b.cpu / largest_cpu, 0.0, 1.0) * 5.88 + 0.12) * 0.5)
              : 0.06f;
    } else {
      b.half_width = 0.2f;
      b.half_height = 0.02f;
    }
    // The layout must hold a position for every scene node.
    const auto& p = *layout.positions[s.node];
    b.centre = {kWorldPerLayout * p.x, kFloorY + b.half_height, kWorldPerLayout * p.y};
    s.position = b.centre;
    s.radius = std::max(b.half_width, b.half_height);
    s.request_radius.reset();
    s.limit_radius.reset();
    s.metric = b.memory;
  }
  return out;
}

void append_buildings(std::span<const Building> buildings,
                      const graph_model::GraphViewModel& model, const CityColours& colours,
                      const std::vector<std::uint8_t>* highlight, std::vector<float>& out) {
  const SceneColours& sc = colours.scene;
  out.reserve(out.size() + kBoxFloats * buildings.size());
  for (const Building& b : buildings) {
    const auto& n = model.nodes[b.node];
    const bool pod = n.kind == "Pod";
    const std::uint8_t rank = b.node < model.health.size() ? model.health[b.node] : 2;
    Rgba c;
    // Health comes before usage, so a failed pod is red even at a low ratio.
    if (rank == graph_model::kRankFailed) c = sc.red;
    else if (rank == graph_model::kRankWarning) c = sc.amber;
    else if (const auto ratio = graph_canvas::usage_ratio(n))
      c = *ratio >= 0.9 ? sc.red : *ratio >= 0.7 ? sc.amber : sc.green;
    else c = pod ? colours.accent : sc.border;
    if (!pod) c = mix_towards(c, sc.bg0, 0.35f);
    if (highlight && !in_mask(highlight, b.node)) c = mix_towards(c, sc.bg0, 0.75f);
    // The order must match the box attributes the renderer binds; half_width serves both x and z.
    out.insert(out.end(), {b.centre.x, b.centre.y, b.centre.z, 0, b.half_width, b.half_height,
                           b.half_width, 0, c.r, c.g, c.b, 1.0f});
  }
}

std::vector<std::pair<NodeIndex, double>> top_cpu_buildings(std::span<const Building> buildings,
                                                            std::size_t limit) {
  std::vector<std::pair<NodeIndex, double>> out;
  for (const Building& b : buildings)
    if (b.cpu) out.emplace_back(b.node, *b.cpu);
  largest_first(out, limit);
  return out;
}

}  // namespace quillfen::graph_view3d
