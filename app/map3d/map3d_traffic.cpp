/*
 * Draws the traffic on edges as strands in the line list and as moving spheres.
 * append_traffic_bands finds the busiest edge, scales the others against it and returns a
 * TrafficFrame; append_particles then turns the frame's links into sphere records. Links hold
 * scene slots, so both calls need the same Scene3d. Widths and radii are chosen in points and
 * converted with world_per_point, which keeps their size on screen steady at any distance.
 */
#include "app/map3d/map3d_traffic.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

namespace quillfen::graph_view3d {

namespace {

// Rounds down for negative values as well, so −0.25 gives 0.75 and a phase wraps the same way on
// both sides of 0.
double frac(double v) { return v - std::floor(v); }

struct EdgeEnds {
  std::uint32_t a = 0, b = 0;
};

// Translates an edge's model indices to scene slots. Empty when either end is out of range or was
// not laid out, so callers can index scene.nodes with the result unchecked.
std::optional<EdgeEnds> scene_ends(const Scene3d& scene, const graph_model::ViewEdge& e) {
  if (e.from >= scene.slot_of_node.size() || e.to >= scene.slot_of_node.size()) return {};
  const auto a = scene.slot_of_node[e.from], b = scene.slot_of_node[e.to];
  if (!a || !b) return {};
  return EdgeEnds{*a, *b};
}

}  // namespace

float world_per_point(float distance, float rect_height) {
  return 2.0f * kTanHalfFov * std::max(distance, 0.01f) / std::max(rect_height, 1.0f);
}

// Neither sorted nor cut here; append_traffic_bands passes the list to largest_first for that.
std::vector<std::pair<std::uint32_t, double>> top_traffic_links(
    const graph_model::GraphViewModel& model, const graph_layout::GraphLayout& layout,
    const Scene3d& scene, bool traffic_view) {
  std::vector<std::pair<std::uint32_t, double>> out;
  if (!traffic_view) return out;
  const std::size_t n = std::min(model.edges.size(), layout.edge_traffic.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& t = layout.edge_traffic[i];
    if (!t || !(t->bytes_per_second > 0)) continue;
    if (model.edges[i].kind == graph_model::EdgeKind::Contains) continue;
    if (!scene_ends(scene, model.edges[i])) continue;
    out.emplace_back(static_cast<std::uint32_t>(i), t->bytes_per_second);
  }
  return out;
}

TrafficFrame append_traffic_bands(const Scene3d& scene, const graph_layout::GraphLayout& layout,
                                  const graph_model::GraphViewModel& model,
                                  const SceneColours& colours, const TrafficView& view,
                                  std::vector<float>& lines) {
  TrafficFrame frame;
  const std::size_t n = std::min(model.edges.size(), layout.edge_traffic.size());
  // The maximum must be known before any strand is sized, and covers just the edges that the loop
  // below draws.
  for (std::size_t i = 0; i < n; ++i)
    if (layout.edge_traffic[i] && model.edges[i].kind != graph_model::EdgeKind::Contains &&
        scene_ends(scene, model.edges[i]))
      frame.largest = std::max(frame.largest, layout.edge_traffic[i]->bytes_per_second);

  auto top = top_traffic_links(model, layout, scene, true);
  largest_first(top, 8);
  std::vector<std::uint8_t> is_top(model.edges.size(), 0);
  for (const auto& [e, v] : top) is_top[e] = 1;

  const bool highlight = view.highlight != nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& t = layout.edge_traffic[i];
    const auto& edge = model.edges[i];
    if (!t || edge.kind == graph_model::EdgeKind::Contains) continue;
    const auto ends = scene_ends(scene, edge);
    if (!ends) continue;
    const double v = t->bytes_per_second;
    // At 25 of 100 bytes per second the strength is 0.5. With no traffic anywhere it is 0, which
    // avoids dividing by zero.
    const float s = frame.largest > 0 ? static_cast<float>(std::sqrt(v / frame.largest)) : 0.0f;
    const Rgba base = t->errors > 0 ? colours.red : view.accent;
    const bool both_in = in_mask(view.highlight, edge.from) && in_mask(view.highlight, edge.to);
    const bool dimmed = highlight && !both_in;
    const Rgba band = mix_towards(base, colours.bg0, dimmed ? 0.85f : 0.5f);
    const Vec3 a = scene.nodes[ends->a].position, b = scene.nodes[ends->b].position;
    const Vec3 m = (a + b) * 0.5f;
    // At right angles to both the link and the line of sight, so the band turns its flat side to
    // the eye.
    Vec3 side = cross(b - a, view.eye - m);
    const auto put = [&](Vec3 p, Vec3 q) {
      lines.insert(lines.end(), {p.x, p.y, p.z, band.r, band.g, band.b, 1.0f, q.x, q.y, q.z,
                                 band.r, band.g, band.b, 1.0f});
    };
    // No sideways direction exists when the ends coincide or the eye is in line with the link;
    // normalising would divide by almost zero, so one line is drawn.
    if (length(side) <= 0.000001f) {
      put(a, b);
    } else {
      side = side * (1.0f / length(side));
      const float w = 7.8f * s + 1.2f;
      const float step = std::max(0.8f / view.pixels_per_point, 0.001f);
      // Each end has its own scale, so perspective doesn't make the far end look thinner.
      const float ua = world_per_point(length(a - view.eye), view.rect_height);
      const float ub = world_per_point(length(b - view.eye), view.rect_height);
      if (w <= step) {
        put(a, b);
      } else {
        // Strands lie at most 0.8 pixels apart, so the band looks filled. Strength 0.5 gives w =
        // 5.1; at one pixel per point k = ceil(6.375) = 7, which makes 8 strands from −2.55 to
        // 2.55.
        const int k = static_cast<int>(std::ceil(w / step));
        for (int j = 0; j <= k; ++j) {
          const float o = j * (w / k) - w / 2;
          put(a + side * (o * ua), b + side * (o * ub));
        }
      }
    }
    // An edge with an entry but no bytes still gets its thin band, yet no link and so no
    // particles. The link keeps the unmixed colour because append_particles does its own dimming.
    if (v > 0) frame.links.push_back({ends->a, ends->b, s, base, dimmed});
    if (both_in || is_top[i])
      frame.labels.push_back({graph::format_bytes_short(v) + "/s", m, base});
  }
  return frame;
}

// Particles are spaced evenly and wrap at the end: n = 4 with phase 0.9 gives the fractions 0.9,
// 0.15, 0.4 and 0.65. The direction must have length 1 for the length to hold in world units.
std::vector<Vec3> particle_positions(int n, double phase, Vec3 start, Vec3 direction,
                                     float length) {
  std::vector<Vec3> out;
  // A negative n would become a huge size in reserve; here it yields an empty list.
  out.reserve(std::max(n, 0));
  for (int j = 0; j < n; ++j)
    out.push_back(start + direction * static_cast<float>(frac(double(j) / n + phase) * length));
  return out;
}

void append_particles(const TrafficFrame& traffic, const Scene3d& scene,
                      const SceneColours& colours, const TrafficView& view, double time,
                      std::vector<float>& spheres) {
  for (std::size_t k = 0; k < traffic.links.size(); ++k) {
    const TrafficLink& link = traffic.links[k];
    // From 1 particle at strength 0 to 7 at strength 1.
    const int n = static_cast<int>(std::lround(6.0f * link.strength)) + 1;
    // One pass along the link takes 2.4 seconds, whatever its length. The offset by k staggers the
    // links, at 0, 0.618, 0.236 and so on, so they don't pulse together.
    const double phase = frac(time / 2.4 + frac(0.618034 * static_cast<double>(k)));
    const Rgba white{1, 1, 1, 1};
    Rgba c = mix_towards(link.colour, white, 0.35f);
    if (link.dimmed) c = mix_towards(c, colours.bg0, 0.75f);
    const SceneNode& a = scene.nodes[link.from];
    const SceneNode& b = scene.nodes[link.to];
    const float span = length(b.position - a.position);
    // Overlapping or touching spheres leave no gap to travel. With positive radii this also keeps
    // 1 / span from dividing by zero.
    if (!(span > a.radius + b.radius)) continue;
    const Vec3 u = (b.position - a.position) * (1.0f / span);
    // Particles run from surface to surface, not centre to centre, so they don't vanish inside the
    // spheres.
    const Vec3 start = a.position + u * a.radius;
    const float points = 2.4f * link.strength + 1.8f;
    for (const Vec3& p :
         particle_positions(n, phase, start, u, span - a.radius - b.radius)) {
      // Worked out for each particle at its own distance: strength 0.5 gives a radius of 3 points
      // all along the link.
      const float r = points * world_per_point(length(p - view.eye), view.rect_height);
      spheres.insert(spheres.end(), {p.x, p.y, p.z, r, c.r, c.g, c.b, 1.0f});
    }
  }
}

}  // namespace quillfen::graph_view3d
