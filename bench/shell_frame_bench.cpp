// One frame of the empty shell (menu bar, docking area, overlays), drawn in
// a toolkit context without a window. Target: under 1 ms CPU per frame.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/ui/fonts.hpp"
#include "app/ui/modal.hpp"
#include "app/window/app_state.hpp"
#include "bench/suite.hpp"

using namespace quillfen;

static void BM_EmptyShellFrame(benchmark::State& state) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1536, 864);
  io.DeltaTime = 1.0f / 60;
  window::WindowStart start;
  start.settings = settings::default_settings();
  start.app_dir = std::filesystem::temp_directory_path() / "quillfen-bench-shell";
  std::filesystem::create_directories(*start.app_dir);
  // The creator starts the data worker: it reads no kubeconfig of the user's.
  const std::string home = (*start.app_dir / "home").string();
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("KUBECONFIG", (home + "/no-kubeconfig").c_str(), 1);
  auto app = window::create_app(start);
  app->layout_saver.enabled = false;
  fonts::build_atlas();
  unsigned char* px;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  for (auto _ : state) {
    window::Frame frame;
    frame.monitor_size = ImVec2(1920, 1080);
    ImGui::NewFrame();
    app->update(frame);
    ui::end_modal_frame();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
  app.reset();
  ImGui::DestroyContext();
  std::filesystem::remove_all(*start.app_dir);
}
QUILLFEN_BENCHMARK(BM_EmptyShellFrame)->Unit(benchmark::kMicrosecond);
