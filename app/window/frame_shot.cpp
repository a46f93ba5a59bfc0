#include "app/window/frame_shot.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>

#include <cstring>

namespace quillfen::frame_shot {
namespace {

// The framebuffer objects of OpenGL 3.0, which <GL/gl.h> does not declare.
constexpr GLenum kFramebuffer = 0x8D40, kRenderbuffer = 0x8D41, kColorAttachment0 = 0x8CE0,
                 kFramebufferComplete = 0x8CD5, kFramebufferBinding = 0x8CA6, kRgba8 = 0x8058;

struct Fbo {
  void (*GenFramebuffers)(GLsizei, GLuint*);
  void (*DeleteFramebuffers)(GLsizei, const GLuint*);
  void (*BindFramebuffer)(GLenum, GLuint);
  void (*GenRenderbuffers)(GLsizei, GLuint*);
  void (*DeleteRenderbuffers)(GLsizei, const GLuint*);
  void (*BindRenderbuffer)(GLenum, GLuint);
  void (*RenderbufferStorage)(GLenum, GLenum, GLsizei, GLsizei);
  void (*FramebufferRenderbuffer)(GLenum, GLenum, GLenum, GLuint);
  GLenum (*CheckFramebufferStatus)(GLenum);

  bool load() {
    const auto get = [](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(glfwGetProcAddress(name));
      return fn != nullptr;
    };
    return get(GenFramebuffers, "glGenFramebuffers") &&
           get(DeleteFramebuffers, "glDeleteFramebuffers") &&
           get(BindFramebuffer, "glBindFramebuffer") &&
           get(GenRenderbuffers, "glGenRenderbuffers") &&
           get(DeleteRenderbuffers, "glDeleteRenderbuffers") &&
           get(BindRenderbuffer, "glBindRenderbuffer") &&
           get(RenderbufferStorage, "glRenderbufferStorage") &&
           get(FramebufferRenderbuffer, "glFramebufferRenderbuffer") &&
           get(CheckFramebufferStatus, "glCheckFramebufferStatus");
  }
};

// Draws the frame into the bound framebuffer and reads it back, top row
// first, opaque.
ui::Rgba draw_here(ImDrawData* data, const ImVec4& clear, int w, int h, GLenum read_buffer) {
  glViewport(0, 0, w, h);
  glClearColor(clear.x, clear.y, clear.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(data);
  ui::Rgba img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  std::vector<std::uint8_t> raw(img.pixels.size());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(read_buffer);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  for (int y = 0; y < h; ++y)
    std::memcpy(&img.pixels[static_cast<std::size_t>(y) * row],
                &raw[static_cast<std::size_t>(h - 1 - y) * row], row);
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
  return img;
}

}  // namespace

std::optional<ui::Rgba> draw_and_read(ImDrawData* data, const ImVec4& clear) {
  const int w = static_cast<int>(data->DisplaySize.x * data->FramebufferScale.x);
  const int h = static_cast<int>(data->DisplaySize.y * data->FramebufferScale.y);
  if (w <= 0 || h <= 0) return std::nullopt;
  // Drawn into a target of its own, not the window's surface: the surface
  // takes a new size of the window only when a frame is shown, and capture
  // mode shows none before its shot, so a shot after a resize was the old
  // surface's corner of the frame with the rest black. Without framebuffer
  // objects, the window's surface it is.
  static Fbo gl{};
  static const bool loaded = gl.load();
  if (!loaded) return draw_here(data, clear, w, h, GL_BACK);
  GLint previous = 0;
  glGetIntegerv(kFramebufferBinding, &previous);
  GLuint fbo = 0, colour = 0;
  gl.GenFramebuffers(1, &fbo);
  gl.GenRenderbuffers(1, &colour);
  gl.BindRenderbuffer(kRenderbuffer, colour);
  gl.RenderbufferStorage(kRenderbuffer, kRgba8, w, h);
  gl.BindFramebuffer(kFramebuffer, fbo);
  gl.FramebufferRenderbuffer(kFramebuffer, kColorAttachment0, kRenderbuffer, colour);
  const bool complete = gl.CheckFramebufferStatus(kFramebuffer) == kFramebufferComplete;
  std::optional<ui::Rgba> out;
  if (complete) out = draw_here(data, clear, w, h, kColorAttachment0);
  gl.BindFramebuffer(kFramebuffer, static_cast<GLuint>(previous));
  gl.DeleteFramebuffers(1, &fbo);
  gl.DeleteRenderbuffers(1, &colour);
  if (!out) out = draw_here(data, clear, w, h, GL_BACK);
  return out;
}

}  // namespace quillfen::frame_shot
