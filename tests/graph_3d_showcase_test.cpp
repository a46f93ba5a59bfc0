// The showcase's camera and 2D view: the orbit, the glide towards a focused
// node and the blend back from where the user left the view.
#include <gtest/gtest.h>

#include <cmath>

#include "app/map_panel/map3d_showcase.hpp"

using namespace quillfen;
using namespace quillfen::graph_showcase;

namespace {
const graph_layout::Rect kExtent{0, 0, 800, 400};
}

TEST(Graph3dShowcase, OrbitsTheFittedSceneWithoutFocus) {
  auto cam = automatic_camera(kExtent, 0.25f, 10, std::nullopt);
  EXPECT_NEAR(cam.yaw, 0.75f, 1e-6);
  EXPECT_NEAR(cam.pitch, 0.62f, 1e-6);
  EXPECT_NEAR(cam.distance, 17.53f, 0.01);  // radius 11.18
  EXPECT_NEAR(cam.target.x, 10.0f, 1e-5);
  EXPECT_NEAR(cam.target.y, 1.0f, 1e-6);
  EXPECT_NEAR(cam.target.z, 5.0f, 1e-5);

  // A degenerate extent: the smallest radius about the origin.
  cam = automatic_camera({5, 0, 5, 10}, 0, 0, std::nullopt);
  EXPECT_NEAR(cam.distance, 3.0f / 0.38268346f * 0.6f, 1e-4);
  EXPECT_EQ(cam.target, (graph_view3d::Vec3{0, 0, 0}));
}

TEST(Graph3dShowcase, GlidesTowardsTheFocusByItsStrength) {
  auto cam = automatic_camera(kExtent, 0, 10, Focus{{600, 100}, 1, 1.0f});
  EXPECT_NEAR(cam.distance, 4.0f, 1e-4);
  EXPECT_NEAR(cam.pitch, 0.50f, 1e-6);
  EXPECT_NEAR(cam.target.x, 15.0f, 1e-4);
  EXPECT_NEAR(cam.target.y, 2.0f, 1e-6);  // a warning stands two units high
  EXPECT_NEAR(cam.target.z, 2.5f, 1e-4);
  EXPECT_NEAR(cam.yaw, 0.5f, 1e-6);  // the orbit goes on
  cam = automatic_camera(kExtent, 0, 10, Focus{{600, 100}, 1, 0.5f});
  EXPECT_NEAR(cam.distance, 8.37f, 0.01);
}

TEST(Graph3dShowcase, TwoDimensionalFitAndFocus) {
  auto v = automatic_view(kExtent, 448, 248, std::nullopt);
  EXPECT_NEAR(v.zoom, 0.5f, 1e-6);
  EXPECT_EQ(v.pan, (graph_layout::Point{400, 200}));
  EXPECT_NEAR(automatic_view(kExtent, 448, 248, Focus{{600, 100}, 3, 1}).zoom, 1.4f, 1e-5);
  EXPECT_NEAR(automatic_view(kExtent, 448, 248, Focus{{600, 100}, 3, 0.5f}).zoom, 0.837f, 0.001);
  EXPECT_NEAR(automatic_view({5, 0, 5, 10}, 448, 248, std::nullopt).zoom, 1.0f, 1e-6);
}

TEST(Graph3dShowcase, BlendStartsWhereTheUserLeftTheView) {
  graph_view3d::OrbitCamera user{2.0f, 0.3f, 30.0f, {1, 2, 3}};
  const auto computed = automatic_camera(kExtent, 0, 10, std::nullopt);
  EXPECT_EQ(blend_camera(user, computed, 0), user);
  const auto end = blend_camera(user, computed, 1);
  EXPECT_NEAR(end.distance, computed.distance, 1e-4);
  EXPECT_NEAR(end.yaw, computed.yaw, 1e-6);
  // Distance blends geometrically: halfway is the geometric mean.
  EXPECT_NEAR(blend_camera(user, computed, 0.5f).distance, std::sqrt(30.0f * computed.distance),
              1e-3);
  graph_canvas::View from{{0, 0}, 0.1f}, to{{100, 50}, 1.6f};
  const auto mid = blend_view(from, to, 0.5f);
  EXPECT_NEAR(mid.zoom, 0.4f, 1e-5);
  EXPECT_EQ(mid.pan, (graph_layout::Point{50, 25}));
}
