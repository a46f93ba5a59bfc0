// Usage bookkeeping against the number of pods: merging the kubelet readings
// of every node into one cluster's usage, network rates included, and
// reading the metrics API's PodMetrics list from its text. The cost per pod
// should stay flat from 1,000 to 50,000 pods (linear in pods).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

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

// One read's merge of every node's reading: with the metrics API's pod rows
// there first (range(1) 1: the collector's case, each reading joins its
// pod's row) or without them (0: each makes its pod's row).
void BM_AssembleUsage(benchmark::State& state) {
  const int pods = static_cast<int>(state.range(0));
  const bool metrics = state.range(1) != 0;
  usage::UsageOptions options;
  options.nodes = true;
  options.pods = true;
  options.pod_kubelet = true;
  std::int64_t time = 1'700'000'000;
  // A first read fills the rate memory, as the view's first load does.
  {
    usage::ClusterUsage warm;
    usage::UsageAssembly assembly(warm, options, true, true);
    for (const auto& node : readings(pods, time)) assembly.add("n", node);
  }
  for (auto _ : state) {
    state.PauseTiming();
    time += 10;
    auto nodes = readings(pods, time);
    auto usage = std::make_unique<usage::ClusterUsage>();
    if (metrics)
      for (const auto& node : nodes)
        for (const auto& p : node.pods) usage->pods[{p.namespace_, p.name}] = usage::PodUsage{1, 2};
    state.ResumeTiming();
    {
      usage::UsageAssembly assembly(*usage, options, true, !metrics);
      for (std::size_t n = 0; n < nodes.size(); ++n)
        assembly.add(fmt::format("node-{}", n), nodes[n]);
    }
    benchmark::DoNotOptimize(usage->pods.size());
    state.PauseTiming();
    usage.reset();  // the read's records go after it, untimed
    nodes.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * pods);
}
QUILLFEN_BENCHMARK(BM_AssembleUsage)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A PodMetrics list of `pods` pods as metrics-server writes it, in key
// order (namespace, then name) as the fake's is.
// The same of the pods named, which are in key order, each with its "app"
// label.
struct MetricsPod {
  usage::PodKey key;
  std::string app;
};
std::string pod_metrics_text_of(const std::vector<MetricsPod>& pods) {
  std::string text =
      R"({"kind":"PodMetricsList","apiVersion":"metrics.k8s.io/v1beta1","metadata":{},"items":[)";
  for (std::size_t i = 0; i < pods.size(); ++i) {
    if (i) text += ',';
    text += fmt::format(
        R"({{"metadata":{{"name":"{0}","namespace":"{1}","creationTimestamp":)"
        R"("2024-05-01T10:00:00Z","labels":{{"app":"{4}"}}}},"timestamp":)"
        R"("2024-05-01T10:00:00Z","window":"30s","containers":[{{"name":"app","usage":)"
        R"({{"cpu":"{2}n","memory":"{3}Ki"}}}}]}})",
        pods[i].key.second, pods[i].key.first, 1000000 + i, 20000 + i % 997, pods[i].app);
  }
  return text + "]}";
}

std::string pod_metrics_text(int pods) {
  std::vector<MetricsPod> items;
  for (int i = 0; i < pods; ++i)
    items.push_back({{fmt::format("ns-{:03}", i * 200 / pods), fmt::format("web-{:06}", i)},
                     fmt::format("web-{}", i * 200 / pods)});
  return pod_metrics_text_of(items);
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

namespace {

// One node's stats summary of `pods` pods as a kubelet writes it (its
// figures of containers, logs, volumes and processes included, which the
// reading passes over).
// The pods are numbered from `first`.
std::string kubelet_summary_text(int pods, int first = 0) {
  constexpr std::string_view t = "2024-05-01T10:00:00Z";
  const std::string fs =
      fmt::format(R"({{"time":"{}","availableBytes":80530636800,"capacityBytes":107374182400,)"
                  R"("usedBytes":40960,"inodesFree":6000000,"inodes":6553600,"inodesUsed":12}})",
                  t);
  const std::string memory = fmt::format(
      R"({{"time":"{}","availableBytes":1048576,"usageBytes":72584192,"workingSetBytes":72584192,)"
      R"("rssBytes":60000000,"pageFaults":1234,"majorPageFaults":5}})",
      t);
  const std::string cpu = fmt::format(
      R"({{"time":"{}","usageNanoCores":36120000,"usageCoreNanoSeconds":987654321}})", t);
  const std::string interface =
      R"("name":"eth0","rxBytes":3355809990900,"rxErrors":0,"txBytes":1567021608560,"txErrors":0)";
  std::string text = fmt::format(
      R"({{"node":{{"nodeName":"node-1","startTime":"{0}","cpu":{1},"memory":{2},)"
      R"("network":{{"time":"{0}",{3},"interfaces":[{{{3}}}]}},"fs":{4},)"
      R"("runtime":{{"imageFs":{4},"containerFs":{4}}},"rlimit":{{"time":"{0}","maxpid":4194304,)"
      R"("curproc":900}}}},"pods":[)",
      t, cpu, memory, interface, fs);
  for (int i = first; i < first + pods; ++i) {
    if (i != first) text += ',';
    text += fmt::format(
        R"({{"podRef":{{"name":"web-{5}-7d9f8c6b5d-x{5:04}","namespace":"team-{6:03}",)"
        R"("uid":"8d34c4aa-8aa1-4855-9e37-{5:012}"}},"startTime":"{0}","containers":[)"
        R"({{"name":"app","startTime":"{0}","cpu":{1},"memory":{2},"rootfs":{4},"logs":{4}}}],)"
        R"("cpu":{1},"memory":{2},"network":{{"time":"{0}",{3},"interfaces":[{{{3}}}]}},)"
        R"("volume":[{{"time":"{0}","availableBytes":1,"capacityBytes":2,"usedBytes":1,)"
        R"("inodesFree":9,"inodes":10,"inodesUsed":1,"name":"kube-api-access-{5:05}"}}],)"
        R"("ephemeral-storage":{4},"process_stats":{{"process_count":3}},)"
        R"("swap":{{"time":"{0}","swapAvailableBytes":0,"swapUsageBytes":0}}}})",
        t, cpu, memory, interface, fs, i, i % 200);
  }
  return text + "]}";
}

template <bool Strict>
void read_summaries(benchmark::State& state) {
  const std::string text = kubelet_summary_text(static_cast<int>(state.range(0)));
  if (!usage::parse_plain_kubelet_summary(text)) {
    state.SkipWithError("the quick reader did not take the summary");
    return;
  }
  for (auto _ : state) {
    auto reading =
        Strict ? usage::parse_kubelet_summary_strict(text) : usage::parse_kubelet_summary(text);
    benchmark::DoNotOptimize(reading->pods.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// One kubelet's summary read, as each usage read reads every node's (a
// collector pass at 100,000 pods reads 50 of 2,000 pods each), and the same
// by the strict reader alone.
void BM_KubeletSummary(benchmark::State& state) {
  read_summaries<false>(state);
}
void BM_KubeletSummaryStrict(benchmark::State& state) {
  read_summaries<true>(state);
}
QUILLFEN_BENCHMARK(BM_KubeletSummary)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
QUILLFEN_BENCHMARK(BM_KubeletSummaryStrict)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// One whole usage read at `pods` pods, from the texts to the usage: the
// PodMetrics list and 50 kubelet summaries of as many pods each (the
// collector's read, and the object list's every 10 s), read and merged as
// the live read does, the rate memory already holding every pod.
void BM_UsageRead(benchmark::State& state) {
  const int pods = static_cast<int>(state.range(0));
  constexpr int kNodes = 50;
  std::vector<std::string> summaries;
  for (int n = 0; n < kNodes; ++n)
    summaries.push_back(kubelet_summary_text(pods / kNodes, n * (pods / kNodes)));
  std::vector<MetricsPod> items;
  for (int i = 0; i < pods; ++i)
    items.push_back(
        {{fmt::format("team-{:03}", i % 200), fmt::format("web-{0}-7d9f8c6b5d-x{0:04}", i)},
         fmt::format("web-{}", i)});
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  const std::string metrics = pod_metrics_text_of(items);
  usage::UsageOptions options;
  options.nodes = true;
  options.pods = true;
  options.pod_kubelet = true;
  const auto read = [&](std::string text) {
    auto usage = std::make_unique<usage::ClusterUsage>();
    auto rows = usage::pod_metrics_rows_of_text(std::move(text));
    usage::add_pod_metrics(*usage, std::move(*rows));
    usage::UsageAssembly assembly(*usage, options, true, false);
    for (int n = 0; n < kNodes; ++n) {
      auto reading = usage::parse_kubelet_summary(summaries[static_cast<std::size_t>(n)]);
      assembly.add(fmt::format("node-{}", n), *reading);
    }
    return usage;
  };
  if (read(metrics)->pods.size() != static_cast<std::size_t>(pods)) {
    state.SkipWithError("the kubelets' pods are not the metrics API's");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::string text = metrics;  // the read is handed the text it received
    state.ResumeTiming();
    auto usage = read(std::move(text));
    benchmark::DoNotOptimize(usage->pods.size());
    state.PauseTiming();
    usage.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * pods);
}
QUILLFEN_BENCHMARK(BM_UsageRead)
    ->Arg(10000)
    ->Arg(100000)
    ->MinTime(3)
    ->Unit(benchmark::kMillisecond);
