#pragma once
// The 3D map's scene of one frame, built from the installed layout: one
// sphere per laid-out object (raised by bad health, sized by a pod's CPU,
// memory or traffic), the floors of the layout's columns, the centre and
// radius the camera fits to; the line list (floor outlines, relations,
// stems) and the sphere records handed to the GPU; and the projection of
// the spheres to the screen with the depth-aware hover pick.
//
// `graph_view3d`: the 3D map's maths, no toolkit calls: `OrbitCamera` and `CameraFlight` (fit
// distance, zoom request, orbit and pan drags, wheel and pinch towards the ground point under
// the pointer with distance limits, flights eased out over 0.7 s, capped slow rotation,
// namespace sweep), the right-handed look-at and 0..1-depth perspective (`view_projection`);
// `Scene3d` built each frame from the installed `GraphLayout` (0.025 world units a layout unit,
// heights by health, radii by kind or by a pod's CPU, memory or traffic with request and limit
// rings, floors per column, fitted centre and radius), the line list and sphere records for the
// GPU, `project_scene` and the nearest-first `hover_pick`.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "app/map/map_layout.hpp"
#include "app/map3d/map3d_camera.hpp"

namespace quillfen::graph_view3d {

using graph_model::NodeIndex;

// How pods are sized; the same bytes as the panel's size switch.
enum class SizeBy : std::uint8_t { Kind = 0, Cpu = 1, Memory = 2, Network = 3 };

inline constexpr float kWorldPerLayout = 0.025f;
inline constexpr float kFloorY = -0.35f;
inline constexpr float kSelectedScale = 1.45f;
inline constexpr float kSmallestSceneRadius = 3.0f;
inline constexpr Vec3 kLight{0.35f, 0.8f, 0.5f};

struct SceneNode {
  std::optional<double> metric;
  std::optional<float> request_radius;
  std::optional<float> limit_radius;
  NodeIndex node = 0;
  Vec3 position;
  float radius = 0;
};

struct SceneFloor {
  std::uint32_t column = 0;
  float min_x = 0, min_z = 0, max_x = 0, max_z = 0;
};

struct Scene3d {
  std::vector<SceneNode> nodes;
  std::vector<std::optional<std::uint32_t>> slot_of_node;
  std::vector<SceneFloor> floors;
  Vec3 centre;
  float radius = kSmallestSceneRadius;
};

float node_height(std::uint8_t rank);
float kind_radius(std::string_view kind);
// 0.12 + 0.58 × √(clamp(v ÷ M, 0, 1)); 0.12 when M ≤ 0.
float sized_radius(double value, double largest);

Scene3d build_scene(const graph_layout::GraphLayout& layout,
                    const graph_model::GraphViewModel& model, SizeBy size_by);

// Colours handed to the GPU: gamma-space red, green, blue and alpha in 0..1.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
  bool operator==(const Rgba&) const = default;
};
struct SceneColours {
  Rgba bg0, border, text, muted, red, amber, green;
  Rgba health(std::uint8_t rank) const;
};
// c + (bg0 − c) × p on red, green and blue; alpha kept.
Rgba mix_towards(Rgba c, Rgba bg0, float p);

inline constexpr std::size_t kLineFloats = 7;
inline constexpr std::size_t kSphereFloats = 8;
inline constexpr std::size_t kBoxFloats = 12;

struct LineOptions {
  const std::vector<std::uint8_t>* highlight = nullptr;  // per model node, when one exists
  bool city = false;
  bool traffic = false;  // edges with a traffic entry are drawn by the traffic layer
};
// Floor outlines, relations and stems, seven floats per vertex.
void append_scene_lines(const Scene3d& scene, const graph_layout::GraphLayout& layout,
                        const graph_model::GraphViewModel& model, const SceneColours& colours,
                        const LineOptions& options, std::vector<float>& out);
// The node spheres, eight floats each.
void append_node_spheres(const Scene3d& scene, const graph_model::GraphViewModel& model,
                         const SceneColours& colours, std::optional<NodeIndex> selected,
                         const std::vector<std::uint8_t>* highlight, std::vector<float>& out);

// ---- projection and picking ----

struct ScreenNode {
  bool visible = false;
  float x = 0, y = 0;  // points
  float radius_px = 0;
  float depth = 0;  // 0 near plane, 1 far plane
};
// A world point projected into the rectangle; none when behind the camera
// or outside the depth range.
struct Projected {
  float x = 0, y = 0, depth = 0;
};
std::optional<Projected> project_point(const Mat4& view_proj, Vec3 p, const ScreenRect& rect);
std::vector<ScreenNode> project_scene(std::span<const SceneNode> nodes, const Mat4& view_proj,
                                      Vec3 eye, const ScreenRect& rect);
// Visible nodes whose centre lies within the rectangle grown by their radius.
std::vector<std::uint32_t> on_screen_nodes(std::span<const ScreenNode> screen,
                                           const ScreenRect& rect);
// The scene index under the pointer: within 3 + max(4, radius) points, the
// nearest (smallest depth) wins, the earlier on a tie.
std::optional<std::uint32_t> hover_pick(std::span<const ScreenNode> screen, float px, float py);
// (model node, metric) of the scene nodes with a metric, largest first, at most `limit`.
std::vector<std::pair<NodeIndex, double>> top_metric_nodes(std::span<const SceneNode> nodes,
                                                           std::size_t limit);
// Entry i of a per-node byte set is on (false past its end or without a set).
bool in_mask(const std::vector<std::uint8_t>* set, std::size_t i);
// (node, value) pairs sorted largest first (stable), cut to `limit`.
void largest_first(std::vector<std::pair<NodeIndex, double>>& list, std::size_t limit);
// 49 points round a centre at angles 0, 2π ÷ 48, …, 2π.
std::vector<std::pair<float, float>> ring_points(float cx, float cy, float radius);

}  // namespace quillfen::graph_view3d
