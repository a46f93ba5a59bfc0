// The fake API server with a generated large cluster: how long generation
// takes, and how fast it answers a page of 500 pods and a namespace's list
// (TLS and JSON included), so tests and benchmarks built on it stay quick.
#include <benchmark/benchmark.h>

#include "bench/suite.hpp"
#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/fakecluster/testing/https_client.hpp"

namespace {

using namespace quillfen::fakecluster;

std::unique_ptr<FakeCluster>& large_cluster() {
  static std::unique_ptr<FakeCluster> c = [] {
    Options o;
    o.controller = false;
    o.generate = GenerateOptions{200, 10000, 2000, 50, 0};
    return std::move(*FakeCluster::start(o));
  }();
  return c;
}

void BM_GenerateLargeCluster(benchmark::State& state) {
  for (auto _ : state) {
    Options o;
    o.controller = false;
    o.generate = GenerateOptions{};
    auto c = FakeCluster::start(o);
    benchmark::DoNotOptimize(c);
  }
}
QUILLFEN_BENCHMARK(BM_GenerateLargeCluster)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ListPageOf500Pods(benchmark::State& state) {
  auto& c = large_cluster();
  testing::Client client(*c, testing::Credentials::admin(*c));
  for (auto _ : state) {
    auto r = client.get("/api/v1/pods?limit=500");
    if (r.status != 200) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(r.body);
  }
}
QUILLFEN_BENCHMARK(BM_ListPageOf500Pods)->Unit(benchmark::kMillisecond);

void BM_ListPodsOfOneNamespace(benchmark::State& state) {
  auto& c = large_cluster();
  testing::Client client(*c, testing::Credentials::admin(*c));
  for (auto _ : state) {
    auto r = client.get("/api/v1/namespaces/team-007/pods");
    benchmark::DoNotOptimize(r.body);
  }
}
QUILLFEN_BENCHMARK(BM_ListPodsOfOneNamespace)->Unit(benchmark::kMillisecond);

}  // namespace
