// Listing 10,000 real-shaped pods over TLS from the fake API server and
// parsing them, beside `kubectl get pods -A -o json` against the same server;
// the object list's road (pages of 500 into rows) in a child of its own
// beside a child that only receives its pages.
//
// The client and kubectl each run in a child process so that their peak
// memory (ru_maxrss) is their own, not the fake server's. Counters:
// peak_MiB (child peak RSS), items, MB (body size of the list).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/suite.hpp"
#include "core/api_client/client.hpp"
#include "core/api_client/sync.hpp"
#include "core/cluster/read.hpp"
#include "core/resources/summary.hpp"
#include "tests/fakecluster/fake_cluster.hpp"

namespace fs = std::filesystem;
using namespace quillfen;

namespace {

std::string g_self;
fs::path g_kubeconfig;
constexpr int kPods = 10000;

struct ChildRun {
  bool ok = false;
  double seconds = 0;
  double peak_mib = 0;
};

// Runs `args` as a grandchild of a fresh copy of this program (which holds
// no fake server), so that ru_maxrss is the command's own peak and not the
// pages of the forked benchmark process. The middle process writes the
// peak in KiB to the pipe.
ChildRun run_child(std::vector<std::string> args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::vector<std::string> full = {g_self, "kube_list", "--measure", std::to_string(fds[1])};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ChildRun r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char buf[64] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && n > 0;
  if (n > 0) r.peak_mib = std::atof(buf) / 1024.0;
  return r;
}

int measure(int fd, char** argv) {
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  std::string out = std::to_string(ru.ru_maxrss);
  if (write(fd, out.data(), out.size()) < 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The child: one list of every pod with our client, parsed into JSON values.
int list_child() {
  auto cfg = kube::read_default_kubeconfig();
  if (!cfg) return 2;
  auto cc = kube::config_for_context(*cfg, cfg->current_context);
  if (!cc) return 3;
  auto client = kube::Client::from_config(*cc);
  if (!client) return 4;
  auto list = kube::run_sync(client->list(kube::resources::pods(), std::nullopt));
  if (!list) {
    std::fprintf(stderr, "%s\n", list.error().to_string().c_str());
    return 5;
  }
  return list->items.size() >= kPods - 1 ? 0 : 6;
}

kube::Client bench_client();

// The children of the object list's road: the pods read as the list reads
// them (pages of 500 straight into rows), or only their pages received
// (the transfer and unpacking alone).
int road_child() {
  auto cfg = kube::read_default_kubeconfig();
  if (!cfg) return 2;
  k8s_read::Job job;
  job.context = cfg->current_context;
  job.api.version = "v1", job.api.kind = "Pod", job.api.plural = "pods";
  job.api.namespaced = true;
  auto result = kube::run_sync(k8s_read::run_jobs({job}, std::make_shared<k8s_read::PageMemory>()));
  if (!result.errors.empty()) {
    std::fprintf(stderr, "%s\n", result.errors.front().c_str());
    return 5;
  }
  return result.rows.size() >= kPods - 1 ? 0 : 6;
}

int pages_child() {
  auto client = bench_client();
  std::size_t pages = 0;
  kube::ListParams p;
  p.limit = 500;
  for (;;) {
    auto page = kube::run_sync(client.list_answer(kube::resources::pods(), std::nullopt, p));
    if (!page) return 5;
    ++pages;
    auto token = resources::leading_continue_token(page->text);
    if (!token) {
      auto list = resources::ListText::parse(std::move(page->text));
      if (!list) return 5;
      token = list->continue_token;
    }
    if (token->empty()) break;
    p.continue_token = *token;
  }
  return pages >= kPods / 500 ? 0 : 6;
}

void BM_QuillfenListInProcess(benchmark::State& state) {
  auto cfg = kube::read_default_kubeconfig();
  auto cc = kube::config_for_context(*cfg, cfg->current_context);
  auto client = kube::Client::from_config(*cc);
  std::size_t items = 0;
  for (auto _ : state) {
    auto list = kube::run_sync(client->list(kube::resources::pods(), std::nullopt));
    if (!list) {
      state.SkipWithError(list.error().to_string().c_str());
      return;
    }
    items = list->items.size();
  }
  state.counters["items"] = double(items);
  auto raw = kube::run_sync(client->get_raw("/api/v1/pods"));
  if (raw) state.counters["MB"] = raw->size() / 1e6;
}

// The transfer alone (server time included), and the parse alone.
void BM_QuillfenRawGet(benchmark::State& state) {
  auto cfg = kube::read_default_kubeconfig();
  auto cc = kube::config_for_context(*cfg, cfg->current_context);
  auto client = kube::Client::from_config(*cc);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto raw = kube::run_sync(client->get_raw("/api/v1/pods"));
    if (!raw) {
      state.SkipWithError(raw.error().to_string().c_str());
      return;
    }
    bytes = raw->size();
  }
  state.counters["MB"] = bytes / 1e6;
}

void BM_ParseOnly(benchmark::State& state) {
  auto cfg = kube::read_default_kubeconfig();
  auto cc = kube::config_for_context(*cfg, cfg->current_context);
  auto client = kube::Client::from_config(*cc);
  auto raw = kube::run_sync(client->get_raw("/api/v1/pods"));
  for (auto _ : state) {
    auto j = nlohmann::json::parse(*raw);
    benchmark::DoNotOptimize(j);
  }
}

// The object list's road split in its parts: pages of 500 as the fetch
// worker asks for them, fetched (server and transfer), parsed, summarised.
std::vector<std::string> g_page_targets;

std::vector<std::string> page_targets(kube::Client& client) {
  std::vector<std::string> targets;
  std::string token;
  for (;;) {
    kube::ListParams p;
    p.limit = 500;
    p.continue_token = token;
    kube::Query q;
    p.append_to(q);
    targets.push_back("/api/v1/pods" + q.str());
    auto page = kube::run_sync(client.list(kube::resources::pods(), std::nullopt, p));
    if (!page || page->continue_token.empty()) return targets;
    token = page->continue_token;
  }
}

std::vector<std::string> get_pages(kube::Client& client) {
  std::vector<std::string> bodies;
  for (const auto& t : g_page_targets) {
    auto raw = kube::run_sync(client.get_raw(t));
    bodies.push_back(raw ? std::move(*raw) : std::string());
  }
  return bodies;
}

kube::Client bench_client() {
  auto cfg = kube::read_default_kubeconfig();
  auto cc = kube::config_for_context(*cfg, cfg->current_context);
  return *kube::Client::from_config(*cc);
}

void BM_PagesFetch(benchmark::State& state) {
  auto client = bench_client();
  for (auto _ : state) benchmark::DoNotOptimize(get_pages(client));
  state.counters["pages"] = double(g_page_targets.size());
}

void BM_PagesDecodeJsonValues(benchmark::State& state) {
  auto client = bench_client();
  const auto bodies = get_pages(client);
  for (auto _ : state) {
    for (auto body : bodies) benchmark::DoNotOptimize(kube::decode_list(body));
  }
}

void BM_PagesSummariseJsonValues(benchmark::State& state) {
  auto client = bench_client();
  const auto bodies = get_pages(client);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<kube::ObjectList> lists;
    for (auto body : bodies) lists.push_back(*kube::decode_list(body));
    state.ResumeTiming();
    for (auto& l : lists)
      benchmark::DoNotOptimize(
          resources::summarize_objects(std::move(l.items), "fake", "Pod", "", "v1", "pods"));
  }
}

// The road the object list takes: each page's text read straight into rows.
void BM_PagesTextToRows(benchmark::State& state) {
  auto client = bench_client();
  const auto bodies = get_pages(client);
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    for (const auto& body : bodies) {
      auto page = resources::summarize_list_text(body, "fake", "Pod", "", "v1", "pods");
      rows += page ? page->rows.size() : 0;
    }
  }
  state.counters["rows"] = double(rows);
}

// The same member with a header checksum (FHCRC): zlib's stream unpacks it,
// the way every answer went before whole members were unpacked in one call.
std::string with_header_crc(std::string packed) {
  packed[3] = static_cast<char>(packed[3] | 0x02);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(packed.data()), 10);
  const char two[2] = {static_cast<char>(crc & 0xff), static_cast<char>((crc >> 8) & 0xff)};
  packed.insert(10, two, 2);
  return packed;
}

// A page of 1,000 pods as the server packs it (gzip, level 1) unpacked again:
// what every gzip answer costs the client, and the collector once more for
// each page it keeps packed. `streamed`: through zlib's stream.
void BM_PageGunzip(benchmark::State& state, bool streamed) {
  auto client = bench_client();
  kube::ListParams p;
  p.limit = 1000;
  auto answer = kube::run_sync(client.list_answer(kube::resources::pods(), std::nullopt, p));
  if (!answer || answer->packed.empty()) {
    state.SkipWithError("the page came unpacked");
    return;
  }
  const std::string packed = streamed ? with_header_crc(answer->packed) : answer->packed;
  auto once = kube::unpack_answer(packed, std::size_t{1} << 30);
  if (!once || *once != answer->text) {
    state.SkipWithError("the unpacked text differs");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(kube::unpack_answer(packed, std::size_t{1} << 30));
  state.SetBytesProcessed(static_cast<std::int64_t>(answer->text.size()) * state.iterations());
  state.counters["packed_KiB"] = double(packed.size()) / 1024;
}

// What a refresh pass does with each page while the list is unchanged: the
// digest that tells it from the last pass's page, without its rows.
void BM_PagesDigest(benchmark::State& state) {
  auto client = bench_client();
  auto bodies = get_pages(client);
  std::size_t bytes = 0;
  for (const auto& body : bodies) bytes += body.size();
  for (auto _ : state) {
    for (auto& body : bodies) benchmark::DoNotOptimize(resources::page_digest(body));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void BM_QuillfenListChild(benchmark::State& state) {
  ChildRun last;
  for (auto _ : state) {
    last = run_child({g_self, "kube_list", "--list-child"});
    if (!last.ok) {
      state.SkipWithError("the list child failed");
      return;
    }
    state.SetIterationTime(last.seconds);
  }
  state.counters["peak_MiB"] = last.peak_mib;
}

// The object list's road in a child of its own (start, kubeconfig, TLS,
// pages of 500 into rows), beside a child that only receives the same
// pages, one after the other in each iteration: the road's time and peak,
// and its time over the pages' alone.
void BM_ListRoadChild(benchmark::State& state) {
  ChildRun road, pages;
  double road_s = 0, pages_s = 0;
  for (auto _ : state) {
    pages = run_child({g_self, "kube_list", "--pages-child"});
    road = run_child({g_self, "kube_list", "--road-child"});
    if (!road.ok || !pages.ok) {
      state.SkipWithError("a list child failed");
      return;
    }
    road_s += road.seconds;
    pages_s += pages.seconds;
    state.SetIterationTime(road.seconds);
  }
  state.counters["peak_MiB"] = road.peak_mib;
  state.counters["pages_peak_MiB"] = pages.peak_mib;
  state.counters["pages_ms"] = 1000 * pages_s / double(state.iterations());
  state.counters["over_pages"] = road_s / pages_s;
}

void BM_KubectlGetPodsJson(benchmark::State& state) {
  ChildRun last;
  for (auto _ : state) {
    last = run_child(
        {"kubectl", "--kubeconfig", g_kubeconfig.string(), "get", "pods", "-A", "-o", "json"});
    if (!last.ok) {
      state.SkipWithError("kubectl failed");
      return;
    }
    state.SetIterationTime(last.seconds);
  }
  state.counters["peak_MiB"] = last.peak_mib;
}

}  // namespace

// The suite's main: a child mode (--list-child, --measure: this program run
// again by run_child), or the fake started and the benchmarks registered.
int run_kube_list(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--list-child") return list_child();
  if (argc > 1 && std::string(argv[1]) == "--road-child") return road_child();
  if (argc > 1 && std::string(argv[1]) == "--pages-child") return pages_child();
  if (argc > 3 && std::string(argv[1]) == "--measure") return measure(std::atoi(argv[2]), argv + 3);
  g_self = fs::canonical("/proc/self/exe").string();

  char tmpl[] = "/tmp/kube_list_bench_XXXXXX";
  fs::path home = mkdtemp(tmpl);
  setenv("HOME", home.c_str(), 1);
  g_kubeconfig = home / "kubeconfig";
  setenv("KUBECONFIG", g_kubeconfig.c_str(), 1);

  fakecluster::Options opts;
  fakecluster::GenerateOptions gen;
  gen.pods = kPods;
  gen.namespaces = 200;
  gen.deployments = 2000;
  gen.nodes = 50;
  gen.events = 0;
  opts.generate = gen;
  opts.controller = false;
  opts.metrics = false;
  auto fake = fakecluster::FakeCluster::start(opts);
  if (!fake) {
    std::fprintf(stderr, "fake cluster: %s\n", fake.error().c_str());
    return 1;
  }
  if (auto w = (*fake)->write_kubeconfig(g_kubeconfig); !w) {
    std::fprintf(stderr, "kubeconfig: %s\n", w.error().c_str());
    return 1;
  }

  benchmark::RegisterBenchmark("quillfen_list_pods_in_process", BM_QuillfenListInProcess)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseRealTime();
  benchmark::RegisterBenchmark("quillfen_raw_get_pods", BM_QuillfenRawGet)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseRealTime();
  benchmark::RegisterBenchmark("json_parse_only", BM_ParseOnly)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseRealTime();
  {
    auto client = bench_client();
    g_page_targets = page_targets(client);
  }
  using Fn = void (*)(benchmark::State&);
  const std::pair<const char*, Fn> parts[] = {
      {"pages_of_500_fetch", BM_PagesFetch},
      {"pages_of_500_decode_json_values", BM_PagesDecodeJsonValues},
      {"pages_of_500_summarise_json_values", BM_PagesSummariseJsonValues},
      {"pages_of_500_text_to_rows", BM_PagesTextToRows},
      {"pages_of_500_digest", BM_PagesDigest}};
  for (auto [name, fn] : parts)
    benchmark::RegisterBenchmark(name, fn)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime();
  for (const bool streamed : {false, true})
    benchmark::RegisterBenchmark(
        streamed ? "page_of_1000_gunzip_zlib_stream" : "page_of_1000_gunzip", BM_PageGunzip,
        streamed)
        ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("quillfen_list_pods_child_process", BM_QuillfenListChild)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseManualTime();
  benchmark::RegisterBenchmark("quillfen_list_road_child_process", BM_ListRoadChild)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5)
      ->UseManualTime();
  if (std::system("kubectl version --client >/dev/null 2>&1") == 0)
    benchmark::RegisterBenchmark("kubectl_get_pods_A_o_json", BM_KubectlGetPodsJson)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseManualTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fake->reset();
  fs::remove_all(home);
  return 0;
}
QUILLFEN_BENCHMARK_MAIN(run_kube_list);
