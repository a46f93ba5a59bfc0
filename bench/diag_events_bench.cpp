// The events view with the generated cluster's report padded to 100,000
// events over two days: a steady frame of the log (the filter, facets, sort
// and day separators come from the cache), a frame of the groups by reason,
// and a frame after a filter change, which rebuilds the lists.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/events_model.hpp"
#include "app/diag_views/events_view.hpp"
#include "app/ui/memory.hpp"
#include "bench/generated_cluster.hpp"
#include "bench/suite.hpp"
#include "core/diag/reads.hpp"
#include "core/time_stamps.hpp"
#include "tests/ui_context.hpp"

namespace {

using namespace quillfen;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const diagnostics::DiagnosticsReport& report_with_events() {
  static const diagnostics::DiagnosticsReport r = [] {
    (void)bench_support::environment();
    auto t = bench_support::run(diagnostics::collect_diagnostics({"fake"}, {}));
    const std::int64_t now_s = now_ms() / 1000;
    static constexpr const char* kReasons[] = {"BackOff", "Unhealthy", "FailedMount", "Pulled", "Killing",
                                               "FailedScheduling", "Started", "Created"};
    // Each pod gets events of several reasons, spread over the last two days.
    const std::size_t pods = t.pods.size();
    for (std::size_t n = t.events.size(); n < 100'000; ++n) {
      const auto& pod = t.pods[n % pods];
      const std::size_t r = (n / pods) % 8;
      t.events.push_back(diagnostics::DiagEventRow{
          pod.context, pod.namespace_, "Pod/" + pod.name, kReasons[r],
          r == 1 ? "Readiness probe failed: connection refused" : "Back-off restarting failed container",
          r < 3 || r == 5 ? "Warning" : "Normal", std::nullopt,
          k8s_time::format_epoch_seconds(now_s - static_cast<std::int64_t>((n * 7919) % 172'000)),
          static_cast<std::int32_t>(n % 5)});
    }
    return t;
  }();
  return r;
}

// The view drawn in a window over the whole display, as in a tab of its own.
struct Toolkit {
  quillfen::testing::HeadlessGui gui{ImVec2(1536, 864)};
  template <class F>
  void frame(F draw) {
    quillfen::testing::HeadlessGui::frame(ImGui::GetIO().DisplaySize, draw);
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
};

struct Fixture {
  app_diagnostics::DiagnosticsState panel;
  diag_data::DiagPanelData data;
  diag_views::DiagScope scope;
  diag_views::ViewInputs in;
  Fixture() {
    data.version = 1;
    panel.window_seconds = 604'800;
    in.kind = diag_views::DiagViewKind::Events;
    in.state = &panel;
    in.scope = &scope;
    in.data = &data;
    in.report = &report_with_events();
    in.alone = true;
  }
};

void BM_EventsLogFrame(benchmark::State& state) {
  Toolkit gui;
  Fixture f;
  ui::memory().clear();
  const std::int64_t now = now_ms();
  gui.frame([&] { diag_views::events_view_at(f.in, now); });  // the first build
  for (auto _ : state) gui.frame([&] { diag_views::events_view_at(f.in, now); });
  state.counters["events"] = double(report_with_events().events.size());
}
QUILLFEN_BENCHMARK(BM_EventsLogFrame)->Unit(benchmark::kMillisecond);

void BM_EventsByReasonFrame(benchmark::State& state) {
  Toolkit gui;
  Fixture f;
  ui::memory().clear();
  diag_views::EventsViewState s;
  s.mode = diag_views::EventsMode::ByReason;
  ui::memory().insert(diag_views::kEventsStateId, s);
  f.panel.expanded_event_groups.insert("BackOff");  // an open group of 12,500 events
  const std::int64_t now = now_ms();
  gui.frame([&] { diag_views::events_view_at(f.in, now); });
  for (auto _ : state) gui.frame([&] { diag_views::events_view_at(f.in, now); });
}
QUILLFEN_BENCHMARK(BM_EventsByReasonFrame)->Unit(benchmark::kMillisecond);

// A filter change: the window, facets, matches, sort and day rows rebuilt.
void BM_EventsFilterChangeFrame(benchmark::State& state) {
  Toolkit gui;
  Fixture f;
  ui::memory().clear();
  const std::int64_t now = now_ms();
  gui.frame([&] { diag_views::events_view_at(f.in, now); });
  bool odd = false;
  for (auto _ : state) {
    diag_views::EventsViewState s =
        ui::memory().get<diag_views::EventsViewState>(diag_views::kEventsStateId).value_or(diag_views::EventsViewState{});
    s.filter.types = odd ? std::set<std::string>{"Warning"} : std::set<std::string>{};
    odd = !odd;
    ui::memory().insert(diag_views::kEventsStateId, s);
    gui.frame([&] { diag_views::events_view_at(f.in, now); });
  }
}
QUILLFEN_BENCHMARK(BM_EventsFilterChangeFrame)->Unit(benchmark::kMillisecond);

}  // namespace
