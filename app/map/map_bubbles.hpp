#pragma once
// The bubble view's layout: every visible pod a circle sized by its memory,
// inside the circle of its namespace, inside the circle of the cluster node
// it runs on; cluster nodes in a grid. Pure computation over the map's
// model, plus the cache a panel keeps of it.
//
// `graph_bubbles` (layout): the bubble view: pods sized by memory (use, else request, else
// limit) in namespace circles in cluster-node circles, a grid of cluster nodes, health rolled
// up; the cache a panel keeps, rebuilt when the model or the visible set itself changes; fit,
// sweep, wheel and the view that draws it.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/map/map_model.hpp"
#include "app/map/map_packing.hpp"

namespace quillfen::graph_bubbles {

using graph_model::GraphViewModel;
using graph_model::NodeIndex;

enum class BubbleLevel : std::uint8_t { ClusterNode = 0, Namespace = 1, Pod = 2 };

struct Bubble {
  std::optional<NodeIndex> node;  // the Node of a cluster-node circle, the pod of a pod circle
  std::string label;
  Point center;
  float radius = 0;
  BubbleLevel level = BubbleLevel::Pod;
  std::uint8_t health = graph_model::kRankReady;
};

struct BubbleBounds {
  float min_x = 0, min_y = 0, max_x = 100, max_y = 100;
  bool operator==(const BubbleBounds&) const = default;
};

struct BubbleLayout {
  std::vector<Bubble> circles;  // draw order: a cluster node, its namespaces each before its pods
  BubbleBounds bounds;          // around the cluster-node circles; (0,0)-(100,100) when none
};

inline constexpr float kPodMinRadius = 8.0f;
inline constexpr float kPodRadiusSpan = 26.0f;

// Node i is visible when it lies past the end of the mask or its byte is set.
bool bubble_visible(std::span<const std::uint8_t> visible, NodeIndex i);
// The visible pods, ascending.
std::vector<NodeIndex> visible_pods(const GraphViewModel& model,
                                    std::span<const std::uint8_t> visible);
// What sizes a pod: its memory in use, else its request, else its limit
// (the first above zero); none without one.
std::optional<double> memory_figure(const graph_model::GraphNode& node);
// 8 without a figure (or when the largest is not above 0), else 8 + 26 * sqrt(share).
float pod_radius(std::optional<double> figure, double largest);

// `unscheduled_label` names the circle of pods that no node took.
BubbleLayout build_bubble_layout(const GraphViewModel& model,
                                 std::span<const std::uint8_t> visible,
                                 const std::string& unscheduled_label);

// The cluster-node circles in layout order (indices into `circles`).
std::vector<std::size_t> cluster_bubbles(const BubbleLayout& layout);

// The layout a panel keeps between frames, rebuilt only when the model or
// the visible set itself changes (not merely how many are visible).
struct BubbleCache {
  graph_model::ModelHandle model;
  std::vector<std::uint8_t> visible;
  std::shared_ptr<const BubbleLayout> layout;
};

// Brings the cache up to date; true when it was rebuilt (the view refits then).
bool refresh_bubbles(BubbleCache& cache, const graph_model::ModelHandle& model,
                     std::span<const std::uint8_t> visible, const std::string& unscheduled_label);

// The view's fit of a box: zoom 0.01..1.25 with 48 points to spare, pan
// at the box's centre; zoom 1 for a box without area.
struct BubbleView {
  Point pan;
  float zoom = 1;
};
BubbleView fit_box(const BubbleBounds& box, float view_w, float view_h);

// The sweep: 5.5 s per cluster node, held 3.5 s, then 2 s of travel.
struct SweepAt {
  std::size_t from = 0;
  std::size_t to = 0;
  float blend = 0;
};
SweepAt sweep_at(float seconds, std::size_t count);
// Pan and zoom between two fits (zoom blended geometrically), zoom 0.01..6.
BubbleView blend_views(const BubbleView& a, const BubbleView& b, float blend);
// A wheel step: the zoom factor e^clamp(w * 0.002, -0.5, 0.5).
float wheel_factor(float wheel);

}  // namespace quillfen::graph_bubbles
