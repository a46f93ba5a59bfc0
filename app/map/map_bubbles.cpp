/*
 * Turns the map's model and a visibility mask into nested circles, working from the inside out:
 * pod radii come first, then pods are packed into namespaces, namespaces into cluster nodes, and
 * those are set out in a grid. Offsets stay relative to the enclosing circle until the last pass
 * adds them up into absolute centres. The other functions compute views of the finished layout,
 * and refresh_bubbles decides when a kept layout must be built anew.
 */
#include "app/map/map_bubbles.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace quillfen::graph_bubbles {

namespace {

constexpr float kNamespacePad = 6.0f;
constexpr float kNodePad = 16.0f;
constexpr float kNodeMinRadius = 34.0f;
constexpr float kGridGap = 32.0f;

struct NamespaceGroup {
  std::vector<NodeIndex> pods;
  std::vector<Point> offsets;  // of each pod from the namespace centre
  float radius = 0;
  Point offset;  // from the cluster-node centre
};

// One top-level circle. `node` stays empty for the group of pods without a usable host.
struct ClusterGroup {
  std::optional<NodeIndex> node;
  std::string label;
  std::map<std::string, NamespaceGroup> namespaces;  // byte order, "" first
  float radius = 0;
  Point centre;
};

}  // namespace

bool bubble_visible(std::span<const std::uint8_t> visible, NodeIndex i) {
  return i >= visible.size() || visible[i] != 0;
}

std::vector<NodeIndex> visible_pods(const GraphViewModel& model,
                                    std::span<const std::uint8_t> visible) {
  std::vector<NodeIndex> pods;
  for (NodeIndex i = 0; i < model.nodes.size(); ++i)
    if (model.nodes[i].kind == "Pod" && bubble_visible(visible, i)) pods.push_back(i);
  return pods;
}

std::optional<double> memory_figure(const graph_model::GraphNode& node) {
  // A zero or NaN counts as missing: use 0, request 64 and limit 128 give 64.
  for (const auto& v : {node.memory_bytes, node.memory_request_bytes, node.memory_limit_bytes})
    if (v && *v > 0) return *v;
  return std::nullopt;
}

float pod_radius(std::optional<double> figure, double largest) {
  // Written as a negated comparison so that a NaN `largest` also ends here.
  if (!figure || !(largest > 0)) return kPodMinRadius;
  const double share = std::clamp(*figure / largest, 0.0, 1.0);
  // The square root lets the added radius grow more slowly than the memory: a quarter of the
  // largest gives 8 + 26 * 0.5 = 21, the largest itself 34.
  return kPodMinRadius + kPodRadiusSpan * static_cast<float>(std::sqrt(share));
}

BubbleLayout build_bubble_layout(const GraphViewModel& model,
                                 std::span<const std::uint8_t> visible,
                                 const std::string& unscheduled_label) {
  const auto pods = visible_pods(model, visible);
  std::vector<std::optional<double>> figures(pods.size());
  double largest = 0;
  for (std::size_t i = 0; i < pods.size(); ++i) {
    figures[i] = memory_figure(model.nodes[pods[i]]);
    if (figures[i] && !std::isnan(*figures[i])) largest = std::max(largest, *figures[i]);
  }
  // Indexed by node index, not by position in `pods`, so the later passes can look a pod up
  // directly.
  std::vector<float> radius_of(model.nodes.size(), kPodMinRadius);
  for (std::size_t i = 0; i < pods.size(); ++i) radius_of[pods[i]] = pod_radius(figures[i], largest);

  // Keyed by the cluster node's name: none (unscheduled) sorts first.
  std::map<std::optional<std::string>, ClusterGroup> groups;
  auto group_for = [&](std::optional<std::string> key,
                       std::optional<NodeIndex> node) -> ClusterGroup& {
    // Groups are shared by name, and the call that creates one fixes its node index; later calls
    // with the same name leave it unchanged.
    auto [it, fresh] = groups.try_emplace(std::move(key));
    if (fresh) it->second.node = node;
    return it->second;
  };
  for (NodeIndex pod : pods) {
    std::optional<NodeIndex> host =
        pod < model.host.size() ? model.host[pod] : std::optional<NodeIndex>{};
    std::optional<std::string> key;
    // A host index outside the model is dropped, which puts the pod among the unscheduled. The
    // host need not be visible itself: a visible pod still brings its circle in.
    if (host && *host < model.nodes.size()) key = model.nodes[*host].name;
    else host.reset();
    auto& group = group_for(std::move(key), host);
    group.namespaces[model.nodes[pod].namespace_.value_or("")].pods.push_back(pod);
  }
  // Adds the visible cluster nodes that no visible pod has brought in, so they appear as empty
  // circles.
  for (NodeIndex i = 0; i < model.nodes.size(); ++i)
    if (model.nodes[i].kind == "Node" && bubble_visible(visible, i))
      group_for(model.nodes[i].name, i);

  std::vector<ClusterGroup*> ordered;
  // Pointers into `groups` stay valid because a std::map does not move its elements and nothing is
  // inserted after this point.
  for (auto& [key, group] : groups) {
    group.label = key ? *key : unscheduled_label;
    std::vector<float> ns_radii;
    for (auto& [name, ns] : group.namespaces) {
      std::vector<float> radii;
      radii.reserve(ns.pods.size());
      for (NodeIndex pod : ns.pods) radii.push_back(radius_of[pod]);
      auto packed = pack_circles(radii);
      // offsets[k] belongs to pods[k], as the radii were passed in pod order.
      ns.offsets = std::move(packed.positions);
      ns.radius = packed.radius + kNamespacePad;
      ns_radii.push_back(ns.radius);
    }
    auto packed = pack_circles(ns_radii);
    std::size_t k = 0;
    // Relies on the map being walked in the same order as when ns_radii was filled; otherwise
    // namespaces would get each other's places.
    for (auto& [name, ns] : group.namespaces) ns.offset = packed.positions[k++];
    group.radius = std::max(packed.radius + kNodePad, kNodeMinRadius);
    ordered.push_back(&group);
  }

  // Rows of ceil(sqrt(n)) circles aligned at their tops.
  const std::size_t columns =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(std::sqrt(ordered.size()))));
  // Five groups make three columns, so rows of three and two. Each row is as high as its largest
  // circle.
  float x = 0, y = 0, row_height = 0;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (i > 0 && i % columns == 0) {
      y += row_height + kGridGap;
      row_height = 0;
      x = 0;
    }
    auto& g = *ordered[i];
    // Radii 34 and 50 in the first row give centres (34, 34) and (150, 50), as the second circle
    // starts at x = 68 + 32 = 100. The next row starts at y = 100 + 32 = 132.
    g.centre = {x + g.radius, y + g.radius};
    x += 2 * g.radius + kGridGap;
    row_height = std::max(row_height, 2 * g.radius);
  }

  BubbleLayout out;
  auto health_of = [&](NodeIndex i) {
    return i < model.health.size() ? model.health[i] : graph_model::kRankUnknown;
  };
  bool any = false;
  for (auto* gp : ordered) {
    auto& g = *gp;
    // A lower rank is worse, so std::min rolls health up. A group without a node starts at ready
    // and is judged by its pods alone.
    std::uint8_t worst = g.node ? health_of(*g.node) : graph_model::kRankReady;
    for (auto& [name, ns] : g.namespaces)
      for (NodeIndex pod : ns.pods) worst = std::min(worst, health_of(pod));
    out.circles.push_back(Bubble{g.node, g.label, g.centre, g.radius, BubbleLevel::ClusterNode, worst});
    for (auto& [name, ns] : g.namespaces) {
      const Point centre{g.centre.x + ns.offset.x, g.centre.y + ns.offset.y};
      std::uint8_t ns_worst = graph_model::kRankReady;
      for (NodeIndex pod : ns.pods) ns_worst = std::min(ns_worst, health_of(pod));
      out.circles.push_back(Bubble{std::nullopt, name, centre, ns.radius, BubbleLevel::Namespace, ns_worst});
      for (std::size_t k = 0; k < ns.pods.size(); ++k) {
        const NodeIndex pod = ns.pods[k];
        out.circles.push_back(Bubble{pod, model.nodes[pod].name,
                                     Point{centre.x + ns.offsets[k].x, centre.y + ns.offsets[k].y},
                                     radius_of[pod], BubbleLevel::Pod, health_of(pod)});
      }
    }
    const BubbleBounds b{g.centre.x - g.radius, g.centre.y - g.radius, g.centre.x + g.radius,
                         g.centre.y + g.radius};
    // The first circle replaces the default box instead of joining it, or the bounds would always
    // take in (0,0)-(100,100).
    if (!any) {
      out.bounds = b;
      any = true;
    } else {
      out.bounds.min_x = std::min(out.bounds.min_x, b.min_x);
      out.bounds.min_y = std::min(out.bounds.min_y, b.min_y);
      out.bounds.max_x = std::max(out.bounds.max_x, b.max_x);
      out.bounds.max_y = std::max(out.bounds.max_y, b.max_y);
    }
  }
  return out;
}

std::vector<std::size_t> cluster_bubbles(const BubbleLayout& layout) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < layout.circles.size(); ++i)
    if (layout.circles[i].level == BubbleLevel::ClusterNode) out.push_back(i);
  return out;
}

BubbleView fit_box(const BubbleBounds& b, float view_w, float view_h) {
  const float w = b.max_x - b.min_x, h = b.max_y - b.min_y;
  Point centre{(b.min_x + b.max_x) / 2, (b.min_y + b.max_y) / 2};
  if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) centre = {};
  // Also catches NaN sides, so the divisions below have a positive divisor.
  if (!(w > 0 && h > 0)) return {centre, 1.0f};
  // A 1600 x 800 box in an 848 x 448 view gives 800 / 1600 = 0.5 and 400 / 800 = 0.5. The floor of
  // 1 keeps the zoom positive in a view smaller than the margin.
  const float zx = std::max(view_w - 48.0f, 1.0f) / w;
  const float zy = std::max(view_h - 48.0f, 1.0f) / h;
  float z = std::isnan(zx) ? zy : std::isnan(zy) ? zx : std::min(zx, zy);
  return {centre, std::clamp(z, 0.01f, 1.25f)};
}

SweepAt sweep_at(float seconds, std::size_t count) {
  if (count == 0) return {};
  const float t = std::max(seconds, 0.0f);
  const float k = std::floor(t / 5.5f);
  // With three nodes at 10 s: k = 1 and phase = 4.5, so u = 0.5 and the blend is 0.5 on the way
  // from node 1 to node 2. The modulo leads from the last node back to the first.
  const std::size_t i = static_cast<std::size_t>(k) % count;
  const float phase = t - 5.5f * k;
  float blend = 0;
  if (phase > 3.5f) {
    const float u = std::clamp((phase - 3.5f) * 0.5f, 0.0f, 1.0f);
    // Smoothstep: the travel starts and ends at zero speed.
    blend = u * u * (3 - 2 * u);
  }
  return {i, (i + 1) % count, blend};
}

BubbleView blend_views(const BubbleView& a, const BubbleView& b, float blend) {
  const float t = std::clamp(blend, 0.0f, 1.0f);
  BubbleView v;
  v.pan = {a.pan.x + (b.pan.x - a.pan.x) * t, a.pan.y + (b.pan.y - a.pan.y) * t};
  // Equal steps of `t` change the zoom by equal ratios: halfway from 0.25 to 1 is 0.5. Both zooms
  // must be above zero.
  v.zoom = std::clamp(a.zoom * std::pow(b.zoom / a.zoom, t), 0.01f, 6.0f);
  return v;
}

// The exponential makes opposite steps cancel out: 50 gives about 1.105 and -50 its inverse. From
// 250 on, the factor stays at about 1.65.
float wheel_factor(float wheel) { return std::exp(std::clamp(wheel * 0.002f, -0.5f, 0.5f)); }

bool refresh_bubbles(BubbleCache& cache, const graph_model::ModelHandle& model,
                     std::span<const std::uint8_t> visible, const std::string& unscheduled_label) {
  // Compares the mask byte by byte, so swapping one visible node for another of equal count still
  // rebuilds.
  if (cache.layout && cache.model == model &&
      std::equal(cache.visible.begin(), cache.visible.end(), visible.begin(), visible.end()))
    return false;
  cache.model = model;
  cache.visible.assign(visible.begin(), visible.end());
  // A fresh object each time, so a holder of the old pointer keeps an unchanged layout. Without a
  // model it is an empty layout, not null, which lets the next call find the cache current.
  cache.layout = std::make_shared<const BubbleLayout>(
      model ? build_bubble_layout(*model, visible, unscheduled_label) : BubbleLayout{});
  return true;
}

}  // namespace quillfen::graph_bubbles
