// Frames of the diagnostics panel's problem list and of the saturation view
// over the fake's generated cluster (10,000 pods, 50 nodes) with its report
// padded to 100,000 events and a fifth of the pods in trouble, and a day of
// samples (one a minute) for each of the 24 busiest nodes. The problem list
// comes from the cache of one language and data generation, as on every
// frame but the first after a load.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cmath>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_model/view_inputs.hpp"
#include "app/diag_views/problem_list.hpp"
#include "app/ui/diag_text.hpp"
#include "bench/generated_cluster.hpp"
#include "bench/suite.hpp"
#include "core/diag/reads.hpp"
#include "tests/ui_context.hpp"

namespace {

using namespace quillfen;

diag_data::DiagPanelData make_data() {
  (void)bench_support::environment();
  diag_data::DiagPanelData d;
  d.report = bench_support::run(diagnostics::collect_diagnostics({"fake"}, {}));
  auto& r = d.report;
  for (std::size_t i = 0; i < r.pods.size(); i += 5) {
    r.pods[i].status = i % 10 == 0 ? "CrashLoopBackOff" : "ImagePullBackOff";
    r.pods[i].restarts = 7;
    r.pods[i].ready_containers = 0;
  }
  for (std::size_t n = r.events.size(); n < 100'000; ++n) {
    const auto& pod = r.pods[n % r.pods.size()];
    r.events.push_back({pod.context, pod.namespace_, "Pod/" + pod.name, "BackOff",
                        "Back-off restarting failed container", "Warning", std::nullopt,
                        r.generated_at, static_cast<std::int32_t>(n % 5)});
  }
  const std::int64_t end = diag_text::stamp_ms(r.generated_at).value_or(0);
  d.history.node_usage.emplace();
  for (std::size_t i = 0; i < r.nodes.size() && i < 24; ++i) {
    diag_logic::NodeUsageHistory h{r.nodes[i].context, r.nodes[i].name, {}};
    for (int k = 0; k < 1440; ++k)
      h.samples.push_back({end - (1440 - k) * 60'000LL, 2000 + 1500 * std::sin(k * 0.01 + i),
                           4e9 + 2e9 * std::cos(k * 0.007 + i)});
    d.history.node_usage->push_back(std::move(h));
  }
  d.window_seconds = 86'400;
  d.version = 1;
  return d;
}

const diag_data::DiagPanelData& data() {
  static const diag_data::DiagPanelData d = make_data();
  return d;
}

struct Panel {
  testing::HeadlessGui gui{ImVec2(1536, 864)};
  app_diagnostics::DiagnosticsState state = app_diagnostics::diag_env_settings();
  diag_views::DiagScope scope;
  // The window's renderer draws meshes past 65,536 vertices in parts.
  Panel() { ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset; }
  template <class F>
  void frame(F draw) {
    testing::HeadlessGui::frame(ImGui::GetIO().DisplaySize, [&] {
      // The panel's scroll area, as the tab draws it.
      ImGui::BeginChild("scroll", ImVec2(0, 0));
      draw();
      ImGui::EndChild();
    });
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
};

void BM_ProblemListFrame(benchmark::State& st) {
  Panel p;
  const auto& d = data();
  if (st.range(0) != 0) p.state.problem_filter = diag_logic::ProblemClass::Imagepull;
  auto draw = [&] { diag_views::problem_list(i18n::Language::En, p.state, d, d.report, p.scope); };
  p.frame(draw);  // builds the problem list once
  for (auto _ : st) p.frame(draw);
  st.counters["pods"] = double(d.report.pods.size());
  st.counters["events"] = double(d.report.events.size());
  st.counters["problems"] = double(p.state.causes.list ? p.state.causes.list->size() : 0);
}
QUILLFEN_BENCHMARK(BM_ProblemListFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SaturationFrame(benchmark::State& st) {
  Panel p;
  const auto& d = data();
  diag_views::ViewInputs in;
  in.kind = diag_views::DiagViewKind::Saturation;
  in.state = &p.state;
  in.scope = &p.scope;
  in.data = &d;
  in.report = &d.report;
  in.alone = true;
  for (auto _ : st) p.frame([&] { diag_views::diagnostics_tab_ui(in); });
  st.counters["nodes"] = double(d.report.nodes.size());
}
QUILLFEN_BENCHMARK(BM_SaturationFrame)->Unit(benchmark::kMillisecond);

}  // namespace
