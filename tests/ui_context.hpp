#pragma once
// A toolkit context without a window for the widget and shell tests: the
// dark theme, the interface fonts built, the display of the given size.
#include <imgui.h>

#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"

namespace quillfen::testing {

class HeadlessGui {
 public:
  explicit HeadlessGui(ImVec2 display = ImVec2(1280, 800)) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60;
    palette::apply_theme(palette::ThemeMode::Dark);
    fonts::build_atlas();
    unsigned char* px;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  }
  ~HeadlessGui() { ImGui::DestroyContext(); }
  // One frame: `body` drawn in an undecorated window over the display.
  template <typename Body>
  static void frame(ImVec2 size, Body&& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
    ImGui::Render();
  }
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;
};

}  // namespace quillfen::testing
