// The sizing chart's cost per frame in a window-less ImGui context: 5,000
// pods mapped, hit-tested, labelled and drawn (goal: under 2 ms of CPU a
// frame), and the whole Now face of the sizing view (chart, notes and the
// two lists) over the same pods.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/sizing_chart.hpp"
#include "app/diag_views/sizing_view.hpp"
#include "app/ui/diag_text.hpp"
#include "bench/imgui_headless.hpp"
#include "bench/suite.hpp"
#include "core/diag/types.hpp"

using namespace quillfen;

namespace {

// Pods spread over four decades of usage and requests; with `bare`, every
// tenth declares no request and no limit, so the lists are not empty either.
std::vector<diagnostics::DiagPodRow> fleet(int n, bool bare) {
  std::vector<diagnostics::DiagPodRow> pods(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& p = pods[static_cast<std::size_t>(i)];
    p.context = "bench";
    p.namespace_ = "ns-" + std::to_string(i % 40);
    p.name = "workload-" + std::to_string(i / 3) + "-pod-" + std::to_string(i);
    p.phase = "Running";
    const double u = std::pow(10.0, 0.5 + 3.5 * ((i * 7919) % n) / static_cast<double>(n));
    const double r = std::pow(10.0, 0.5 + 3.5 * ((i * 104729) % n) / static_cast<double>(n));
    p.cpu_used_millicores = u;
    if (!bare || i % 10 != 0) {
      p.bounds.cpu_request_millicores = r;
      p.bounds.memory_request_bytes = r * 1048576;
      p.bounds.memory_limit_bytes = 2 * r * 1048576;
    }
    p.memory_used_bytes = u * 1048576;
  }
  return pods;
}

void BM_SizingChartFrame(benchmark::State& state) {
  bench_support::Context ctx;
  const auto pods = fleet(static_cast<int>(state.range(0)), false);
  std::vector<const diagnostics::DiagPodRow*> refs;
  for (const auto& p : pods) refs.push_back(&p);
  const auto points = diag_views::sizing_chart_points(refs, false);
  diag_views::SizingChartArgs args;
  args.points = points;
  args.format_value = [](double v) { return diag_text::cpu_text(v); };
  args.width = 1100;
  args.height = 700;
  args.zoom_id = "bench-zoom";
  for (auto _ : state) ctx.frame([&] { benchmark::DoNotOptimize(diag_views::sizing_chart(args)); }, ImVec2(500, 300));
  state.counters["points"] = static_cast<double>(points.size());
}
QUILLFEN_BENCHMARK(BM_SizingChartFrame)->Arg(5000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_SizingViewFrame(benchmark::State& state) {
  bench_support::Context ctx;
  const auto pods = fleet(static_cast<int>(state.range(0)), true);
  std::vector<const diagnostics::DiagPodRow*> refs;
  for (const auto& p : pods) refs.push_back(&p);
  diagnostics::DiagnosticsReport report;
  app_diagnostics::DiagnosticsState panel;
  panel.sizing_mode = app_diagnostics::SizingMode::Now;
  diag_views::ViewInputs in;
  in.kind = diag_views::DiagViewKind::Sizing;
  in.state = &panel;
  in.report = &report;
  in.alone = true;
  in.pod_rows = refs;
  for (auto _ : state) ctx.frame([&] { diag_views::sizing_view(in); }, ImVec2(500, 300));
}
QUILLFEN_BENCHMARK(BM_SizingViewFrame)->Arg(5000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
