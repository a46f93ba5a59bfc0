// Speed of the local history store: writing samples in the store's own
// batches, reading 30 days of one series, and retention with the size cap
// on a file over 512 MiB.
//
// Goals: >= 200,000 samples/s written; a 30-day read of one series (one
// sample a minute) under 50 ms.
//
// Sample writes per pass, a 30-day read of one series, retention and the cap on a 560 MiB file.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "bench/suite.hpp"
#include "core/history_store/query.hpp"
#include "core/history_store/retention.hpp"
#include "core/history_store/store.hpp"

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

}  // namespace
}  // namespace quillfen
