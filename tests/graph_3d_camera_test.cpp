// The 3D map's orbit camera: fitting, zoom by request, wheel and pinch with
// their limits, the ground point under the pointer, orbit and pan drags,
// flights, slow rotation, the namespace sweep, and the view/projection.
#include <gtest/gtest.h>

#include <cmath>

#include "app/map3d/map3d_camera.hpp"
#include "app/map3d/map3d_view.hpp"

namespace {

using namespace quillfen::graph_view3d;

constexpr ScreenRect kRect{0, 0, 800, 600};

TEST(Graph3dCamera, FitsTheSceneRadiusWithTheDefaultAngles) {
  // A layout of 400 × 300 units has a scene radius of 6.25.
  const float radius = std::max(std::hypot(400.0f, 300.0f) * 0.025f * 0.5f, 3.0f);
  EXPECT_FLOAT_EQ(radius, 6.25f);
  const OrbitCamera c = default_camera({5, 1, 3.75f}, radius);
  EXPECT_NEAR(c.distance, 9.799, 0.001);
  EXPECT_EQ(c.yaw, 0.0f);
  EXPECT_EQ(c.pitch, 0.75f);
  EXPECT_EQ(c.target, (Vec3{5, 1, 3.75f}));
  // Small scenes fit as if their radius were 2.
  EXPECT_FLOAT_EQ(fit_distance(0.5f), fit_distance(2.0f));
}

TEST(Graph3dCamera, ZoomRequestDividesTheFitDistance) {
  struct Case {
    float factor;
    float expected_times_fit;
  };
  for (const Case& k : {Case{0.05f, 10.0f}, Case{0.1f, 10.0f}, Case{2.0f, 0.5f}}) {
    OrbitCamera c = default_camera({}, 3);
    apply_zoom_request(c, k.factor, std::nullopt, 8.0f);
    EXPECT_FLOAT_EQ(c.distance, 8.0f * k.expected_times_fit) << k.factor;
    EXPECT_EQ(c.target, (Vec3{}));
  }
  OrbitCamera c = default_camera({}, 3);
  apply_zoom_request(c, 1.0f, Vec3{2, 4, 6}, 8.0f);
  EXPECT_EQ(c.target, (Vec3{2, 4, 6}));
}

TEST(Graph3dCamera, WheelFactorAndDistanceLimits) {
  EXPECT_FLOAT_EQ(scroll_factor(100), std::exp(0.2f));
  EXPECT_FLOAT_EQ(scroll_factor(1000), std::exp(0.5f));
  EXPECT_FLOAT_EQ(scroll_factor(-1000), std::exp(-0.5f));

  OrbitCamera c{0, 0.75f, 10, {}};
  zoom_towards(c, scroll_factor(100), std::nullopt, 3);
  EXPECT_NEAR(c.distance, 10 / 1.2214f, 1e-3);

  // Scene radius 3: in to 0.5 at most, out to 12 × 3.
  c.distance = 0.6f;
  for (int i = 0; i < 20; ++i) zoom_towards(c, scroll_factor(1000), std::nullopt, 3);
  EXPECT_FLOAT_EQ(c.distance, 0.5f);
  for (int i = 0; i < 40; ++i) zoom_towards(c, scroll_factor(-1000), std::nullopt, 3);
  EXPECT_FLOAT_EQ(c.distance, 36.0f);
  // Radius under 2 counts as 2.
  for (int i = 0; i < 40; ++i) zoom_towards(c, scroll_factor(-1000), std::nullopt, 1);
  EXPECT_FLOAT_EQ(c.distance, 24.0f);
}

TEST(Graph3dCamera, ZoomMovesTowardsTheGroundPointUnderThePointer) {
  OrbitCamera c{0, 0.75f, 10, {0, 0, 0}};
  // The pointer at the view's centre looks straight at the target on the ground.
  const auto centre = ground_point(c, kRect, 400, 300);
  ASSERT_TRUE(centre);
  EXPECT_NEAR(centre->x, 0, 1e-4);
  EXPECT_NEAR(centre->z, 0, 1e-4);

  // Right of centre hits the ground at positive x (yaw 0 looks down −z).
  const auto right = ground_point(c, kRect, 700, 300);
  ASSERT_TRUE(right);
  EXPECT_GT(right->x, 1.0f);
  EXPECT_NEAR(right->y, 0, 1e-4);
  zoom_towards(c, 2.0f, right, 10);
  EXPECT_FLOAT_EQ(c.distance, 5.0f);
  EXPECT_NEAR(c.target.x, right->x * 0.5f, 1e-4);  // q = 1 − 5 ÷ 10
  EXPECT_EQ(c.target.y, 0.0f);

  // Above the horizon the ray never meets the ground: zoom about the target.
  OrbitCamera flat{0, 0.05f, 10, {1, 0, 1}};
  EXPECT_FALSE(ground_point(flat, kRect, 400, 0));
  zoom_towards(flat, 2.0f, ground_point(flat, kRect, 400, 0), 10);
  EXPECT_EQ(flat.target, (Vec3{1, 0, 1}));
}

TEST(Graph3dCamera, OrbitClampsPitchAndPanFollowsThePointer) {
  OrbitCamera c{0, 1.4f, 10, {}};
  orbit_drag(c, 10, 1000);
  EXPECT_FLOAT_EQ(c.pitch, 1.45f);
  EXPECT_FLOAT_EQ(c.yaw, -0.08f);
  orbit_drag(c, 0, -100000);
  EXPECT_FLOAT_EQ(c.pitch, -1.45f);

  // Dragging right moves the target left (the scene follows the pointer):
  // k = 2 × tan(22.5°) × 10 ÷ 600 per point.
  OrbitCamera p{0, 0.0f, 10, {}};
  pan_drag(p, 60, 0, 600);
  EXPECT_NEAR(p.target.x, -60 * 2 * kTanHalfFov * 10 / 600, 1e-5);
  EXPECT_NEAR(p.target.y, 0, 1e-6);
  // Close up, panning uses a distance of at least 3.
  OrbitCamera q{0, 0.0f, 1, {}};
  pan_drag(q, 0, 60, 600);
  EXPECT_NEAR(q.target.y, 60 * 2 * kTanHalfFov * 3 / 600, 1e-5);
}

TEST(Graph3dCamera, FlightEasesOutAndEnds) {
  const OrbitCamera from{0, 0.75f, 16, {0, 0, 0}};
  const CameraFlight f = flight_to(from, {4, 0, 0}, 100.0f, 10.0);
  EXPECT_FLOAT_EQ(f.to.distance, 16.0f);  // already closer than 0.18 × 100
  const auto half = flight_at(f, 10.35);
  EXPECT_FALSE(half.done);
  EXPECT_NEAR(half.camera.target.x, 4 * 0.875f, 1e-4);
  EXPECT_TRUE(flight_at(f, 10.7).done);
  EXPECT_FALSE(flight_at(f, 10.69).done);
  EXPECT_EQ(flight_at(f, 11.0).camera.target, (Vec3{4, 0, 0}));

  // Distance: max(1.5, min(0.18 × fit, current)).
  struct Case {
    float current, fit, expected;
  };
  for (const Case& k : {Case{30, 50, 9}, Case{5, 50, 5}, Case{1, 50, 1.5f}, Case{30, 5, 1.5f}}) {
    const OrbitCamera c{0, 0.75f, k.current, {}};
    EXPECT_FLOAT_EQ(flight_to(c, {}, k.fit, 0).to.distance, k.expected) << k.current;
  }
  // The distance moves geometrically.
  const CameraFlight zoom = flight_to(OrbitCamera{0, 0.75f, 100, {}}, {}, 10, 0);
  EXPECT_NEAR(flight_at(zoom, 0.35).camera.distance, 100 * std::pow(1.8f / 100, 0.875f), 1e-3);
}

TEST(Graph3dCamera, RotationStepIsCapped) {
  OrbitCamera c;
  rotate_step(c, 0.1f);
  EXPECT_FLOAT_EQ(c.yaw, 0.02f);
  rotate_step(c, 2.0f);
  EXPECT_FLOAT_EQ(c.yaw, 0.04f);
}

TEST(Graph3dCamera, SweepBlendsDistanceGeometrically) {
  OrbitCamera c;
  const float ra = sweep_radius(2), rb = sweep_radius(10);
  EXPECT_EQ(ra, 4.0f);
  EXPECT_NEAR(fit_distance(ra), 6.27, 0.01);
  EXPECT_NEAR(fit_distance(rb), 15.68, 0.01);
  sweep_between(c, {0, 0, 0}, ra, {10, 0, 0}, rb, 0.5f);
  EXPECT_NEAR(c.distance, 9.91, 0.01);
  EXPECT_FLOAT_EQ(c.target.x, 5.0f);
  sweep_between(c, {0, 0, 0}, ra, {10, 0, 0}, rb, 7.0f);  // t clamped
  EXPECT_FLOAT_EQ(c.target.x, 10.0f);
}

TEST(Graph3dCamera, ViewProjectionPutsTheTargetAtTheCentre) {
  const OrbitCamera c{0.6f, 0.75f, 12, {3, 1, -2}};
  const ViewProjection vp = view_projection(c, 800, 600);
  const Vec4 t = transform(vp.view_proj, {3, 1, -2, 1});
  EXPECT_NEAR(t.x / t.w, 0, 1e-5);
  EXPECT_NEAR(t.y / t.w, 0, 1e-5);
  const float depth = t.z / t.w;
  EXPECT_GT(depth, 0.0f);
  EXPECT_LT(depth, 1.0f);
  // Eye at target + distance on the orbit; its axes are unit and square.
  EXPECT_NEAR(length(vp.eye - c.target), 12, 1e-4);
  EXPECT_NEAR(length(vp.axes.right), 1, 1e-5);
  EXPECT_NEAR(length(vp.axes.up), 1, 1e-5);
  EXPECT_NEAR(dot(vp.axes.right, vp.axes.up), 0, 1e-5);
  // A point just past the near plane maps near depth 0, one behind the eye is out.
  const Vec3 near_point = vp.eye + vp.axes.forward * 0.1f;
  const Vec4 n = transform(vp.view_proj, {near_point.x, near_point.y, near_point.z, 1});
  EXPECT_NEAR(n.z / n.w, 0, 1e-4);
  const Vec3 behind = vp.eye - vp.axes.forward * 1.0f;
  EXPECT_LT(transform(vp.view_proj, {behind.x, behind.y, behind.z, 1}).w, 0.0f);
  // Up on the screen is up in the world; right is right.
  const Vec3 up_point = c.target + vp.axes.up;
  const Vec4 u = transform(vp.view_proj, {up_point.x, up_point.y, up_point.z, 1});
  EXPECT_GT(u.y / u.w, 0.1f);
  const Vec3 right_point = c.target + vp.axes.right;
  const Vec4 r = transform(vp.view_proj, {right_point.x, right_point.y, right_point.z, 1});
  EXPECT_GT(r.x / r.w, 0.1f);
}

TEST(Graph3dCamera, PartialLayoutsRefitTheKeptCamera) {
  struct Case {
    const char* name;
    bool was_partial, now_partial, same_model, showcase, refit;
  };
  const Case cases[] = {
      {"partial to full", true, false, false, false, true},
      {"full to partial", false, true, false, false, true},
      {"full to full", false, false, false, false, false},
      {"same model", true, true, true, false, false},
      {"showcase", true, false, false, true, false},
  };
  const int models[2] = {};
  for (const Case& k : cases) {
    View3dState st;
    note_layout(st, &models[0], k.was_partial, {}, 5, k.showcase);
    st.camera3d = OrbitCamera{0.3f, 0.4f, 50, {9, 9, 9}};
    note_layout(st, k.same_model ? &models[0] : &models[1], k.now_partial, {1, 2, 3}, 7, k.showcase);
    EXPECT_EQ(st.camera3d->distance == 7.0f, k.refit) << k.name;
    EXPECT_EQ(st.camera3d->target == (Vec3{1, 2, 3}), k.refit) << k.name;
    EXPECT_EQ(st.camera3d->yaw, 0.3f) << k.name;
  }
}

}  // namespace

// The first and the reset view show the whole scene, its front band too:
// every floor corner inside the view, for a wide and a deep scene, in a
// wide and a tall view, and no farther than needed.
TEST(Graph3dCamera, TheResetViewFramesEveryFloor) {
  struct Case {
    float width, depth, view_w, view_h;
  };
  for (const auto& c : {Case{40, 60, 1240, 380}, Case{120, 20, 1240, 380}, Case{30, 30, 500, 900},
                        Case{4, 4, 800, 600}}) {
    std::vector<Vec3> corners;
    for (const float x : {0.0f, c.width})
      for (const float z : {0.0f, c.depth}) corners.push_back({x, 0, z});
    const Vec3 centre{c.width / 2, 1, c.depth / 2};
    const float radius = std::hypot(c.width, c.depth) / 2;
    const OrbitCamera cam = framing_camera(centre, radius, corners, c.view_w, c.view_h);
    EXPECT_TRUE(all_in_view(cam, corners, c.view_w, c.view_h, 30)) << c.width << "x" << c.depth;
    OrbitCamera nearer = cam;
    nearer.distance *= 0.9f;
    EXPECT_FALSE(all_in_view(nearer, corners, c.view_w, c.view_h, 30)) << c.width;
    EXPECT_EQ(cam.pitch, kDefaultPitch);
    EXPECT_EQ(cam.yaw, 0);
  }
  // The deep scene in the wide view is what the camera of old cut off.
  std::vector<Vec3> deep;
  for (const float x : {0.0f, 40.0f})
    for (const float z : {0.0f, 60.0f}) deep.push_back({x, 0, z});
  EXPECT_FALSE(all_in_view(default_camera({20, 1, 30}, std::hypot(40.0f, 60.0f) / 2), deep, 1240,
                           380, 30));
}
