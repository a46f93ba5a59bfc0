// Turning 10,000 real-shaped pods (already parsed) into summary rows: the
// time per list, and the heap the rows keep once the objects are released.
// Goals: under 100 ms per 10,000 pods on one core; rows under 50 MB.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench/suite.hpp"
#include "core/cluster/read_jobs.hpp"
#include "core/resources/summary.hpp"
#include "tests/build_paths.hpp"

using nlohmann::json;

namespace {

json fixture(const std::string& name) {
  std::ifstream in(std::string(quillfen::build_paths::k8s_fixtures_dir()) + "/" + name);
  return json::parse(in);
}

// 10,000 pods made from the recorded ones: plain, with an init container,
// with a sidecar; a few waiting in CrashLoopBackOff with restarts.
std::vector<json> make_pods(int count) {
  const json templates[] = {fixture("po.json"), fixture("p1.json"), fixture("po_init.json"),
                            fixture("po_sidecar.json")};
  std::vector<json> pods;
  pods.reserve(count);
  for (int i = 0; i < count; ++i) {
    json pod = templates[i % 4];
    pod["metadata"]["name"] =
        fmt::format("{}-{:05}", pod["metadata"]["name"].get<std::string>(), i);
    pod["metadata"]["namespace"] = fmt::format("team-{:03}", i % 200);
    pod["metadata"]["labels"]["pod-template-hash"] = fmt::format("{:08x}", i * 2654435761u);
    if (i % 10 == 0) {
      auto& cs = pod["status"]["containerStatuses"][0];
      cs["restartCount"] = i % 17;
      cs["lastState"] = {{"terminated",
                          {{"exitCode", 1},
                           {"reason", "Error"},
                           {"startedAt", "2024-08-24T01:55:00Z"},
                           {"finishedAt", "2024-08-24T01:56:00Z"}}}};
      cs["state"] = {{"waiting", {{"reason", "CrashLoopBackOff"}}}};
    }
    pods.push_back(std::move(pod));
  }
  return pods;
}

const std::vector<json>& pods() {
  static const std::vector<json> all = make_pods(10000);
  return all;
}

void BM_SummarizePods(benchmark::State& state) {
  const auto& source = pods();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<json> items = source;
    state.ResumeTiming();
    auto rows =
        quillfen::resources::summarize_objects(std::move(items), "prod", "Pod", "", "v1", "pods");
    benchmark::DoNotOptimize(rows.data());
    state.PauseTiming();
    rows.clear();
    rows.shrink_to_fit();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}
QUILLFEN_BENCHMARK(BM_SummarizePods)->Unit(benchmark::kMillisecond)->Iterations(10);

// The rows alone, without releasing the listed objects.
void BM_RowsOnly(benchmark::State& state) {
  const auto& source = pods();
  for (auto _ : state) {
    std::vector<quillfen::ObjectSummary> rows;
    rows.reserve(source.size());
    for (const auto& pod : source) {
      rows.push_back(
          quillfen::resources::object_status_summary(pod, "prod", "Pod", "", "v1", "pods"));
    }
    benchmark::DoNotOptimize(rows.data());
    state.PauseTiming();
    rows.clear();
    rows.shrink_to_fit();
    state.ResumeTiming();
  }
}
QUILLFEN_BENCHMARK(BM_RowsOnly)->Unit(benchmark::kMillisecond)->Iterations(10);

// Heap held by the rows of 10,000 pods after the listed objects are gone.
void BM_RowsMemory(benchmark::State& state) {
  const auto& source = pods();
  double bytes = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const auto before = mallinfo2().uordblks;
    std::vector<json> items = source;
    auto rows =
        quillfen::resources::summarize_objects(std::move(items), "prod", "Pod", "", "v1", "pods");
    const auto after = mallinfo2().uordblks;
    bytes = static_cast<double>(after - before);
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["rows_MB"] = bytes / (1024.0 * 1024.0);
  state.counters["bytes_per_row"] = bytes / static_cast<double>(source.size());
}
QUILLFEN_BENCHMARK(BM_RowsMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WriteRowsJson(benchmark::State& state) {
  std::vector<json> items = pods();
  auto rows =
      quillfen::resources::summarize_objects(std::move(items), "prod", "Pod", "", "v1", "pods");
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    quillfen::write_json_list(rows, out);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
QUILLFEN_BENCHMARK(BM_WriteRowsJson)->Unit(benchmark::kMillisecond)->Iterations(10);

// A pass's fingerprint over the same rows: the rows' text fed to the hash.
void BM_FingerprintRows(benchmark::State& state) {
  std::vector<json> items = pods();
  quillfen::k8s_read::ListResult result;
  result.rows =
      quillfen::resources::summarize_objects(std::move(items), "prod", "Pod", "", "v1", "pods");
  for (auto _ : state) benchmark::DoNotOptimize(quillfen::k8s_read::result_fingerprint(result));
}
QUILLFEN_BENCHMARK(BM_FingerprintRows)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
