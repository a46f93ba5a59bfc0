// The timeline of 20,000 entries marked and drawn in one frame (target: under
// 4 ms CPU), with and without a hovered mark, and the time axis plus the
// zoom gestures of one frame, whose allocations are counted: beyond the
// visible ticks they should make none.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_model/view_inputs.hpp"
#include "app/diag_views/time_axis.hpp"
#include "app/ui/diag_text.hpp"
#include "bench/suite.hpp"
#include "tests/ui_context.hpp"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

using namespace quillfen;

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

std::string stamp(std::int64_t ms) {
  const std::time_t s = ms / 1000;
  std::tm tm{};
  gmtime_r(&s, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

struct Timeline {
  quillfen::testing::HeadlessGui gui{ImVec2(1400, 900)};
  app_diagnostics::DiagnosticsState state;
  diag_data::DiagPanelData data;
  diag_views::DiagScope scope;
  std::int64_t end = 0;

  explicit Timeline(int n) {
    end = *diag_text::stamp_ms("2026-12-17T12:00:00Z");
    data.window_seconds = 86400;
    data.version = 1;  // as a load leaves it: the view keeps its marks while it stays
    auto& t = data.history.timeline;
    t.generated_at = stamp(end);
    static const char* lanes[] = {"restart", "event", "event", "restart", "rollout"};
    for (int i = 0; i < n; ++i) {
      timeline::TimelineEntry e;
      e.context = i % 3 == 0 ? "kind-demo" : "kind-staging";
      e.namespace_ = fmt::format("team-{}", i % 12);
      e.at = stamp(end - (static_cast<std::int64_t>(i) * 7919 % kDayMs));
      e.lane = lanes[i % 5];
      e.severity = i % 7 == 0 ? "critical" : "warning";
      e.object = e.lane == std::string("rollout")
                     ? fmt::format("Deployment/app-{}", i % 400)
                     : fmt::format("Pod/app-{}-7d9f8b6c4-x2x4z", i % 400);
      e.title = "Back-off restarting failed container";
      e.count = 1 + i % 9;
      t.entries.push_back(std::move(e));
    }
  }
  void frame() {
    diag_views::ViewInputs in;
    in.kind = diag_views::DiagViewKind::Timeline;
    in.state = &state;
    in.scope = &scope;
    in.data = &data;
    in.report = &data.report;
    quillfen::testing::HeadlessGui::frame(ImVec2(1400, 900),
                                          [&] { diag_views::timeline_view(in); });
  }
};

void BM_TimelineFrame(benchmark::State& st) {
  Timeline t(static_cast<int>(st.range(0)));
  // range(1): 0 no pointer; 1 the pointer over the chart, so a mark is
  // hovered and every item weighed for the highlight; 2 no pointer, but the
  // zoom changes every frame (as while the wheel turns), so the marks are
  // bucketed again each frame.
  const std::int64_t mode = st.range(1);
  ImGui::GetIO().MousePos = mode == 1 ? ImVec2(700, 90) : ImVec2(-FLT_MAX, -FLT_MAX);
  const std::string zoom = diag_views::zoom_id("diag-timeline-zoom", 86400);
  const double end = static_cast<double>(t.end);
  t.frame();
  std::uint64_t allocations = 0, frames = 0;
  for (auto _ : st) {
    if (mode == 2)
      diag_views::store_zoom(zoom, diag_views::ZoomRange{end - (frames % 2 ? 0.5 : 0.6) * kDayMs, end});
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    t.frame();
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    ++frames;
  }
  diag_views::store_zoom(zoom, std::nullopt);
  st.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
  st.SetLabel(mode == 1 ? "hovered" : mode == 2 ? "zoom changing" : "no pointer");
}
QUILLFEN_BENCHMARK(BM_TimelineFrame)
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Args({20000, 2})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// One frame's axis and gestures: the wheel turns over a zoomed 24 h chart
// (in and out in turn, so the range keeps changing) and the axis is drawn for
// the new range. The counter is the allocations per frame of those calls
// alone, beside the number of ticks drawn.
void BM_AxisAndZoomGestures(benchmark::State& st) {
  quillfen::testing::HeadlessGui gui(ImVec2(1400, 900));
  const std::int64_t end = *diag_text::stamp_ms("2026-12-17T12:00:00Z");
  const std::int64_t start = end - kDayMs;
  const std::string id = diag_views::zoom_id("bench-zoom", 86400);
  diag_views::store_zoom(id, diag_views::ZoomRange{static_cast<double>(start + kDayMs / 4),
                                                   static_cast<double>(end - kDayMs / 4)});
  std::uint64_t allocations = 0, frames = 0, ticks = 0;
  bool in = true;
  for (auto _ : st) {
    quillfen::testing::HeadlessGui::frame(ImVec2(1400, 900), [&] {
      diag_views::ChartInput input;
      input.hovered = true;
      input.scroll_y = in ? 50.0f : -50.0f;
      input.pointer_x = 600;
      in = !in;
      const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
      diag_views::time_chart(input, 100, 1200, id, start, end);
      const auto shown = diag_views::visible_range(start, end, diag_views::stored_zoom(id));
      diag_views::time_axis(i18n::Language::En, ImVec2(100, 100), ImVec2(1300, 200), shown.start_ms,
                            shown.end_ms, shown.end_ms == end);
      allocations += g_allocations.load(std::memory_order_relaxed) - before;
      ticks += diag_text::time_axis_step(shown.start_ms, shown.end_ms, 15, 0).ticks.size();
    });
    ++frames;
  }
  st.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
  st.counters["ticks_per_frame"] = static_cast<double>(ticks) / static_cast<double>(frames);
}
QUILLFEN_BENCHMARK(BM_AxisAndZoomGestures)->Unit(benchmark::kMicrosecond);

}  // namespace
