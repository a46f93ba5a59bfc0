// Frames of the object views drawn in a toolkit context without a window:
// the YAML tab over a long object (only the rows in view are laid out), the
// events tab over many events (every row's height is measured each frame),
// the details window of a pod, and the event filter.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include "app/details/details_window.hpp"
#include "app/events/events_text.hpp"
#include "app/events/events_view.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/modal.hpp"
#include "app/yaml/yaml_tab.hpp"
#include "bench/suite.hpp"

using namespace quillfen;

namespace {

struct Toolkit {
  Toolkit() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1536, 864);
    io.DeltaTime = 1.0f / 60;
    fonts::build_atlas();
    unsigned char* px;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  }
  ~Toolkit() { ImGui::DestroyContext(); }
  template <class F>
  void frame(F draw) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
    draw();
    ImGui::End();
    ui::end_modal_frame();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
};

std::vector<objects_events::EventRow> events(std::size_t n) {
  std::vector<objects_events::EventRow> rows;
  for (std::size_t i = 0; i < n; ++i)
    rows.push_back({fmt::format("2026-12-16T10:{:02}:{:02}Z", i / 60 % 60, i % 60),
                    {},
                    i % 7 == 0 ? "Warning" : "Normal",
                    i % 7 == 0 ? "BackOff" : "Pulled",
                    fmt::format("Back-off restarting failed container app in pod "
                                "shop/web-{}_shop(1234) with image \"registry/app:{}\"",
                                i, i),
                    static_cast<std::int32_t>(i % 9)});
  return rows;
}

}  // namespace

static void BM_YamlTabFrame(benchmark::State& state) {
  Toolkit ui;
  yaml::YamlTabState tab;
  tab.target = ObjectTarget{"demo", "shop", "ConfigMap", "big", "", "v1", "configmaps"};
  std::string text;
  for (std::int64_t i = 0; i < state.range(0); ++i)
    text += fmt::format("  key-{}: value {}\n", i, i);
  tab.view = yaml::YamlLoaded{std::move(text)};
  for (auto _ : state) ui.frame([&] { yaml::yaml_tab_ui(i18n::Language::En, tab); });
}
QUILLFEN_BENCHMARK(BM_YamlTabFrame)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

static void BM_EventsTabFrame(benchmark::State& state) {
  Toolkit ui;
  objects_events::EventsTabState tab;
  objects_events::set_events_target(
      tab, {"demo", "shop", "Deployment", "web", "apps", "v1", "deployments"});
  tab.last_request = std::chrono::steady_clock::now();
  tab.load = objects_events::EventsLoaded{events(static_cast<std::size_t>(state.range(0)))};
  objects_events::EventsTabEnv env;
  env.auto_refresh = false;
  for (auto _ : state) ui.frame([&] { objects_events::events_table(tab, env); });
}
QUILLFEN_BENCHMARK(BM_EventsTabFrame)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

static void BM_DetailsWindowFrame(benchmark::State& state) {
  Toolkit ui;
  ObjectSummary pod;
  pod.name = "web-1";
  pod.namespace_ = "shop";
  pod.kind = "Pod";
  pod.context = "demo";
  pod.status = "Running";
  pod.labels = {{"app", "web"}, {"tier", "front"}};
  PodDetails p;
  p.phase = "Running";
  p.containers = {{"app", true, 0, "Running", std::nullopt}};
  for (int i = 0; i < 20; ++i)
    p.timeline.push_back({fmt::format("2026-12-16T10:00:{:02}Z", i),
                          PodMomentKind::Ready,
                          {},
                          false,
                          false,
                          {},
                          {},
                          {}});
  pod.pod_details = p;
  objects::ObjectDetailsState details;
  details.object = pod;
  details.events = objects_events::EventsLoaded{events(50)};
  for (auto _ : state)
    ui.frame([&] { objects::object_details_window(i18n::Language::En, details, {}); });
}
QUILLFEN_BENCHMARK(BM_DetailsWindowFrame)->Unit(benchmark::kMicrosecond);

static void BM_FilterEvents(benchmark::State& state) {
  const auto rows = events(10000);
  for (auto _ : state) benchmark::DoNotOptimize(objects_events::filter_events(rows, "web-9[0-9]+"));
}
QUILLFEN_BENCHMARK(BM_FilterEvents)->Unit(benchmark::kMicrosecond);
