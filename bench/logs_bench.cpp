// The logs tab's costs: parsing mixed lines; the last 10,000 of 200,000
// lines read from the fake into the ring beside kubectl writing them to
// /dev/null; whole processes side by side on the same fake and log (ours
// reading the log into the tab's ring as the tab does, kubectl logs writing
// it to /dev/null, and ours only receiving the bytes), in turn, for the
// full 200,000 lines and for the last 10,000; a tab frame over 10,000 lines
// (wrap off and on); a filter or search change over 10,000 lines; and a
// 20,000 lines/s follow for 60 s with the tab drawn at 60 frames a second.
//
// Targets: >= 1,000,000 lines/s parsed on one core; the ring faster than
// kubectl; the whole process within 1.0x kubectl logs (full and tail) and
// the full read within 2x the bytes' receive time; a frame < 2 ms CPU
// (wrap off) / < 4 ms (wrap on), also while following 20,000 lines/s; a
// filter change < 10 ms; the follow keeps up with the ring at 10,000 lines
// and flat resident memory.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <chrono>
#include <fcntl.h>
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
#include "core/cluster/client.hpp"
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

// The log of the fake's one pod, with stamps.
pod_logs::LogStreamRequest fake_request() {
  return {.context = "fake", .ns = "shop", .pod = "web", .container = "app", .timestamps = true};
}

kube::Task<std::size_t> tail_into_ring() {
  auto r = fake_request();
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

// ---------------------------------------------------------------------------
// Whole processes side by side

std::string g_logs_bench_self;  // this program

constexpr std::size_t kBenchLogLines = 200'000;

fakecluster::LogSource bench_log_source() {
  fakecluster::LogSource src;
  auto lines = mixed_lines(kBenchLogLines);
  for (auto& l : lines) l = l.substr(l.find(' ') + 1);  // the fake stamps them itself
  src.lines = std::move(lines);
  return src;
}

struct ProcessRun {
  bool ok = false;
  double wall = 0, cpu = 0;  // seconds
};

// Runs `args` with its output thrown away and times it from outside.
ProcessRun run_process(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  ProcessRun r;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The child: the log read into a tab's ring the way the tab reads it (the
// stream task reads the lines, the drain moves them into the ring), with
// the drain woken as lines come; exits 0 when the ring holds what it should.
int read_child(std::int64_t tail) {
  auto state = std::make_unique<logs::LogsTabState>();
  state->target = logs::LogTarget{"fake", "shop", "web"};
  state->status = {logs::LogsStatus::Kind::Connecting, {}};
  state->generation = 1;
  auto r = fake_request();
  if (tail > 0) r.tail_lines = tail;
  logs::spawn_log_stream_task(state->events, 1, pod_logs::StopSignal{}, r);
  using K = logs::LogsStatus::Kind;
  while (state->status.kind == K::Connecting || state->status.kind == K::Streaming) {
    logs::testing::wait_for_event(*state, std::chrono::milliseconds(16));
    logs::drain_log_events(*state);
  }
  // The ring ends with the log's last line, numbered as the lines asked
  // for: none went uncounted.
  const std::size_t want = tail > 0 ? static_cast<std::size_t>(tail) : logs::kLogRingCapacity;
  const std::size_t count = tail > 0 ? want : kBenchLogLines;
  const std::string last = "/api/items/" + std::to_string(kBenchLogLines - 1) + " ";
  return state->status.kind == K::Ended && state->lines.size() == want &&
                 state->lines[want - 1].seq == count &&
                 state->lines[want - 1].text.find(last) != std::string::npos
             ? 0
             : 1;
}

// The child that only receives the bytes of the whole log with our client.
kube::Task<std::size_t> receive_bytes() {
  auto r = fake_request();
  auto client_op = k8s_client::client_for_context(r.context);
  auto client = co_await std::move(client_op);
  if (!client) co_return 0;
  kube::LogParams params;
  params.container = r.container;
  params.timestamps = true;
  auto open_op = client->log_stream(r.ns, r.pod, std::move(params));
  auto body = co_await std::move(open_op);
  if (!body) co_return 0;
  std::size_t bytes = 0;
  for (;;) {
    auto next = body->next_chunk();
    auto chunk = co_await std::move(next);
    if (!chunk || !*chunk) break;
    bytes += (*chunk)->size();
  }
  co_return bytes;
}

int receive_child() {
  auto f = boost::asio::co_spawn(podtools::podtools_runtime(), receive_bytes(),
                                 boost::asio::use_future);
  return f.get() > 20'000'000 ? 0 : 1;
}

// Ours and kubectl logs in turn on one fake and one log (and, for the full
// read, ours only receiving the bytes), as whole processes.
void BM_WholeProcessBesideKubectlLogs(benchmark::State& state) {
  const std::int64_t tail = state.range(0);
  LogCluster c(bench_log_source());
  const auto kubeconfig = (c.home / ".kube" / "config").string();
  std::vector<std::string> kubectl = {"kubectl", "--kubeconfig", kubeconfig, "-n", "shop",
                                      "logs",    "web",          "-c",       "app", "--timestamps"};
  if (tail > 0) kubectl.push_back("--tail=" + std::to_string(tail));
  const std::vector<std::string> ours = {g_logs_bench_self, "logs", "--read-child", std::to_string(tail)};
  const std::vector<std::string> receive = {g_logs_bench_self, "logs", "--receive-child"};
  // The fake's first read of the log fixes its stamps; both are warmed.
  run_process(ours);
  run_process(kubectl);
  std::vector<double> o, k, rx, ratio, o_cpu, k_cpu;
  for (auto _ : state) {
    auto a = run_process(ours);
    auto b = run_process(kubectl);
    if (!a.ok || !b.ok) {
      state.SkipWithError(a.ok ? "kubectl failed" : "our child failed");
      return;
    }
    o.push_back(a.wall);
    k.push_back(b.wall);
    o_cpu.push_back(a.cpu);
    k_cpu.push_back(b.cpu);
    ratio.push_back(b.wall / a.wall);
    if (tail == 0) {
      auto r = run_process(receive);
      if (!r.ok) {
        state.SkipWithError("the receiving child failed");
        return;
      }
      rx.push_back(r.wall);
    }
    state.SetIterationTime(a.wall);
  }
  state.counters["ours_ms"] = median(o) * 1000;
  state.counters["kubectl_ms"] = median(k) * 1000;
  state.counters["kubectl_over_ours"] = median(ratio);
  state.counters["ours_cpu_ms"] = median(o_cpu) * 1000;
  state.counters["kubectl_cpu_ms"] = median(k_cpu) * 1000;
  if (tail == 0) {
    state.counters["receive_ms"] = median(rx) * 1000;
    state.counters["ours_over_receive"] = median(o) / median(rx);
  }
}
QUILLFEN_BENCHMARK(BM_WholeProcessBesideKubectlLogs)
    ->Arg(0)
    ->Arg(10'000)
    ->ArgNames({"tail"})
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A headless toolkit context with the program's fonts.
struct LogsToolkit {
  LogsToolkit() {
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
  ~LogsToolkit() { ImGui::DestroyContext(); }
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
  LogsToolkit tk;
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

// 20 lines every millisecond; the tab drains and draws at 60 frames a
// second, each frame's CPU (drain and draw) counted.
void BM_Follow20kLinesPerSecondFor60s(benchmark::State& state) {
  fakecluster::LogSource src;
  src.lines = {"start"};
  src.follow_lines = {"INFO request {n} served in 3ms", R"({"level":"debug","msg":"tick {n}"})"};
  src.follow_interval = std::chrono::milliseconds(1);
  src.follow_batch = 20;
  LogCluster c(src);
  LogsToolkit tk;
  for (auto _ : state) {
    auto s = logs::logs_capture_env(true);
    s->capture_pod.reset();
    logs::open_pod_logs(*s, "fake", "shop", "web", "app");
    std::size_t lines = 0;
    auto t0 = std::chrono::steady_clock::now();
    long rss_at_10s = 0, rss_max = 0;
    std::vector<double> frames;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
      auto before = s->lines.lines().empty() ? 0 : s->lines[s->lines.size() - 1].seq;
      const double c0 = cpu_seconds();
      logs::drain_log_events(*s);
      tk.frame(*s);
      const double frame_cpu = cpu_seconds() - c0;
      auto after = s->lines.lines().empty() ? 0 : s->lines[s->lines.size() - 1].seq;
      lines += after - before;
      auto elapsed = std::chrono::steady_clock::now() - t0;
      if (elapsed >= std::chrono::seconds(10)) {
        frames.push_back(frame_cpu);
        long rss = resident_kib();
        if (rss_at_10s == 0) rss_at_10s = rss;
        rss_max = std::max(rss_max, rss);
      }
    }
    logs::stop_stream(*s);
    std::sort(frames.begin(), frames.end());
    double sum = 0;
    for (double f : frames) sum += f;
    state.counters["lines_per_s"] = static_cast<double>(lines) / 60.0;
    state.counters["ring_lines"] = static_cast<double>(s->lines.size());
    state.counters["rss_kib_at_10s"] = static_cast<double>(rss_at_10s);
    state.counters["rss_kib_max_after_10s"] = static_cast<double>(rss_max);
    state.counters["status_failed"] = s->status.kind == logs::LogsStatus::Kind::Failed;
    if (!frames.empty()) {
      state.counters["frame_cpu_ms_mean"] = sum / static_cast<double>(frames.size()) * 1000;
      state.counters["frame_cpu_ms_p99"] = frames[frames.size() * 99 / 100] * 1000;
    }
  }
}
QUILLFEN_BENCHMARK(BM_Follow20kLinesPerSecondFor60s)->Iterations(1)->Unit(benchmark::kSecond);

// Keeps the pair's fake and log up until standard input ends, printing the
// HOME whose kubeconfig reaches it: for profiling a child or kubectl alone
// (HOME=<printed> perf record ... logs --receive-child).
int serve_log() {
  LogCluster c(bench_log_source());
  std::printf("%s\n", c.home.c_str());
  std::fflush(stdout);
  char buf[256];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  return 0;
}

}  // namespace

// The suite's main: a child mode (--read-child TAIL, --receive-child: this
// program run again by the whole-process pair; --serve-log: the pair's fake
// and log alone), or the benchmarks.
int run_logs_suite(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--read-child") return read_child(std::atoll(argv[2]));
  if (argc > 1 && std::string(argv[1]) == "--receive-child") return receive_child();
  if (argc > 1 && std::string(argv[1]) == "--serve-log") return serve_log();
  g_logs_bench_self = std::filesystem::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
QUILLFEN_BENCHMARK_MAIN(run_logs_suite);
