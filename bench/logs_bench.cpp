// The logs tab's costs: parsing mixed lines; the last 10,000 of 200,000
// lines read from the fake into the ring beside kubectl writing them to
// /dev/null; a tab frame over 10,000 lines (wrap off and on); a filter or
// search change over 10,000 lines; and a 20,000 lines/s follow for 60 s.
//
// Targets: >= 1,000,000 lines/s parsed on one core; the ring faster than
// kubectl; a frame < 2 ms CPU (wrap off) / < 4 ms (wrap on); a filter
// change < 10 ms; the follow keeps up with the ring at 10,000 lines and
// flat resident memory.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/logs/logs_state.hpp"
#include "app/logs/logs_tab.hpp"
#include "app/logs/podtools.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/modal.hpp"
#include "app/ui/palette.hpp"
#include "bench/suite.hpp"
#include "core/logs/log_filter.hpp"
#include "core/logs/log_line.hpp"
#include "core/logs/pod_logs.hpp"
#include "tests/fakecluster/fake_cluster.hpp"

using namespace quillfen;

namespace {

std::vector<std::string> mixed_lines(std::size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string stamp = "2024-05-01T10:00:" + std::to_string(10 + i % 50) + ".123456789Z ";
    switch (i % 4) {
      case 0:
        out.push_back(stamp + "INFO worker " + std::to_string(i) + " finished the batch in 12ms");
        break;
      case 1:
        out.push_back(
            stamp +
            R"({"level":"warn","ts":1714557600.5,"msg":"slow request","path":"/api/items","ms":)" +
            std::to_string(i % 900) + "}");
        break;
      case 2:
        out.push_back(stamp +
                      "E0501 10:00:00.000000       1 reflector.go:138] watch of *v1.Pod ended " +
                      std::to_string(i));
        break;
      default:
        out.push_back(stamp + R"(10.0.0.7 - - [01/May/2024:10:00:00 +0000] "GET /api/items/)" +
                      std::to_string(i) + R"( HTTP/1.1" )" + (i % 7 == 0 ? "503" : "200") +
                      " 512 \"-\" \"kube-probe/1.29\"");
    }
  }
  return out;
}

void BM_ParseMixedLines(benchmark::State& state) {
  auto lines = mixed_lines(100'000);
  for (auto _ : state) {
    for (const auto& l : lines) {
      auto parsed = logs::parse_log_line(l);
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}
QUILLFEN_BENCHMARK(BM_ParseMixedLines)->Unit(benchmark::kMillisecond);

// A fake cluster with one pod whose container wrote `lines` lines, and a
// kubeconfig for it in a private HOME.
struct LogCluster {
  std::filesystem::path home;
  std::unique_ptr<fakecluster::FakeCluster> cluster;
  explicit LogCluster(const fakecluster::LogSource& source) {
    home = std::filesystem::temp_directory_path() /
           ("quillfen-logs-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / ".kube");
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("KUBECONFIG");
    fakecluster::Options o;
    o.controller = false;
    cluster = std::move(*fakecluster::FakeCluster::start(o));
    (void)cluster->write_kubeconfig(home / ".kube" / "config");
    (void)cluster->put_object(
        {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "shop"}}}});
    nlohmann::json running = {{"running", {{"startedAt", "2024-01-01T00:00:00Z"}}}};
    (void)cluster->put_object(
        {{"apiVersion", "v1"},
         {"kind", "Pod"},
         {"metadata", {{"name", "web"}, {"namespace", "shop"}}},
         {"spec", {{"containers", {{{"name", "app"}}}}}},
         {"status",
          {{"phase", "Running"},
           {"containerStatuses", {{{"name", "app"}, {"restartCount", 0}, {"state", running}}}}}}});
    cluster->set_log_source("shop", "web", "app", source);
  }
  ~LogCluster() {
    cluster->stop();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

kube::Task<std::size_t> tail_into_ring() {
  pod_logs::LogStreamRequest r;
  r.context = "fake";
  r.ns = "shop";
  r.pod = "web";
  r.container = "app";
  r.timestamps = true;
  r.tail_lines = 10'000;
  auto opening = pod_logs::start_log_stream(r);
  auto h = co_await std::move(opening);
  if (!h) co_return 0;
  logs::LogRing ring;
  ring.begin_stream();
  for (;;) {
    auto next = h->lines.next();
    auto item = co_await std::move(next);
    if (item.kind != pod_logs::LogStreamItem::Kind::Lines) break;
    for (std::size_t i = 0; i < item.lines.size(); ++i)
      ring.push(logs::parse_log_line(item.lines[i]));
  }
  co_return ring.size();
}

double seconds_of(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_TailOf200kIntoRingVsKubectl(benchmark::State& state) {
  fakecluster::LogSource src;
  auto lines = mixed_lines(200'000);
  for (auto& l : lines) l = l.substr(l.find(' ') + 1);  // the fake stamps them itself
  src.lines = std::move(lines);
  LogCluster c(src);
  auto kubeconfig = (c.home / ".kube" / "config").string();
  double ours = 0, theirs = 0;
  std::size_t kept = 0;
  for (auto _ : state) {
    ours += seconds_of([&] {
      auto f = boost::asio::co_spawn(podtools::podtools_runtime(), tail_into_ring(),
                                     boost::asio::use_future);
      kept = f.get();
    });
    theirs += seconds_of([&] {
      std::string cmd = "kubectl --kubeconfig " + kubeconfig +
                        " -n shop logs web -c app --timestamps --tail=10000 > /dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) state.SkipWithError("kubectl failed");
    });
  }
  if (kept != 10'000) state.SkipWithError("the ring did not get 10,000 lines");
  auto n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n * 1000;
  state.counters["kubectl_ms"] = theirs / n * 1000;
  state.counters["kubectl_over_ours"] = theirs / ours;
}
QUILLFEN_BENCHMARK(BM_TailOf200kIntoRingVsKubectl)->Iterations(5)->Unit(benchmark::kMillisecond);

// A headless toolkit context with the program's fonts.
struct Toolkit {
  Toolkit() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1536, 864);
    io.DeltaTime = 1.0f / 60;
    palette::apply_theme(palette::ThemeMode::Dark);
    fonts::build_atlas();
    unsigned char* px;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  }
  ~Toolkit() { ImGui::DestroyContext(); }
  void frame(logs::LogsTabState& s) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("logs", nullptr, ImGuiWindowFlags_NoDecoration);
    logs::PodSnapshot snap;
    snap.context = "fake";
    logs::logs_tab_ui(i18n::Language::En, &snap, s);
    ImGui::End();
    ImGui::Render();
  }
};

std::unique_ptr<logs::LogsTabState> full_tab() {
  auto s = std::make_unique<logs::LogsTabState>();
  s->target = logs::LogTarget{"fake", "shop", "web"};
  s->status = {logs::LogsStatus::Kind::Streaming, {}};
  for (const auto& l : mixed_lines(logs::kLogRingCapacity)) s->lines.push(logs::parse_log_line(l));
  return s;
}

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_TabFrame10kLines(benchmark::State& state) {
  Toolkit tk;
  auto s = full_tab();
  s->wrap = state.range(0) != 0;
  s->search_text = "items";
  for (int i = 0; i < 3; ++i) tk.frame(*s);  // row heights cached, sizes settled
  double cpu = 0;
  for (auto _ : state) {
    double c0 = cpu_seconds();
    tk.frame(*s);
    cpu += cpu_seconds() - c0;
  }
  state.counters["cpu_ms_per_frame"] = cpu / static_cast<double>(state.iterations()) * 1000;
}
QUILLFEN_BENCHMARK(BM_TabFrame10kLines)->Arg(0)->Arg(1)->ArgNames({"wrap"})->Unit(benchmark::kMillisecond);

void BM_FilterChange10kLines(benchmark::State& state) {
  auto s = full_tab();
  const char* searches[] = {"slow request", "reflector", "GET /api/items/1\\d+"};
  std::size_t i = 0;
  logs::ShownLines shown;
  for (auto _ : state) {
    s->search_pattern.update(searches[i++ % 3]);
    s->exclude_pattern.update(i % 2 ? "kube-probe" : "");
    s->filters.hidden_levels = i % 2 ? std::set<log_format::LogLevel>{log_format::LogLevel::Debug}
                                     : std::set<log_format::LogLevel>{};
    shown.update(s->lines, s->filters, s->exclude_pattern, s->search_pattern);
    benchmark::DoNotOptimize(shown.matches().size());
  }
}
QUILLFEN_BENCHMARK(BM_FilterChange10kLines)->Unit(benchmark::kMillisecond);

long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// 20 lines every millisecond; the tab drains at 60 frames a second.
void BM_Follow20kLinesPerSecondFor60s(benchmark::State& state) {
  fakecluster::LogSource src;
  src.lines = {"start"};
  src.follow_lines = {"INFO request {n} served in 3ms", R"({"level":"debug","msg":"tick {n}"})"};
  src.follow_interval = std::chrono::milliseconds(1);
  src.follow_batch = 20;
  LogCluster c(src);
  for (auto _ : state) {
    auto s = logs::logs_capture_env(true);
    s->capture_pod.reset();
    logs::open_pod_logs(*s, "fake", "shop", "web", "app");
    std::size_t lines = 0;
    auto t0 = std::chrono::steady_clock::now();
    long rss_at_10s = 0, rss_max = 0;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
      auto before = s->lines.lines().empty() ? 0 : s->lines[s->lines.size() - 1].seq;
      logs::drain_log_events(*s);
      auto after = s->lines.lines().empty() ? 0 : s->lines[s->lines.size() - 1].seq;
      lines += after - before;
      auto elapsed = std::chrono::steady_clock::now() - t0;
      if (elapsed >= std::chrono::seconds(10)) {
        long rss = resident_kib();
        if (rss_at_10s == 0) rss_at_10s = rss;
        rss_max = std::max(rss_max, rss);
      }
    }
    logs::stop_stream(*s);
    state.counters["lines_per_s"] = static_cast<double>(lines) / 60.0;
    state.counters["ring_lines"] = static_cast<double>(s->lines.size());
    state.counters["rss_kib_at_10s"] = static_cast<double>(rss_at_10s);
    state.counters["rss_kib_max_after_10s"] = static_cast<double>(rss_max);
    state.counters["status_failed"] = s->status.kind == logs::LogsStatus::Kind::Failed;
  }
}
QUILLFEN_BENCHMARK(BM_Follow20kLinesPerSecondFor60s)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
