// The 3D map's scene: sizing by CPU, memory and traffic, heights by health,
// the fitted centre and radius, the line list and sphere records, and the
// projection with its depth-aware hover pick.
#include <gtest/gtest.h>

#include <cmath>

#include "app/map3d/map3d_buffers.hpp"
#include "app/map3d/map3d_scene.hpp"
#include "graph_3d_fixture.hpp"

namespace {

using namespace quillfen::graph_view3d;
using quillfen::core_graph::GraphNode;
using quillfen::graph_layout::GraphLayout;
using quillfen::graph_layout::LayoutColumn;
using quillfen::graph_layout::Point;
using quillfen::graph_model::EdgeKind;
using quillfen::graph_model::GraphViewModel;
using quillfen::graph_model::ViewEdge;

using graph_3d_fixture::Fixture;
using graph_3d_fixture::kColours;

// The scale is shared by all pods and takes in requests as well as use, so the request of 2000 on
// one pod sets the size of the other. Its 500 is a quarter of that: 0.12 + 0.58 × √0.25 = 0.41.
TEST(Graph3dScene, SizingByCpuUsesTheLargestFigureOfAnyPod) {
  Fixture f;
  f.add("Pod", "a").cpu_millicores = 500;
  f.add("Pod", "b").cpu_request_millicores = 2000;
  f.add("Deployment", "web");
  const Scene3d s = f.scene(SizeBy::Cpu);
  ASSERT_EQ(s.nodes.size(), 3u);
  EXPECT_NEAR(s.nodes[0].radius, 0.12f + 0.58f * std::sqrt(0.25f), 1e-5);
  EXPECT_NEAR(s.nodes[1].radius, 0.70f, 1e-5);
  // This pod has only a request, so its sphere is sized by that and the request ring coincides
  // with it.
  EXPECT_EQ(s.nodes[1].request_radius, s.nodes[1].radius);
  EXPECT_FALSE(s.nodes[0].request_radius);
  EXPECT_EQ(s.nodes[0].metric, 500.0);
  EXPECT_EQ(s.nodes[2].radius, 0.38f);  // not a pod: by kind
  EXPECT_FALSE(s.nodes[2].metric);
}

// Zero is treated like an absent figure: the pod gets the base radius 0.12, no metric and no
// rings. This also covers a list where the largest figure would be zero, which must not end in a
// division by it.
TEST(Graph3dScene, PodsWithoutFiguresAreSmallAndUnmarked) {
  struct Case {
    const char* name;
    SizeBy by;
    std::optional<double> rx, tx, memory;
  };
  const Case cases[] = {
      {"memory absent", SizeBy::Memory, {}, {}, {}},
      {"memory zero", SizeBy::Memory, {}, {}, 0.0},
      {"rx zero, tx absent", SizeBy::Network, 0.0, {}, {}},
  };
  for (const Case& k : cases) {
    Fixture f;
    GraphNode& n = f.add("Pod", "p");
    n.net_rx_bps = k.rx;
    n.net_tx_bps = k.tx;
    n.memory_bytes = k.memory;
    const SceneNode s = f.scene(k.by).nodes.at(0);
    EXPECT_FLOAT_EQ(s.radius, 0.12f) << k.name;
    EXPECT_FALSE(s.metric) << k.name;
    EXPECT_FALSE(s.request_radius || s.limit_radius) << k.name;
  }
  Fixture f;
  GraphNode& n = f.add("Pod", "p");
  n.net_rx_bps = 100;
  n.cpu_limit_millicores = 100;
  // An absent direction adds nothing, so receive traffic alone gives the metric.
  EXPECT_EQ(f.scene(SizeBy::Network).nodes[0].metric, 100.0);
  // The only pod is its own largest: 0.12 + 0.58 × 1 = 0.70.
  EXPECT_FLOAT_EQ(f.scene(SizeBy::Network).nodes[0].radius, 0.70f);
  EXPECT_FALSE(f.scene(SizeBy::Network).nodes[0].limit_radius);  // no rings by network
  // The same limit does give a ring by CPU, where it is the largest figure and so reaches the full
  // 0.70.
  EXPECT_FLOAT_EQ(*f.scene(SizeBy::Cpu).nodes[0].limit_radius, 0.70f);
}

// Health sets the height: rank 0 floats at 4, rank 1 at 2 and rank 2 on the ground at 0. A node
// without a layout point gets no scene node.
TEST(Graph3dScene, PositionsHeightsAndKindRadii) {
  Fixture f;
  f.add("Pod", "failed", 0, Point{40, 80});
  f.add("Pod", "warn", 1);
  f.add("Node", "n1", 2);
  f.add("Namespace", "ns", 3);
  f.add("Service", "unplaced", 3, std::nullopt);
  const Scene3d s = f.scene();
  ASSERT_EQ(s.nodes.size(), 4u);
  EXPECT_EQ(s.nodes[0].position, (Vec3{1.0f, 4.0f, 2.0f}));
  EXPECT_EQ(s.nodes[0].radius, 0.3f);
  EXPECT_EQ(s.nodes[1].position.y, 2.0f);
  EXPECT_EQ(s.nodes[2].position.y, 0.0f);
  EXPECT_EQ(s.nodes[2].radius, 0.46f);
  EXPECT_EQ(s.nodes[3].radius, 0.46f);
  // The slot table has an entry for every model node, empty for the unplaced one. Look a node up
  // here rather than using its model index in the scene list.
  EXPECT_FALSE(s.slot_of_node[4]);
  EXPECT_EQ(s.slot_of_node[3], 3u);
}

TEST(Graph3dScene, CentreAndRadiusFromTheExtent) {
  Fixture f;
  f.layout.extent = {0, 0, 400, 300};
  Scene3d s = f.scene();
  // The middle of the extent is (200, 150), times 0.025 gives x = 5 and z = 3.75; the height is
  // fixed at 1.
  EXPECT_EQ(s.centre, (Vec3{5.0f, 1.0f, 3.75f}));
  EXPECT_FLOAT_EQ(s.radius, 6.25f);
  f.layout.extent = {10, 10, 10, 20};  // flat
  s = f.scene();
  // With no width there is no area to fit, so the centre falls back to the origin even though the
  // extent starts at 10.
  EXPECT_EQ(s.centre, (Vec3{}));
  EXPECT_EQ(s.radius, 3.0f);
  f.layout.extent = {0, 0, 40, 40};  // small: radius at least 3
  // The half diagonal would be only about 0.71 here.
  EXPECT_EQ(f.scene().radius, 3.0f);
}

// Segments of a line list as (alpha, colour red) pairs.
std::vector<std::pair<float, float>> segments(const std::vector<float>& v) {
  std::vector<std::pair<float, float>> out;
  // A segment is two vertices of seven floats: position, colour, alpha. Only the first vertex is
  // read, and the bound on i + 14 leaves out an incomplete tail.
  for (std::size_t i = 0; i + 14 <= v.size(); i += 14) out.emplace_back(v[i + 6], v[i + 3]);
  return out;
}

// No columns are set and every pod is healthy, so there are no outlines or stems and the list
// holds relations only. The edge to the unplaced pod is dropped as well.
TEST(Graph3dScene, LinesSkipContainsDimScheduleAndFollowTheHighlight) {
  Fixture f;
  f.add("Pod", "a");
  f.add("Node", "n");
  f.add("Service", "s");
  f.add("Pod", "hidden", 3, std::nullopt);
  f.model.edges = {{0, 1, EdgeKind::Contains},
                   {0, 1, EdgeKind::Schedules},
                   {2, 0, EdgeKind::Routes},
                   {2, 3, EdgeKind::Routes}};
  std::vector<float> lines;
  append_scene_lines(f.scene(), f.layout, f.model, kColours, {}, lines);
  EXPECT_EQ(segments(lines), (std::vector<std::pair<float, float>>{{0.12f, 0.4f}, {0.35f, 0.4f}}));

  // Both ends must be highlighted for a relation to stand out. The route between nodes 2 and 0
  // rises from 0.35 to 0.9, while the schedule line to node 1 falls from 0.12 to 0.06.
  const std::vector<std::uint8_t> highlight{1, 0, 1, 0};
  // The function appends, so the list has to be emptied before each new check.
  lines.clear();
  append_scene_lines(f.scene(), f.layout, f.model, kColours, {&highlight}, lines);
  EXPECT_EQ(segments(lines), (std::vector<std::pair<float, float>>{{0.06f, 0.4f}, {0.9f, 1.0f}}));

  // City mode draws only the highlighted relations.
  lines.clear();
  append_scene_lines(f.scene(), f.layout, f.model, kColours, {&highlight, true}, lines);
  EXPECT_EQ(segments(lines).size(), 1u);
  lines.clear();
  // Without a highlight, city mode has no relation left to draw.
  append_scene_lines(f.scene(), f.layout, f.model, kColours, {nullptr, true}, lines);
  EXPECT_TRUE(lines.empty());

  // Edges that carry traffic are left to the traffic layer.
  f.layout.edge_traffic = {std::nullopt, std::nullopt, quillfen::graph_model::EdgeTraffic{5, 0}};
  lines.clear();
  // The route at index 2 carries traffic and drops out, which leaves the schedule line.
  append_scene_lines(f.scene(), f.layout, f.model, kColours, {nullptr, false, true}, lines);
  EXPECT_EQ(segments(lines).size(), 1u);
}

TEST(Graph3dScene, FloorOutlinesAndStems) {
  Fixture f;
  f.add("Pod", "failed", 0);
  f.add("Pod", "ready", 3);
  LayoutColumn col;
  col.rect = {0, 0, 40, 80};
  f.layout.columns = {col, col};
  f.layout.column_health = {{0, 1}, {3, 0}};
  std::vector<float> lines;
  append_scene_lines(f.scene(), f.layout, f.model, kColours, {}, lines);
  const auto seg = segments(lines);
  // Outlines come first, four segments per column, then the stems. The ready pod stands at height
  // 0 and gets no stem.
  ASSERT_EQ(seg.size(), 4u + 4u + 1u);  // two outlines, one stem
  EXPECT_EQ(seg[0], (std::pair{0.55f, 1.0f}));   // failed column: red
  EXPECT_EQ(seg[4], (std::pair{0.9f, 0.5f}));    // ready column: border
  // First corner (min x, min z) to (max x, min z) on the floor plane.
  EXPECT_EQ(lines[0], 0.0f);
  EXPECT_EQ(lines[1], kFloorY);
  // The second vertex starts at float 7; its x is the column's width, 40 × 0.025 = 1.
  EXPECT_EQ(lines[7], 1.0f);
  // The stem of the failed pod rises from the floor to its height, in red.
  const std::size_t stem = 8 * 14;
  // The stem follows eight outline segments of 14 floats. Its lower end is checked here, and its
  // upper end seven floats later.
  EXPECT_EQ(lines[stem + 1], kFloorY);
  EXPECT_EQ(lines[stem + 7 + 1], 4.0f);
  EXPECT_EQ(seg[8], (std::pair{0.55f, 1.0f}));
}

TEST(Graph3dScene, SphereColoursSelectionAndHighlight) {
  Fixture f;
  f.add("Node", "not-ready", 2);
  f.add("Pod", "failed", 0);
  f.add("Pod", "ready", 3);
  std::vector<float> spheres;
  const std::vector<std::uint8_t> highlight{1, 1, 0};
  // The selection is node 1, and the highlight leaves out node 2 alone, so each sphere shows a
  // different treatment.
  append_node_spheres(f.scene(), f.model, kColours, 1u, &highlight, spheres);
  ASSERT_EQ(spheres.size(), 3 * kSphereFloats);
  EXPECT_NEAR(spheres[4], 0.4f * 0.75f, 1e-6);           // muted, 25 % to bg0
  EXPECT_FLOAT_EQ(spheres[8 + 3], 0.3f * 1.45f);         // selected
  EXPECT_EQ(spheres[8 + 4], 1.0f);                       // failed: pure red
  // Green goes from 1 to 0.75, and being outside the highlight leaves a quarter of that, 0.1875.
  // The fading is done in the colour; alpha stays 1.
  EXPECT_NEAR(spheres[16 + 5], 1.0f * 0.75f * 0.25f, 1e-6);  // green, 25 %, then 75 % away
  EXPECT_EQ(spheres[16 + 7], 1.0f);
}

TEST(Graph3dPicking, ProjectionRadiusAndNearestHover) {
  // With yaw and pitch 0 the eye is at (0, 0, 10) looking down −z, so the first two nodes share a
  // screen centre and only depth tells them apart.
  const OrbitCamera cam{0, 0.0f, 10, {0, 0, 0}};
  const ViewProjection vp = view_projection(cam, 800, 600);
  const ScreenRect rect{0, 0, 800, 600};
  std::vector<SceneNode> nodes(3);
  nodes[0].position = {0, 0, 0};
  nodes[0].radius = 1;
  nodes[1].position = {0, 0, 2};  // in front of node 0, nearer the eye
  nodes[1].radius = 1;
  nodes[2].position = {0, 0, 20};  // behind the eye
  const auto screen = project_scene(nodes, vp.view_proj, vp.eye, rect);
  ASSERT_TRUE(screen[0].visible);
  EXPECT_NEAR(screen[0].x, 400, 1e-3);
  EXPECT_NEAR(screen[0].y, 300, 1e-3);
  // At distance 10 a radius of 1 covers about 72.4 pixels, since the view's 600 pixels span 2 × 10
  // × tan(22.5°) units.
  EXPECT_NEAR(screen[0].radius_px, 600 / (2 * 10 * kTanHalfFov), 1e-3);
  // A node behind the eye keeps its entry, marked invisible, so that screen indices still match
  // the scene's.
  EXPECT_FALSE(screen[2].visible);
  EXPECT_LT(screen[1].depth, screen[0].depth);
  EXPECT_EQ(hover_pick(screen, 401, 300), 1u);  // the nearer sphere wins
  EXPECT_EQ(on_screen_nodes(screen, rect), (std::vector<std::uint32_t>{0, 1}));
}

TEST(Graph3dPicking, HoverReachIsThreePlusTheLargerOfFourAndTheRadius) {
  struct Case {
    float radius_px, distance;
    bool hit;
  };
  for (const Case& k : {Case{2, 7, true}, Case{2, 7.1f, false}, Case{20, 23, true},
                        Case{20, 23.1f, false}}) {
    const std::vector<ScreenNode> screen{{true, 100, 100, k.radius_px, 0.5f}};
    // The edge of the reach counts as a hit: with radius 2 it is 3 + 4 = 7, with radius 20 it is 3
    // + 20 = 23.
    EXPECT_EQ(hover_pick(screen, 100 + k.distance, 100).has_value(), k.hit)
        << k.radius_px << " " << k.distance;
  }
  // On equal depth the earlier one wins; invisible ones never do.
  const std::vector<ScreenNode> tie{{false, 0, 0, 9, 0.1f}, {true, 0, 0, 9, 0.5f},
                                    {true, 0, 0, 9, 0.5f}};
  // Entry 0 has the smallest depth but is invisible, so it must be skipped before depths are
  // compared.
  EXPECT_EQ(hover_pick(tie, 0, 0), 1u);
}

TEST(Graph3dPicking, TopMetricsAndRing) {
  std::vector<SceneNode> nodes(7);
  const double metrics[] = {9, 8, 7, 7, 6, 5};
  for (int i = 0; i < 6; ++i) {
    nodes[i].node = i;
    nodes[i].metric = metrics[i];
  }
  nodes[6].node = 6;
  // Node 6 has no metric and can't be listed; the limit of five then cuts the metric 5.
  const auto top = top_metric_nodes(nodes, 5);
  ASSERT_EQ(top.size(), 5u);
  EXPECT_EQ(top[2].first, 2u);  // equal metrics keep scene order
  EXPECT_EQ(top[3].first, 3u);
  EXPECT_EQ(top[4].second, 6.0);

  const auto ring = ring_points(10, 20, 5);
  // The ring has 48 segments and 49 points, as the last point repeats the first to close it. Point
  // 12 is a quarter turn on, at (10, 25).
  ASSERT_EQ(ring.size(), 49u);
  EXPECT_FLOAT_EQ(ring.front().first, 15);
  EXPECT_NEAR(ring.back().first, 15, 1e-5);
  EXPECT_NEAR(ring[12].second, 25, 1e-5);
}

TEST(Graph3dBuffers, GrowByPowersOfTwoAndSkipUnchangedLists) {
  using quillfen::graph_gpu3d::VertexSlotState;
  VertexSlotState slot;
  // Even an empty list gets a buffer, of the smallest size, but there is nothing to write into it.
  auto p = slot.plan({});
  EXPECT_TRUE(p.create);
  EXPECT_EQ(p.capacity, 32u);
  EXPECT_FALSE(p.write);

  std::vector<float> ten(80, 1.0f), sixteen(128, 1.0f), seventeen(136, 1.0f);
  struct Step {
    const std::vector<float>* floats;
    bool create;
    std::size_t capacity;
    bool write;
  };
  // Capacities are bytes, at four per float: 80 floats take 320 and get 512, 128 fill 512 exactly,
  // and 136 need 544 and so get 1024. A shorter list later keeps the larger buffer, but is written
  // because its contents differ.
  for (const Step& s : {Step{&ten, true, 512, true}, Step{&ten, false, 512, false},
                        Step{&sixteen, false, 512, true}, Step{&seventeen, true, 1024, true},
                        Step{&ten, false, 1024, true}}) {
    p = slot.plan(*s.floats);
    EXPECT_EQ(p.create, s.create) << s.floats->size();
    EXPECT_EQ(p.capacity, s.capacity) << s.floats->size();
    EXPECT_EQ(p.write, s.write) << s.floats->size();
  }
  ten[3] = 2.0f;  // one changed value is written
  // The slot compares values, not only lengths, so a change in place is noticed.
  EXPECT_TRUE(slot.plan(ten).write);
}

TEST(Graph3dBuffers, FrameSizeIsClamped) {
  using quillfen::graph_gpu3d::clamp_frame_size;
  using quillfen::graph_gpu3d::FrameSize;
  EXPECT_EQ(clamp_frame_size(0, 0, 8192), (FrameSize{1, 1}));
  // Each side is clamped on its own, to at least 1 and at most 4096 or the given limit if smaller.
  // The height of 3000 stays, so the proportions may change.
  EXPECT_EQ(clamp_frame_size(5000, 3000, 8192), (FrameSize{4096, 3000}));
  EXPECT_EQ(clamp_frame_size(5000, 3000, 2048), (FrameSize{2048, 2048}));
}

}  // namespace
