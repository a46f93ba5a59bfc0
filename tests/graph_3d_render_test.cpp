// The 3D renderer on a real (hidden) GL 3.3 window: clear colour, ray-traced
// spheres with true depth, discarded impostor corners, lines under objects,
// lit boxes, target/buffer reuse, and the 3D view offered only where its
// programs build. Skipped where no display or GL 3.3 context can be had.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

#include "app/map3d/map3d_renderer.hpp"
#include "app/map3d/map3d_scene.hpp"
#include "app/ui/textures.hpp"

namespace {

using namespace quillfen::graph_view3d;
using quillfen::graph_gpu3d::Graph3dCallback;
using quillfen::graph_gpu3d::Graph3dRenderer;

class Graph3dRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!glfwInit()) return;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    window_ = glfwCreateWindow(64, 64, "graph3d-test", nullptr, nullptr);
    if (window_) glfwMakeContextCurrent(window_);
  }
  static void TearDownTestSuite() {
    if (window_) glfwDestroyWindow(window_);
    window_ = nullptr;
    glfwTerminate();
  }
  void SetUp() override {
    if (!window_) GTEST_SKIP() << "no display or no OpenGL 3.3 context";
    std::string error;
    renderer_ = Graph3dRenderer::create(&error);
    ASSERT_TRUE(renderer_) << error;
  }

  static constexpr std::uint32_t kW = 200, kH = 150;
  const OrbitCamera camera_{0, 0.0f, 10, {0, 0, 0}};  // eye at (0, 0, 10)

  Graph3dCallback frame() const {
    Graph3dCallback f;
    f.globals = quillfen::graph_gpu3d::make_globals(view_projection(camera_, kW, kH));
    f.width = kW;
    f.height = kH;
    f.clear_colour = {0.0f, 0.0f, 1.0f, 1.0f};
    return f;
  }
  static void sphere(Graph3dCallback& f, Vec3 c, float r, Rgba colour) {
    f.spheres.insert(f.spheres.end(), {c.x, c.y, c.z, r, colour.r, colour.g, colour.b, 1});
  }
  struct Pixel {
    int r, g, b;
  };
  Pixel pixel_at(Vec3 world) {
    const auto vp = view_projection(camera_, kW, kH);
    const auto p = project_point(vp.view_proj, world, {0, 0, float(kW), float(kH)});
    EXPECT_TRUE(p);
    return pixel(int(p ? p->x : 0), int(p ? p->y : 0));
  }
  Pixel pixel(int x, int y) {
    const auto px = renderer_->read_pixels();
    const std::size_t at = (std::size_t(y) * kW + std::size_t(x)) * 4;
    return {px[at], px[at + 1], px[at + 2]};
  }

  static GLFWwindow* window_;
  std::unique_ptr<Graph3dRenderer> renderer_;
};
GLFWwindow* Graph3dRender::window_ = nullptr;

TEST_F(Graph3dRender, NearerSphereWinsWhateverTheDrawOrder) {
  Graph3dCallback f = frame();
  sphere(f, {0, 0, 2}, 1, {0, 1, 0});   // near, drawn first
  sphere(f, {0, 0, 0}, 1.5f, {1, 0, 0});  // far, drawn second
  ASSERT_NE(renderer_->render(f), 0u);
  const Pixel centre = pixel_at({0, 0, 2});
  EXPECT_GT(centre.g, 150);
  EXPECT_LT(centre.r, 60);
  EXPECT_LT(centre.b, 60);
  const Pixel corner = pixel(2, 2);
  EXPECT_EQ(corner.r, 0);
  EXPECT_EQ(corner.b, 255);  // the clear colour
}

TEST_F(Graph3dRender, ImpostorCornersShowWhatLiesBehind) {
  Graph3dCallback f = frame();
  // The near sphere's square corner at (0.85, 0.85) × r lies outside its
  // circle; a small far sphere sits on the same ray from the eye.
  sphere(f, {0, 0, 2}, 1, {0, 1, 0});
  sphere(f, {1.7f, 1.7f, -6}, 0.3f, {1, 0, 0});
  renderer_->render(f);
  const Pixel behind = pixel_at({0.85f, 0.85f, 2});
  EXPECT_GT(behind.r, 100);
  EXPECT_LT(behind.g, 60);
}

TEST_F(Graph3dRender, IntersectingSpheresMeetAtTheTrueCurve) {
  Graph3dCallback f = frame();
  // Two equal spheres cutting each other: each side of the middle shows its own.
  sphere(f, {-0.5f, 0, 0}, 1, {1, 0, 0});
  sphere(f, {0.5f, 0, 0}, 1, {0, 1, 0});
  renderer_->render(f);
  // Square depth would tie at z = 0 and keep the first-drawn red on the right.
  const Pixel left = pixel_at({-0.1f, 0, 0.9f});
  const Pixel right = pixel_at({0.1f, 0, 0.9f});
  EXPECT_GT(left.r, left.g);
  EXPECT_GT(right.g, right.r);
}

TEST_F(Graph3dRender, ObjectsCoverLinesAndBoxesAreLitPerFace) {
  Graph3dCallback f = frame();
  // A white line in front of the sphere: lines write no depth.
  f.lines = {-3, 0, 4, 1, 1, 1, 1, 3, 0, 4, 1, 1, 1, 1};
  sphere(f, {0, 0, 0}, 1, {1, 0, 0});
  // A grey box to the left: its front face (+z) and top face differ in shade.
  f.boxes = {-3, 0, 0, 0, 0.8f, 0.8f, 0.8f, 0, 0.5f, 0.5f, 0.5f, 1};
  renderer_->render(f);
  const Pixel centre = pixel_at({0, 0, 1});
  EXPECT_GT(centre.r, 100);
  EXPECT_LT(centre.g, 60);
  // A one-pixel line may fall on either row next to its projected point.
  const auto vp = view_projection(camera_, kW, kH);
  const auto at = project_point(vp.view_proj, {2.5f, 0, 4}, {0, 0, float(kW), float(kH)});
  ASSERT_TRUE(at);
  int brightest = 0;
  for (int dy = -1; dy <= 1; ++dy) brightest = std::max(brightest, pixel(int(at->x), int(at->y) + dy).g);
  EXPECT_GT(brightest, 200);
  const Pixel front = pixel_at({-3, 0, 0.8f});
  EXPECT_GT(front.r, 60);
  EXPECT_EQ(front.r, front.g);  // grey, shaded
}

TEST_F(Graph3dRender, TargetsAndBuffersAreReused) {
  Graph3dCallback f = frame();
  for (int i = 0; i < 10; ++i) sphere(f, {float(i), 0, 0}, 0.1f, {1, 1, 1});
  renderer_->render(f);
  const unsigned generation = renderer_->target_generation();
  EXPECT_EQ(renderer_->sphere_slot().state.capacity(), 512u);
  EXPECT_EQ(renderer_->line_slot().state.capacity(), 32u);  // empty list: smallest buffer
  renderer_->render(f);
  EXPECT_EQ(renderer_->target_generation(), generation);
  f.width = 100;
  renderer_->render(f);
  EXPECT_EQ(renderer_->target_generation(), generation + 1);
  EXPECT_EQ(renderer_->size().width, 100u);
}

// A frame equal to the one the target holds (the window's settle frame, a
// frame drawn for another part of the window) is not drawn again; any
// difference is.
TEST_F(Graph3dRender, AFrameTheTargetHoldsIsNotDrawnAgain) {
  Graph3dCallback f = frame();
  sphere(f, {0, 0, 0}, 1, {1, 0, 0});
  renderer_->render(f);
  const std::uint64_t drawn = renderer_->frames_drawn();
  EXPECT_NE(renderer_->render(f), 0u);
  EXPECT_EQ(renderer_->frames_drawn(), drawn);
  EXPECT_GT(pixel_at({0, 0, 1}).r, 100);  // still the frame

  Graph3dCallback green = f;
  green.spheres[5] = 1;  // the same sphere, red and green
  Graph3dCallback dark = f;
  dark.clear_colour = {0, 0, 0, 1};
  Graph3dCallback turned = f;
  turned.globals[0] += 0.01f;
  Graph3dCallback lined = f;
  lined.lines = {-3, 0, 4, 1, 1, 1, 1, 3, 0, 4, 1, 1, 1, 1};
  for (const Graph3dCallback* next : {&green, &dark, &turned, &lined, &f}) {
    const std::uint64_t before = renderer_->frames_drawn();
    renderer_->render(*next);
    EXPECT_EQ(renderer_->frames_drawn(), before + 1);
  }
  renderer_->render(green);
  EXPECT_GT(pixel_at({0, 0, 1}).g, 100);
}

// The map offers 3D only where the renderer's programs could be built on
// the window's context, whatever was offered before: a GL 3.3 core context
// builds them; on an OpenGL ES 3.0 one, which knows no GLSL 330 core, they
// do not compile, and the map stays in 2D.
TEST(Graph3dPipelines, OfferedOnlyWhereTheyBuild) {
  if (!glfwInit()) GTEST_SKIP() << "no display";
  const struct {
    const char* context;
    int api, major, minor;
    bool offered;
  } cases[] = {
      {"OpenGL 3.3 core", GLFW_OPENGL_API, 3, 3, true},
      {"OpenGL ES 3.0", GLFW_OPENGL_ES_API, 3, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context);
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CLIENT_API, c.api);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, c.major);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, c.minor);
    if (c.api == GLFW_OPENGL_API) {
      glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
      glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    }
    GLFWwindow* window = glfwCreateWindow(64, 64, "graph3d-pipelines", nullptr, nullptr);
    if (!window) {
      ADD_FAILURE() << "no " << c.context << " context could be made";
      continue;
    }
    glfwMakeContextCurrent(window);
    quillfen::ui::set_gpu_available(!c.offered);
    EXPECT_EQ(quillfen::graph_gpu3d::create_graph3d_pipelines(), c.offered);
    EXPECT_EQ(quillfen::ui::gpu_available(), c.offered);
    EXPECT_EQ(quillfen::graph_gpu3d::shared_renderer() != nullptr, c.offered);
    quillfen::graph_gpu3d::drop_graph3d_pipelines();
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(window);
  }
  glfwTerminate();
}

}  // namespace
