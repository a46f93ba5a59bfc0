// Speed of the history bridge client and the in-app collector:
//   - one sampling pass over the 10,000-pod generated cluster against the
//     fake (goal: under 1.5 s wall), and the part of it outside the reads
//     (rows and the one-transaction write from lists already read; goal:
//     under 500 ms of CPU);
//   - one bridge request over a fresh port-forward to the fake's collector
//     (goal: under 50 ms);
//   - decoding a 5,000-line logs history answer (goal: under 20 ms), and
//     turning it into the logs tab's lines.
// By default the fake runs in this process, and the pass's wall and CPU
// time and its peak resident size include the fake's own work of answering
// the lists. To measure our side alone (and at 100,000 pods, whose peak
// resident size during a pass has a goal: well under the window's 700 MiB),
// start the fake apart and name its kubeconfig (context "fake"):
//   quillfen-fakecluster --generate [pods=100000] --no-controller --kubeconfig /tmp/k &
//   QUILLFEN_BENCH_KUBECONFIG=/tmp/k build/bench/quillfen-bench history_bridge
// The bridge request always uses a fake of its own, in this process.
//
// A sampling pass over the generated cluster, its reads one by one and all at once (when each
// ended), the pass outside its reads, one bridge request over a fresh port-forward, decoding a
// 5,000-line logs answer.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "bench/suite.hpp"
#include "core/api_client/sync.hpp"
#include "core/cluster/client.hpp"
#include "core/cluster/read.hpp"
#include "core/collector/collector.hpp"
#include "core/collector/collector_rules.hpp"
#include "core/collector/workload_reads.hpp"
#include "core/diag/reads.hpp"
#include "core/history_bridge/answers.hpp"
#include "core/history_bridge/bridge.hpp"
#include "core/history_store/access.hpp"
#include "core/history_store/store.hpp"
#include "core/logs/log_line.hpp"
#include "core/usage/live_read.hpp"
#include "tests/fakecluster/fake_cluster.hpp"

namespace quillfen {
namespace {

namespace fs = std::filesystem;

struct World {
  fs::path dir;
  std::unique_ptr<fakecluster::FakeCluster> cluster;
  World(bool generate) {
    std::string tmpl = (fs::temp_directory_path() / "quillfen-bridge-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    store::set_history_db_path((dir / "history.sqlite").string());
    if (const char* outside = std::getenv("QUILLFEN_BENCH_KUBECONFIG"); generate && outside) {
      setenv("KUBECONFIG", outside, 1);
      return;
    }
    fakecluster::Options o;
    o.controller = false;
    o.collector = fakecluster::CollectorOptions{};
    // Its passes over 100,000 events would run beside what is measured.
    o.collector->pass_interval = std::chrono::milliseconds(0);
    if (generate) o.generate = fakecluster::GenerateOptions{};
    auto c = fakecluster::FakeCluster::start(o);
    if (!c) {
      fmt::print(stderr, "{}\n", c.error());
      std::abort();
    }
    cluster = std::move(*c);
    if (!cluster->write_kubeconfig(dir / "kubeconfig")) std::abort();
    setenv("KUBECONFIG", (dir / "kubeconfig").c_str(), 1);
  }
  ~World() {
    if (cluster) cluster->stop();
    fs::remove_all(dir);
  }
};

// Runs a task to its end; the result need not be default-constructible.
template <class T>
kube::Task<std::optional<T>> wrapped(kube::Task<T> task) {
  T value = co_await std::move(task);
  co_return std::optional<T>(std::move(value));
}
template <class T>
T sync(kube::Task<T> task) {
  return std::move(*kube::run_sync(wrapped(std::move(task))));
}

World& generated() {
  static World w(true);
  return w;
}

// CPU milliseconds of every thread of this process (the fake's too when it
// runs here).
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void BM_SamplingPass(benchmark::State& state) {
  generated();
  std::int64_t at = 1'000'000;
  // The fake prints each object's list text on first use: one pass before
  // anything is timed, so the figure is the pass and not that printing.
  // That pass is also a program's first, which writes every row (the
  // store is new): its peak is told apart, the others' rows are mostly
  // those written before.
  bench_suite::reset_peak_resident();
  (void)sync(collector::run_pass({"fake"}, {}, at++, 30000));
  state.counters["first_pass_peak_resident_MiB"] = bench_suite::peak_resident_mib();
  const double cpu_start = process_cpu_ms();
  double peak = 0;
  std::uint64_t skipped = 0, events_skipped = 0;
  for (auto _ : state) {
    bench_suite::reset_peak_resident();
    auto report = sync(collector::run_pass({"fake"}, {}, at++, 30000));
    peak = std::max(peak, bench_suite::peak_resident_mib());
    skipped += report.pod_pages_skipped;
    events_skipped += report.event_pages_skipped;
    if (!report.wrote || !report.errors.empty()) {
      state.SkipWithError("the pass wrote nothing");
      break;
    }
  }
  state.counters["process_cpu_ms"] =
      (process_cpu_ms() - cpu_start) /
      static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["peak_resident_MiB"] = peak;
  // Pages a pass did not read again, as the last pass read them.
  const auto passes = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["pod_pages_skipped"] = static_cast<double>(skipped) / passes;
  state.counters["event_pages_skipped"] = static_cast<double>(events_skipped) / passes;
}
QUILLFEN_BENCHMARK(BM_SamplingPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

struct ReadLists {
  diag_records::PodRecords pods;
  std::vector<collector::Workload> deployments, statefulsets, daemonsets;
  diag_records::EventRecords events;
  usage::ClusterUsage usage;
};

ReadLists read_lists() {
  namespace kinds = k8s_read::kinds;
  auto client = *sync(k8s_client::client_for_context("fake"));
  ReadLists r;
  r.pods = *sync(diag_records::list_pods(client, {}));
  r.events = *sync(diag_records::list_events(client, {}, "type=Warning"));
  r.deployments =
      *sync(collector::read_workloads(client, k8s_read::resource_of<kinds::Deployment>(), {}));
  r.statefulsets =
      *sync(collector::read_workloads(client, k8s_read::resource_of<kinds::StatefulSet>(), {}));
  r.daemonsets =
      *sync(collector::read_workloads(client, k8s_read::resource_of<kinds::DaemonSet>(), {}));
  usage::UsageOptions o;
  o.nodes = o.pods = true;
  r.usage = sync(usage::fetch_usage(client, o));
  return r;
}

// Each read of the pass alone, one after another (wall milliseconds as
// counters): where a pass's wall time goes.
void BM_PassReadsOneByOne(benchmark::State& state) {
  generated();
  namespace kinds = k8s_read::kinds;
  auto client = *sync(k8s_client::client_for_context("fake"));
  std::map<std::string, double> ms;
  auto timed = [&](const char* name, auto&& read) {
    const auto start = std::chrono::steady_clock::now();
    read();
    ms[name] +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    timed("pods_ms", [&] { (void)sync(diag_records::list_pods(client, {})); });
    timed("events_ms", [&] { (void)sync(diag_records::list_events(client, {}, "type=Warning")); });
    timed("workloads_ms", [&] {
      for (auto resource :
           {k8s_read::resource_of<kinds::Deployment>(), k8s_read::resource_of<kinds::StatefulSet>(),
            k8s_read::resource_of<kinds::DaemonSet>()})
        (void)sync(collector::read_workloads(client, resource, {}));
    });
    // The same lists read into whole objects, as the pass once read them.
    timed("workloads_whole_objects_ms", [&] {
      (void)sync(k8s_read::list_kind<kinds::Deployment>(client, {}));
      (void)sync(k8s_read::list_kind<kinds::StatefulSet>(client, {}));
      (void)sync(k8s_read::list_kind<kinds::DaemonSet>(client, {}));
    });
    timed("usage_ms", [&] {
      usage::UsageOptions o;
      o.nodes = o.pods = o.pod_kubelet = true;
      (void)sync(usage::fetch_usage(client, o));
    });
  }
  for (auto& [name, total] : ms) state.counters[name] = total / double(state.iterations());
}
QUILLFEN_BENCHMARK(BM_PassReadsOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

template <class T>
kube::Task<int> finish_time(kube::Task<T> task, double* total_ms,
                            std::chrono::steady_clock::time_point start) {
  auto value = co_await std::move(task);
  (void)value;
  *total_ms +=
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  co_return 0;
}

kube::Task<int> all_of(kube::Task<int> a, kube::Task<int> b, kube::Task<int> c, kube::Task<int> d,
                       kube::Task<int> e, kube::Task<int> f) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto all =
      std::move(a) && std::move(b) && std::move(c) && std::move(d) && std::move(e) && std::move(f);
  co_await std::move(all);
  co_return 0;
}

// The pass's six reads at once, as the pass starts them: when each of them
// ended (wall milliseconds from the start, as counters).
void BM_PassReadsTogether(benchmark::State& state) {
  generated();
  namespace kinds = k8s_read::kinds;
  auto client = *sync(k8s_client::client_for_context("fake"));
  std::map<std::string, double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    usage::UsageOptions o;
    o.nodes = o.pods = o.pod_kubelet = true;
    (void)sync(all_of(
        finish_time(diag_records::list_pods(client, {}), &ms["pods_ms"], start),
        finish_time(diag_records::list_events(client, {}, "type=Warning"), &ms["events_ms"], start),
        finish_time(
            collector::read_workloads(client, k8s_read::resource_of<kinds::Deployment>(), {}),
            &ms["deploy_ms"], start),
        finish_time(
            collector::read_workloads(client, k8s_read::resource_of<kinds::StatefulSet>(), {}),
            &ms["sts_ms"], start),
        finish_time(
            collector::read_workloads(client, k8s_read::resource_of<kinds::DaemonSet>(), {}),
            &ms["ds_ms"], start),
        finish_time(usage::fetch_usage(client, o), &ms["usage_ms"], start)));
  }
  for (auto& [name, total] : ms) state.counters[name] = total / double(state.iterations());
}
QUILLFEN_BENCHMARK(BM_PassReadsTogether)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The pass without its reads: the rows of every rule and the one write, as
// the pass hands them over (the observations unchanged since the first
// iteration are not written again).
void BM_PassOutsideReads(benchmark::State& state) {
  generated();
  static ReadLists lists = read_lists();
  std::int64_t at = 2'000'000;
  for (auto _ : state) {
    const std::string c = "fake";
    auto samples = collector::metric_samples(c, {}, lists.usage, at);
    auto obs = collector::restart_observations(c, lists.pods);
    auto events = collector::event_observations(c, lists.events);
    auto moments = collector::pod_moment_observations(c, lists.pods);
    auto rollouts = collector::workload_revisions(c, lists.deployments, lists.statefulsets,
                                                  lists.daemonsets, at);
    for (auto* more : {&events, &moments, &rollouts})
      obs.insert(obs.end(), more->begin(), more->end());
    auto states = collector::pod_state_samples(c, lists.pods, at);
    auto written = collector::write_pass(std::move(samples), std::move(obs), std::move(states),
                                         collector::gap_seconds(30000));
    if (!written) {
      state.SkipWithError(written.error().c_str());
      break;
    }
    ++at;
  }
  state.counters["pods"] = static_cast<double>(lists.pods.size());
}
QUILLFEN_BENCHMARK(BM_PassOutsideReads)->Unit(benchmark::kMillisecond)->Iterations(5);

// The rules alone, each list handed over as the pass hands it (moved).
void BM_PassRules(benchmark::State& state) {
  generated();
  static ReadLists lists = read_lists();
  std::size_t rows = 0;
  for (auto _ : state) {
    const std::string c = "fake";
    auto samples = collector::metric_samples(c, {}, lists.usage, 1);
    auto obs = collector::restart_observations(c, lists.pods);
    auto ev = collector::event_observations(c, lists.events);
    auto moments = collector::pod_moment_observations(c, lists.pods);
    auto rollouts = collector::workload_revisions(c, lists.deployments, {}, {}, 1);
    auto states = collector::pod_state_samples(c, lists.pods, 1);
    rows =
        samples.size() + obs.size() + ev.size() + moments.size() + rollouts.size() + states.size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
QUILLFEN_BENCHMARK(BM_PassRules)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BridgeRequest(benchmark::State& state) {
  static World w(false);
  (void)w;
  // Discovery once; every request then opens its own port-forward.
  if (!sync(bridge_client::find_bridge("fake"))) std::abort();
  for (auto _ : state) {
    auto got = sync(
        bridge_client::get_body("fake", "/v1/scans?since_seconds=60", std::chrono::seconds(8)));
    if (!got || !*got) {
      state.SkipWithError("the bridge did not answer");
      break;
    }
  }
}
QUILLFEN_BENCHMARK(BM_BridgeRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string logs_answer(int lines) {
  nlohmann::json body = {{"truncated", false},
                         {"generatedAt", "2025-01-01T00:00:00Z"},
                         {"errors", nlohmann::json::array()}};
  auto& list = body["lines"] = nlohmann::json::array();
  for (int i = 0; i < lines; ++i)
    list.push_back(
        {{"at", fmt::format("2025-01-01T00:{:02}:{:02}.{:06}Z", i / 60 % 60, i % 60, i)},
         {"container", "app"},
         {"level", i % 7 == 0 ? "error" : "info"},
         {"message",
          fmt::format(R"(10.0.0.{} - - "GET /api/items/{} HTTP/1.1" 200 {} "-" "client/1.0")",
                      i % 255, i, 1000 + i)}});
  return body.dump();
}

void BM_DecodeLogsAnswer(benchmark::State& state) {
  const std::string body = logs_answer(5000);
  for (auto _ : state) {
    auto decoded = history_answers::decode_logs(body);
    if (!decoded) {
      state.SkipWithError(decoded.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(decoded->lines.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
QUILLFEN_BENCHMARK(BM_DecodeLogsAnswer)->Unit(benchmark::kMillisecond);

// What the logs tab then does with the answer: each line parsed as a live one.
void BM_LogsAnswerToLines(benchmark::State& state) {
  const auto decoded = *history_answers::decode_logs(logs_answer(5000));
  for (auto _ : state) {
    std::vector<logs::BufferedLogLine> lines;
    lines.reserve(decoded.lines.size());
    for (const auto& l : decoded.lines)
      lines.push_back(logs::parse_log_line(l.at + " " + l.message));
    benchmark::DoNotOptimize(lines.data());
  }
}
QUILLFEN_BENCHMARK(BM_LogsAnswerToLines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillfen
