// The 3D map's per-frame CPU work and its GPU frame. Scene: a generated
// cluster of n objects (namespaces of services, deployments and pods with
// CPU and memory figures, a tenth of them failing or warning), laid out by
// the map's own layout. BM_SceneFrame is what the view rebuilds every frame:
// scene, line list, sphere records, projection, hover pick, the label
// candidates and their overlap pass (glyphs measured at a fixed 6.6 points).
// BM_GpuFrame draws the same frame at 1280 × 800 on the current GL context
// (Mesa's software rasteriser under Xvfb) and waits for it to finish; with
// a second argument of 1 the frame is the one the target holds already
// (the window's settle frame), which the renderer does not draw again.
#include <benchmark/benchmark.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <random>

#include "app/map/map_draw.hpp"
#include "app/map/map_layout.hpp"
#include "app/map3d/map3d_gl.hpp"
#include "app/map3d/map3d_renderer.hpp"
#include "app/map3d/map3d_scene.hpp"
#include "bench/suite.hpp"

namespace {

using namespace quillfen;
using namespace quillfen::graph_view3d;

struct Built {
  std::shared_ptr<const graph_model::GraphViewModel> model;
  graph_layout::GraphLayout layout;
};

Built generated(std::size_t n) {
  core_graph::ClusterGraph g;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> cpu(5, 2000), mem(1e6, 4e9);
  const auto add = [&](const std::string& kind, const std::string& name, const std::string& ns,
                       const std::string& health) {
    core_graph::GraphNode node;
    node.kind = kind;
    node.name = name;
    node.context = "ctx";
    node.namespace_ = ns;
    node.health = health;
    node.id = "ctx/" + kind + "/" + ns + "/" + name;
    g.nodes.push_back(node);
    return node.id;
  };
  std::size_t made = 0;
  for (int nsi = 0; made < n; ++nsi) {
    const std::string ns = "ns-" + std::to_string(nsi);
    for (int d = 0; d < 10 && made < n; ++d) {
      const std::string name = "app-" + std::to_string(d);
      const auto svc = add("Service", name, ns, "Ready");
      const auto dep = add("Deployment", name, ns, "Ready");
      g.edges.push_back({svc, dep, "routes", ""});
      made += 2;
      for (int p = 0; p < 8 && made < n; ++p, ++made) {
        const std::string health = p == 0 && d % 3 == 0 ? "Failed" : p == 1 && d % 3 == 1 ? "Warning" : "Ready";
        const auto pod = add("Pod", name + "-" + std::to_string(p), ns, health);
        g.nodes.back().cpu_millicores = cpu(gen);
        g.nodes.back().memory_bytes = mem(gen);
        g.nodes.back().cpu_request_millicores = 500;
        g.nodes.back().cpu_limit_millicores = 2500;
        g.edges.push_back({dep, pod, "owns", ""});
        g.edges.push_back({svc, pod, "routes", ""});
      }
    }
  }
  auto handles = graph_model::from_cluster_graph(std::move(g));
  const std::vector<std::uint8_t> visible(handles.model->size(), 1);
  auto result = graph_layout::compute_layout(*handles.model, visible, false);
  Built b;
  b.model = handles.model;
  b.layout = graph_layout::assemble_layout(std::move(result), handles.model, false);
  return b;
}

const SceneColours kColours{{0.1f, 0.1f, 0.12f, 1}, {0.3f, 0.3f, 0.35f, 1}, {0.9f, 0.9f, 0.9f, 1},
                            {0.5f, 0.5f, 0.55f, 1}, {0.9f, 0.2f, 0.2f, 1},  {0.9f, 0.6f, 0.1f, 1},
                            {0.2f, 0.8f, 0.3f, 1}};

constexpr float kW = 1280, kH = 800;

graph_gpu3d::Graph3dCallback scene_frame(const Built& b, std::size_t* labels_kept) {
  Scene3d scene = build_scene(b.layout, *b.model, SizeBy::Cpu);
  const OrbitCamera cam = default_camera(scene.centre, scene.radius);
  const ViewProjection vp = view_projection(cam, kW, kH);
  graph_gpu3d::Graph3dCallback f;
  append_scene_lines(scene, b.layout, *b.model, kColours, {}, f.lines);
  append_node_spheres(scene, *b.model, kColours, std::nullopt, nullptr, f.spheres);
  f.globals = graph_gpu3d::make_globals(vp);
  f.width = static_cast<std::uint32_t>(kW);
  f.height = static_cast<std::uint32_t>(kH);
  const ScreenRect rect{0, 0, kW, kH};
  const auto screen = project_scene(scene.nodes, vp.view_proj, vp.eye, rect);
  benchmark::DoNotOptimize(hover_pick(screen, kW / 2, kH / 2));
  const auto top = top_metric_nodes(scene.nodes, 5);
  std::vector<graph_layout::Rect> rects;
  for (std::size_t k = 0; k < scene.nodes.size(); ++k) {
    const ScreenNode& p = screen[k];
    if (!p.visible || p.x < 0 || p.x > kW || p.y < 0 || p.y > kH) continue;
    const NodeIndex node = scene.nodes[k].node;
    const bool is_top = std::any_of(top.begin(), top.end(), [&](const auto& t) { return t.first == node; });
    if (!is_top && b.model->health[node] >= 2) continue;
    const std::string text = graph::truncate_label(b.model->nodes[node].name, 30);
    const float w = 6.6f * static_cast<float>(text.size()) + 16;
    rects.push_back({p.x + p.radius_px + 4, p.y - 7, p.x + p.radius_px + 4 + w, p.y + 7});
  }
  const auto keep = graph_canvas::label_overlap_filter(rects);
  *labels_kept = static_cast<std::size_t>(std::count(keep.begin(), keep.end(), 1));
  return f;
}

void BM_SceneFrame(benchmark::State& state) {
  const Built b = generated(static_cast<std::size_t>(state.range(0)));
  std::size_t kept = 0;
  graph_gpu3d::Graph3dCallback f;
  for (auto _ : state) {
    f = scene_frame(b, &kept);
    benchmark::DoNotOptimize(f);
  }
  state.counters["spheres"] = static_cast<double>(f.spheres.size() / kSphereFloats);
  state.counters["segments"] = static_cast<double>(f.lines.size() / kLineFloats / 2);
  state.counters["labels"] = static_cast<double>(kept);
}
QUILLFEN_BENCHMARK(BM_SceneFrame)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

GLFWwindow* g_window = nullptr;

void BM_GpuFrame(benchmark::State& state) {
  if (!g_window) {
    state.SkipWithError("no display or no OpenGL 3.3 context");
    return;
  }
  const Built b = generated(static_cast<std::size_t>(state.range(0)));
  std::string error;
  auto renderer = graph_gpu3d::Graph3dRenderer::create(&error);
  if (!renderer) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::size_t kept = 0;
  std::uint8_t px[4];
  const bool held = state.range(1) != 0;
  bool odd = false;
  for (auto _ : state) {
    auto f = scene_frame(b, &kept);
    // Unlike the last frame in a value the picture does not show (the clear
    // alpha), so that it is drawn, unless the held frame is measured.
    if (!held) f.clear_colour[3] = (odd = !odd) ? 1.0f : 0.5f;
    renderer->render(f);
    // Reading one pixel back waits until the frame is drawn.
    gl::api()->BindFramebuffer(gl::kFramebuffer, 0);
    gl::api()->ReadPixels(0, 0, 1, 1, gl::kRgba, gl::kUnsignedByte, px);
    const auto pixels = renderer->colour_texture();
    benchmark::DoNotOptimize(pixels);
  }
}
QUILLFEN_BENCHMARK(BM_GpuFrame)
    ->Args({500, 0})
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int run_map3d(int argc, char** argv) {
  if (glfwInit()) {
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    g_window = glfwCreateWindow(64, 64, "map3d-bench", nullptr, nullptr);
    if (g_window) glfwMakeContextCurrent(g_window);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_window) glfwDestroyWindow(g_window);
  glfwTerminate();
  return 0;
}
QUILLFEN_BENCHMARK_MAIN(run_map3d);
