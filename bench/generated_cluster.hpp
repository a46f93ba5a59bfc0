#pragma once
// What the benchmarks over the fake's generated cluster (200 namespaces,
// 10,000 pods, 2,000 Deployments, 50 nodes, 100,000 events) share: a heap
// counter fed by every allocation of the program, the fake with a
// kubeconfig naming it ("fake") in a temporary HOME, a runtime of two
// threads to run a task on, and kubectl's transfer of lists beside it.
// The program that holds these benchmarks links generated_cluster.cpp, which
// replaces the global operator new with the counter.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/api_client/client.hpp"
#include "tests/fakecluster/fake_cluster.hpp"

namespace bench_support {

inline std::atomic<std::int64_t> heap_now{0};
inline std::atomic<std::int64_t> heap_peak{0};

inline void* counted(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
  const auto now = heap_now.fetch_add(size) + size;
  auto peak = heap_peak.load(std::memory_order_relaxed);
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}
inline void uncounted(void* p) {
  if (!p) return;
  heap_now.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}

inline constexpr double kMiB = 1024.0 * 1024.0;

// The CPU time of the calling thread, in milliseconds.
inline double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A figure of /proc/self/status in MiB ("VmRSS:", "VmHWM:"), and the
// resident high-water mark forgotten, so that VmHWM measures from now on.
inline double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  const std::string prefix(key);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  return 0;
}
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Environment {
  std::filesystem::path home;
  std::unique_ptr<quillfen::fakecluster::FakeCluster> cluster;
  std::vector<std::string> namespaces;  // the generated "team-" namespaces
};

inline Environment& environment() {
  static Environment env = [] {
    Environment e;
    char pattern[] = "/tmp/quillfen-bench-XXXXXX";
    e.home = mkdtemp(pattern);
    setenv("HOME", e.home.c_str(), 1);
    unsetenv("KUBECONFIG");
    std::filesystem::create_directories(e.home / ".kube");
    quillfen::fakecluster::Options o;
    o.controller = false;
    o.generate = quillfen::fakecluster::GenerateOptions{};
    e.cluster = std::move(*quillfen::fakecluster::FakeCluster::start(o));
    (void)e.cluster->write_kubeconfig(e.home / ".kube" / "config");
    for (const auto& ns : e.cluster->list_objects("v1", "Namespace"))
      if (ns["metadata"]["name"].get<std::string>().starts_with("team-"))
        e.namespaces.push_back(ns["metadata"]["name"]);
    return e;
  }();
  return env;
}

// On a runtime of two threads, as the program's own runtimes are.
template <class T>
T run(quillfen::kube::Task<T> task) {
  boost::asio::thread_pool pool(2);
  std::promise<T> done;
  boost::asio::co_spawn(pool, std::move(task), [&](std::exception_ptr e, T value) {
    if (e)
      done.set_exception(e);
    else
      done.set_value(std::move(value));
  });
  auto result = done.get_future().get();
  pool.join();
  return result;
}

// The given kubectl commands (each a full argument list, "kubectl" first),
// all at once, each its own process with its output dropped, in
// milliseconds; -1 when one failed. The peer's figure beside a benchmark's own.
inline double kubectl_all_ms(const std::vector<std::vector<std::string>>& commands) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  for (const auto& command : commands) {
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (pid > 0) children.push_back(pid);
  }
  bool ok = children.size() == commands.size();
  for (pid_t pid : children) {
    int status = 0;
    ok &= waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (!ok) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// kubectl's transfer of the given API paths, all at once (`kubectl get
// --raw`, each its own process), in milliseconds; -1 when one failed.
inline double kubectl_get_raw_ms(const std::filesystem::path& kubeconfig,
                                 std::initializer_list<const char*> paths) {
  std::vector<std::vector<std::string>> commands;
  for (const char* path : paths)
    commands.push_back({"kubectl", "--kubeconfig", kubeconfig.string(), "get", "--raw", path});
  return kubectl_all_ms(commands);
}

// Our work (`ours`) and the peer's (`peer`: kubectl's milliseconds,
// negative when it failed) in turn within each iteration, so both meet the
// same load: their mean times and their ratio as counters.
template <class Ours, class Peer>
void time_beside_kubectl(benchmark::State& state, Ours&& ours, Peer&& peer,
                         const char* peer_counter) {
  double ours_ms = 0, peer_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ours();
    ours_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double k = peer();
    if (k < 0) {
      state.SkipWithError("kubectl failed");
      return;
    }
    peer_ms += k;
  }
  const double n = double(state.iterations());
  state.counters["ours_ms"] = ours_ms / n;
  state.counters[peer_counter] = peer_ms / n;
  state.counters["ratio"] = peer_ms > 0 ? ours_ms / peer_ms : 0;
}

}  // namespace bench_support
