#pragma once
// A Dear ImGui context without a window for the view benchmarks: the font
// atlas is built, nothing is saved, each frame() draws inside one window
// with the pointer at `mouse` (over a chart, so its hover read-out is drawn
// too).
#include <imgui.h>

namespace quillfen::bench_support {

struct Context {
  Context() {
    ImGui::CreateContext();
    auto& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1600, 1000);
    io.IniFilename = nullptr;
    // As the program's OpenGL 3 renderer: draw lists past 64K vertices (a
    // chart of thousands of dots) are split by vertex offset.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~Context() { ImGui::DestroyContext(); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  template <class F>
  void frame(F draw, ImVec2 mouse = ImVec2(800, 150)) {
    auto& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    io.MousePos = mouse;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoTitleBar);
    draw();
    ImGui::End();
    ImGui::Render();
  }
};

}  // namespace quillfen::bench_support
