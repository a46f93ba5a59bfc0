// The bubble view's packing: one namespace of n pods, with sizes spread
// over the whole range (memory figures) and all equal (no figures); and the
// whole bubble layout of 10,000 pods with memory figures, spread as the
// fake's generated cluster spreads them (50 nodes, 200 namespaces) and
// crowded onto 5 nodes and 2 namespaces (1,000 pods in each circle).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "app/map/map_bubbles.hpp"
#include "app/map/map_packing.hpp"
#include "bench/suite.hpp"

namespace {

using namespace quillfen::graph_bubbles;

// The fixed seed gives the same radii on every run with the same standard library, and a larger n
// starts with the radii of a smaller one, so timings stay comparable.
std::vector<float> spread_radii(std::size_t n) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> radius(8, 34);
  std::vector<float> radii(n);
  for (auto& r : radii) r = radius(gen);
  return radii;
}

void BM_PackSpread(benchmark::State& state) {
  const auto radii = spread_radii(static_cast<std::size_t>(state.range(0)));
  float enclosing = 0;
  for (auto _ : state) {
    auto packed = pack_circles(radii);
    // Kept outside the loop so that the counter below can report the last iteration's enclosing
    // radius.
    enclosing = packed.radius;
    benchmark::DoNotOptimize(packed);
  }
  state.counters["radius"] = enclosing;
}
QUILLFEN_BENCHMARK(BM_PackSpread)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_PackEqual(benchmark::State& state) {
  // Filled once, before timing; 8 is also the lower bound of the spread radii.
  const std::vector<float> radii(static_cast<std::size_t>(state.range(0)), 8.0f);
  for (auto _ : state) benchmark::DoNotOptimize(pack_circles(radii));
}
QUILLFEN_BENCHMARK(BM_PackEqual)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

// Both nodes and namespaces must be at least 1, since pods are dealt out by remainder.
quillfen::graph_model::ModelHandles pods_model(std::size_t pods, std::size_t nodes,
                                              std::size_t namespaces) {
  quillfen::core_graph::ClusterGraph g;
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> memory(16e6, 4e9);
  // Nodes go in before the pods, so indexes 0 to nodes - 1 stay theirs and the pod loop can find a
  // host by index.
  for (std::size_t n = 0; n < nodes; ++n) {
    quillfen::core_graph::GraphNode node;
    node.kind = "Node";
    node.name = "node-" + std::to_string(n);
    node.id = "fake/Node//" + node.name;
    node.health = "Ready";
    g.nodes.push_back(std::move(node));
  }
  for (std::size_t i = 0; i < pods; ++i) {
    quillfen::core_graph::GraphNode pod;
    pod.kind = "Pod";
    // With 5 nodes and 2 namespaces the remainders combine into 10 pairs of 1,000 pods. With 50
    // and 200, a namespace's 50 pods all share one node: team-120 lands on node-20.
    pod.namespace_ = "team-" + std::to_string(i % namespaces);
    pod.name = "pod-" + std::to_string(i);
    pod.id = "fake/Pod/" + *pod.namespace_ + "/" + pod.name;
    // Of 10,000 pods, 104 fail: 0, 97 and so on up to 9991.
    pod.health = i % 97 == 0 ? "Failed" : "Ready";
    // One draw per pod in index order, so pod i has the same memory in both arrangements.
    pod.memory_bytes = memory(gen);
    // The edge copies the pod's id, so it must come before the move below.
    g.edges.push_back({pod.id, g.nodes[i % nodes].id, "schedules", ""});
    g.nodes.push_back(std::move(pod));
  }
  return quillfen::graph_model::from_cluster_graph(std::move(g));
}

void BM_BubbleLayout(benchmark::State& state) {
  // Built before the loop, so only the layout is timed.
  const auto handles = pods_model(10000, static_cast<std::size_t>(state.range(0)),
                                  static_cast<std::size_t>(state.range(1)));
  std::size_t circles = 0;
  for (auto _ : state) {
    auto layout = build_bubble_layout(*handles.model, {}, "Not scheduled");
    circles = layout.circles.size();
    benchmark::DoNotOptimize(layout);
  }
  state.counters["circles"] = static_cast<double>(circles);
}
QUILLFEN_BENCHMARK(BM_BubbleLayout)->Args({50, 200})->Args({5, 2})->Unit(benchmark::kMillisecond);

}  // namespace
