// The object browser's costs: filtering and sorting 50,000 rows (after new
// rows, and a filter change over a kept sort; goal under 20 ms) and 100,000
// (goal under 40 ms, new rows or a filter typed), one frame
// drawing the visible part of the table (ImGui without a window), the heap
// memory of 50,000 rows, request to rows against the fake's large cluster
// (10,000, 50,000 and 100,000 pods), and a refresh pass over unchanged pods.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <malloc.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/objects/objects_fetch.hpp"
#include "app/objects/objects_tab.hpp"
#include "bench/suite.hpp"
#include "core/api_client/sync.hpp"
#include "core/cluster/read.hpp"
#include "tests/fakecluster/fake_cluster.hpp"

using namespace quillfen;

namespace {

std::vector<ObjectRow> make_rows(std::size_t n) {
  std::vector<ObjectRow> rows;
  rows.reserve(n);
  const char* phases[] = {"Running", "Pending", "CrashLoopBackOff", "Succeeded"};
  for (std::size_t i = 0; i < n; ++i) {
    ObjectSummary s;
    s.name = "web-" + std::to_string(i * 7919 % n) + "-" + std::to_string(i % 13);
    s.namespace_ = "ns-" + std::to_string(i % 200);
    s.kind = "Pod";
    s.context = "bench";
    s.status = phases[i % 4];
    s.age = "2024-01-01T00:00:00Z";
    s.labels = {{"app", "web-" + std::to_string(i % 50)}, {"tier", i % 2 ? "front" : "back"}};
    PodDetails d;
    d.phase = *s.status;
    d.node_name = "node-" + std::to_string(i % 50);
    d.containers.push_back(
        {"c", i % 3 != 0, static_cast<std::int64_t>(i % 17), "running", std::nullopt});
    s.pod_details = std::move(d);
    rows.push_back(objects_model::build_row_view(i18n::Language::En, std::move(s), 1735689600));
  }
  return rows;
}

// Bytes the heap holds in use (small blocks and mapped ones): unlike the
// resident size it falls when memory is freed, so every repetition of a
// measurement sees its own rows and not the pages a previous one left.
double heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

void BM_MemoryOf50kRows(benchmark::State& state) {
  // A row's texts come from tables parsed on first use (the interface texts,
  // about 2 MiB): made once before measuring, so the first repetition counts
  // its rows alone, as the later ones do.
  benchmark::DoNotOptimize(make_rows(1).data());
  for (auto _ : state) {
    const double before = heap_in_use();
    auto rows = make_rows(50000);
    state.counters["rows_heap_MiB"] = (heap_in_use() - before) / (1024.0 * 1024.0);
    benchmark::DoNotOptimize(rows.data());
  }
}
QUILLFEN_BENCHMARK(BM_MemoryOf50kRows)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

// The sort columns of a Pods table, and the default order (-1).
constexpr ColumnId kPodSortColumns[] = {ColumnId::Name,     ColumnId::Namespace, ColumnId::Status,
                                        ColumnId::Age,      ColumnId::Node,      ColumnId::Ready,
                                        ColumnId::Restarts, ColumnId::Labels};

std::optional<ColumnId> sort_column_arg(std::int64_t arg) {
  return arg < 0 ? std::nullopt : std::optional<ColumnId>(kPodSortColumns[arg]);
}

// After new rows arrived: keys and the whole sort computed, then the filter.
void sort_and_filter_new_rows(benchmark::State& state, std::size_t n) {
  const auto rows = make_rows(n);
  ObjectFilter filter;
  filter.search = state.range(0) ? "web-1" : "";
  const auto column = sort_column_arg(state.range(1));
  std::size_t shown = 0;
  std::uint64_t generation = 0;
  objects_model::OrderKeys keys;
  for (auto _ : state) {
    auto order = objects_model::display_order(rows, filter, true, column, keys, ++generation);
    shown = order.size();
    benchmark::DoNotOptimize(order.data());
  }
  state.counters["shown"] = static_cast<double>(shown);
}
// Goals: 20 ms at 50,000 rows, 40 ms at 100,000.
void BM_SortAndFilter50kNewRows(benchmark::State& state) {
  sort_and_filter_new_rows(state, 50000);
}
void BM_SortAndFilter100kNewRows(benchmark::State& state) {
  sort_and_filter_new_rows(state, 100000);
}

// The same rows, the filter changed (typing in the search box): the kept
// sort is filtered again.
void filter_again(benchmark::State& state, std::size_t count) {
  const auto rows = make_rows(count);
  const auto column = sort_column_arg(state.range(1));
  objects_model::OrderKeys keys;
  const char* searches[] = {"web-1", "web-12", "web-1", "ns-7"};
  std::size_t shown = 0, n = 0;
  for (auto _ : state) {
    ObjectFilter filter;
    filter.search = state.range(0) ? searches[n++ % 4] : "";
    auto order = objects_model::display_order(rows, filter, true, column, keys, 1);
    shown = order.size();
    benchmark::DoNotOptimize(order.data());
  }
  state.counters["shown"] = static_cast<double>(shown);
}
void BM_FilterAgain50k(benchmark::State& state) { filter_again(state, 50000); }
void BM_FilterAgain100k(benchmark::State& state) { filter_again(state, 100000); }

void sort_cases(benchmark::internal::Benchmark* b) {
  for (std::int64_t search : {0, 1})
    for (std::int64_t column = -1; column < static_cast<std::int64_t>(std::size(kPodSortColumns));
         ++column)
      b->Args({search, column});
  b->Unit(benchmark::kMillisecond);
}
QUILLFEN_BENCHMARK(BM_SortAndFilter50kNewRows)->Apply(sort_cases);
QUILLFEN_BENCHMARK(BM_SortAndFilter100kNewRows)->Apply(sort_cases);
QUILLFEN_BENCHMARK(BM_FilterAgain50k)->Apply(sort_cases);
QUILLFEN_BENCHMARK(BM_FilterAgain100k)->Apply(sort_cases);

void BM_FrameWithVisibleTable(benchmark::State& state) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = {1600, 1000};
  io.IniFilename = nullptr;
  io.DeltaTime = 1.0f / 60;
  unsigned char* pixels;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  objects::ObjectsTab tab({});
  auto& l = tab.list();
  l.contexts = {"bench"};
  ApiResourceInfoWithContexts pods;
  pods.version = "v1", pods.kind = "Pod", pods.plural = "pods", pods.namespaced = true;
  l.selected_types = {pods};
  l.rows = make_rows(50000);
  l.loaded = true;
  l.order_dirty = true;
  objects::refresh_order(l);
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({1600, 1000});
    ImGui::Begin("objects");
    tab.draw(i18n::Language::En);
    ImGui::End();
    ImGui::Render();
  }
  ImGui::DestroyContext();
}
QUILLFEN_BENCHMARK(BM_FrameWithVisibleTable)->Unit(benchmark::kMillisecond);

// The fake's generated cluster (no controller) in-process, with its
// kubeconfig in a private home folder; stopped and removed at the end.
struct GeneratedFake {
  std::filesystem::path home;
  std::unique_ptr<fakecluster::FakeCluster> cluster;
  std::string error;

  explicit GeneratedFake(int pods) {
    // A fake already running in a process of its own (its kubeconfig named
    // here) keeps its serving apart from this process's time and profile.
    if (const char* outside = std::getenv("QUILLFEN_BENCH_KUBECONFIG")) {
      setenv("KUBECONFIG", outside, 1);
      return;
    }
    char pattern[] = "/tmp/quillfen-objects-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
      error = "no temporary folder";
      return;
    }
    home = pattern;
    setenv("HOME", home.c_str(), 1);
    unsetenv("KUBECONFIG");
    std::filesystem::create_directories(home / ".kube");
    fakecluster::Options o;
    o.controller = false;
    o.generate = fakecluster::GenerateOptions{};
    o.generate->pods = pods;
    auto started = fakecluster::FakeCluster::start(o);
    if (!started || !(*started)->write_kubeconfig(home / ".kube" / "config")) {
      error = "fake cluster did not start";
      return;
    }
    cluster = std::move(*started);
  }
  ~GeneratedFake() {
    if (cluster) cluster->stop();
    std::error_code ec;
    if (!home.empty()) std::filesystem::remove_all(home, ec);
  }
  static objects_fetch::Job pods_job() {
    objects_fetch::Job job;
    job.context = "fake";
    job.api.version = "v1", job.api.kind = "Pod", job.api.plural = "pods";
    job.api.namespaced = true;
    return job;
  }
};

// Request to rows: the list of 10,000 (50,000, 100,000) pods read and summarised,
// with the pass's fingerprint, as the fetch worker makes its first pass.
void BM_RequestToRowsPods(benchmark::State& state) {
  GeneratedFake fake(static_cast<int>(state.range(0)));
  if (!fake.error.empty()) {
    state.SkipWithError(fake.error.c_str());
    return;
  }
  const objects_fetch::Job job = GeneratedFake::pods_job();
  // One list before timing: the fake prints each object's list text on
  // first use, which is the fake's cost, not the program's.
  kube::run_sync(k8s_read::run_jobs({job}));
  std::size_t rows = 0;
  // Where the time goes, in milliseconds per iteration: the listing (fake
  // server, transfer, decoding into summaries), what the fingerprint adds
  // after it (none when it is made as the pages arrive) and the rows with
  // their order.
  using clock = std::chrono::steady_clock;
  clock::duration listing{}, hashing{}, building{};
  for (auto _ : state) {
    const auto start = clock::now();
    auto answer =
        kube::run_sync(k8s_read::run_jobs({job}, std::make_shared<k8s_read::PageMemory>()));
    const auto read = clock::now();
    benchmark::DoNotOptimize(answer.fingerprint ? *answer.fingerprint
                                                : k8s_read::result_fingerprint(answer));
    const auto listed = clock::now();
    std::vector<ObjectRow> built;
    built.reserve(answer.rows.size());
    for (auto& s : answer.rows)
      built.push_back(objects_model::build_row_view(i18n::Language::En, std::move(s), 0));
    auto order = objects_model::display_order(built, {}, false, std::nullopt);
    rows = order.size();
    listing += read - start;
    hashing += listed - read;
    building += clock::now() - listed;
  }
  const auto per_ms = [&](clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["list_ms"] = per_ms(listing);
  state.counters["fingerprint_ms"] = per_ms(hashing);
  state.counters["rows_ms"] = per_ms(building);
}
QUILLFEN_BENCHMARK(BM_RequestToRowsPods)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A refresh pass over unchanged pods, as the fetch worker runs it: with the
// memory of the last pass (argument 1) the pages are only hashed, without
// it (0) every pass makes its rows and their fingerprint. Reports the
// process's CPU per pass beside the wall time; the fake runs in this
// process, so its own share is in both figures alike.
void BM_RefreshPassPods(benchmark::State& state) {
  GeneratedFake fake(static_cast<int>(state.range(0)));
  if (!fake.error.empty()) {
    state.SkipWithError(fake.error.c_str());
    return;
  }
  const objects_fetch::Job job = GeneratedFake::pods_job();
  const bool remembered = state.range(1) != 0;
  auto memory = std::make_shared<k8s_read::PageMemory>();
  kube::run_sync(k8s_read::run_jobs({job}, memory));
  auto cpu_now = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  double cpu_ms = 0;
  bool as_before = true;
  for (auto _ : state) {
    const double cpu_start = cpu_now();
    std::uint64_t fp = 0;
    if (remembered) {
      auto r = kube::run_sync(k8s_read::run_jobs({job}, memory));
      as_before = as_before && r.as_before;
      if (!r.as_before) fp = k8s_read::result_fingerprint(r);
    } else {
      auto r = kube::run_sync(k8s_read::run_jobs({job}));
      fp = k8s_read::result_fingerprint(r);
    }
    benchmark::DoNotOptimize(fp);
    cpu_ms += cpu_now() - cpu_start;
  }
  if (remembered && !as_before) state.SkipWithError("an unchanged pass made rows");
  state.counters["cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
}
QUILLFEN_BENCHMARK(BM_RefreshPassPods)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({50000, 0})
    ->Args({50000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
