// The problem list of the fake's generated cluster (10,000 pods, 100,000
// events, 2,000 Deployments) from its diagnostics report: built anew, and
// asked again from the cache of one language and data generation; and the
// peak-keeping thinning of 100,000 usage samples to 1,500.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>

#include "app/diag_model/causes.hpp"
#include "app/diag_model/saturation.hpp"
#include "bench/generated_cluster.hpp"
#include "bench/suite.hpp"
#include "core/diag/reads.hpp"
#include "core/time_stamps.hpp"

namespace {

using namespace quillfen;
using bench_support::environment;
using bench_support::run;

const diagnostics::DiagnosticsReport& report() {
  static const diagnostics::DiagnosticsReport r = [] {
    (void)environment();
    return run(diagnostics::collect_diagnostics({"fake"}, {}));
  }();
  return r;
}

diag_logic::CauseInputs inputs_of(const diagnostics::DiagnosticsReport& r) {
  static const diag_logic::LastLogs logs;
  return {r.pods, r.nodes, r.events, &r.cause_data, &logs, 1'900'000'000'000};
}

// The same cluster in trouble: every tenth pod crash-looping, every tenth
// + 1 unable to pull its image, every tenth + 2 unschedulable, every tenth
// + 3 not ready behind a probe, and 100,000 event rows (the report keeps
// 500 per context; the problem list must not care how many it is handed).
const diagnostics::DiagnosticsReport& troubled() {
  static const diagnostics::DiagnosticsReport r = [] {
    auto t = report();
    std::map<std::pair<std::string, std::string>, std::size_t> pod_of;
    for (std::size_t i = 0; i < t.cause_data.pod_causes.size(); ++i)
      pod_of[{t.cause_data.pod_causes[i].namespace_, t.cause_data.pod_causes[i].name}] = i;
    for (std::size_t i = 0; i < t.pods.size(); ++i) {
      auto& row = t.pods[i];
      row.ready_containers = 0;
      auto it = pod_of.find({row.namespace_, row.name});
      auto* data = it == pod_of.end() ? nullptr : &t.cause_data.pod_causes[it->second];
      switch (i % 10) {
        case 0:
          row.status = "CrashLoopBackOff";
          row.restarts = 12;
          row.last_exit_code = 1;
          break;
        case 1:
          row.status = "ImagePullBackOff";
          row.phase = "Pending";
          break;
        case 2:
          row.phase = "Pending";
          row.status = "Pending";
          row.scheduling_message =
              "0/50 nodes are available: 20 Insufficient cpu, 30 node(s) had untolerated taint.";
          break;
        case 3:
          if (data != nullptr && !data->containers.empty()) {
            data->containers[0].running = true;
            data->containers[0].ready = false;
            data->containers[0].readiness_probe = diag_causes::ProbeHttp{"/ready", "8080"};
          }
          break;
        default:
          row.ready_containers = row.containers;
      }
    }
    std::size_t n = 0;
    while (t.events.size() < 100'000) {
      const auto& row = t.pods[n++ % t.pods.size()];
      diagnostics::DiagEventRow e;
      e.context = row.context;
      e.namespace_ = row.namespace_;
      e.object = "Pod/" + row.name;
      e.reason = n % 3 == 0 ? "Unhealthy" : "BackOff";
      e.message = n % 3 == 0 ? "Readiness probe failed: connection refused" : "Back-off restarting";
      e.type = "Warning";
      e.last_seen = k8s_time::format_epoch_seconds(1'899'990'000 + static_cast<std::int64_t>(n % 9000));
      e.count = static_cast<std::int32_t>(n % 5);
      t.events.push_back(std::move(e));
    }
    return t;
  }();
  return r;
}

void BM_ProblemListBuilt(benchmark::State& state) {
  const auto& r = state.range(0) != 0 ? troubled() : report();
  const auto in = inputs_of(r);
  std::size_t entries = 0;
  for (auto _ : state) {
    auto list = diag_logic::object_causes(i18n::Language::En, in);
    entries = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["pods"] = double(r.pods.size());
  state.counters["events"] = double(r.events.size());
  state.counters["rollouts"] = double(r.cause_data.rollouts.size());
  state.counters["entries"] = double(entries);
}
QUILLFEN_BENCHMARK(BM_ProblemListBuilt)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every frame asks; only a new generation or language builds again.
void BM_ProblemListCached(benchmark::State& state) {
  const auto in = inputs_of(report());
  diag_logic::CausesCache cache;
  (void)diag_logic::cached_causes(cache, i18n::Language::En, 1, in);
  for (auto _ : state) benchmark::DoNotOptimize(diag_logic::cached_causes(cache, i18n::Language::En, 1, in));
}
QUILLFEN_BENCHMARK(BM_ProblemListCached)->Unit(benchmark::kNanosecond);

void BM_DownsamplePeaks(benchmark::State& state) {
  std::vector<diag_logic::UsageSample> samples;
  samples.reserve(100'000);
  for (int i = 0; i < 100'000; ++i)
    samples.push_back({1'700'000'000'000LL + i * 15'000LL, 500 + 400 * std::sin(i * 0.01),
                       1e9 + 3e8 * std::cos(i * 0.003)});
  std::size_t out = 0;
  for (auto _ : state) {
    auto thin = diag_logic::downsample_peaks(samples, 1500);
    out = thin.size();
    benchmark::DoNotOptimize(thin);
  }
  state.counters["kept"] = double(out);
}
QUILLFEN_BENCHMARK(BM_DownsamplePeaks)->Unit(benchmark::kMicrosecond);

}  // namespace
