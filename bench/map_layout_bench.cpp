// The 2D map's costs: the layered layout of a 5,000-object graph beside
// Graphviz `dot` laying out the same graph (exported as DOT, run as a child
// process, its CPU time measured), and one canvas frame of 5,000 and of 500
// objects, fitted and at zoom 1, painted in a toolkit context without a
// window.
//
// Targets: our layout faster than dot; a frame of 5,000 objects under 8 ms
// of CPU, of 500 under 2 ms; a whole map tab's frame (toolbar, filter bar,
// attention list, canvas, legend) of the 10,000-pod cluster (14,700
// objects here: 72 pods a namespace) fitted under 10 ms, and a refresh of
// it (the frame that shows the new model and the settle frame) about two such
// frames when the data thread made it ready, or when only the pods' usage
// figures moved; the data thread's share of a refresh that brought only new
// figures (a copy of the shown model with them) a fraction of that of a new
// model made ready (the view model, the adjacency, the visible set, the
// carried layout), and no page parsed. Without `dot` on the PATH the peer is skipped
// with a message (scripts/setup installs graphviz).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <imgui.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app/map/map_canvas.hpp"
#include "app/map/map_layout.hpp"
#include "app/map_panel/map_panel.hpp"
#include "app/map_panel/map_panel_body.hpp"
#include "bench/suite.hpp"
#include "tests/ui_context.hpp"

using namespace quillfen;

namespace {

// A cluster of `objects` objects or a few more, shaped like a real one: per
// namespace a Namespace, services, deployments with a replica set each, their
// pods on a set of cluster nodes, config maps the pods mount; every tenth pod
// failing or warning, pods with usage against limits and traffic.
core_graph::ClusterGraph make_cluster(int objects) {
  core_graph::ClusterGraph g;
  const int per_ns = 106;  // objects one namespace below makes
  const int namespaces = std::max(1, int(std::lround(double(objects) / per_ns)));
  const int cluster_nodes = std::max(2, namespaces / 3);
  auto add = [&](std::string kind, std::string name, std::optional<std::string> ns,
                 std::string health = "Ready") {
    core_graph::GraphNode n;
    n.kind = std::move(kind);
    n.name = std::move(name);
    n.namespace_ = std::move(ns);
    n.context = "bench";
    n.health = std::move(health);
    n.id = n.context + "/" + n.kind + "/" + n.namespace_.value_or("") + "/" + n.name;
    g.nodes.push_back(std::move(n));
    return g.nodes.back().id;
  };
  auto link = [&](const std::string& a, const std::string& b, const char* rel) {
    g.edges.push_back({a, b, rel, rel});
  };
  std::vector<std::string> hosts;
  for (int i = 0; i < cluster_nodes; ++i)
    hosts.push_back(add("Node", fmt::format("node-{:03}", i), {}));
  int pod_no = 0;
  for (int n = 0; n < namespaces; ++n) {
    const std::string ns = fmt::format("team-{:03}", n);
    const auto ns_id = add("Namespace", ns, {});
    std::vector<std::string> cms;
    for (int c = 0; c < 8; ++c) {
      cms.push_back(add("ConfigMap", fmt::format("conf-{}", c), ns));
      link(ns_id, cms.back(), "contains");
    }
    const auto ing = add("Ingress", "front", ns);
    link(ns_id, ing, "contains");
    for (int d = 0; d < 8; ++d) {
      const auto svc = add("Service", fmt::format("svc-{}", d), ns);
      link(ns_id, svc, "contains");
      if (d < 3) link(ing, svc, "routes");
      const auto dep = add("Deployment", fmt::format("app-{}", d), ns);
      const auto rs = add("ReplicaSet", fmt::format("app-{}-5d9f", d), ns);
      link(ns_id, dep, "contains");
      link(ns_id, rs, "contains");
      link(dep, rs, "owns");
      for (int p = 0; p < 9; ++p, ++pod_no) {
        const char* health = pod_no % 10 == 3 ? "Failed" : pod_no % 10 == 7 ? "Warning" : "Ready";
        const auto pod = add("Pod", fmt::format("app-{}-5d9f-{:05}", d, pod_no), ns, health);
        auto& node = g.nodes.back();
        node.restarts = pod_no % 10 == 3 ? 12 : 0;
        node.cpu_millicores = 10.0 * (pod_no % 17);
        node.cpu_limit_millicores = 200;
        node.memory_bytes = 1.0e6 * (pod_no % 23);
        node.memory_limit_bytes = 2.56e7;
        node.net_rx_bps = 1000.0 * (pod_no % 7);
        node.net_tx_bps = 500.0 * (pod_no % 5);
        link(ns_id, pod, "contains");
        link(rs, pod, "owns");
        link(svc, pod, "routes");
        link(pod, hosts[std::size_t(pod_no) % hosts.size()], "schedules");
        link(pod, cms[std::size_t(p) % cms.size()], "mounts");
      }
    }
  }
  return g;
}

// A usage read of the cluster's pods whose figures moved with `round`.
usage::ClusterUsage usage_of(const core_graph::ClusterGraph& g, int round) {
  usage::ClusterUsage u;
  u.metrics_api_answered = true;
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    const auto& n = g.nodes[i];
    if (n.kind != "Pod") continue;
    auto& p = u.pods[{*n.namespace_, n.name}];
    p.cpu_millicores = 10.0 * double((i + std::size_t(round)) % 17);
    p.memory_bytes = n.memory_bytes;
  }
  return u;
}

const graph_model::ModelHandles& model_of(int objects) {
  static std::map<int, graph_model::ModelHandles> cache;
  auto it = cache.find(objects);
  if (it == cache.end())
    it = cache.emplace(objects, graph_model::from_cluster_graph(make_cluster(objects))).first;
  return it->second;
}

void BM_LayeredLayout(benchmark::State& state) {
  const auto& h = model_of(int(state.range(0)));
  const std::vector<std::uint8_t> visible(h.model->size(), 1);
  for (auto _ : state) {
    auto r = graph_layout::compute_layout(*h.model, visible, false);
    benchmark::DoNotOptimize(r);
  }
  state.counters["objects"] = double(h.model->size());
  state.counters["links"] =
      double(std::count_if(h.model->edges.begin(), h.model->edges.end(), [](const auto& e) {
        return e.kind != graph_model::EdgeKind::Contains;
      }));
}
QUILLFEN_BENCHMARK(BM_LayeredLayout)->Arg(5000)->Arg(500)->Unit(benchmark::kMillisecond);

// The same objects and links (Contains edges are frames, not links) as DOT.
std::filesystem::path write_dot(const graph_model::GraphViewModel& m) {
  const auto path = std::filesystem::temp_directory_path() /
                    fmt::format("quillfen-map-{}-{}.dot", getpid(), m.size());
  std::ofstream out(path);
  out << "digraph map {\n  rankdir=LR;\n  node [shape=box];\n";
  for (std::size_t i = 0; i < m.size(); ++i) out << "  n" << i << ";\n";
  for (const auto& e : m.edges) {
    if (e.kind != graph_model::EdgeKind::Contains)
      out << "  n" << e.from << " -> n" << e.to << ";\n";
  }
  out << "}\n";
  return path;
}

bool dot_available() {
  return std::system("command -v dot >/dev/null 2>&1") == 0;
}

// dot's own CPU time (user + system of the child) for one layout.
double dot_cpu_seconds(const std::filesystem::path& file) {
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = ::open("/dev/null", 1);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execlp("dot", "dot", "-Tplain", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  getrusage(RUSAGE_CHILDREN, &after);
  auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) -
         secs(before.ru_stime);
}

double layout_thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// dot's CPU time per layout as the benchmark's time; ours on the same graph
// (thread CPU time, mean of 20 runs) and the ratio as counters.
void BM_GraphvizDot(benchmark::State& state) {
  if (!dot_available()) {
    state.SkipWithError("Graphviz dot is not on the PATH (scripts/setup installs graphviz)");
    return;
  }
  const auto& h = model_of(int(state.range(0)));
  const auto file = write_dot(*h.model);
  for (auto _ : state) {
    const double s = dot_cpu_seconds(file);
    if (s < 0) {
      state.SkipWithError("dot failed");
      break;
    }
    state.SetIterationTime(s);
    const std::vector<std::uint8_t> visible(h.model->size(), 1);
    const double t0 = layout_thread_cpu_seconds();
    for (int i = 0; i < 20; ++i)
      benchmark::DoNotOptimize(graph_layout::compute_layout(*h.model, visible, false));
    const double ours = (layout_thread_cpu_seconds() - t0) / 20;
    state.counters["dot_ms"] = s * 1e3;
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["dot_over_ours"] = s / ours;
  }
  std::filesystem::remove(file);
}
QUILLFEN_BENCHMARK(BM_GraphvizDot)
    ->Arg(5000)
    ->Arg(500)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Label thinning over n candidate rectangles of label size spread over a
// canvas that holds a fraction of them: near linear in n (the complexity
// Google Benchmark fits is printed).
void BM_LabelThinning(benchmark::State& state) {
  const auto n = std::size_t(state.range(0));
  std::vector<graph_layout::Rect> rects;
  std::uint64_t x = 88172645463325252ULL;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return float(x % 100000) / 100000.0f;
  };
  const float side = 40.0f * std::sqrt(float(n));
  for (std::size_t i = 0; i < n; ++i) {
    const float px = next() * side, py = next() * side;
    rects.push_back({px, py, px + 20 + 120 * next(), py + 13});
  }
  for (auto _ : state) benchmark::DoNotOptimize(graph_canvas::label_overlap_filter(rects));
  state.SetComplexityN(state.range(0));
}
QUILLFEN_BENCHMARK(BM_LabelThinning)
    ->RangeMultiplier(4)
    ->Range(1000, 64000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// --- canvas frames ---------------------------------------------------------

struct CanvasBench {
  quillfen::testing::HeadlessGui gui{ImVec2(1600, 1000)};
  graph_layout::GraphLayout layout;
  graph_canvas::CanvasState state;
  graph_canvas::CanvasInput input;
  std::optional<std::string> selected;
  graph_layout::Rect rect{0, 0, 1600, 1000};

  explicit CanvasBench(int objects) {
    const auto& h = model_of(objects);
    const std::vector<std::uint8_t> visible(h.model->size(), 1);
    layout = graph_layout::assemble_layout(graph_layout::compute_layout(*h.model, visible, false),
                                           h.model, false);
    input.layout = &layout;
    input.selected_key = &selected;
    input.model_ready = true;
    input.shown_count = h.model->size();
    ImGui::GetIO().MousePos = ImVec2(800, 500);  // over the map: hover picking runs
    // As the window's OpenGL 3 renderer does: meshes past 65,536 vertices
    // are drawn in pieces.
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  }
  void frame() {
    quillfen::testing::HeadlessGui::frame(ImVec2(1600, 1000),
                                          [&] { paint_graph(state, input, rect); });
  }
};

void canvas_frames(benchmark::State& state, bool zoomed, graph_model::GraphViewMode mode) {
  CanvasBench b(int(state.range(0)));
  b.input.view_mode = mode;
  b.frame();  // fits
  if (zoomed) {
    b.state.view.zoom = 1.0f;
    b.state.user_moved = true;
  }
  for (auto _ : state) b.frame();
  state.counters["bundles"] = graph_canvas::bundle_mode(b.input.shown_count, b.state.view.zoom);
  state.counters["zoom"] = b.state.view.zoom;
  state.counters["vertices"] = double(ImGui::GetDrawData()->TotalVtxCount);
}

void BM_CanvasFrameFitted(benchmark::State& state) {
  canvas_frames(state, false, graph_model::GraphViewMode::Topology);
}
void BM_CanvasFrameZoom1(benchmark::State& state) {
  canvas_frames(state, true, graph_model::GraphViewMode::Topology);
}
void BM_CanvasFrameTrafficZoom1(benchmark::State& state) {
  canvas_frames(state, true, graph_model::GraphViewMode::TrafficPath);
}
// The whole tab as the window draws it between two changes: the panel's
// frame with its model laid out and fitted.
void BM_MapTabFrameFitted(benchmark::State& state) {
  quillfen::testing::HeadlessGui gui{ImVec2(1600, 1000)};
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  ImGui::GetIO().MousePos = ImVec2(800, 700);  // over the map: hover picking runs
  auto panel = graph::graph_panel_new(0, std::nullopt, false);
  graph::GraphUpdate u;
  u.contexts = {"bench"};
  u.context = "bench";
  u.outcome = model_of(int(state.range(0)));
  u.received_at = graph::Clock::now();
  panel->update = std::move(u);
  panel->shared->busy.store(false);
  auto frame = [&] {
    quillfen::testing::HeadlessGui::frame(
        ImVec2(1600, 1000), [&] { graph::graph_panel_ui(*panel, i18n::Language::En); });
  };
  for (int i = 0; i < 6000 && !panel->layout; ++i) {
    frame();
    if (!panel->layout) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!panel->layout) {
    state.SkipWithError("no layout");
    return;
  }
  frame();
  frame();  // fitted, frames sized
  for (auto _ : state) frame();
  state.counters["zoom"] = panel->canvas.view.zoom;
  state.counters["vertices"] = double(ImGui::GetDrawData()->TotalVtxCount);
}
QUILLFEN_BENCHMARK(BM_MapTabFrameFitted)->Arg(14700)->Arg(500)->Unit(benchmark::kMillisecond);

// A refresh of the fitted map as the window lives it: a new model of the same
// structure whose figures moved arrives, and the window draws the frame that
// shows it and its settle frame. The CPU column is the UI thread's alone.
// Second argument 1: the update comes as the data thread queues it, made
// ready against what the map shows (visible set, signature, the layout
// carried over, the figures); 0: the frame works all of that out itself;
// 2: only the usage read moved, and the data thread gave a copy of the
// shown model the new figures (graph_model::with_usage).
void BM_MapTabRefresh(benchmark::State& state) {
  quillfen::testing::HeadlessGui gui{ImVec2(1600, 1000)};
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  ImGui::GetIO().MousePos = ImVec2(800, 700);
  const auto base = make_cluster(int(state.range(0)));
  const bool made_ready = state.range(1) == 1;
  const bool figures_only = state.range(1) == 2;
  int round = 0;
  auto panel = graph::graph_panel_new(0, std::nullopt, false);
  auto next_update = [&] {
    ++round;
    if (figures_only && panel->update) {
      graph::GraphUpdate u = *panel->update;
      u.outcome = *graph_model::with_usage(*u.outcome, usage_of(base, round));
      u.received_at = graph::Clock::now();
      return u;
    }
    auto g = base;
    for (std::size_t i = 0; i < g.nodes.size(); ++i)
      if (g.nodes[i].cpu_millicores)
        g.nodes[i].cpu_millicores = 10.0 * double((i + std::size_t(round)) % 17);
    graph::GraphUpdate u;
    u.contexts = {"bench"};
    u.context = "bench";
    u.outcome = graph_model::from_cluster_graph(std::move(g));
    u.received_at = graph::Clock::now();
    return u;
  };
  panel->shared->busy.store(false);
  auto frame = [&] {
    quillfen::testing::HeadlessGui::frame(
        ImVec2(1600, 1000), [&] { graph::graph_panel_ui(*panel, i18n::Language::En); });
  };
  auto first = next_update();
  const auto first_model = first.outcome->model;
  graph::receive_update(*panel, std::move(first));
  for (int i = 0; i < 6000 && !(panel->layout && panel->layout->model == first_model); ++i) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!panel->layout) {
    state.SkipWithError("no layout");
    return;
  }
  frame();
  frame();  // fitted, frames sized, the base published
  std::size_t shown = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto u = next_update();
    if (made_ready) graph::prepare_update(*panel->refresh, u);  // the data thread's share
    const auto* model = u.outcome->model.get();
    state.ResumeTiming();
    graph::receive_update(*panel, std::move(u));
    frame();
    frame();  // the window's settle frame
    shown += panel->layout && panel->layout->model.get() == model;
  }
  if (shown != std::size_t(state.iterations()))
    state.SkipWithError("a refresh was not shown by its frames");
  state.counters["zoom"] = panel->canvas.view.zoom;
}
QUILLFEN_BENCHMARK(BM_MapTabRefresh)
    ->Args({14700, 0})
    ->Args({14700, 1})
    ->Args({14700, 2})
    ->Unit(benchmark::kMillisecond);

// The data thread's share of a refresh of the same map once its lists are
// read into a graph: 0, a new model (the view model, the adjacency) made
// ready against the map shown; 1, only the usage read moved: a copy of the
// shown model with the pods' new figures, which nothing needs made ready.
void BM_MapRefreshDataThread(benchmark::State& state) {
  const auto base = make_cluster(int(state.range(0)));
  const bool figures_only = state.range(1) == 1;
  const auto shown = graph_model::from_cluster_graph(base);
  auto ready_base = std::make_shared<graph::RefreshBase>();
  ready_base->model = shown.model;
  const auto visible = graph_model::view_mask(*shown.model, *shown.adjacency, {});
  ready_base->layout = graph_layout::compute_layout(*shown.model, visible, false);
  int round = 0;
  for (auto _ : state) {
    ++round;
    if (figures_only) {
      state.PauseTiming();
      const auto usage = usage_of(base, round);
      state.ResumeTiming();
      benchmark::DoNotOptimize(graph_model::with_usage(shown, usage));
    } else {
      state.PauseTiming();
      auto g = base;
      state.ResumeTiming();
      auto handles = graph_model::from_cluster_graph(std::move(g));
      benchmark::DoNotOptimize(graph::prepare_refresh(ready_base, handles));
    }
  }
}
QUILLFEN_BENCHMARK(BM_MapRefreshDataThread)
    ->Args({14700, 0})
    ->Args({14700, 1})
    ->Unit(benchmark::kMillisecond);

QUILLFEN_BENCHMARK(BM_CanvasFrameFitted)->Arg(14700)->Arg(5000)->Arg(500)->Unit(benchmark::kMillisecond);
QUILLFEN_BENCHMARK(BM_CanvasFrameZoom1)->Arg(5000)->Arg(500)->Unit(benchmark::kMillisecond);
QUILLFEN_BENCHMARK(BM_CanvasFrameTrafficZoom1)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
