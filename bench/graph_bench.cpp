// The cluster graph of the fake's generated cluster (200 namespaces, 10,000
// pods, 2,000 Deployments, 50 nodes, 100,000 events): the whole build
// against the fake with one namespace read at a time and with several, and
// the build from lists already read, with the heap it takes at its peak,
// and the whole build beside kubectl's transfer of the same largest lists.
//
// The generated cluster's graph against the fake (one namespace at a time and several), the same
// beside kubectl's transfer of the graph's five largest lists
// (`bench_support::time_beside_kubectl`), and from lists already read, with its peak heap. Last
// measured (8 cores shared, load about 22, the records' commit against the one before in one
// sitting): whole build 5.1 -> 2.8 s one namespace at a time, 4.0 -> 1.8 s six at a time (goal 3
// s); beside kubectl 1.46 s against 2.37 s (ratio 0.61); from lists 186 -> 79 ms CPU (53 ms at
// load 40 in another run; goal 150 ms), peak 23 MiB over 27 MiB of records (goal 200 MiB; the
// parsed lists took 245 MiB).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "bench/generated_cluster.hpp"
#include "bench/suite.hpp"
#include "core/cluster/client.hpp"
#include "core/graph/build.hpp"
#include "core/graph/namespace_objects.hpp"
#include "core/graph/reads.hpp"

namespace {

using namespace quillfen;
using namespace quillfen::core_graph;
using bench_support::environment;
using bench_support::heap_now;
using bench_support::heap_peak;
using bench_support::run;

void BM_BuildAgainstTheFake(benchmark::State& state) {
  auto& env = environment();
  BuildOptions limits;
  limits.namespaces_in_flight = static_cast<std::size_t>(state.range(0));
  std::size_t nodes = 0, edges = 0, failed = 0;
  // The fake prints each object's list text on first use: one build before
  // anything is timed (once per process), so the figure is the build.
  static const bool warmed = [&] {
    (void)run(build_cluster_graph({"fake"}, env.namespaces, nullptr, false, limits));
    return true;
  }();
  (void)warmed;
  for (auto _ : state) {
    auto graph = run(build_cluster_graph({"fake"}, env.namespaces, nullptr, false, limits));
    if (!graph) {
      state.SkipWithError(graph.error().c_str());
      return;
    }
    nodes = graph->nodes.size();
    edges = graph->edges.size();
    failed = graph->failed_namespaces.size();
  }
  state.counters["nodes"] = double(nodes);
  state.counters["edges"] = double(edges);
  state.counters["failed_namespaces"] = double(failed);
}
QUILLFEN_BENCHMARK(BM_BuildAgainstTheFake)
    ->ArgName("namespaces_in_flight")
    ->Arg(1)
    ->Arg(kNamespacesInFlight)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// kubectl's transfer of the largest lists the graph reads, across the
// cluster and all at once, in milliseconds; -1 when one failed.
double kubectl_graph_lists_ms(const std::filesystem::path& kubeconfig) {
  return bench_support::kubectl_get_raw_ms(
      kubeconfig,
      {"/api/v1/pods", "/apis/apps/v1/replicasets", "/apis/apps/v1/deployments",
       "/api/v1/events?fieldSelector=type%3DWarning", "/apis/metrics.k8s.io/v1beta1/pods"});
}

// Our whole build and kubectl's transfer of the graph's largest lists
// against the same fake, in turn within each iteration: the ratio of the
// two on the same load.
void BM_BuildBesideKubectl(benchmark::State& state) {
  auto& env = environment();
  const BuildOptions limits;
  static const bool warmed = [&] {
    (void)run(build_cluster_graph({"fake"}, env.namespaces, nullptr, false, limits));
    return true;
  }();
  (void)warmed;
  bench_support::time_beside_kubectl(
      state,
      [&] {
        auto graph = run(build_cluster_graph({"fake"}, env.namespaces, nullptr, false, limits));
        benchmark::DoNotOptimize(graph);
      },
      [&] { return kubectl_graph_lists_ms(env.home / ".kube" / "config"); }, "kubectl_lists_ms");
}
QUILLFEN_BENCHMARK(BM_BuildBesideKubectl)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Lists {
  std::vector<nlohmann::json> nodes;
  usage::ClusterUsage usage;
  std::vector<NamespaceObjects> namespaces;
};

kube::Task<Lists> read_all(std::vector<std::string> namespaces) {
  Lists lists;
  auto client_op = k8s_client::client_for_context("fake");
  auto client = co_await std::move(client_op);
  if (!client) co_return lists;
  auto nodes_op = read_nodes_and_usage(*client, std::chrono::seconds(60), true);
  auto read = co_await std::move(nodes_op);
  if (read.nodes) lists.nodes = std::move(*read.nodes);
  lists.usage = std::move(read.usage);
  for (const auto& ns : namespaces) {
    auto op = read_namespace_objects(*client, ns, std::chrono::seconds(60),
                                     !lists.usage.metrics_api_answered);
    lists.namespaces.push_back(co_await std::move(op));
  }
  co_return lists;
}

void BM_BuildFromListsAlreadyRead(benchmark::State& state) {
  auto& env = environment();
  static std::int64_t lists_heap = 0;
  static const Lists lists = [&] {
    const std::int64_t before = heap_now.load();
    Lists read = run(read_all(env.namespaces));
    lists_heap = heap_now.load() - before;
    return read;
  }();
  std::size_t pods = 0, events = 0;
  for (const auto& ns : lists.namespaces) {
    pods += ns.pods.size();
    events += ns.events.size();
  }
  std::int64_t peak_extra = 0, graph_heap = 0;
  std::size_t nodes = 0, edges = 0;
  for (auto _ : state) {
    const std::int64_t before = heap_now.load();
    heap_peak.store(before);
    GraphBuilder builder;
    auto names = add_context_nodes(builder, "fake", lists.nodes);
    for (std::size_t i = 0; i < lists.namespaces.size(); ++i)
      add_namespace_objects(builder,
                            NamespaceInput{"fake", env.namespaces[i], names, lists.usage, false},
                            lists.namespaces[i]);
    ClusterGraph graph = builder.finish();
    benchmark::DoNotOptimize(graph);

    state.PauseTiming();
    peak_extra = std::max(peak_extra, heap_peak.load() - before);
    graph_heap = heap_now.load() - before;
    nodes = graph.nodes.size();
    edges = graph.edges.size();
    { ClusterGraph gone = std::move(graph); }
    state.ResumeTiming();
  }
  state.counters["pods"] = double(pods);
  state.counters["events"] = double(events);
  state.counters["nodes"] = double(nodes);
  state.counters["edges"] = double(edges);
  constexpr double kMiB = bench_support::kMiB;
  state.counters["lists_MiB"] = double(lists_heap) / kMiB;  // the read lists themselves
  state.counters["peak_MiB"] = double(peak_extra) / kMiB;   // the build's own peak
  state.counters["graph_MiB"] = double(graph_heap) / kMiB;  // the finished graph
}
QUILLFEN_BENCHMARK(BM_BuildFromListsAlreadyRead)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
