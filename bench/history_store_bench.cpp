// Speed of the local history store: writing samples in the store's own
// batches, the store's part of a collection pass over pods that did not
// change, a large pass staged and written (into a fresh file, and the
// same pods again), reading and pruning the pods' spans, reading 30 days of one
// series, and retention with the size cap on a file over 512 MiB.
//
// Then a week of a large cluster's record read back (10,000, 1,000,000 and
// 3,000,000 observations): the timeline's newest 2,000 of the whole
// cluster, the MCP history tool's events over a day and over the week, the
// state bands' spans over an hour, a day and the week, and the history
// tool's pod states over a day and over the week; the pod states' reads of
// the last hour and day also in a store of that last day alone.
//
// Goals: >= 200,000 samples/s written; a 30-day read of one series (one
// sample a minute) under 50 ms; each read of the week's record under 50 ms
// at 1,000,000 and 3,000,000 observations; the pod states' reads of the
// week's last hour and day under three times the same reads in a store of
// that day alone.
//
// Sample writes per pass, the store's part of an unchanged collection pass, a large pass staged and
// written, span reads and their prune, a 30-day read of one series, retention and the cap on a 560
// MiB file, the timeline, the state bands and the history tool over a week of 3,000,000
// observations.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "bench/suite.hpp"
#include "core/history_store/access.hpp"
#include "core/history_store/query.hpp"
#include "core/history_store/retention.hpp"
#include "core/history_store/store.hpp"
#include "core/mcp/exec_tools.hpp"

namespace quillfen {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "quillfen-history-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
  }
  ~TempDir() { fs::remove_all(path); }
};

store::Connection open_or_die(const fs::path& path) {
  auto conn = store::history_db_open(path.string());
  if (!conn) {
    fmt::print(stderr, "{}\n", conn.error());
    std::abort();
  }
  return std::move(*conn);
}

void check(const std::expected<void, std::string>& r) {
  if (!r) {
    fmt::print(stderr, "{}\n", r.error());
    std::abort();
  }
}

// One collection pass: `objects` pods sampled at `at`.
std::vector<MetricSample> pass(int objects, std::int64_t at) {
  std::vector<MetricSample> batch;
  batch.reserve(static_cast<std::size_t>(objects));
  for (int i = 0; i < objects; ++i)
    batch.push_back(MetricSample{"prod", fmt::format("ns-{}", i % 20), "Pod",
                                 fmt::format("web-{}", i), 100.0 + i, 1e8 + i, at, 1e4, 2e4});
  return batch;
}

// Collection passes of `objects` pods (one sample each), written as the
// collector writes them, one transaction per pass, or all in one large
// transaction. Every iteration writes into a fresh file, so each measures
// the same work instead of a file that grew over all the iterations before.
void BM_RecordSamples(benchmark::State& state) {
  const int objects = static_cast<int>(state.range(0));
  const int passes = static_cast<int>(state.range(1));
  const bool one_transaction = state.range(2) != 0;
  std::vector<std::vector<MetricSample>> batches;
  for (int p = 0; p < passes; ++p) {
    auto batch = pass(objects, 1'700'000'000 + p * 30);
    if (one_transaction && !batches.empty())
      batches.back().insert(batches.back().end(), batch.begin(), batch.end());
    else
      batches.push_back(std::move(batch));
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<TempDir>();
    auto conn = open_or_die(dir->path / "history.sqlite");
    state.ResumeTiming();
    for (const auto& batch : batches) {
      auto written = store::record_metric_samples(conn, batch);
      if (!written) state.SkipWithError(written.error().c_str());
    }
    state.PauseTiming();
    { auto closed = std::move(conn); }
    dir.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * objects * passes);
}
QUILLFEN_BENCHMARK(BM_RecordSamples)
    ->ArgNames({"objects", "passes", "one_transaction"})
    ->Args({500, 20, 0})
    ->Args({5000, 20, 0})
    ->Args({10050, 10, 0})
    ->Args({5000, 20, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The store's part of a collection pass over `pods` pods that did not
// change, as the collector hands it over: a sample and a state reading per
// pod (each reading extends the pod's newest span) and a few new Warning
// events, into a store that already holds a first pass and the pods' own
// observations (five each). The pods come in the order a list gives them:
// by namespace, then name. With a fresh connection for each pass, the
// store first looks up every pod's newest span, as in a program's first
// pass over a store it did not write itself.
void BM_RecordUnchangedPass(benchmark::State& state) {
  const int pods = static_cast<int>(state.range(0));
  const bool fresh_connection = state.range(1) != 0;
  const int per_namespace = std::max(1, pods / 20);
  auto ns_of = [&](int i) { return fmt::format("ns-{:02}", i / per_namespace); };
  auto pod_of = [](int i) { return fmt::format("web-{:06}", i); };
  auto samples_at = [&](std::int64_t at) {
    std::vector<MetricSample> out;
    out.reserve(static_cast<std::size_t>(pods));
    for (int i = 0; i < pods; ++i)
      out.push_back(
          MetricSample{"prod", ns_of(i), "Pod", pod_of(i), 100.0 + i, 1e8 + i, at, 1e4, 2e4});
    return out;
  };
  auto readings_at = [&](std::int64_t at) {
    std::vector<PodStateSample> out;
    out.reserve(static_cast<std::size_t>(pods));
    for (int i = 0; i < pods; ++i)
      out.push_back(PodStateSample{"prod", ns_of(i), pod_of(i), "Running", "", at});
    return out;
  };
  auto events_at = [](std::int64_t at, int first, int n) {
    std::vector<Observation> out;
    for (int k = first; k < first + n; ++k)
      out.push_back(Observation{fmt::format("event/{}", k), "prod", "ns-00", at, "event", "warning",
                                "Pod/web-000000", "BackOff", "Back-off restarting", 1});
    return out;
  };
  TempDir dir;
  auto conn = open_or_die(dir.path / "history.sqlite");
  std::int64_t at = 1'700'000'000;
  {
    std::vector<Observation> own;
    own.reserve(static_cast<std::size_t>(pods) * 5);
    for (int i = 0; i < pods; ++i)
      for (int m = 0; m < 5; ++m)
        own.push_back(Observation{fmt::format("pod/{}/{}/{}", ns_of(i), pod_of(i), m), "prod",
                                  ns_of(i), at - 600 + m, "pod", "info",
                                  fmt::format("Pod/{}", pod_of(i)), "Scheduled", "", 1});
    if (!store::record_pass(conn, samples_at(at), own, readings_at(at), 90)) std::abort();
  }
  int events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    at += 30;
    const auto samples = samples_at(at);
    const auto readings = readings_at(at);
    const auto observations = events_at(at, events, 10);
    events += 10;
    if (fresh_connection) {
      { auto closed = std::move(conn); }
      conn = open_or_die(dir.path / "history.sqlite");
    }
    state.ResumeTiming();
    auto counts = store::record_pass(conn, samples, observations, readings, 90);
    if (!counts || counts->spans_inserted != 0 || counts->new_observations != 10) {
      state.SkipWithError(counts ? "a span was not extended" : counts.error().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * pods);
}
QUILLFEN_BENCHMARK(BM_RecordUnchangedPass)
    ->ArgNames({"pods", "fresh_connection"})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// A collection pass over `pods` pods as the collector writes a large one:
// staged piece by piece (the nodes' and pods' samples in runs of 4,096, each
// page of 500 pods its moments and its state readings), then written in one
// transaction. The names are as a list gives them: 200 namespaces in order,
// each holding its pods by name, the names a Deployment's pods get. Each pod
// has one moment, every fiftieth a second. The first pass goes into a fresh
// file (every series, span and observation new); the later pass is the same
// pods 30 s on, unchanged, into the file the first pass left (a sample per
// series, a span extension per pod, none of the moments: the collector
// leaves out what the store holds), on the connection that wrote the first.
void BM_RecordStagedPass(benchmark::State& state) {
  const int pods = static_cast<int>(state.range(0));
  const bool later = state.range(1) != 0;
  constexpr int kNamespaces = 200, kNodes = 50, kPage = 500, kRun = 4096;
  const int per_namespace = std::max(1, pods / kNamespaces);
  std::vector<std::string> ns_names, pod_names;
  for (int i = 0; i < pods; ++i) {
    const int n = i / per_namespace, k = i % per_namespace;
    ns_names.push_back(fmt::format("team-{:03}-services", n));
    // A namespace runs the same ten Deployments as the others (each pod's
    // name: its Deployment's, its ReplicaSet's hash, its own suffix).
    const auto hash = static_cast<std::uint32_t>((n * 2654435761u) ^ (k / 50 * 40503u));
    pod_names.push_back(fmt::format("svc-{:02}-api-{:08x}-{:05x}", k / 50 % 10, hash,
                                    0x10000u + static_cast<unsigned>(k)));
  }
  constexpr std::int64_t kFirst = 1'700'000'000;
  auto samples_at = [&](std::int64_t at) {
    std::vector<MetricSample> out;
    for (int n = 0; n < kNodes; ++n)
      out.push_back(MetricSample{"prod-eu-west", "", "Node", fmt::format("node-{:03}", n),
                                 2000.0 + n, 8e9 + n, at, 1e6, 2e6});
    for (int i = 0; i < pods; ++i)
      out.push_back(MetricSample{"prod-eu-west", ns_names[i], "Pod", pod_names[i], 100.0 + i % 977,
                                 1e8 + i, at, 1e4 + i % 31, 2e4});
    return out;
  };
  auto moments_of = [&](int first, int last) {
    std::vector<Observation> out;
    for (int i = first; i < last; ++i)
      for (int m = 0; m < (i % 50 == 0 ? 2 : 1); ++m) {
        const std::int64_t at = kFirst - 86'400 + i % 3600 + m * 7;
        const char* kind = m == 0 ? "Scheduled" : "Started";
        out.push_back(Observation{fmt::format("pod|prod-eu-west|{}|{}|{}|{}|{}", ns_names[i],
                                              pod_names[i], kind, m == 0 ? "" : "app", at),
                                  "prod-eu-west", ns_names[i], at, "pod", "info",
                                  "Pod/" + pod_names[i], kind,
                                  fmt::format(R"({{"kind":"{}","at":{}}})", kind, at), 1});
      }
    return out;
  };
  // Each pass's pieces, made before the clock runs.
  struct Pieces {
    std::vector<std::vector<MetricSample>> samples;
    std::vector<std::vector<Observation>> moments;
    std::vector<std::vector<PodStateSample>> states;
  };
  auto pieces_at = [&](std::int64_t at) {
    Pieces out;
    const auto samples = samples_at(at);
    for (std::size_t i = 0; i < samples.size(); i += kRun)
      out.samples.emplace_back(
          samples.begin() + static_cast<std::ptrdiff_t>(i),
          samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), i + kRun)));
    for (int first = 0; first < pods; first += kPage) {
      const int last = std::min(pods, first + kPage);
      // A later pass leaves out the moments the store holds already.
      out.moments.push_back(at == kFirst ? moments_of(first, last) : std::vector<Observation>{});
      auto& states = out.states.emplace_back();
      for (int i = first; i < last; ++i)
        states.push_back(
            PodStateSample{"prod-eu-west", ns_names[i], pod_names[i], "Running", "", at});
    }
    return out;
  };
  auto stage_pass = [&](store::Connection& conn, const Pieces& pass) {
    store::StagePlace place = 0;
    for (const auto& run : pass.samples) check(store::stage_samples(conn, place++, run));
    for (std::size_t page = 0; page < pass.states.size(); ++page, ++place) {
      check(store::stage_observations(conn, place, pass.moments[page]));
      check(store::stage_pod_states(conn, place, pass.states[page]));
    }
    return store::record_staged_pass(conn, 90, {});
  };
  const Pieces first = pieces_at(kFirst);
  const Pieces second = later ? pieces_at(kFirst + 30) : Pieces{};
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<TempDir>();
    auto conn = std::make_unique<store::Connection>(open_or_die(dir->path / "history.sqlite"));
    if (later && !stage_pass(*conn, first)) std::abort();
    state.ResumeTiming();
    auto counts = stage_pass(*conn, later ? second : first);
    state.PauseTiming();
    const std::int64_t expected_spans = later ? 0 : pods;
    const std::int64_t expected_new = later ? 0 : pods + (pods + 49) / 50;
    if (!counts || counts->spans_inserted != expected_spans ||
        counts->new_observations != expected_new) {
      state.SkipWithError(counts ? "wrong counts" : counts.error().c_str());
      break;
    }
    conn.reset();
    dir.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * pods);
}
QUILLFEN_BENCHMARK(BM_RecordStagedPass)
    ->ArgNames({"pods", "later"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Reads of the pods' spans in a store of 10,000 live pods (their spans
// reach the last pass) and 200,000 spans of pods gone a day ago: the
// timeline of the last hour (its first 20,001 spans in pod order, as the
// timeline asks) and a span's first start; then retention dropping the
// spans gone (on a fresh copy each run).
void BM_ReadAndPruneSpans(benchmark::State& state) {
  const bool prune = state.range(0) != 0;
  TempDir dir;
  const fs::path made = dir.path / "made.sqlite";
  constexpr std::int64_t kNow = 1'700'100'000;
  {
    auto conn = open_or_die(made);
    std::vector<PodStateSample> gone, live;
    for (int i = 0; i < 200000; ++i)
      gone.push_back(PodStateSample{"prod", fmt::format("ns-{:02}", i % 20),
                                    fmt::format("job-{:07}", i), "Succeeded", "", kNow - 86400});
    for (int i = 0; i < 10000; ++i)
      live.push_back(PodStateSample{"prod", fmt::format("ns-{:02}", i % 20),
                                    fmt::format("web-{:06}", i), "Running", "", kNow - 7200});
    if (!store::record_pod_state(conn, gone, 90) || !store::record_pod_state(conn, live, 90))
      std::abort();
    for (auto& r : live) r.at = kNow;
    if (!store::record_pod_state(conn, live, 7200)) std::abort();
    check(conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  const fs::path work = dir.path / "history.sqlite";
  fs::copy_file(made, work, fs::copy_options::overwrite_existing);
  auto conn = std::make_unique<store::Connection>(open_or_die(work));
  for (auto _ : state) {
    if (prune) {
      state.PauseTiming();
      conn.reset();
      fs::remove(work.string() + "-wal");
      fs::remove(work.string() + "-shm");
      fs::copy_file(made, work, fs::copy_options::overwrite_existing);
      conn = std::make_unique<store::Connection>(open_or_die(work));
      state.ResumeTiming();
      auto report = store::history_db_prune(*conn, kNow - 3600, store::kHistoryCapBytes);
      if (!report || *store::count_rows(*conn, store::Table::PodStateSpans) != 10000) {
        state.SkipWithError("the prune kept other spans");
        break;
      }
      continue;
    }
    auto spans = store::query_pod_state_spans(*conn, {}, {}, kNow - 3600,
                                              store::one_beyond(history_query::kSpanLimit));
    auto earliest = store::earliest_span_start(*conn, {}, {});
    if (!spans || spans->size() != 10000 || !earliest) {
      state.SkipWithError("wrong answer");
      break;
    }
  }
}
QUILLFEN_BENCHMARK(BM_ReadAndPruneSpans)
    ->ArgNames({"prune"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_Query30DaysOfOneSeries(benchmark::State& state) {
  TempDir dir;
  auto conn = open_or_die(dir.path / "history.sqlite");
  constexpr std::int64_t kStart = 1'700'000'000;
  constexpr int kMinutes = 30 * 24 * 60;
  // The series asked for and 49 others sampled alongside it.
  for (int chunk = 0; chunk < kMinutes; chunk += 1440) {
    std::vector<MetricSample> day;
    for (int m = chunk; m < chunk + 1440 && m < kMinutes; ++m) {
      auto p = pass(50, kStart + m * 60);
      day.insert(day.end(), p.begin(), p.end());
    }
    if (auto r = store::record_metric_samples(conn, day); !r) std::abort();
  }
  const std::vector<std::string> contexts{"prod"}, namespaces{"ns-7"};
  for (auto _ : state) {
    auto series =
        history_query::load_local_metrics(conn, contexts, namespaces, "Pod", "web-7", kStart);
    if (!series || series->size() != 1 || series->at(0).points.size() != kMinutes)
      state.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(series);
  }
  state.SetItemsProcessed(state.iterations() * kMinutes);
}
QUILLFEN_BENCHMARK(BM_Query30DaysOfOneSeries)->Unit(benchmark::kMillisecond);

// A file of about 560 MiB of samples (1,000 series, one sample every 30 s),
// made once; each run prunes a fresh copy down under the 512 MiB cap.
void BM_PruneOverTheCap(benchmark::State& state) {
  TempDir dir;
  const fs::path made = dir.path / "made.sqlite";
  {
    auto conn = open_or_die(made);
    check(conn.execute_batch("BEGIN"));
    for (int i = 1; i <= 1000; ++i)
      check(conn.execute_batch(
          fmt::format("INSERT INTO series (context, namespace, kind, name) VALUES "
                      "('prod', 'ns', 'Pod', 'web-{}')",
                      i)
              .c_str()));
    check(conn.execute_batch("COMMIT"));
    std::int64_t rows = 0;
    while (*store::history_db_size(conn) < 560LL * 1024 * 1024) {
      check(conn.execute_batch(
          fmt::format(
              "WITH RECURSIVE n(x) AS (SELECT {0} UNION ALL SELECT x + 1 FROM n "
              "WHERE x < {0} + 999999) "
              "INSERT INTO metric_samples SELECT x % 1000 + 1, 1700000000 + (x / 1000) * 30, "
              "x % 977, x * 3.5, 1024.0, 2048.0 FROM n",
              rows)
              .c_str()));
      rows += 1000000;
    }
    check(conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
    state.counters["samples_before"] = static_cast<double>(rows);
  }
  const fs::path work = dir.path / "history.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(work.string() + "-wal");
    fs::remove(work.string() + "-shm");
    fs::copy_file(made, work, fs::copy_options::overwrite_existing);
    auto conn = open_or_die(work);
    state.ResumeTiming();
    auto report = store::history_db_prune(conn, 0, store::kHistoryCapBytes);
    state.PauseTiming();
    if (!report || !report->size_cap_hit ||
        *store::history_db_size(conn) > store::kHistoryCapBytes) {
      state.SkipWithError(report ? "still over the cap" : report.error().c_str());
      break;
    }
    state.counters["samples_removed"] = static_cast<double>(report->samples_removed);
    state.counters["size_after_MiB"] =
        static_cast<double>(*store::history_db_size(conn)) / (1024.0 * 1024.0);
    state.ResumeTiming();
  }
}
QUILLFEN_BENCHMARK(BM_PruneOverTheCap)->Unit(benchmark::kMillisecond)->Iterations(2);

// ---- A week of a large cluster's record, read back ----

// A week of the record of a cluster in which 500 pods crash-loop (400 in
// "prod", 75 in "staging", 25 in "dev", each context's spread over 40
// namespaces), beside up to 9,500 healthy pods of "prod" in 100 namespaces
// (60 of which see nothing but their pods' moments), written as the
// collector writes it: a pass an hour, each one transaction with the
// store's own writes. A restart makes a "restart" observation, two moments
// of the pod (lane "pod") and two state spans (Waiting, then Ready until
// the next one); every twelfth a Warning event of its own, and each
// crash-looping Deployment is rolled out once a day. A healthy pod has
// three moments when it starts and one Ready span extended every pass.
// `observations` sets the size: the restarts fill what the healthy pods
// leave (one every 320 s a pod at 3,000,000, every 16 min at 1,000,000,
// every day at 10,000). Times end at `now`. With `days` under 7, only the
// last days of that week are written: a store of the same cluster that has
// not been recording as long, whose reads of those days find what the
// week's find.
struct WeekOfRecord {
  std::int64_t observations = 0;
  std::int64_t spans = 0;
};

WeekOfRecord write_week(store::Connection& conn, std::int64_t observations, std::int64_t now,
                        int days) {
  constexpr int kLoopers = 500, kWeek = 7 * 86'400;
  const int healthy = static_cast<int>(std::min<std::int64_t>(9'500, observations / 100));
  const std::int64_t restarts = (observations - 3 * healthy) * 12 / 37;
  const std::int64_t start = now - kWeek;
  const double every = static_cast<double>(kWeek) * kLoopers / static_cast<double>(restarts);
  struct Pod {
    std::string context, namespace_, name, deployment;
  };
  std::vector<Pod> loopers, well;
  for (int p = 0; p < kLoopers; ++p) {
    const char* context = p < 400 ? "prod" : p < 475 ? "staging" : "dev";
    const std::string deployment = fmt::format("svc-{:03}", p / 5);
    loopers.push_back(Pod{context, fmt::format("team-{:03}", p % 40),
                          fmt::format("{}-7f9c6d{:04x}-{:05x}", deployment, p, p * 7919 % 0xfffff),
                          deployment});
  }
  for (int p = 0; p < healthy; ++p)
    well.push_back(Pod{"prod", fmt::format("team-{:03}", p % 100),
                       fmt::format("web-{:03}-5d8f{:04x}-{:05x}", p % 300, p, p * 104729 % 0xfffff),
                       {}});
  auto moment = [](const Pod& pod, const char* kind, std::int64_t at) {
    return Observation{
        fmt::format("pod|{}|{}|{}|{}|app|{}", pod.context, pod.namespace_, pod.name, kind, at),
        pod.context,
        pod.namespace_,
        at,
        "pod",
        "info",
        "Pod/" + pod.name,
        kind,
        fmt::format(R"({{"kind":"{}","at":{},"container":"app"}})", kind, at),
        1};
  };
  WeekOfRecord made;
  std::int64_t restart = 0;
  const std::int64_t first = start + static_cast<std::int64_t>(7 - days) * 86'400;
  for (std::int64_t hour = first; hour < now; hour += 3600) {
    const std::int64_t end = std::min(now, hour + 3600);
    std::vector<Observation> rows;
    std::vector<PodStateSample> readings;
    if (hour == first)
      for (const auto& pod : well)
        for (const char* kind : {"Scheduled", "ContainerStarted", "Ready"})
          rows.push_back(moment(pod, kind, hour + (kind[0] == 'S' ? 0 : kind[0] == 'C' ? 4 : 9)));
    for (const auto& pod : well)
      readings.push_back(PodStateSample{pod.context, pod.namespace_, pod.name, "Ready", "", end});
    for (int p = 0; p < kLoopers; ++p) {
      const Pod& pod = loopers[static_cast<std::size_t>(p)];
      const double phase = every * p / kLoopers;
      // This pod's restarts in [hour, end), in time order.
      for (auto n = static_cast<std::int64_t>((static_cast<double>(hour - start) - phase) / every);
           ; ++n) {
        const auto at = start + static_cast<std::int64_t>(phase + every * static_cast<double>(n));
        if (at >= end) break;
        if (at < hour || n < 0) continue;
        rows.push_back(Observation{
            fmt::format("restart|{}|{}|{}|app|{}", pod.context, pod.namespace_, pod.name, at),
            pod.context, pod.namespace_, at, "restart", "critical", "Pod/" + pod.name,
            "app restarted (Error)", "Container 'app' terminated with reason Error and exit code 1",
            1});
        rows.push_back(moment(pod, "ContainerExited", at));
        rows.push_back(moment(pod, "ContainerStarted", at + 20));
        if (++restart % 12 == 0)
          rows.push_back(Observation{fmt::format("event|{}|{:08x}-{}", pod.context, restart, p),
                                     pod.context, pod.namespace_, at, "event", "warning",
                                     "Pod/" + pod.name, "BackOff",
                                     "Back-off restarting failed container app", 12});
        const auto ready = std::min(now, at + static_cast<std::int64_t>(every / 2));
        const auto until = std::min(now, at + static_cast<std::int64_t>(every) - 30);
        readings.push_back(
            PodStateSample{pod.context, pod.namespace_, pod.name, "Waiting", "CrashLoopBackOff", at});
        readings.push_back(PodStateSample{pod.context, pod.namespace_, pod.name, "Ready", "", ready});
        readings.push_back(PodStateSample{pod.context, pod.namespace_, pod.name, "Ready", "", until});
      }
      if (p % 5 == 0 && (hour - start) % 86'400 == 0)
        rows.push_back(Observation{
            fmt::format("rollout|{}|{}|Deployment/{}|{}", pod.context, pod.namespace_,
                        pod.deployment, hour),
            pod.context, pod.namespace_, hour + 600, "rollout", "info",
            "Deployment/" + pod.deployment, fmt::format("Rolled out revision {}", hour / 86'400),
            "Images: registry.example/app:1.4", 1});
    }
    auto counts = store::record_pass(conn, {}, rows, readings, 7'200);
    if (!counts) {
      fmt::print(stderr, "{}\n", counts.error());
      std::abort();
    }
    made.observations += counts->new_observations;
    made.spans += counts->spans_inserted;
  }
  check(conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
  return made;
}

// The week's record of `observations` rows (its last `days`), written once
// a run, in a folder that stays until the program ends. The history tool
// reads the store through the process's one path: a link, pointed at the
// record read.
struct Record {
  fs::path file;
  WeekOfRecord week;
  std::int64_t now = 0;
};
const Record& week_of(std::int64_t observations, int days = 7) {
  static TempDir dir;
  static std::map<std::pair<std::int64_t, int>, Record> made;
  auto& record = made[{observations, days}];
  if (record.file.empty()) {
    record.file = dir.path / fmt::format("week-{}-{}.sqlite", observations, days);
    record.now = store::now_seconds();
    auto conn = open_or_die(record.file);
    record.week = write_week(conn, observations, record.now, days);
  }
  const fs::path link = dir.path / "history.sqlite";
  store::set_history_db_path(link.string());
  std::error_code ec;
  if (fs::read_symlink(link, ec) != record.file) {
    store::testing::close_history_db();
    fs::remove(link, ec);
    fs::create_symlink(record.file, link);
  }
  return record;
}

// The timeline's read: the newest 2,000 observations of the whole cluster
// ("prod") in the week, as the diagnostics view asks for them.
void BM_ReadNewestTimelineOfAWeek(benchmark::State& state) {
  const Record& record = week_of(state.range(0));
  auto conn = open_or_die(record.file);
  const std::vector<std::string> contexts{"prod"};
  for (auto _ : state) {
    auto entries =
        history_query::load_recent_observations(conn, contexts, {}, record.now - 7 * 86'400);
    if (!entries || entries->size() != static_cast<std::size_t>(history_query::kObservationLimit)) {
      state.SkipWithError(entries ? "not the newest 2,000" : entries.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(entries);
  }
  state.counters["observations"] = static_cast<double>(record.week.observations);
  state.counters["spans"] = static_cast<double>(record.week.spans);
}
QUILLFEN_BENCHMARK(BM_ReadNewestTimelineOfAWeek)
    ->ArgName("observations")
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Arg(3'000'000)
    ->Unit(benchmark::kMillisecond);

// The MCP history tool's `view` of "prod" over `hours` (its default limit
// of 100), on `pool` as the server runs it.
mcp_exec::ToolOutcome call_get_history(boost::asio::thread_pool& pool,
                                       mcp_tools::HistoryView view, std::uint64_t hours) {
  mcp_tools::GetHistory args{std::move(view), "prod", {}, hours, 100};
  std::promise<mcp_exec::ToolOutcome> done;
  boost::asio::co_spawn(pool, mcp_exec::get_history(std::move(args), "prod", {}),
                        [&](std::exception_ptr, mcp_exec::ToolOutcome outcome) {
                          done.set_value(std::move(outcome));
                        });
  return done.get_future().get();
}

// The MCP history tool's events of "prod" over `hours` (its default limit
// of 100), on the runtime's two threads as the server runs it.
void BM_GetHistoryEventsOfAWeek(benchmark::State& state) {
  const Record& record = week_of(state.range(0));
  const auto hours = static_cast<std::uint64_t>(state.range(1));
  boost::asio::thread_pool pool(2);
  for (auto _ : state) {
    auto answer = call_get_history(pool, mcp_tools::HistoryEvents{}, hours);
    const auto view = answer ? nlohmann::json::parse(*answer, nullptr, false) : nlohmann::json();
    if (!answer || !view.contains("entries") || view["entries"].size() != 100) {
      state.SkipWithError(answer ? ("not 100 entries: " + answer->substr(0, 300)).c_str()
                                 : answer.error().c_str());
      break;
    }
  }
  state.counters["observations"] = static_cast<double>(record.week.observations);
}
QUILLFEN_BENCHMARK(BM_GetHistoryEventsOfAWeek)
    ->ArgNames({"observations", "hours"})
    ->Args({10'000, 24})
    ->Args({10'000, 168})
    ->Args({1'000'000, 24})
    ->Args({1'000'000, 168})
    ->Args({3'000'000, 24})
    ->Args({3'000'000, 168})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The state bands' read: the spans of "prod" ending in the last `hours`,
// at most 20,000 in the order of namespace, pod and start, as the window's
// bands ask for them.
void BM_ReadPodStateBandsOfAWeek(benchmark::State& state) {
  const Record& record = week_of(state.range(0), static_cast<int>(state.range(2)));
  const std::int64_t since = record.now - state.range(1) * 3600;
  auto conn = open_or_die(record.file);
  const std::vector<std::string> contexts{"prod"};
  std::size_t spans = 0;
  for (auto _ : state) {
    auto bands = history_query::load_local_pod_states(conn, contexts, {}, since, {});
    if (!bands || bands->rows.empty()) {
      state.SkipWithError(bands ? "no pod rows" : bands.error().c_str());
      break;
    }
    spans = 0;
    for (const auto& row : bands->rows) spans += row.segments.size();
    benchmark::DoNotOptimize(bands);
  }
  state.counters["spans_read"] = static_cast<double>(spans);
  state.counters["spans"] = static_cast<double>(record.week.spans);
}
QUILLFEN_BENCHMARK(BM_ReadPodStateBandsOfAWeek)
    ->ArgNames({"observations", "hours", "days"})
    ->Args({10'000, 1, 7})
    ->Args({10'000, 24, 7})
    ->Args({10'000, 168, 7})
    ->Args({1'000'000, 1, 7})
    ->Args({1'000'000, 24, 7})
    ->Args({1'000'000, 168, 7})
    ->Args({3'000'000, 1, 7})
    ->Args({3'000'000, 24, 7})
    ->Args({3'000'000, 168, 7})
    // The same reads of the last hour and day in a store of that day alone.
    ->Args({1'000'000, 1, 1})
    ->Args({1'000'000, 24, 1})
    ->Args({3'000'000, 1, 1})
    ->Args({3'000'000, 24, 1})
    ->Unit(benchmark::kMillisecond);

// The MCP history tool's pod states of "prod" over `hours` (its default
// limit of 100 pods), on the runtime's two threads as the server runs it.
void BM_GetHistoryPodStatesOfAWeek(benchmark::State& state) {
  const Record& record = week_of(state.range(0), static_cast<int>(state.range(2)));
  const auto hours = static_cast<std::uint64_t>(state.range(1));
  boost::asio::thread_pool pool(2);
  for (auto _ : state) {
    auto answer = call_get_history(pool, mcp_tools::HistoryPodStates{}, hours);
    const auto view = answer ? nlohmann::json::parse(*answer, nullptr, false) : nlohmann::json();
    // Over the week a crash-looping pod's stretches alone pass the answer's
    // size, so it may show none of the pods it counts.
    if (!answer || view.value("pods_not_always_ready", 0) == 0) {
      state.SkipWithError(answer ? ("no pods: " + answer->substr(0, 300)).c_str()
                                 : answer.error().c_str());
      break;
    }
  }
  state.counters["observations"] = static_cast<double>(record.week.observations);
}
QUILLFEN_BENCHMARK(BM_GetHistoryPodStatesOfAWeek)
    ->ArgNames({"observations", "hours", "days"})
    ->Args({10'000, 24, 7})
    ->Args({10'000, 168, 7})
    ->Args({1'000'000, 24, 7})
    ->Args({1'000'000, 168, 7})
    ->Args({3'000'000, 24, 7})
    ->Args({3'000'000, 168, 7})
    ->Args({1'000'000, 24, 1})
    ->Args({3'000'000, 24, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quillfen
