#pragma once
// A slowly turning map of the cluster for a live view: the 3D map orbiting
// its scene (or the 2D map where 3D cannot be drawn), gliding towards the
// object a caller names, leaving the view to the user while told to hold
// and gliding back afterwards from where the user left it. The maths are
// pure functions; `showcase_frame` applies them to a panel and draws with
// the same views as the map tab.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/i18n.hpp"
#include "app/map/map_draw.hpp"
#include "app/map/map_layout.hpp"
#include "app/map3d/map3d_camera.hpp"

namespace quillfen::graph {
struct GraphPanel;
}

namespace quillfen::graph_showcase {

using graph_view3d::OrbitCamera;
using graph_canvas::View;

struct ShowcaseFrameInput {
  std::optional<std::string> focus_key;  // the id of the node to go towards
  float focus_strength = 0;              // 0..1, clamped
  float return_progress = 1;             // below 1: blend from the snapshot
  float time_s = 0;                      // the caller's clock; drives the orbit
  std::uint8_t hold = 0;                 // bit 0: keep the view as the user left it
};

inline constexpr float kLayoutToWorld = 0.025f;
inline constexpr float kOrbitSpeed = 0.05f;
inline constexpr float kPitch = 0.62f;

// A node to go towards: its laid-out point and its health rank.
struct Focus {
  graph_layout::Point at;
  std::uint8_t health = 3;
  float strength = 0;  // already clamped to 0..1
};

// The automatic camera of a frame, with the focus applied.
OrbitCamera automatic_camera(const graph_layout::Rect& extent, float yaw_offset, float time_s,
                             const std::optional<Focus>& focus);
// The snapshot blended towards the computed camera by q in 0..1 (distance
// geometrically when both are positive).
OrbitCamera blend_camera(const OrbitCamera& from, const OrbitCamera& to, float q);

// The fitted 2D view of a rectangle of the given size, with the focus applied.
View automatic_view(const graph_layout::Rect& extent, float width, float height,
                    const std::optional<Focus>& focus);
View blend_view(const View& from, const View& to, float q);

// One frame in the rectangle. The showcase's memory (the snapshot of the
// view the user left and the orbit's yaw offset) lives in the panel.
// True when the user changed the view (or the 3D
// view dropped its camera) during it; false when nothing was drawn.
bool showcase_frame(graph::GraphPanel& panel, i18n::Language language,
                    ImVec2 min, ImVec2 max, const ShowcaseFrameInput& input);

}  // namespace quillfen::graph_showcase
