/*
 * Sends a small white square through the toolkit's normal rendering path and judges the driver by
 * one pixel of the picture read back. Only when that pixel is not white does a tiny shader get
 * compiled, and its log picks the wording of the failure; the verdict itself does not rest on it.
 */
#include "app/window/draw_check.hpp"

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/map3d/map3d_gl.hpp"
#include "app/window/frame_shot.hpp"

namespace quillfen::draw_check {
namespace {

constexpr float kSide = 16;

// The driver's own reason for refusing the shading language the toolkit is
// given ("#version 330 core"), from a shader of the smallest kind; empty
// when it compiles.
std::string shading_language_refusal() {
  const gl::Api* g = gl::api();
  // Without the function table there is nothing to ask, so the caller falls back to its general
  // message.
  if (!g) return {};
  const char* source = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
  const gl::Uint shader = g->CreateShader(gl::kVertexShader);
  g->ShaderSource(shader, 1, &source, nullptr);
  g->CompileShader(shader);
  gl::Int ok = 0;
  g->GetShaderiv(shader, gl::kCompileStatus, &ok);
  std::string reason;
  if (!ok) {
    char log[512] = {};
    g->GetShaderInfoLog(shader, sizeof log, nullptr, log);
    std::string_view text(log);
    text = text.substr(0, text.find('\n'));
    reason = text.empty() ? "the driver gave no reason" : std::string(text);
  }
  g->DeleteShader(shader);
  return reason;
}

}  // namespace

std::optional<std::string> toolkit_draw_failure() {
  ImGui::NewFrame();
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(kSide, kSide),
                                                IM_COL32(255, 255, 255, 255));
  ImGui::Render();
  const auto shot = frame_shot::draw_and_read(ImGui::GetDrawData(), ImVec4(0, 0, 0, 1));
  // Pixel (8, 8) lies well inside the square; in a picture 100 wide its bytes start at (8 * 100 +
  // 8) * 4 = 3232.
  constexpr int kMiddle = static_cast<int>(kSide / 2);
  if (!shot || shot->width <= kMiddle || shot->height <= kMiddle) return std::nullopt;
  const std::uint8_t* px =
      shot->pixels.data() + (static_cast<std::size_t>(kMiddle) * shot->width + kMiddle) * 4;
  // Alpha is left out because draw_and_read sets it to 255 even when nothing was drawn; an undrawn
  // pixel is black from the clear.
  if (px[0] > 200 && px[1] > 200 && px[2] > 200) return std::nullopt;
  const std::string refusal = shading_language_refusal();
  if (!refusal.empty())
    return "the graphics driver cannot compile the interface's shaders (GLSL 3.30 is needed): " +
           refusal;
  return "the interface's shaders drew nothing (the graphics driver's messages are above)";
}

}  // namespace quillfen::draw_check
