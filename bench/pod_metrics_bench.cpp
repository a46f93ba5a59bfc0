// Pod metrics and sizing costs per frame, in a window-less ImGui context:
// a chart of 17,280 samples (72 h at 15 s) reduced and drawn (goal: under
// 1 ms), the sizing history table of 5,000 pods sorted and drawn with only
// its visible rows formatted (goal: under 4 ms), and the sizing advice of
// 5,000 pods (goal: under 20 ms).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <cmath>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/sizing_history_view.hpp"
#include "app/pod_metrics/pod_metrics_chart.hpp"
#include "app/ui/chart_text.hpp"
#include "app/ui/plot.hpp"
#include "bench/imgui_headless.hpp"
#include "bench/suite.hpp"

using namespace quillfen;

namespace {

using bench_support::Context;

// Milliseconds since the epoch. Being fixed, it gives every run the same sample times and the same
// chart window.
constexpr std::int64_t kNow = 1'780'000'000'000;

// Makes n samples 15 s apart, oldest first, the last one 15 s before kNow. The values swing
// between 50 and 250, and every 97th sample gets 300 more. Sample 97 comes to about 516, so some
// spikes cross the limit of 500.
pod_metrics::ChartData chart(std::size_t n) {
  pod_metrics::ChartData c;
  c.title = "CPU used";
  c.formatter = chart_text::format_millicores;
  c.limit = 500;
  c.request = 200;
  for (std::size_t i = 0; i < n; ++i)
    c.points.emplace_back(
        kNow - static_cast<std::int64_t>(n - i) * 15'000,
        150 + 100 * std::sin(static_cast<double>(i) / 40) + (i % 97 == 0 ? 300 : 0));
  return c;
}

void BM_ChartFrame(benchmark::State& state) {
  Context ctx;
  // Built once outside the loop, so the timing covers reducing and drawing the samples but not
  // making them. 17,280 samples at 15 s span 259,200 s, exactly the window passed to the chart.
  const auto c = chart(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    ctx.frame([&] { pod_metrics::pod_metrics_chart(i18n::Language::En, c, kNow, 259'200); });
  state.counters["samples"] = static_cast<double>(state.range(0));
}
QUILLFEN_BENCHMARK(BM_ChartFrame)->Arg(17'280)->Unit(benchmark::kMicrosecond);

// The plot layer alone over every sample (no run reduction before it).
void BM_PlotAllSamples(benchmark::State& state) {
  Context ctx;
  const auto c = chart(17'280);
  std::vector<double> xs, ys;
  for (const auto& [t, v] : c.points) {
    // Converts to seconds relative to kNow: the first sample lands at -259,200, the left edge of
    // the axis set below, and the last at -15.
    xs.push_back(static_cast<double>(t - kNow) / 1000);
    ys.push_back(v);
  }
  plot::Spec spec;
  spec.x.min = -259'200;
  spec.x.max = 0;
  // Leaves room above the highest possible sample, 250 + 300 = 550, and is a whole number of grid
  // steps (3 x 250).
  spec.y.max = 750;
  spec.y.grid_step = 250;
  plot::Series s;
  s.xs = xs;
  s.ys = ys;
  s.fill_alpha = 0.18f;
  const plot::Series all[] = {s};
  for (auto _ : state) ctx.frame([&] { plot::draw(spec, all, {}); });
}
QUILLFEN_BENCHMARK(BM_PlotAllSamples)->Unit(benchmark::kMicrosecond);

// `refs` points into `pods`, so `pods` must not grow or be reassigned once `refs` is filled.
// Moving a Fleet keeps the pointers valid, since the vector's buffer moves with it; a copy's
// `refs` would still point into the source.
struct Fleet {
  std::vector<diagnostics::DiagPodRow> pods;
  std::vector<PodSizing> records;
  std::vector<const diagnostics::DiagPodRow*> refs;
};

Fleet fleet(int n) {
  Fleet f;
  for (int i = 0; i < n; ++i) {
    diagnostics::DiagPodRow p;
    p.context = "ctx";
    p.namespace_ = fmt::format("ns-{}", i % 40);
    p.name = fmt::format("web-{}", i);
    p.phase = "Running";
    p.containers = 1 + i % 3;
    p.bounds.cpu_request_millicores = 100.0 + i % 900;
    p.bounds.memory_request_bytes = (64.0 + i % 1000) * 1048576;
    // Every fourth pod, starting with pod 0, gets no memory limit, so rows without one are covered
    // too.
    if (i % 4) p.bounds.memory_limit_bytes = (128.0 + i % 1500) * 1048576;
    f.pods.push_back(std::move(p));
    PodSizing h;
    h.context = "ctx";
    // Read back from the stored row because `p` has been moved from. The context, namespace and
    // name must equal the pod's for the record to belong to it.
    h.namespace_ = f.pods.back().namespace_;
    h.pod = f.pods.back().name;
    h.cpu_p95_millicores = 20.0 + i % 700;
    h.cpu_max_millicores = h.cpu_p95_millicores * 1.5;
    h.memory_p95_bytes = (30.0 + i % 900) * 1048576;
    h.memory_max_bytes = h.memory_p95_bytes * 1.3;
    h.samples = 8640;
    // One record in ten covers only 12 hours; the others cover eight days.
    h.first_at = i % 10 ? "2026-03-01T00:00:00Z" : "2026-03-08T12:00:00Z";
    h.last_at = "2026-03-09T00:00:00Z";
    f.records.push_back(std::move(h));
  }
  // A separate pass after the last push_back: taken inside the loop above, the pointers would
  // dangle as soon as the vector reallocated.
  for (const auto& p : f.pods) f.refs.push_back(&p);
  return f;
}

void BM_SizingAdvice(benchmark::State& state) {
  const Fleet f = fleet(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(usage::index_rows_by_key(f.refs, f.records));
}
QUILLFEN_BENCHMARK(BM_SizingAdvice)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_SizingTableFrame(benchmark::State& state) {
  Context ctx;
  const Fleet f = fleet(static_cast<int>(state.range(0)));
  app_diagnostics::DiagnosticsState view;
  view.sizing_sort_column = 6;
  view.sizing_show_memory = true;
  for (auto _ : state) {
    // Rebuilt on each pass because the sort reorders the rows in place; reusing them would time
    // sorting rows already in order. The figure therefore includes the work that BM_SizingAdvice
    // measures alone.
    std::vector<usage::SizingRow> rows = usage::index_rows_by_key(f.refs, f.records);
    usage::sort_sizing_rows(rows, view.sizing_sort_column, true, usage::SizingResource::Memory);
    ctx.frame([&] { sizing_history::sizing_table(i18n::Language::En, view, rows, 700); });
  }
}
QUILLFEN_BENCHMARK(BM_SizingTableFrame)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
