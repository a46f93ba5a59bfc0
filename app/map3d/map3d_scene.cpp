/*
 * Turns a laid-out graph into packed scene nodes and floors, then into GPU float records and
 * screen positions. build_scene comes first, since the later steps read its Scene3d: slot_of_node
 * leads from a model index to a scene slot and SceneNode::node leads back. The append functions
 * add to the caller's vector without clearing it and read health and edges from the model again,
 * so scene, layout and model must belong together. project_scene keeps slot order, which is why
 * on_screen_nodes and hover_pick return scene slots. No state is kept between calls.
 */
#include "app/map3d/map3d_scene.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numbers>

namespace quillfen::graph_view3d {

using graph_model::EdgeKind;
using graph_model::GraphNode;

// Height in world units. Ranks other than failed and warning stay at 0, which append_scene_lines
// later takes as the sign that a node needs no stem.
float node_height(std::uint8_t rank) {
  if (rank == graph_model::kRankFailed) return 4.0f;
  if (rank == graph_model::kRankWarning) return 2.0f;
  return 0.0f;
}

float kind_radius(std::string_view kind) {
  if (kind == "Pod") return 0.3f;
  if (kind == "Namespace" || kind == "Node") return 0.46f;
  return 0.38f;
}

// The square root makes the radius grow more slowly than the value: 25 of 100 gives 0.12 + 0.58 ×
// 0.5 = 0.41, and the full 100 gives 0.70. The negated test also sends a NaN maximum to the
// smallest radius instead of dividing by it.
float sized_radius(double value, double largest) {
  if (!(largest > 0)) return 0.12f;
  return static_cast<float>(0.12 + 0.58 * std::sqrt(std::clamp(value / largest, 0.0, 1.0)));
}

namespace {

// Zero, negative and NaN figures count as absent, so sizing_value moves on to the next figure and
// no ring is made for them.
std::optional<double> positive(const std::optional<double>& v) {
  if (v && *v > 0) return v;
  return std::nullopt;
}

struct Figures {
  std::optional<double> usage, request, limit;
};

// Any choice other than Cpu reads the memory fields, so callers must deal with Network before they
// come here.
Figures figures(const GraphNode& n, SizeBy by) {
  if (by == SizeBy::Cpu)
    return {positive(n.cpu_millicores), positive(n.cpu_request_millicores),
            positive(n.cpu_limit_millicores)};
  return {positive(n.memory_bytes), positive(n.memory_request_bytes),
          positive(n.memory_limit_bytes)};
}

// rx + tx, counted only when one is present and the sum is above 0.
std::optional<double> traffic(const GraphNode& n) {
  if (!n.net_rx_bps && !n.net_tx_bps) return std::nullopt;
  const double sum = n.net_rx_bps.value_or(0) + n.net_tx_bps.value_or(0);
  if (sum > 0) return sum;
  return std::nullopt;
}

// The sphere shows usage where there is some, else the request, else the limit. Empty means the
// pod has no usable figure at all.
std::optional<double> sizing_value(const GraphNode& n, SizeBy by) {
  if (by == SizeBy::Network) return traffic(n);
  const Figures f = figures(n, by);
  if (f.usage) return f.usage;
  if (f.request) return f.request;
  return f.limit;
}

// Takes the limit and request into account as well as usage, because sphere and rings share one
// scale. With usage 100, request 200 and limit 400 as the scene's largest, the radii are 0.41,
// about 0.53 and 0.70; a maximum over usage alone would clamp all three to 0.70.
double largest_figure(const GraphNode& n, SizeBy by) {
  if (by == SizeBy::Network) return traffic(n).value_or(0);
  const Figures f = figures(n, by);
  return std::max({f.usage.value_or(0), f.request.value_or(0), f.limit.value_or(0)});
}

}  // namespace

Scene3d build_scene(const graph_layout::GraphLayout& layout,
                    const graph_model::GraphViewModel& model, SizeBy size_by) {
  Scene3d scene;
  const std::size_t n = model.size();
  // Nodes beyond the end of the positions list are treated like nodes without a position: they get
  // no slot.
  const std::size_t positioned = std::min(n, layout.positions.size());
  // The scale must be complete before the first pod is sized, hence a separate pass. Pods without
  // a position are left out of it, so an unseen pod can't shrink the visible ones.
  double largest = 0;
  if (size_by != SizeBy::Kind)
    for (std::size_t i = 0; i < positioned; ++i)
      if (layout.positions[i] && model.nodes[i].kind == "Pod")
        largest = std::max(largest, largest_figure(model.nodes[i], size_by));

  // One entry per model node, including those not laid out. With positions for nodes 0 and 2 only,
  // the entries become 0, none, 1.
  scene.slot_of_node.assign(n, std::nullopt);
  scene.nodes.reserve(positioned);
  for (std::size_t i = 0; i < positioned; ++i) {
    const auto& p = layout.positions[i];
    if (!p) continue;
    const GraphNode& node = model.nodes[i];
    // Must be read before the push_back below, while the size still equals the index this node is
    // about to get.
    scene.slot_of_node[i] = static_cast<std::uint32_t>(scene.nodes.size());
    SceneNode s;
    s.node = static_cast<NodeIndex>(i);
    const std::uint8_t rank = i < model.health.size() ? model.health[i] : graph_model::kRankUnknown;
    // The layout is flat: its y axis becomes world z, and world y is free for the health height.
    s.position = {kWorldPerLayout * p->x, node_height(rank), kWorldPerLayout * p->y};
    s.radius = kind_radius(node.kind);
    if (size_by != SizeBy::Kind && node.kind == "Pod") {
      const auto v = sizing_value(node, size_by);
      // A pod without a figure gets the same radius as the bottom of the scale. Its metric stays
      // empty, which keeps it out of top_metric_nodes.
      s.radius = v ? sized_radius(*v, largest) : 0.12f;
      if (v) s.metric = v;
      if (size_by != SizeBy::Network) {
        const Figures f = figures(node, size_by);
        if (f.request) s.request_radius = sized_radius(*f.request, largest);
        if (f.limit) s.limit_radius = sized_radius(*f.limit, largest);
      }
    }
    scene.nodes.push_back(s);
  }

  scene.floors.reserve(layout.columns.size());
  for (std::size_t c = 0; c < layout.columns.size(); ++c) {
    const auto& r = layout.columns[c].rect;
    scene.floors.push_back({static_cast<std::uint32_t>(c), r.min_x * kWorldPerLayout,
                            r.min_y * kWorldPerLayout, r.max_x * kWorldPerLayout,
                            r.max_y * kWorldPerLayout});
  }

  const auto& e = layout.extent;
  // An empty or flat extent falls through to a fixed centre and radius, so there is always a scene
  // of nonzero size to fit.
  if (e.max_x > e.min_x && e.max_y > e.min_y) {
    scene.centre = {(e.min_x + e.max_x) / 2 * kWorldPerLayout, 1.0f,
                    (e.min_y + e.max_y) / 2 * kWorldPerLayout};
    // Half the diagonal, with a lower bound. A 400 by 300 extent gives 500 × 0.025 × 0.5 = 6.25,
    // while 120 by 160 gives 2.5 and is raised to 3.
    scene.radius = std::max(std::hypot(e.max_x - e.min_x, e.max_y - e.min_y) *
                                kWorldPerLayout * 0.5f,
                            kSmallestSceneRadius);
  } else {
    scene.centre = {0, 0, 0};
    scene.radius = kSmallestSceneRadius;
  }
  return scene;
}

Rgba SceneColours::health(std::uint8_t rank) const {
  switch (rank) {
    case graph_model::kRankFailed: return red;
    case graph_model::kRankWarning: return amber;
    case graph_model::kRankUnknown: return muted;
    default: return green;
  }
}

Rgba mix_towards(Rgba c, Rgba bg0, float p) {
  return {c.r + (bg0.r - c.r) * p, c.g + (bg0.g - c.g) * p, c.b + (bg0.b - c.b) * p, c.a};
}

namespace {

// Seven floats in the order the line shader reads them: position, then colour. The alpha argument
// replaces c.a, which is ignored.
void vertex(std::vector<float>& out, Vec3 p, Rgba c, float alpha) {
  out.insert(out.end(), {p.x, p.y, p.z, c.r, c.g, c.b, alpha});
}
void segment(std::vector<float>& out, Vec3 a, Vec3 b, Rgba c, float alpha) {
  vertex(out, a, c, alpha);
  vertex(out, b, c, alpha);
}
}  // namespace

// A null set and a cleared entry both give false, so callers that must tell "no highlight" from
// "not highlighted" test the pointer themselves.
bool in_mask(const std::vector<std::uint8_t>* set, std::size_t i) {
  return set && i < set->size() && (*set)[i] != 0;
}

void largest_first(std::vector<std::pair<NodeIndex, double>>& list, std::size_t limit) {
  // strong_order gives a total order even when a NaN is present; a plain > would then break the
  // ordering the sort requires.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return std::strong_order(a.second, b.second) > 0;
  });
  if (list.size() > limit) list.resize(limit);
}

void append_scene_lines(const Scene3d& scene, const graph_layout::GraphLayout& layout,
                        const graph_model::GraphViewModel& model, const SceneColours& colours,
                        const LineOptions& options, std::vector<float>& out) {
  // Upper bound: four segments a floor, one an edge and one stem a node, two vertices each.
  // Skipped edges and stems only leave spare room.
  out.reserve(out.size() + kLineFloats * 2 *
                               (4 * scene.floors.size() + model.edges.size() + scene.nodes.size()));
  for (const SceneFloor& f : scene.floors) {
    // A column without a health entry counts as ready and keeps the plain border colour.
    const std::uint8_t worst = f.column < layout.column_health.size()
                                   ? layout.column_health[f.column].worst
                                   : graph_model::kRankReady;
    Rgba c = colours.border;
    float alpha = 0.9f;
    if (worst == graph_model::kRankFailed) c = colours.red, alpha = 0.55f;
    if (worst == graph_model::kRankWarning) c = colours.amber, alpha = 0.55f;
    const Vec3 corners[4] = {{f.min_x, kFloorY, f.min_z},
                             {f.max_x, kFloorY, f.min_z},
                             {f.max_x, kFloorY, f.max_z},
                             {f.min_x, kFloorY, f.max_z}};
    // The modulo joins the last corner to the first and closes the outline.
    for (int k = 0; k < 4; ++k) segment(out, corners[k], corners[(k + 1) % 4], c, alpha);
  }

  const bool highlight = options.highlight != nullptr;
  for (std::size_t ei = 0; ei < model.edges.size(); ++ei) {
    const auto& edge = model.edges[ei];
    if (edge.kind == EdgeKind::Contains) continue;
    const bool both_in = in_mask(options.highlight, edge.from) && in_mask(options.highlight, edge.to);
    // In city mode an edge is drawn only when a highlight exists and holds both its ends; without
    // a highlight none are.
    if (options.city && !(highlight && both_in)) continue;
    // Edge ends are model indices, so they are checked and translated to slots before scene.nodes
    // is indexed. An edge with an end that was not laid out is dropped.
    if (edge.from >= scene.slot_of_node.size() || edge.to >= scene.slot_of_node.size()) continue;
    const auto a = scene.slot_of_node[edge.from], b = scene.slot_of_node[edge.to];
    if (!a || !b) continue;
    if (options.traffic && ei < layout.edge_traffic.size() && layout.edge_traffic[ei]) continue;
    Rgba c = colours.muted;
    float alpha = edge.kind == EdgeKind::Schedules ? 0.12f : 0.35f;
    // With a highlight, the alpha chosen by edge kind no longer counts.
    if (highlight) {
      if (both_in) c = colours.text, alpha = 0.9f;
      else alpha = 0.06f;
    }
    segment(out, scene.nodes[*a].position, scene.nodes[*b].position, c, alpha);
  }

  if (options.city) return;
  for (const SceneNode& s : scene.nodes) {
    // Nodes at height 0 have no stem; the others get one down to the floor plane, which shows
    // where they stand.
    if (!(s.position.y > 0)) continue;
    const std::uint8_t rank = s.node < model.health.size() ? model.health[s.node] : 2;
    const float alpha = highlight && !in_mask(options.highlight, s.node) ? 0.12f : 0.55f;
    segment(out, {s.position.x, kFloorY, s.position.z}, s.position, colours.health(rank), alpha);
  }
}

void append_node_spheres(const Scene3d& scene, const graph_model::GraphViewModel& model,
                         const SceneColours& colours, std::optional<NodeIndex> selected,
                         const std::vector<std::uint8_t>* highlight, std::vector<float>& out) {
  out.reserve(out.size() + kSphereFloats * scene.nodes.size());
  for (const SceneNode& s : scene.nodes) {
    const std::uint8_t rank = s.node < model.health.size() ? model.health[s.node] : 2;
    Rgba c = colours.health(rank);
    // The two mixes add up: a node of such a rank outside the highlight keeps 0.75 × 0.25, just
    // under 19%, of its own colour.
    if (rank >= graph_model::kRankUnknown) c = mix_towards(c, colours.bg0, 0.25f);
    if (highlight && !in_mask(highlight, s.node)) c = mix_towards(c, colours.bg0, 0.75f);
    const float r = selected && *selected == s.node ? s.radius * kSelectedScale : s.radius;
    out.insert(out.end(), {s.position.x, s.position.y, s.position.z, r, c.r, c.g, c.b, 1.0f});
  }
}

std::optional<Projected> project_point(const Mat4& view_proj, Vec3 p, const ScreenRect& rect) {
  const Vec4 clip = transform(view_proj, {p.x, p.y, p.z, 1.0f});
  // Tested before the division by w. The negated form rejects NaN coordinates too.
  if (!(clip.w > 0.0001f) || !(clip.z >= 0) || !(clip.z <= clip.w)) return std::nullopt;
  // Screen y grows downwards and clip y upwards, hence the minus: clip y = w lands on min_y and
  // clip y = −w on min_y plus the height.
  return Projected{rect.min_x + (clip.x / clip.w * 0.5f + 0.5f) * rect.width(),
                   rect.min_y + (0.5f - clip.y / clip.w * 0.5f) * rect.height(),
                   clip.z / clip.w};
}

std::vector<ScreenNode> project_scene(std::span<const SceneNode> nodes, const Mat4& view_proj,
                                      Vec3 eye, const ScreenRect& rect) {
  // One entry per node, in the same order. Nodes that fail to project keep the default entry with
  // visible false, so indices still match the scene.
  std::vector<ScreenNode> out(nodes.size());
  const float h = std::max(rect.height(), 1.0f);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto pr = project_point(view_proj, nodes[i].position, rect);
    if (!pr) continue;
    // Points per world unit at this node's distance, the inverse of world_per_point. Both lower
    // bounds prevent a zero divisor or a zero scale.
    const float per_unit =
        h / (2.0f * std::max(length(nodes[i].position - eye), 0.01f) * kTanHalfFov);
    out[i] = {true, pr->x, pr->y, nodes[i].radius * per_unit, pr->depth};
  }
  return out;
}

std::vector<std::uint32_t> on_screen_nodes(std::span<const ScreenNode> screen,
                                           const ScreenRect& rect) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < screen.size(); ++i) {
    const ScreenNode& s = screen[i];
    if (!s.visible) continue;
    if (s.x >= rect.min_x - s.radius_px && s.x <= rect.max_x + s.radius_px &&
        s.y >= rect.min_y - s.radius_px && s.y <= rect.max_y + s.radius_px)
      out.push_back(static_cast<std::uint32_t>(i));
  }
  return out;
}

// Depth decides, not closeness to the pointer: of two spheres within reach, the front one wins
// even if the other's centre is nearer. The minimum reach of 7 points keeps tiny spheres easy to
// hit.
std::optional<std::uint32_t> hover_pick(std::span<const ScreenNode> screen, float px, float py) {
  std::optional<std::uint32_t> best;
  for (std::size_t i = 0; i < screen.size(); ++i) {
    const ScreenNode& s = screen[i];
    if (!s.visible) continue;
    const float reach = 3.0f + std::max(4.0f, s.radius_px);
    if (std::hypot(s.x - px, s.y - py) > reach) continue;
    if (!best || s.depth < screen[*best].depth) best = static_cast<std::uint32_t>(i);
  }
  return best;
}

// Returns model indices, not scene slots. Scenes built with SizeBy::Kind carry no metrics, so the
// list is empty for them.
std::vector<std::pair<NodeIndex, double>> top_metric_nodes(std::span<const SceneNode> nodes,
                                                           std::size_t limit) {
  std::vector<std::pair<NodeIndex, double>> out;
  for (const SceneNode& s : nodes)
    if (s.metric) out.emplace_back(s.node, *s.metric);
  largest_first(out, limit);
  return out;
}

std::vector<std::pair<float, float>> ring_points(float cx, float cy, float radius) {
  std::vector<std::pair<float, float>> out;
  out.reserve(49);
  // Inclusive end: point 48 falls on point 0 again, so a polyline through the points closes
  // without a gap.
  for (int k = 0; k <= 48; ++k) {
    const double a = 2.0 * std::numbers::pi * k / 48.0;
    out.emplace_back(cx + radius * static_cast<float>(std::cos(a)),
                     cy + radius * static_cast<float>(std::sin(a)));
  }
  return out;
}

}  // namespace quillfen::graph_view3d
