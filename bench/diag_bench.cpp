// The diagnostics report of the fake's generated cluster (200 namespaces,
// 10,000 pods, 2,000 Deployments, 50 nodes, 100,000 events): the whole
// report with its timeline against the fake, counting the list requests of
// each kind, and the pure part (rows, findings, timeline) from lists
// already read, with the heap it takes at its peak.
// By default the fake runs in this process, and the report's wall and CPU
// time include the fake's own work of answering the lists. To time our
// side alone, start the fake apart and name its kubeconfig (context
// "fake"); the request counts then need the fake here and are skipped:
//   quillfen-fakecluster --generate --no-controller --kubeconfig /tmp/k &
//   QUILLFEN_BENCH_KUBECONFIG=/tmp/k diag_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "bench/generated_cluster.hpp"
#include "bench/suite.hpp"
#include "core/cluster/client.hpp"
#include "core/diag/assemble.hpp"
#include "core/diag/reads.hpp"
#include "core/diag/timeline.hpp"

namespace {

using namespace quillfen;
using namespace quillfen::diagnostics;
using bench_support::environment;
using bench_support::heap_now;
using bench_support::heap_peak;
using bench_support::kMiB;
using bench_support::run;

const char* outside_kubeconfig() { return std::getenv("QUILLFEN_BENCH_KUBECONFIG"); }

// The fake the reports read: one apart when named, else this process's.
std::filesystem::path use_the_fake() {
  static const std::filesystem::path kubeconfig = [] {
    if (const char* outside = outside_kubeconfig()) {
      setenv("KUBECONFIG", outside, 1);
      return std::filesystem::path(outside);
    }
    return environment().home / ".kube" / "config";
  }();
  return kubeconfig;
}

// CPU milliseconds of every thread of this process (the fake's too when it
// runs here).
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The fake prints each object's list text on first use: one report before
// anything is timed (once per process), so the figures are the report's.
void warm_the_fake() {
  (void)use_the_fake();
  static const bool warmed = [] {
    (void)run(collect_with_timeline({"fake"}, {}, 3600, RunLimits{}));
    return true;
  }();
  (void)warmed;
}

void BM_ReportAndTimelineAgainstTheFake(benchmark::State& state) {
  if (outside_kubeconfig()) {
    state.SkipWithError("counting the requests needs the fake in this process");
    return;
  }
  auto& env = environment();
  ReportWithTimeline last;
  std::map<std::string, int> lists;
  warm_the_fake();
  for (auto _ : state) {
    state.PauseTiming();
    env.cluster->clear_requests();
    state.ResumeTiming();
    last = run(collect_with_timeline({"fake"}, {}, 3600, RunLimits{}));
    state.PauseTiming();
    lists.clear();
    for (const auto& r : env.cluster->requests())
      // A later page (continue=) belongs to the list its first page began.
      if (r.method == "GET" && r.path.find("/proxy/") == std::string::npos &&
          r.query.find("continue=") == std::string::npos)
        ++lists[r.path];
    state.ResumeTiming();
  }
  state.counters["pods"] = double(last.report.pods.size());
  state.counters["nodes"] = double(last.report.nodes.size());
  state.counters["event_rows"] = double(last.report.events.size());
  state.counters["timeline"] = double(last.timeline.entries.size());
  state.counters["errors"] = double(last.report.errors.size() + last.timeline.errors.size());
  int most = 0;
  for (const auto& [path, n] : lists) most = std::max(most, n);
  state.counters["lists_of_one_path_max"] = double(most);
  state.counters["pod_lists"] = double(lists["/api/v1/pods"]);
  state.counters["event_lists"] = double(lists["/api/v1/events"]);
  state.counters["replicaset_lists"] = double(lists["/apis/apps/v1/replicasets"]);
  state.counters["node_lists"] = double(lists["/api/v1/nodes"]);
}
QUILLFEN_BENCHMARK(BM_ReportAndTimelineAgainstTheFake)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReportAgainstTheFake(benchmark::State& state) {
  warm_the_fake();
  std::size_t pods = 0;
  const double cpu_start = process_cpu_ms();
  for (auto _ : state) {
    auto r = run(collect_diagnostics({"fake"}, {}));
    pods = r.pods.size();
  }
  state.counters["pods"] = double(pods);
  state.counters["process_cpu_ms"] =
      (process_cpu_ms() - cpu_start) / double(std::max<std::int64_t>(state.iterations(), 1));
}
QUILLFEN_BENCHMARK(BM_ReportAgainstTheFake)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// kubectl's transfer of the report's five largest lists, all at once
// (`kubectl get --raw`, each its own process), in milliseconds.
double kubectl_five_lists_ms(const std::filesystem::path& kubeconfig) {
  return bench_support::kubectl_get_raw_ms(
      kubeconfig, {"/api/v1/events", "/api/v1/pods", "/apis/apps/v1/replicasets",
                   "/apis/apps/v1/deployments", "/apis/apps/v1/controllerrevisions"});
}

// Our report and kubectl's five largest lists against the same fake, in
// turn within each iteration: the ratio of the two on the same load.
void BM_ReportBesideKubectl(benchmark::State& state) {
  warm_the_fake();
  const std::filesystem::path kubeconfig = use_the_fake();
  bench_support::time_beside_kubectl(
      state,
      [] {
        auto r = run(collect_diagnostics({"fake"}, {}));
        benchmark::DoNotOptimize(r);
      },
      [&] { return kubectl_five_lists_ms(kubeconfig); },
      "kubectl_five_lists_ms");
}
QUILLFEN_BENCHMARK(BM_ReportBesideKubectl)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

kube::Task<ContextLists> read_all() {
  auto client_op = k8s_client::client_for_context("fake");
  auto client = co_await std::move(client_op);
  if (!client) co_return ContextLists{};
  auto op = join_context_reads(*client, "fake", {}, true);
  co_return co_await std::move(op);
}

// Rows, findings and the timeline from lists already read.
void BM_PureFromListsAlreadyRead(benchmark::State& state) {
  (void)use_the_fake();
  static std::int64_t lists_heap = 0;
  static const ContextLists lists = [] {
    const std::int64_t before = heap_now.load();
    ContextLists read = run(read_all());
    lists_heap = heap_now.load() - before;
    return read;
  }();
  const std::int64_t since =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
          .time_since_epoch()
          .count() -
      3600;
  std::int64_t peak_extra = 0;
  std::size_t pods = 0, entries = 0, rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ContextLists copy = lists;  // the builders consume their lists
    const std::int64_t before = heap_now.load();
    heap_peak.store(before);
    state.ResumeTiming();

    auto tl = timeline::context_timeline("fake", *copy.pods, copy.causes.replica_sets,
                                         copy.controller_revisions, copy.events, since);
    auto diag = context_diagnostics("fake", copy);
    DiagnosticsReport report;
    add_outcome(report, "fake", std::move(diag));
    timeline::sort_entries(tl.entries);
    benchmark::DoNotOptimize(report);

    state.PauseTiming();
    peak_extra = std::max(peak_extra, heap_peak.load() - before);
    pods = report.pods.size();
    rows = report.pods.size() + report.nodes.size() + report.events.size();
    entries = tl.entries.size();
    { auto gone = std::move(copy); }
    state.ResumeTiming();
  }
  state.counters["pods"] = double(pods);
  state.counters["events_read"] = double(lists.events ? lists.events->size() : 0);
  state.counters["rows"] = double(rows);
  state.counters["timeline"] = double(entries);
  state.counters["lists_MiB"] = double(lists_heap) / kMiB;  // the read lists themselves
  state.counters["peak_MiB"] = double(peak_extra) / kMiB;   // the pure part's own peak
}
QUILLFEN_BENCHMARK(BM_PureFromListsAlreadyRead)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
