// The 2D map's nodes, bundles and labels, and what lies under the pointer.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/map/map_canvas_frame.hpp"
#include "app/ui/fonts.hpp"

namespace quillfen::graph_canvas {

namespace {

// Nodes and bundles are drawn as circles in screen points, while their names are only collected as
// candidates with a rectangle and a priority. place_labels then sorts the shared list, drops
// overlaps and draws the rest, so it must follow the painters. The painters dereference positions
// without a check and rely on `in_view` holding laid-out nodes only. They also read the frame's
// hover, a value of the type pick_hover returns, so it has to be set before they run.
constexpr float kTau = 2.0f * std::numbers::pi_v<float>;

// No mask means no highlight, so each node counts as in focus; an index past the mask's end counts
// as outside it.
bool in_focus(const CanvasFrame& f, NodeIndex i) {
  return !f.focus || (i < f.focus->size() && (*f.focus)[i]);
}

// A label candidate of `text` at (x, y - h / 2) in monospace of `size` points.
void add_label(std::vector<CanvasLabel>& labels, float size, std::string text, float x, float y,
               Color colour, std::uint8_t priority) {
  ImFont* mono = fonts::get(fonts::Face::Mono, size);
  // Measured before the text is moved into the candidate, since the rectangle needs its size.
  const ImVec2 ts = mono->CalcTextSizeA(size, 1e9f, 0, text.c_str());
  labels.push_back({size, std::move(text), Rect{x, y - ts.y * 0.5f, x + ts.x, y + ts.y * 0.5f},
                    colour, priority});
}

}  // namespace

// Bundle radii are in points whatever the zoom, so bundles are compared in screen space. Nodes are
// looked up in the layout's grid, so their reach is divided by the zoom to get layout units.
CanvasHover pick_hover(const CanvasFrame& f, Point pointer) {
  const auto& layout = *f.layout;
  const Point world = to_world(f.view, f.rect_centre, pointer);
  if (f.bundle_mode) {
    std::optional<std::uint32_t> best;
    float best_d = 0;
    for (std::size_t b = 0; b < layout.bundles.size(); ++b) {
      const auto& bundle = layout.bundles[b];
      const float r = bundle_radius(bundle.members.size());
      const ImVec2 c = f.screen(bundle.centre);
      const float d = std::hypot(c.x - pointer.x, c.y - pointer.y);
      // Three points of slack make small bundles easier to hit; where several qualify the nearest
      // centre wins, and the first one on a tie.
      if (d <= r + 3 && (!best || d < best_d)) {
        best = std::uint32_t(b);
        best_d = d;
      }
    }
    if (best) return {CanvasHover::Kind::Bundle, *best};
    // The reach never falls below 6 points on screen: at zoom 0.25 it is 24 layout units. From
    // about zoom 0.43 upwards the 14 units take over.
    const auto node = graph_layout::pick_node(layout.grid, layout.positions, world.x, world.y,
                                              std::max(6.0f / f.view.zoom, 14.0f));
    // Members of a bundle are not drawn singly in this mode, so they must not be hovered singly
    // either.
    if (node && (*node >= layout.pod_bundle.size() || !layout.pod_bundle[*node])) {
      return {CanvasHover::Kind::Node, *node};
    }
    return {};
  }
  const auto node = graph_layout::pick_node(layout.grid, layout.positions, world.x, world.y,
                                            (f.node_size * 0.5f + 4) / f.view.zoom);
  if (node) return {CanvasHover::Kind::Node, *node};
  return {};
}

void paint_nodes(const CanvasFrame& f, std::vector<CanvasLabel>& labels) {
  const auto& model = *f.model;
  const auto& pal = *f.pal;
  const auto& pos = f.layout->positions;
  // Sorted as a copy, because the frame is const. The stable sort leaves ties in ascending index
  // order, so overlapping nodes do not swap places between frames.
  std::vector<NodeIndex> order = f.in_view;
  std::stable_sort(order.begin(), order.end(), [&](NodeIndex a, NodeIndex b) {
    return draw_order(model, f.selected_index, a, b);
  });
  const long chars = label_chars(f.view.zoom);
  const auto hover = f.hover.node();
  labels.reserve(labels.size() + order.size());
  for (NodeIndex i : order) {
    const auto& node = model.nodes[i];
    const std::uint8_t rank = model.health[i];
    const ImVec2 p = f.screen(*pos[i]);
    const float y = f.alpha(i);
    const bool selected = f.selected_index && *f.selected_index == i;
    const float d = (is_big(node) ? f.big_size : f.node_size) + (selected ? 6.0f : 0.0f);
    const float r = d * 0.5f;
    const int segments = r < 10 ? 16 : 32;
    if (selected) f.draw->AddCircle(p, r + 4, u32(fade(pal.text, y)), segments, 1.5f);
    f.draw->AddCircleFilled(p, r, u32(fade(pal.bg0, y)), segments);
    // Ranks 0 and 1 get a thicker ring: at r = 16 the widths are 3.25, 2.75 and, for other ranks,
    // 2. The stroke is centred on its radius, so drawing at r - w / 2 keeps its outer edge at r.
    const float factor = rank == 0 ? 0.203125f : rank == 1 ? 0.171875f : 0.125f;
    const float w = std::max(1.5f, factor * r);
    f.draw->AddCircle(p, r - w * 0.5f, u32(fade(rank_colour(pal, rank), y)), segments, w);
    const auto usage = usage_ratio(node);
    const float s = d * (usage ? 0.56f : 0.62f);
    if (const auto tex = kind_icon_texture(node.kind, s)) {
      f.draw->AddImage(*tex, ImVec2(p.x - s * 0.5f, p.y - s * 0.5f),
                       ImVec2(p.x + s * 0.5f, p.y + s * 0.5f), ImVec2(0, 0), ImVec2(1, 1),
                       u32(fade(Color{255, 255, 255, 255}, y)));
    }
    if (usage) {
      f.draw->AddCircle(p, r + 2.5f, u32(fade(pal.border, y)), segments, 2);
      const double u = *usage;
      // Clamping stops the arc at one full turn when usage exceeds its limit, while the colour
      // uses the raw ratio. A ratio of 0.75 sweeps 270 degrees from the top in amber.
      const float sweep = float(std::clamp(u, 0.0, 1.0)) * kTau;
      if (sweep > 0.01f) {
        const Color c = u >= 0.9 ? pal.red : u >= 0.7 ? pal.amber : pal.green;
        const Color faded = fade(c, y);
        if (faded.a > 0) {
          const auto pts = arc_points({p.x, p.y}, r + 2.5f, -std::numbers::pi_v<float> / 2, sweep);
          std::vector<ImVec2> line(pts.size());
          for (std::size_t k = 0; k < pts.size(); ++k) line[k] = ImVec2(pts[k].x, pts[k].y);
          f.draw->AddPolyline(line.data(), int(line.size()), u32(faded), 0, 2);
        }
      }
    }

    // Label candidate.
    if (chars < 4) continue;
    Color colour;
    std::uint8_t priority;
    // Lower numbers win in place_labels. The order of these branches matters: a selected or
    // hovered node keeps its label even outside the focus, and with a focus set the label setting
    // is not consulted.
    if (selected || (hover && *hover == i)) {
      colour = pal.text;
      priority = 0;
    } else if (f.focus) {
      if (!in_focus(f, i)) continue;
      colour = fade(pal.text, 0.82f);
      priority = rank <= 1 ? 1 : 2;
    } else if (rank <= 1 || f.labels_on) {
      colour = fade(pal.text, 0.82f);
      priority = rank <= 1 ? 1 : 3;
    } else {
      if (node.kind == "Pod") continue;
      colour = pal.muted;
      priority = 4;
    }
    add_label(labels, 11, graph::truncate_label(node.name, chars), p.x + r + 5, p.y, colour,
              priority);
  }
}

void paint_bundle_nodes(const CanvasFrame& f, std::vector<CanvasLabel>& labels) {
  const auto& model = *f.model;
  const auto& pal = *f.pal;
  const auto& layout = *f.layout;
  const auto& pos = layout.positions;
  const float zoom = f.view.zoom;
  const float rho = std::max(14.0f * zoom, 4.0f);
  const long chars = lod_chars(zoom);
  for (NodeIndex i : f.in_view) {
    if (i < layout.pod_bundle.size() && layout.pod_bundle[i]) continue;
    const auto& node = model.nodes[i];
    const std::uint8_t rank = model.health[i];
    const ImVec2 p = f.screen(*pos[i]);
    float a = f.alpha(i), radius = rho;
    // Nodes of rank 2 and above recede: at zoom 0.1 they shrink to a radius of 2 at 0.6 of their
    // alpha, while ranks 0 and 1 stay at 4.
    if (rank >= 2) {
      a *= 0.6f;
      radius = std::max(14.0f * zoom, 2.0f);
    }
    f.draw->AddCircleFilled(p, radius, u32(fade(rank_colour(pal, rank), a)), 12);
    const bool selected = f.selected_index && *f.selected_index == i;
    if (selected) f.draw->AddCircle(p, rho + 3, u32(pal.text), 16, 1.5f);
    if (rank >= 2 && !selected) {
      const std::string_view k = node.kind;
      const bool workload = k == "Job" || k == "CronJob" || k == "DaemonSet" || k == "Deployment" ||
                            k == "StatefulSet";
      const bool route = k == "Service" || k == "Ingress";
      if ((workload || route) && chars >= 5 && in_focus(f, i)) {
        add_label(labels, 10, graph::truncate_label(node.name, chars), p.x + 6, p.y, pal.muted,
                  workload ? 3 : 4);
      }
    }
    // Cannot hold together with the branch above, so a node adds at most one label. The length is
    // fixed at 28 because these names matter at any zoom.
    if ((selected || rank <= 1) && in_focus(f, i)) {
      add_label(labels, 11, graph::truncate_label(node.name, 28), p.x + 7, p.y, pal.text,
                selected ? 0 : 1);
    }
  }
  ImFont* small = fonts::small();
  for (std::size_t b = 0; b < layout.bundles.size(); ++b) {
    const auto& bundle = layout.bundles[b];
    const Point& c0 = bundle.centre;
    if (!(f.visible.min_x <= c0.x && c0.x <= f.visible.max_x && f.visible.min_y <= c0.y &&
          c0.y <= f.visible.max_y)) {
      continue;
    }
    const std::size_t n = bundle.members.size();
    const ImVec2 c = f.screen(c0);
    const float rb = bundle_radius(n);
    // One member in focus is enough to keep the whole bundle at full strength. Without a focus,
    // only an empty bundle is dimmed.
    bool counts;
    if (!f.focus) {
      counts = n > 0;
    } else {
      counts = std::any_of(bundle.members.begin(), bundle.members.end(),
                           [&](NodeIndex m) { return in_focus(f, m); });
    }
    float a = counts ? 1.0f : 0.28f;
    if (bundle.worst >= 2) a *= 0.6f;
    f.draw->AddCircleFilled(c, rb, u32(fade(rank_colour(pal, bundle.worst), a)), 20);
    const bool hovered = f.hover.kind == CanvasHover::Kind::Bundle && f.hover.index == b;
    // The binary search requires each bundle's members in ascending order.
    const bool holds_selected =
        f.selected_index &&
        std::binary_search(bundle.members.begin(), bundle.members.end(), *f.selected_index);
    if (hovered || holds_selected) f.draw->AddCircle(c, rb + 3, u32(pal.text), 20, 1.5f);
    if (rb >= 8) {
      const std::string count = std::to_string(n);
      const ImVec2 ts = small->CalcTextSizeA(fonts::kSmall, 1e9f, 0, count.c_str());
      f.draw->AddText(small, fonts::kSmall, ImVec2(c.x - ts.x * 0.5f, c.y - ts.y * 0.5f),
                      u32(pal.bg0), count.c_str());
    }
    // The label takes the owner's name, or the first member's when there is no owner, which needs
    // a non-empty bundle.
    if (bundle.failed + bundle.warning > 0 && counts && n > 0) {
      const NodeIndex named = bundle.owner ? *bundle.owner : bundle.members[0];
      add_label(labels, 11, graph::truncate_label(model.nodes[named].name, 28), c.x + rb + 4, c.y,
                pal.text, 1);
    }
  }
}

void place_labels(const CanvasFrame& f, std::vector<CanvasLabel>& labels) {
  std::stable_sort(labels.begin(), labels.end(), [](const CanvasLabel& a, const CanvasLabel& b) {
    return a.priority < b.priority;
  });
  std::vector<Rect> rects;
  rects.reserve(labels.size());
  for (const auto& l : labels) rects.push_back(l.rect);
  // `keep` is matched to `labels` by index, so the list must not be reordered after the rectangles
  // are copied. Sorting comes first so that the filter meets the important labels before the
  // others.
  const auto keep = label_overlap_filter(rects);
  const Color back = fade(f.pal->bg0, 0.75f);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Labels outside the canvas are skipped only here, after they have taken part in the overlap
    // test.
    if (!keep[i] || !rects_touch(labels[i].rect, f.rect)) continue;
    const auto& l = labels[i];
    f.draw->AddRectFilled(ImVec2(l.rect.min_x - 1.5f, l.rect.min_y - 1.5f),
                          ImVec2(l.rect.max_x + 1.5f, l.rect.max_y + 1.5f), u32(back), 2);
    f.draw->AddText(fonts::get(fonts::Face::Mono, l.size), l.size,
                    ImVec2(l.rect.min_x, l.rect.min_y), u32(l.colour), l.text.c_str());
  }
}

}  // namespace quillfen::graph_canvas
