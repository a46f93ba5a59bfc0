// Discovery of a cluster that serves 60 group versions, against the fake
// API server: the time of one whole discovery of a context (requests one
// after another, as the catalogue makes them) and of the catalogue of two
// contexts discovered together.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "bench/suite.hpp"
#include "core/cluster/cluster_reads.hpp"
#include "tests/fakecluster/fake_cluster.hpp"

using nlohmann::json;

namespace {

// Held for the whole process by groups_cluster(), so the server stays up between benchmarks.
struct GroupsCluster {
  std::unique_ptr<quillfen::fakecluster::FakeCluster> fake;
  std::filesystem::path home;
  int group_versions = 0;
};

// Hands the awaited value out through a pointer, because a detached coroutine has no caller to
// return it to. `out` must outlive the coroutine; run() ensures this by keeping it on its stack
// until io.run() returns.
template <class T>
boost::asio::awaitable<void> store(quillfen::kube::Task<T> task, std::optional<T>* out) {
  T value = co_await std::move(task);
  out->emplace(std::move(value));
}

// Drives one task to its end on the calling thread. Each call gets its own io_context, whose run()
// returns once no work is left, and the optional spares T a default constructor.
template <class T>
T run(quillfen::kube::Task<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(io, store(std::move(task), &out), boost::asio::detached);
  io.run();
  return std::move(*out);
}

// Many records share a group version, so the set counts each pair once: two resources of apps/v1
// both give "apps/v1" and add one.
int count_group_versions(const std::vector<quillfen::ApiResourceInfoWithContexts>& records) {
  std::set<std::string> gvs;
  for (const auto& r : records) gvs.insert(r.group + "/" + r.version);
  return static_cast<int>(gvs.size());
}

// Built on the first call and shared afterwards. The object is deliberately never deleted, so no
// destructor runs at exit. HOME and KUBECONFIG are changed before the first discovery, which has
// to find the kubeconfig written here.
GroupsCluster& groups_cluster() {
  static GroupsCluster* c = [] {
    auto* out = new GroupsCluster;
    char pattern[] = "/tmp/quillfen-discovery-bench-XXXXXX";
    out->home = mkdtemp(pattern);
    setenv("HOME", out->home.c_str(), 1);
    unsetenv("KUBECONFIG");
    std::filesystem::create_directories(out->home / ".kube");
    quillfen::fakecluster::Options options;
    options.controller = false;
    auto fake = quillfen::fakecluster::FakeCluster::start(options);
    if (!fake) throw std::runtime_error(fake.error());
    out->fake = std::move(*fake);
    if (!out->fake->write_kubeconfig(out->home / ".kube" / "config")) {
      throw std::runtime_error("kubeconfig");
    }
    // Custom groups until the server lists 60 group versions (the core
    // version counted as one).
    int have =
        count_group_versions(run(quillfen::resources::discover_api_resources("fake")).value());
    // Each pass adds one group with one version. If the server starts with 25, i runs from 0 to 34
    // and adds 35; with 60 or more, nothing is added.
    for (int i = 0; have + i < 60; ++i) {
      const std::string group = fmt::format("g{:02}.bench.example.com", i);
      // Kubernetes requires a definition's name to be its plural, a dot and its group, here
      // "widgets.g00.bench.example.com" for the first.
      json crd = {{"apiVersion", "apiextensions.k8s.io/v1"},
                  {"kind", "CustomResourceDefinition"},
                  {"metadata", {{"name", "widgets." + group}}},
                  {"spec",
                   {{"group", group},
                    {"scope", "Namespaced"},
                    {"names",
                     {{"kind", "Widget"},
                      {"plural", "widgets"},
                      {"singular", "widget"},
                      {"shortNames", {"wd"}}}},
                    {"versions",
                     {{{"name", "v1"},
                       {"served", true},
                       {"storage", true},
                       {"schema", {{"openAPIV3Schema", {{"type", "object"}}}}}}}}}}};
      if (!out->fake->put_object(crd)) throw std::runtime_error("crd");
    }
    // Counted again from a real discovery, so the reported counter is what the server lists and
    // not the target of 60.
    out->group_versions =
        count_group_versions(run(quillfen::resources::discover_api_resources("fake")).value());
    return out;
  }();
  return *c;
}

// The cluster is fetched before the loop, which keeps its setup out of the timing. The records
// counter holds the last iteration's size.
void BM_DiscoverOneContext(benchmark::State& state) {
  auto& c = groups_cluster();
  size_t records = 0;
  for (auto _ : state) {
    auto found = run(quillfen::resources::discover_api_resources("fake"));
    if (!found) {
      state.SkipWithError(found.error().c_str());
      return;
    }
    records = found->size();
  }
  state.counters["group_versions"] = c.group_versions;
  state.counters["records"] = static_cast<double>(records);
}
// Wall time is used because a discovery largely waits on replies, which this thread's CPU time
// would miss.
QUILLFEN_BENCHMARK(BM_DiscoverOneContext)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatalogueTwoContexts(benchmark::State& state) {
  // Called only for its effect: this benchmark may run alone, and then nothing else has set up the
  // server and HOME.
  groups_cluster();
  for (auto _ : state) {
    auto merged = run(quillfen::resources::list_api_resources({"fake", "fake-second"}));
    benchmark::DoNotOptimize(merged.data());
  }
}
QUILLFEN_BENCHMARK(BM_CatalogueTwoContexts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
