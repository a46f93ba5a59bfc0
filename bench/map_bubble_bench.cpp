// The bubble view's packing: one namespace of n pods, with sizes spread
// over the whole range (memory figures) and all equal (no figures).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "app/map/map_packing.hpp"

namespace {

using namespace quillfen::graph_bubbles;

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
    enclosing = packed.radius;
    benchmark::DoNotOptimize(packed);
  }
  state.counters["radius"] = enclosing;
}
BENCHMARK(BM_PackSpread)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_PackEqual(benchmark::State& state) {
  const std::vector<float> radii(static_cast<std::size_t>(state.range(0)), 8.0f);
  for (auto _ : state) benchmark::DoNotOptimize(pack_circles(radii));
}
BENCHMARK(BM_PackEqual)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
