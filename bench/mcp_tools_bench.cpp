// The MCP tools as a client calls them (arguments checked, then run in the
// frame) on the fake's generated cluster (200 namespaces, 10,000 pods,
// 2,000 Deployments, 50 nodes, 100,000 events), beside kubectl's reads of
// the same lists where the tool has a peer: the catalogue's tools/list, a
// page of 500 pods, the events of the whole cluster (with the heap it
// grows), the diagnostics, the topology. Every answer is checked to be JSON
// under 60,000 characters; a wrong one ends the benchmark with an error.
// By default the fake runs in this process: the tools' wall time (and the
// heap counted) then include its work of answering them. To measure our
// side alone, start the fake apart and name its kubeconfig (context "fake"):
//   quillfen-fakecluster --generate --no-controller --kubeconfig /tmp/k &
//   QUILLFEN_BENCH_KUBECONFIG=/tmp/k quillfen-bench-heap mcp_tools
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "bench/generated_cluster.hpp"
#include "bench/suite.hpp"
#include "core/history_store/access.hpp"
#include "core/history_store/store.hpp"
#include "core/mcp/exec.hpp"
#include "core/mcp/tool_catalogue.hpp"
#include "core/mcp/tools.hpp"

namespace {

using namespace quillfen;
using bench_support::environment;
using bench_support::heap_now;
using bench_support::heap_peak;
using bench_support::kMiB;
using bench_support::run;

// One call; an empty text when it failed or its answer is not JSON within
// the cut (the reason goes to the benchmark's error).
std::string call(benchmark::State& state, std::string_view name, const nlohmann::json& args) {
  mcp_protocol::McpToolSettings settings;
  auto prepared = mcp_tools::mcp_call_tool(name, args, settings);
  if (!prepared) {
    state.SkipWithError(("arguments: " + prepared.error()).c_str());
    return {};
  }
  auto answer = run(mcp_exec::execute_tool(std::move(*prepared), settings));
  if (!answer) {
    state.SkipWithError((std::string(name) + ": " + answer.error()).c_str());
    return {};
  }
  if (mcp_exec::chars(*answer) > 60'000 || !nlohmann::json::accept(*answer)) {
    state.SkipWithError((std::string(name) + ": not JSON within 60,000 characters (" +
                         std::to_string(mcp_exec::chars(*answer)) + "): " + answer->substr(0, 200))
                            .c_str());
    return {};
  }
  return std::move(*answer);
}

// The kubeconfig naming the fake: one started apart, or the one here.
std::filesystem::path kubeconfig() {
  static const std::filesystem::path path = []() -> std::filesystem::path {
    if (const char* outside = std::getenv("QUILLFEN_BENCH_KUBECONFIG")) {
      setenv("KUBECONFIG", outside, 1);
      return outside;
    }
    return environment().home / ".kube" / "config";
  }();
  return path;
}

void BM_ToolsList(benchmark::State& state) {
  mcp_protocol::McpToolSettings settings;
  settings.allow_actions = state.range(0) != 0;
  for (auto _ : state) {
    auto list = mcp_tools::tools_list(settings);
    benchmark::DoNotOptimize(list);
  }
}
QUILLFEN_BENCHMARK(BM_ToolsList)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A page of 500 pods across the namespaces, beside kubectl's read of it.
void BM_ListObjects500PodsBesideKubectl(benchmark::State& state) {
  const auto config = kubeconfig();
  const nlohmann::json args{{"kind", "Pod"}, {"limit", 500}};
  (void)call(state, "list_objects", args);  // the kinds and the client, as a client's first call
  std::size_t answer_chars = 0;
  bench_support::time_beside_kubectl(
      state, [&] { answer_chars = mcp_exec::chars(call(state, "list_objects", args)); },
      [&] { return bench_support::kubectl_get_raw_ms(config, {"/api/v1/pods?limit=500"}); },
      "kubectl_ms");
  state.counters["answer_chars"] = double(answer_chars);
}
QUILLFEN_BENCHMARK(BM_ListObjects500PodsBesideKubectl)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Every pod through the tool, as a client pages them (a limit of 500, each
// answer's token handed back until there is none), beside `kubectl get pods
// -A -o json`, in turn. `ours_ms` is the tool calls (arguments checked, then
// run in the frame), `parsed_ms` the same with each answer parsed as a
// client would (and checked: within the cut, every pod once); the ratios are
// of each to kubectl's. `pods_asked_per_pod` is what the API server was asked
// for over the pods returned.
void BM_ListObjectsEveryPodBesideKubectl(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  const auto config = kubeconfig();
  // The request log is the fake's own: only when it runs in this process.
  auto* local = std::getenv("QUILLFEN_BENCH_KUBECONFIG") ? nullptr : environment().cluster.get();
  const std::size_t total = local ? local->list_objects("v1", "Pod").size() : 0;
  (void)call(state, "list_objects", {{"kind", "Pod"}, {"limit", 1}});  // the kinds and the client
  const mcp_protocol::McpToolSettings settings;
  double ours_ms = 0, parsed_ms = 0, kubectl_ms = 0, asked = 0;
  std::size_t calls = 0, returned = 0;
  for (auto _ : state) {
    if (local) local->clear_requests();
    std::set<std::string> seen;
    std::optional<std::string> token;
    calls = 0;
    do {
      nlohmann::json args{{"kind", "Pod"}, {"limit", 500}};
      if (token) args["continue_token"] = *token;
      const auto start = clock::now();
      auto prepared = mcp_tools::mcp_call_tool("list_objects", args, settings);
      if (!prepared) return state.SkipWithError(prepared.error().c_str());
      auto text = run(mcp_exec::execute_tool(std::move(*prepared), settings));
      const auto called = clock::now();
      if (!text) return state.SkipWithError(text.error().c_str());
      if (mcp_exec::chars(*text) > 60'000) return state.SkipWithError("an answer over the cut");
      const auto page = nlohmann::json::parse(*text);
      ours_ms += std::chrono::duration<double, std::milli>(called - start).count();
      parsed_ms += std::chrono::duration<double, std::milli>(clock::now() - start).count();
      ++calls;
      for (const auto& row : page["items"])
        if (!seen.insert(row.value("namespace", "") + "/" + row.value("name", "")).second)
          return state.SkipWithError("a pod came twice");
      token.reset();
      if (auto cut = page.find("truncated"); cut != page.end())
        token = cut->value("continue_token", "");
    } while (token && !token->empty());
    returned = seen.size();
    if (local && returned != total) return state.SkipWithError("pods were lost");
    asked = 0;
    if (local)
      for (const auto& r : local->requests())
        if (r.path == "/api/v1/pods")
          if (const auto at = r.query.find("limit="); at != std::string::npos)
            asked += std::stod(r.query.substr(at + 6));
    const double k = bench_support::kubectl_all_ms(
        {{"kubectl", "--kubeconfig", config.string(), "get", "pods", "-A", "-o", "json"}});
    if (k < 0) return state.SkipWithError("kubectl failed");
    kubectl_ms += k;
  }
  const double n = double(state.iterations());
  state.counters["ours_ms"] = ours_ms / n;
  state.counters["parsed_ms"] = parsed_ms / n;
  state.counters["kubectl_ms"] = kubectl_ms / n;
  state.counters["ratio"] = ours_ms / kubectl_ms;
  state.counters["ratio_parsed"] = parsed_ms / kubectl_ms;
  state.counters["calls"] = double(calls);
  state.counters["pods"] = double(returned);
  if (local) state.counters["pods_asked_per_pod"] = returned ? asked / double(returned) : 0;
}
QUILLFEN_BENCHMARK(BM_ListObjectsEveryPodBesideKubectl)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The events of every namespace: the heap the call grows at its peak above
// what was held before it.
void BM_GetEventsClusterWide(benchmark::State& state) {
  const auto config = kubeconfig();
  double growth = 0;
  std::size_t rows = 0;
  bench_support::time_beside_kubectl(
      state,
      [&] {
        const std::int64_t before = heap_now.load();
        heap_peak.store(before);
        auto text = call(state, "get_events", {{"limit", 500}});
        growth = std::max(growth, double(heap_peak.load() - before));
        if (!text.empty()) rows = nlohmann::json::parse(text).value("events", nlohmann::json::array()).size();
      },
      [&] { return bench_support::kubectl_get_raw_ms(config, {"/api/v1/events"}); }, "kubectl_ms");
  state.counters["heap_growth_mib"] = growth / kMiB;
  state.counters["rows"] = double(rows);
}
QUILLFEN_BENCHMARK(BM_GetEventsClusterWide)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The diagnostics beside kubectl's read of the same lists.
void BM_GetClusterDiagnosticsBesideKubectl(benchmark::State& state) {
  const auto config = kubeconfig();
  bench_support::time_beside_kubectl(
      state, [&] { benchmark::DoNotOptimize(call(state, "get_cluster_diagnostics", nlohmann::json::object())); },
      [&] {
        // The report's five largest lists, as bench/diag_bench.cpp reads them.
        return bench_support::kubectl_get_raw_ms(
            config, {"/api/v1/events", "/api/v1/pods", "/apis/apps/v1/replicasets",
                     "/apis/apps/v1/deployments", "/apis/apps/v1/controllerrevisions"});
      },
      "kubectl_ms");
}
QUILLFEN_BENCHMARK(BM_GetClusterDiagnosticsBesideKubectl)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_GetTopology(benchmark::State& state) {
  (void)kubeconfig();
  for (auto _ : state) benchmark::DoNotOptimize(call(state, "get_topology", nlohmann::json::object()));
}
QUILLFEN_BENCHMARK(BM_GetTopology)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pod states over 20,000 stretches of the local record: 1,000 pods that
// turned between Ready and Waiting twenty times within the last day.
void BM_GetHistoryPodStatesOver20000Stretches(benchmark::State& state) {
  static const bool written = [] {
    (void)kubeconfig();
    char folder[] = "/tmp/quillfen-bench-history-XXXXXX";
    if (!mkdtemp(folder)) return false;
    store::set_history_db_path((std::filesystem::path(folder) / "history.sqlite").string());
    const std::int64_t now = store::now_seconds();
    std::vector<PodStateSample> readings;
    for (int turn = 0; turn < 20; ++turn)
      for (int pod = 0; pod < 1'000; ++pod)
        readings.push_back(PodStateSample{"fake", "team-" + std::to_string(pod % 20),
                                          "web-" + std::to_string(pod),
                                          turn % 2 ? "Waiting" : "Ready",
                                          turn % 2 ? "CrashLoopBackOff" : "",
                                          now - 80'000 + turn * 3'600 + pod});
    return store::task_record_pass({}, {}, std::move(readings), 7'200).has_value();
  }();
  if (!written) {
    state.SkipWithError("the record was not written");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(call(state, "get_history", {{"view", "pod_states"}, {"since_hours", 24}}));
}
QUILLFEN_BENCHMARK(BM_GetHistoryPodStatesOver20000Stretches)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
