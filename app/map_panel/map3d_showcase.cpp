/*
 * Runs the map without a user: showcase_frame computes a camera or 2D view from the time and an
 * optional focus, writes it into the panel, paints, and compares afterwards to see whether the
 * user moved it. While held, the current view stays and is remembered. When the hold ends,
 * return_progress blends from that remembered view back to the automatic one, and the memory is
 * dropped at 1.
 */
#include "app/map_panel/map3d_showcase.hpp"

#include <algorithm>
#include <cmath>

#include "app/map3d/map3d_renderer.hpp"
#include "app/map_panel/map3d_panel.hpp"
#include "app/map_panel/map_panel.hpp"
#include "app/map_panel/map_panel_canvas.hpp"

namespace quillfen::graph_showcase {

namespace {

constexpr float kSmallestRadius = 3.0f;
constexpr float kMargin2d = 48.0f;
constexpr float kMinZoom = 0.01f, kMaxFitZoom = 1.25f, kMaxZoom = 6.0f;

// False for an empty or inverted rectangle and, since comparisons with NaN fail, for one with NaN
// edges.
bool valid(const graph_layout::Rect& r) { return r.max_x > r.min_x && r.max_y > r.min_y; }

float focus_height(std::uint8_t health) {
  if (health == 0) return 4.0f;
  if (health == 1) return 2.0f;
  return 0.0f;
}

// a × (b ÷ a)^t when both are positive, else the straight blend.
float geometric(float a, float b, float t) {
  // Equal steps of t multiply by equal factors, which suits zoom and distance: halfway from 10 to
  // 40 is 20, not 25. Zero or negative ends would break the power and take the straight line.
  if (a > 0 && b > 0) return a * std::pow(b / a, t);
  return a + (b - a) * t;
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

OrbitCamera automatic_camera(const graph_layout::Rect& extent, float yaw_offset, float time_s,
                             const std::optional<Focus>& focus) {
  float radius = kSmallestRadius;
  graph_view3d::Vec3 target{0, 0, 0};
  if (valid(extent)) {
    // Half the diagonal is the radius of the circle around the layout; the minimum keeps the
    // camera off a graph of one or two nodes.
    radius = std::max(std::hypot(extent.max_x - extent.min_x, extent.max_y - extent.min_y) *
                          kLayoutToWorld * 0.5f,
                      kSmallestRadius);
    target = {(extent.min_x + extent.max_x) / 2 * kLayoutToWorld, 1.0f,
              (extent.min_y + extent.max_y) / 2 * kLayoutToWorld};
  }
  const float fit = radius / graph_view3d::kSinHalfFov * graph_view3d::kFitFactor;
  OrbitCamera cam;
  cam.yaw = yaw_offset + time_s * kOrbitSpeed;
  cam.pitch = kPitch;
  cam.distance = fit;
  cam.target = target;
  if (focus) {
    const float p = focus->strength;
    // Goes in to 22% of the fitting distance but not below 4: a fit of 100 gives 22, a fit of 10
    // gives 4. The inner minimum keeps the lower bound at or under fit, as std::clamp requires; a
    // fit of 3 stays at 3.
    const float near = std::clamp(0.22f * fit, std::min(fit, 4.0f), fit);
    cam.distance = geometric(fit, near, p);
    cam.pitch = kPitch - 0.12f * p;
    cam.target.x = lerp(target.x, focus->at.x * kLayoutToWorld, p);
    cam.target.y = lerp(target.y, focus_height(focus->health), p);
    cam.target.z = lerp(target.z, focus->at.y * kLayoutToWorld, p);
  }
  return cam;
}

OrbitCamera blend_camera(const OrbitCamera& from, const OrbitCamera& to, float q) {
  OrbitCamera out;
  out.distance = geometric(from.distance, to.distance, q);
  out.yaw = lerp(from.yaw, to.yaw, q);
  out.pitch = lerp(from.pitch, to.pitch, q);
  out.target = {lerp(from.target.x, to.target.x, q), lerp(from.target.y, to.target.y, q),
                lerp(from.target.z, to.target.z, q)};
  return out;
}

View automatic_view(const graph_layout::Rect& extent, float width, float height,
                    const std::optional<Focus>& focus) {
  View v;
  if (valid(extent)) {
    const float room_w = std::max(width - kMargin2d, 1.0f);
    const float room_h = std::max(height - kMargin2d, 1.0f);
    // The tighter side decides: an extent of 2000 by 500 in a room of 1000 by 500 gives 0.5. The
    // upper limit stops a small graph from being blown up.
    v.zoom = std::clamp(std::min(room_w / (extent.max_x - extent.min_x),
                                 room_h / (extent.max_y - extent.min_y)),
                        kMinZoom, kMaxFitZoom);
    v.pan = {(extent.min_x + extent.max_x) / 2, (extent.min_y + extent.max_y) / 2};
  } else {
    v.zoom = 1.0f;
    const bool finite = std::isfinite(extent.min_x) && std::isfinite(extent.min_y) &&
                        std::isfinite(extent.max_x) && std::isfinite(extent.max_y);
    // An extent without area can still mark a place, so its centre is used; infinite or NaN edges
    // have no centre and fall back to the origin.
    v.pan = finite ? graph_layout::Point{(extent.min_x + extent.max_x) / 2,
                                         (extent.min_y + extent.max_y) / 2}
                   : graph_layout::Point{0, 0};
  }
  if (focus) {
    const float p = focus->strength;
    // Aims for 1.4 but at most four times the fitted zoom: from 0.2 it goes to 0.8, from 0.5 to
    // 1.4.
    const float goal = std::clamp(std::min(4 * v.zoom, std::max(v.zoom, 1.4f)), kMinZoom, kMaxZoom);
    v.pan = {lerp(v.pan.x, focus->at.x, p), lerp(v.pan.y, focus->at.y, p)};
    v.zoom = std::clamp(geometric(v.zoom, goal, p), kMinZoom, kMaxZoom);
  }
  return v;
}

View blend_view(const View& from, const View& to, float q) {
  View v;
  v.pan = {lerp(from.pan.x, to.pan.x, q), lerp(from.pan.y, to.pan.y, q)};
  v.zoom = std::clamp(geometric(from.zoom, to.zoom, q), kMinZoom, kMaxZoom);
  return v;
}

// Returns true when painting changed the view from the one set here, which means the user took
// over; the new view is then remembered as the start of the way back.
bool showcase_frame(graph::GraphPanel& panel, i18n::Language language,
                    ImVec2 min, ImVec2 max, const ShowcaseFrameInput& input) {
  if (!panel.layout || !panel.layout->model) return false;
  const auto& layout = *panel.layout;
  const auto& model = *layout.model;
  const bool hold = (input.hold & 1) != 0;
  // The showcase takes the 3D view only while no map holds it.
  std::uint8_t none = graph::kNo3dOwner;
  // The load comes first because the exchange succeeds only from the no-owner value and would fail
  // for a map that already holds the view.
  const bool owns_3d = graph::view3d_owner().load() == panel.map_id ||
                       graph::view3d_owner().compare_exchange_strong(none, panel.map_id);
  const bool use_3d = panel.show_3d && owns_3d && graph_gpu3d::shared_renderer() != nullptr;

  // The focus: selected while active, the selection cleared otherwise.
  std::optional<Focus> focus;
  std::optional<std::uint32_t> focus_index;
  if (input.focus_key)
    if (auto it = model.index_by_id.find(*input.focus_key); it != model.index_by_id.end())
      focus_index = it->second;
  const float p = std::clamp(input.focus_strength, 0.0f, 1.0f);
  if (focus_index && !hold && input.focus_strength > 0 && *focus_index < model.nodes.size()) {
    // Set even if the node has no position; the camera then stays on the whole layout while the
    // node is selected.
    panel.selected = model.nodes[*focus_index].id;
    if (*focus_index < layout.positions.size() && layout.positions[*focus_index] &&
        *focus_index < model.health.size())
      focus = Focus{*layout.positions[*focus_index], model.health[*focus_index], p};
  } else {
    panel.selected.reset();
  }
  const float q = std::max(input.return_progress, 0.0f);

  if (use_3d) {
    auto& camera = panel.view3d.camera3d;
    OrbitCamera shown;
    if (hold) {
      shown = camera ? *camera
                     : automatic_camera(layout.extent, panel.showcase_yaw_offset, input.time_s, std::nullopt);
    } else {
      shown = automatic_camera(layout.extent, panel.showcase_yaw_offset, input.time_s, focus);
      if (panel.showcase_last_3d && input.return_progress < 1) shown = blend_camera(*panel.showcase_last_3d, shown, q);
    }
    camera = shown;
    graph::paint_map_3d(panel, language, min, max);
    // Exact comparison works because the 3D view hands back an unchanged copy when nothing moves
    // it.
    if (camera && *camera == shown) {
      if (hold) {
        panel.showcase_last_3d = *camera;
        // Shifts the orbit's phase so that it resumes at the held angle: with yaw 2 and 0.5 turned
        // by time, the offset is 1.5, and 1.5 + 0.5 is 2 again.
        panel.showcase_yaw_offset = camera->yaw - input.time_s * kOrbitSpeed;
      } else if (input.return_progress >= 1) {
        panel.showcase_last_3d.reset();
      }
      return false;
    }
    panel.showcase_last_3d = camera ? *camera : shown;
    panel.showcase_yaw_offset = panel.showcase_last_3d->yaw - input.time_s * kOrbitSpeed;
    return true;
  }

  auto& canvas = panel.canvas;
  View shown;
  if (hold) {
    shown = canvas.view;
  } else {
    shown = automatic_view(layout.extent, max.x - min.x, max.y - min.y, focus);
    if (panel.showcase_last_2d && input.return_progress < 1) shown = blend_view(*panel.showcase_last_2d, shown, q);
  }
  canvas.view = shown;
  canvas.user_moved = true;
  canvas.fit_pending = false;
  graph::paint_map_canvas(panel, language, min, max);
  const bool changed = !(canvas.view == shown);
  // Under hold the view is stored even when unchanged, so the return starts from what was last on
  // screen.
  if (changed || hold) {
    panel.showcase_last_2d = canvas.view;
    return changed;
  }
  if (input.return_progress >= 1) panel.showcase_last_2d.reset();
  return false;
}

}  // namespace quillfen::graph_showcase
