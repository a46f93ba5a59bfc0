#pragma once
// The 3D map's orbit camera and its maths: small vectors and column-major
// matrices, the eye of an orbit, the view and projection handed to the GPU,
// the pointer ray down to the ground, and the per-frame moves (orbit, pan,
// zoom towards the ground point, flights, slow rotation, namespace sweep).
// Pure functions: the view feeds them the toolkit's input, tests feed them
// figures.
#include <array>
#include <optional>
#include <span>

namespace quillfen::graph_view3d {

struct Vec3 {
  float x = 0, y = 0, z = 0;
  friend Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend Vec3 operator*(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
  bool operator==(const Vec3&) const = default;
};
float dot(Vec3 a, Vec3 b);
Vec3 cross(Vec3 a, Vec3 b);
float length(Vec3 a);
// The unit vector of `a`, or zero when it is shorter than 1e-9.
Vec3 unit_or_zero(Vec3 a);

struct Vec4 {
  float x = 0, y = 0, z = 0, w = 0;
};

// Column-major: m[column * 4 + row], as the GPU takes it.
struct Mat4 {
  std::array<float, 16> m{};
  float at(int row, int column) const { return m[column * 4 + row]; }
};
Mat4 multiply(const Mat4& a, const Mat4& b);
Vec4 transform(const Mat4& a, Vec4 v);
// Right-handed look-at with world up (0, 1, 0).
Mat4 look_at(Vec3 eye, Vec3 target, Vec3 up);
// Right-handed perspective, depth mapped to 0..1.
Mat4 perspective(float y_scale, float aspect, float near_plane, float far_plane);

inline constexpr float kSinHalfFov = 0.38268346f;
inline constexpr float kTanHalfFov = 0.41421357f;
inline constexpr float kCotHalfFov = 2.4142134f;
inline constexpr float kFitFactor = 0.6f;
inline constexpr float kDefaultPitch = 0.75f;
inline constexpr float kOrbitPerPoint = 0.008f;
inline constexpr float kPitchLimit = 1.45f;
inline constexpr float kFlightSeconds = 0.7f;

struct OrbitCamera {
  float yaw = 0.0f;
  float pitch = kDefaultPitch;
  float distance = 0.0f;
  Vec3 target;
  bool operator==(const OrbitCamera&) const = default;
};

struct CameraFlight {
  OrbitCamera from;
  OrbitCamera to;
  double started_at = 0;
};

// The view's rectangle in points.
struct ScreenRect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  float width() const { return max_x - min_x; }
  float height() const { return max_y - min_y; }
};

struct CameraAxes {
  Vec3 forward, right, up;
};

// Distance at which a sphere of radius r fills the view.
float fit_distance(float radius);
OrbitCamera default_camera(Vec3 centre, float scene_radius);
// The camera of the first and the reset view: from the front at the
// default pitch onto `centre`, as near as lets every one of `points` be seen
// inside a view of the given size, with a margin; default_camera's distance
// when there are no points.
OrbitCamera framing_camera(Vec3 centre, float scene_radius, std::span<const Vec3> points,
                           float rect_width, float rect_height);
// Whether every point lies inside the view, `margin` points kept free at
// its edges, and in front of the eye.
bool all_in_view(const OrbitCamera& camera, std::span<const Vec3> points, float rect_width,
                 float rect_height, float margin);
Vec3 eye_of(const OrbitCamera& camera);
CameraAxes camera_axes(const OrbitCamera& camera);

// A one-shot zoom factor: distance = fit ÷ max(f, 0.1), onto the selected
// node when it is in the scene.
void apply_zoom_request(OrbitCamera& camera, float factor, std::optional<Vec3> selected,
                        float fit);

// Drag moves, with the drag delta in points.
void orbit_drag(OrbitCamera& camera, float dx, float dy);
void pan_drag(OrbitCamera& camera, float dx, float dy, float view_height);

// Where the pointer's ray meets the plane y = 0, when it goes down to it.
std::optional<Vec3> ground_point(const OrbitCamera& camera, const ScreenRect& rect, float px,
                                 float py);
// The factor of a vertical smooth-scroll delta.
float scroll_factor(float scroll);
// Distance ÷ factor within 0.5 .. 12 × max(scene radius, 2); the target's x
// and z follow towards the ground point by the same fraction.
void zoom_towards(OrbitCamera& camera, float factor, std::optional<Vec3> ground,
                  float scene_radius);

// Slow rotation; the time step is capped so a pause does not jump.
void rotate_step(OrbitCamera& camera, float time_step);

// The flight to a clicked node.
CameraFlight flight_to(const OrbitCamera& from, Vec3 node_position, float fit, double now);
struct FlightStep {
  OrbitCamera camera;
  bool done = false;
};
FlightStep flight_at(const CameraFlight& flight, double now);

// The sweep between two columns (their floor centres and radii), blend t.
void sweep_between(OrbitCamera& camera, Vec3 point_a, float radius_a, Vec3 point_b,
                   float radius_b, float t);
// A floor's sweep radius: its half diagonal, at least 4.
float sweep_radius(float half_diagonal);

struct ViewProjection {
  Mat4 view_proj;
  Vec3 eye;
  CameraAxes axes;
};
ViewProjection view_projection(const OrbitCamera& camera, float rect_width, float rect_height);

}  // namespace quillfen::graph_view3d
