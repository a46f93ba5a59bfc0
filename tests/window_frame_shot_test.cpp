// A capture's picture on a real (hidden) GL 3.3 window: the frame as it was
// laid out, whole, after the window was made larger and nothing was shown
// since (capture mode shows no frame before its shot). Skipped where no
// display or GL 3.3 context can be had.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/window/draw_check.hpp"
#include "app/window/frame_shot.hpp"

namespace quillfen {
namespace {

TEST(FrameShot, ThePictureIsTheWholeFrameAfterAResize) {
  if (!glfwInit()) GTEST_SKIP() << "no display";
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(320, 200, "frame-shot-test", nullptr, nullptr);
  if (!window) {
    glfwTerminate();
    GTEST_SKIP() << "no OpenGL 3.3 context";
  }
  glfwMakeContextCurrent(window);
  // The surface is made at its first size, as the program's first frames
  // make it; then the window grows and no frame is shown.
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glFinish();
  glfwSetWindowSize(window, 640, 400);
  glfwPollEvents();

  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
  io.DisplaySize = ImVec2(640, 400);
  io.DeltaTime = 1.0f / 60;
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  // The frame's corners and middle, each in a colour of its own.
  auto* dl = ImGui::GetForegroundDrawList();
  dl->AddRectFilled(ImVec2(0, 0), ImVec2(640, 400), IM_COL32(40, 200, 90, 255));
  dl->AddRectFilled(ImVec2(600, 0), ImVec2(640, 40), IM_COL32(230, 80, 80, 255));
  ImGui::Render();
  const auto shot = frame_shot::draw_and_read(ImGui::GetDrawData(), ImVec4(0, 0, 0, 1));
  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();

  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->width, 640);
  ASSERT_EQ(shot->height, 400);
  const auto rgb = [&](int x, int y) {
    const auto* p = &shot->pixels[(static_cast<std::size_t>(y) * 640 + x) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const std::array<int, 3> green{40, 200, 90}, red{230, 80, 80};
  EXPECT_EQ(rgb(0, 399), green) << "bottom left";
  EXPECT_EQ(rgb(320, 200), green) << "middle";
  EXPECT_EQ(rgb(10, 10), green) << "top left, under where the menu bar is drawn";
  EXPECT_EQ(rgb(630, 10), red) << "top right";
  EXPECT_EQ(rgb(630, 390), green) << "bottom right";
}

// The start's check that the toolkit draws, on a hidden window of a context
// whose driver (Mesa's) is told to make OpenGL 3.3 contexts that accept
// shading languages up to `glsl` (null: as it is). None when no display or
// GL 3.3 context can be had.
std::optional<std::optional<std::string>> draw_check_with(const char* glsl) {
  if (glsl) {
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 1);
    setenv("MESA_GLSL_VERSION_OVERRIDE", glsl, 1);
  }
  const auto reset = [&] {
    if (!glsl) return;
    unsetenv("MESA_GL_VERSION_OVERRIDE");
    unsetenv("MESA_GLSL_VERSION_OVERRIDE");
  };
  if (!glfwInit()) return reset(), std::nullopt;
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(320, 200, "draw-check-test", nullptr, nullptr);
  if (!window) return glfwTerminate(), reset(), std::nullopt;
  glfwMakeContextCurrent(window);
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(320, 200);
  io.DeltaTime = 1.0f / 60;
  std::optional<std::string> failure = "the toolkit's renderer did not start";
  if (ImGui_ImplOpenGL3_Init("#version 330 core")) {
    ImGui_ImplOpenGL3_NewFrame();
    failure = draw_check::toolkit_draw_failure();
    ImGui_ImplOpenGL3_Shutdown();
  }
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  reset();
  return failure;
}

// A driver that makes the context but refuses the toolkit's shaders is
// told from one that draws, with the driver's own reason.
TEST(DrawCheck, ADriverThatCannotCompileTheShadersIsNamed) {
  const auto working = draw_check_with(nullptr);
  if (!working) GTEST_SKIP() << "no display or OpenGL 3.3 context";
  EXPECT_EQ(*working, std::nullopt);
  const auto refusing = draw_check_with("130");
  ASSERT_TRUE(refusing);
  ASSERT_TRUE(*refusing);
  EXPECT_NE((*refusing)->find("the graphics driver cannot compile the interface's shaders "
                              "(GLSL 3.30 is needed): "),
            std::string::npos)
      << **refusing;
  EXPECT_NE((*refusing)->find("GLSL 3.30 is not supported"), std::string::npos) << **refusing;
}

}  // namespace
}  // namespace quillfen
