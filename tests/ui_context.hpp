#pragma once
// A toolkit context without a window for the widget and shell tests: the
// dark theme, the interface fonts built, the display of the given size.
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>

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
  // Where the item `id` is, found by hovering: the first point of a grid
  // from (4, 4) by `step` up to `limit` where, after two frames drawn with
  // the pointer there (`frame_at(point)`), the toolkit says it is hovered.
  template <typename FrameAt>
  static std::optional<ImVec2> find_hovered(ImGuiID id, ImVec2 limit, ImVec2 step,
                                            FrameAt&& frame_at) {
    for (float y = 4; y < limit.y; y += step.y)
      for (float x = 4; x < limit.x; x += step.x) {
        frame_at(ImVec2(x, y));
        frame_at(ImVec2(x, y));
        if (GImGui->HoveredIdPreviousFrame == id) return ImVec2(x, y);
      }
    return std::nullopt;
  }
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;
};

}  // namespace quillfen::testing
