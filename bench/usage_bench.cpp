// Usage bookkeeping against the number of pods: merging the kubelet readings
// of every node into one cluster's usage, network rates included. The cost
// per pod should stay flat from 1,000 to 50,000 pods (linear in pods).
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
