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
};

}  // namespace quillfen::details_testing
