// Usage bookkeeping against the number of pods: merging the kubelet readings
// of every node into one cluster's usage, network rates included, and
// reading the metrics API's PodMetrics list from its text. The cost per pod
// should stay flat from 1,000 to 50,000 pods (linear in pods).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/suite.hpp"
#include "core/usage/live.hpp"
#include "core/usage/stats.hpp"

using namespace quillfen;

namespace {

// `pods` pods over 50 nodes, each with its network counters at `time`.
std::vector<usage::KubeletNodeReading> readings(int pods, std::int64_t time) {
  std::vector<usage::KubeletNodeReading> nodes(50);
  for (int i = 0; i < pods; ++i) {
    usage::KubeletPodReading p;
    p.namespace_ = fmt::format("ns-{}", i % 200);
    p.name = fmt::format("web-{}", i);
    p.uid = fmt::format("00000000-0000-0000-0000-{:012}", i);
    p.cpu_millicores = 5.0 + i % 7;
    p.memory_bytes = 1e7 + i;
    p.network = usage::PodNetworkReading{static_cast<std::uint64_t>(time) * 100,
                                         static_cast<std::uint64_t>(time) * 50, 0, 0, time};
    nodes[static_cast<std::size_t>(i % 50)].pods.push_back(std::move(p));
  }
  return nodes;
}

void BM_AssembleUsage(benchmark::State& state) {
  const int pods = static_cast<int>(state.range(0));
  usage::UsageOptions options;
  options.nodes = true;
  options.pods = true;
  options.pod_kubelet = true;
  std::int64_t time = 1'700'000'000;
  // A first read fills the rate memory, as the view's first load does.
  {
    usage::ClusterUsage warm;
    for (const auto& node : readings(pods, time))
      usage::assemble_usage(warm, "n", node, options, true, true);
  }
  for (auto _ : state) {
    state.PauseTiming();
    time += 10;
    const auto nodes = readings(pods, time);
    usage::ClusterUsage usage;
    state.ResumeTiming();
    for (std::size_t n = 0; n < nodes.size(); ++n)
      usage::assemble_usage(usage, fmt::format("node-{}", n), nodes[n], options, true, true);
    benchmark::DoNotOptimize(usage.pods.size());
  }
  state.SetItemsProcessed(state.iterations() * pods);
}
QUILLFEN_BENCHMARK(BM_AssembleUsage)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A PodMetrics list of `pods` pods as metrics-server writes it.
std::string pod_metrics_text(int pods) {
  std::string text =
      R"({"kind":"PodMetricsList","apiVersion":"metrics.k8s.io/v1beta1","metadata":{},"items":[)";
  for (int i = 0; i < pods; ++i) {
    if (i) text += ',';
    text += fmt::format(
        R"({{"metadata":{{"name":"web-{0}","namespace":"ns-{1}","creationTimestamp":)"
        R"("2024-05-01T10:00:00Z","labels":{{"app":"web-{1}"}}}},"timestamp":)"
        R"("2024-05-01T10:00:00Z","window":"30s","containers":[{{"name":"app","usage":)"
        R"({{"cpu":"{2}n","memory":"{3}Ki"}}}}]}})",
        i, i % 200, 1000000 + i, 20000 + i % 997);
  }
  return text + "]}";
}

}  // namespace

// The metrics list of every usage read (each 10 s while a list refreshes),
// and what the read holds at its most beyond the text it is handed (the
// process's peak resident size over what was resident before; goal: little
// more than the text itself, which the read is given a copy of).
void BM_PodMetricsText(benchmark::State& state) {
  const std::string text = pod_metrics_text(static_cast<int>(state.range(0)));
  double above = 0;
  for (auto _ : state) {
    const double before = bench_suite::resident_mib();
    bench_suite::reset_peak_resident();
    auto rows = usage::pod_metrics_rows_of_text(text);
    above = std::max(above, bench_suite::peak_resident_mib() - before);
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["text_MiB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  state.counters["peak_above_MiB"] = above;
}
QUILLFEN_BENCHMARK(BM_PodMetricsText)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
