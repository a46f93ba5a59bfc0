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
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;
};

}  // namespace quillfen::testing
