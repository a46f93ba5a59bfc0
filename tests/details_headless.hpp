#pragma once
// A Dear ImGui context without a window for the object views' tests: the
// font atlas is built, nothing is saved, each frame() draws inside one
// window.
#include <gtest/gtest.h>
#include <imgui.h>

namespace quillfen::details_testing {

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    auto& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 800);
    io.IniFilename = nullptr;
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  void TearDown() override { ImGui::DestroyContext(); }
  // One frame with the pointer at `mouse`, the primary button down or not.
  template <class F>
  void frame(F draw, ImVec2 mouse = ImVec2(-100, -100), bool down = false) {
    auto& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(400, 400), ImGuiCond_Always);
    ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoTitleBar);
    draw();
    ImGui::End();
    ImGui::Render();
  }
  // Three frames: the pointer away, pressed on the item at (14, y), released.
  template <class F>
  void click_at(float y, F draw) {
    frame(draw);
    frame(draw, ImVec2(14, y), true);
    frame(draw, ImVec2(14, y), false);
  }
  // The middle of the first item: the window's padding and half a line.
  static float first_item_y() { return 8 + ImGui::GetFontSize() / 2; }
};

}  // namespace quillfen::details_testing
