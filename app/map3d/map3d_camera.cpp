/*
 * Does the camera mathematics of the 3D map without any drawing or window calls. An OrbitCamera
 * holds a target, yaw, pitch and distance; eye_of and camera_axes derive the position and
 * directions from it, and view_projection turns them into the matrix. Drags, scrolling, flights
 * and sweeps edit or blend those few values, and the matrix is built afresh from them. World up is
 * +y, the ground is the plane y = 0, and matrices are stored column by column.
 */
#include "app/map3d/map3d_camera.hpp"

#include <algorithm>
#include <cmath>

namespace quillfen::graph_view3d {

float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(Vec3 a) { return std::sqrt(dot(a, a)); }
Vec3 unit_or_zero(Vec3 a) {
  const float len = length(a);
  // The negated test also catches NaN, so a degenerate direction becomes the zero vector instead
  // of spreading.
  if (!(len >= 1e-9f)) return {};
  return a * (1.0f / len);
}

// The product applies `b` first and then `a`, which is why view_projection passes the projection
// before the view.
Mat4 multiply(const Mat4& a, const Mat4& b) {
  Mat4 out;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.at(r, k) * b.at(k, c);
      out.m[c * 4 + r] = s;
    }
  return out;
}

Vec4 transform(const Mat4& a, Vec4 v) {
  const float in[4] = {v.x, v.y, v.z, v.w};
  float o[4];
  for (int r = 0; r < 4; ++r)
    o[r] = a.at(r, 0) * in[0] + a.at(r, 1) * in[1] + a.at(r, 2) * in[2] + a.at(r, 3) * in[3];
  return {o[0], o[1], o[2], o[3]};
}

Mat4 look_at(Vec3 eye, Vec3 target, Vec3 up) {
  const Vec3 f = unit_or_zero(target - eye);
  // Comes out as zero when the view direction is parallel to `up`, which flattens the whole
  // matrix. orbit_drag's pitch limit matters for this reason.
  const Vec3 s = unit_or_zero(cross(f, up));
  const Vec3 u = cross(s, f);
  Mat4 v;
  // Rows: s, u, -f; translation in the last column.
  v.m = {s.x, u.x, -f.x, 0, s.y, u.y, -f.y, 0, s.z, u.z, -f.z, 0,
         -dot(s, eye), -dot(u, eye), dot(f, eye), 1};
  return v;
}

// Looks along -z and maps depth to 0 at the near plane and 1 at the far plane. The -1 copies the
// distance in front of the eye into w.
Mat4 perspective(float y_scale, float aspect, float near_plane, float far_plane) {
  const float x_scale = y_scale / aspect;
  const float range = far_plane / (near_plane - far_plane);
  Mat4 p;
  p.m[0] = x_scale;
  p.m[5] = y_scale;
  p.m[10] = range;
  p.m[11] = -1.0f;
  p.m[14] = range * near_plane;
  return p;
}

// A sphere of radius r touches the edges of the view cone at r / sin(half angle), and the factor
// scales that distance. Radii below 2 count as 2, so a tiny scene is not viewed from too close.
float fit_distance(float radius) { return std::max(radius, 2.0f) / kSinHalfFov * kFitFactor; }

OrbitCamera default_camera(Vec3 centre, float scene_radius) {
  return {0.0f, kDefaultPitch, fit_distance(scene_radius), centre};
}

bool all_in_view(const OrbitCamera& camera, std::span<const Vec3> points, float rect_width,
                 float rect_height, float margin) {
  const Mat4 vp = view_projection(camera, rect_width, rect_height).view_proj;
  // The margin in clip units: 30 points in a width of 600 leave a limit of 0.9.
  const float limit_x = 1.0f - 2 * margin / std::max(rect_width, 1.0f);
  const float limit_y = 1.0f - 2 * margin / std::max(rect_height, 1.0f);
  for (const Vec3& p : points) {
    const Vec4 c = transform(vp, {p.x, p.y, p.z, 1.0f});
    // Comparing with limit * w avoids the division by w, and points at or behind the near distance
    // of 0.1 are rejected first, where the comparison would mean nothing.
    if (c.w <= 0.1f || std::abs(c.x) > limit_x * c.w || std::abs(c.y) > limit_y * c.w)
      return false;
  }
  return true;
}

OrbitCamera framing_camera(Vec3 centre, float scene_radius, std::span<const Vec3> points,
                           float rect_width, float rect_height) {
  OrbitCamera c = default_camera(centre, scene_radius);
  if (points.empty()) return c;
  constexpr float kMargin = 30;  // points: room for the labels at the floors' edges
  auto fits = [&](float d) {
    OrbitCamera t = c;
    t.distance = d;
    return all_in_view(t, points, rect_width, rect_height, kMargin);
  };
  float near = 0, far = c.distance;
  // Grows the distance by half until everything fits, with `near` left at the last distance that
  // failed; 40 rounds bound the search.
  for (int i = 0; i < 40 && !fits(far); ++i) {
    near = far;
    far *= 1.5f;
  }
  // Halves the bracket. `far` takes only distances that fit, so it is the one to keep: if 20 fits,
  // 10 fails and 15 fits, the bracket becomes 10 to 15.
  for (int i = 0; i < 24; ++i) {
    const float mid = (near + far) / 2;
    (fits(mid) ? far : near) = mid;
  }
  c.distance = far;
  return c;
}

Vec3 eye_of(const OrbitCamera& c) {
  const float cp = std::cos(c.pitch);
  // Yaw 0 with pitch 0 puts the eye on the +z side of the target; a positive pitch raises it.
  return c.target + Vec3{cp * std::sin(c.yaw), std::sin(c.pitch), cp * std::cos(c.yaw)} *
                        c.distance;
}

CameraAxes camera_axes(const OrbitCamera& c) {
  CameraAxes a;
  a.forward = unit_or_zero(c.target - eye_of(c));
  a.right = unit_or_zero(cross(a.forward, {0, 1, 0}));
  a.up = cross(a.right, a.forward);
  return a;
}

void apply_zoom_request(OrbitCamera& camera, float factor, std::optional<Vec3> selected,
                        float fit) {
  if (selected) camera.target = *selected;
  // A factor of 2 halves the fitted distance. The floor of 0.1 prevents a division by zero and
  // limits the distance to ten times the fit.
  camera.distance = fit / std::max(factor, 0.1f);
}

void orbit_drag(OrbitCamera& c, float dx, float dy) {
  c.yaw -= kOrbitPerPoint * dx;
  c.pitch = std::clamp(c.pitch + kOrbitPerPoint * dy, -kPitchLimit, kPitchLimit);
}

void pan_drag(OrbitCamera& c, float dx, float dy, float view_height) {
  const CameraAxes a = camera_axes(c);
  // World units per screen point at the target's depth, so the scene follows the pointer. Below a
  // distance of 3 the step stops shrinking, which keeps panning usable close up.
  const float k = 2.0f * kTanHalfFov * std::max(c.distance, 3.0f) / std::max(view_height, 1.0f);
  c.target = c.target + a.up * (dy * k) - a.right * (dx * k);
}

std::optional<Vec3> ground_point(const OrbitCamera& c, const ScreenRect& rect, float px,
                                 float py) {
  const float w = std::max(rect.width(), 1.0f), h = std::max(rect.height(), 1.0f);
  const float cx = (rect.min_x + rect.max_x) * 0.5f, cy = (rect.min_y + rect.max_y) * 0.5f;
  // Turns the pixel into an offset on a plane one unit ahead of the eye; v is negated because
  // screen y grows downwards.
  const float u = (px - cx) / (w / 2) * kTanHalfFov * (w / h);
  const float v = -(py - cy) / (h / 2) * kTanHalfFov;
  const CameraAxes a = camera_axes(c);
  const Vec3 dir = unit_or_zero(a.forward + a.right * u + a.up * v);
  const Vec3 eye = eye_of(c);
  // A ray that is level or rises has no ground point ahead, and one close to level would hit
  // extremely far away.
  if (!(dir.y < -0.0001f)) return std::nullopt;
  // Solves eye.y + t * dir.y = 0: height 5 and slope -0.5 give t = 10. An eye below the ground
  // gives a negative t and no point.
  const float t = -eye.y / dir.y;
  if (!(t > 0)) return std::nullopt;
  return eye + dir * t;
}

// One call changes the distance by a factor between about 0.61 and 1.65, however large the scroll;
// a scroll of 100 gives about 1.22.
float scroll_factor(float scroll) { return std::exp(std::clamp(0.002f * scroll, -0.5f, 0.5f)); }

void zoom_towards(OrbitCamera& c, float factor, std::optional<Vec3> ground, float scene_radius) {
  const float next =
      std::clamp(c.distance / factor, 0.5f, 12.0f * std::max(scene_radius, 2.0f));
  if (ground) {
    // Uses the clamped distance, so at a limit q is 0 and the target does not drift. Going from 10
    // to 8 gives q = 0.2, and the target moves a fifth of the way to the ground point. It must be
    // computed before the distance is overwritten.
    const float q = 1.0f - next / std::max(c.distance, 0.0001f);
    c.target.x += (ground->x - c.target.x) * q;
    c.target.z += (ground->z - c.target.z) * q;
  }
  c.distance = next;
}

void rotate_step(OrbitCamera& c, float time_step) {
  // The step is capped at 0.1, so a long pause between frames turns the camera by at most 0.02
  // radians.
  c.yaw += std::min(time_step, 0.1f) * 0.2f;
}

CameraFlight flight_to(const OrbitCamera& from, Vec3 node_position, float fit, double now) {
  OrbitCamera to = from;
  to.target = node_position;
  // Flies in to 0.18 of the fit, not farther out than the camera already is, but at least 1.5
  // away: with a fit of 100, a start at 50 ends at 18 and a start at 10 stays at 10.
  to.distance = std::max(1.5f, std::min(0.18f * fit, from.distance));
  return {from, to, now};
}

namespace {
float blend_distance(float from, float to, float e) {
  // Blends by ratio so that the zoom feels even: halfway from 100 to 1 is 10, not 50.5. The ratio
  // needs two positive distances; otherwise the blend is linear.
  if (from > 0 && to > 0) return from * std::pow(to / from, e);
  return from + (to - from) * e;
}
}  // namespace

FlightStep flight_at(const CameraFlight& f, double now) {
  const double s = (now - f.started_at) / kFlightSeconds;
  const double left = 1.0 - std::clamp(s, 0.0, 1.0);
  // Fast at first and slowing towards the end: at half time e is already 0.875. Times outside the
  // flight are clamped to its ends.
  const float e = static_cast<float>(std::clamp(1.0 - left * left * left, 0.0, 1.0));
  FlightStep step;
  step.camera.distance = blend_distance(f.from.distance, f.to.distance, e);
  step.camera.yaw = f.from.yaw + (f.to.yaw - f.from.yaw) * e;
  step.camera.pitch = f.from.pitch + (f.to.pitch - f.from.pitch) * e;
  step.camera.target = f.from.target + (f.to.target - f.from.target) * e;
  // Slightly below 1, so rounding in the time division cannot hold back the end.
  step.done = s >= 0.99999997;
  return step;
}

float sweep_radius(float half_diagonal) { return std::max(half_diagonal, 4.0f); }

void sweep_between(OrbitCamera& c, Vec3 a, float ra, Vec3 b, float rb, float t) {
  const float da = fit_distance(ra), db = fit_distance(rb);
  // Clamped first, so the distance and the target both stop at the ends. Yaw and pitch are left as
  // they are.
  t = std::clamp(t, 0.0f, 1.0f);
  c.distance = blend_distance(da, db, t);
  c.target = a + (b - a) * t;
}

ViewProjection view_projection(const OrbitCamera& c, float rect_width, float rect_height) {
  ViewProjection out;
  out.eye = eye_of(c);
  out.axes = camera_axes(c);
  const float aspect =
      std::max(std::max(rect_width, 1.0f) / std::max(rect_height, 1.0f), 0.05f);
  const Mat4 view = look_at(out.eye, c.target, {0, 1, 0});
  // The far plane moves out with the camera, 300 at a distance of 10, so zooming out does not cut
  // off the scene.
  const Mat4 proj = perspective(kCotHalfFov, aspect, 0.1f, 20.0f * c.distance + 100.0f);
  out.view_proj = multiply(proj, view);
  return out;
}

}  // namespace quillfen::graph_view3d
