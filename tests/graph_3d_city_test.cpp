// The 3D map's city mode and traffic layer: building sizes and colours, the
// scene nodes moved onto their buildings, the CPU label budget; traffic
// links, strands, labels and particles.
#include <gtest/gtest.h>

#include <cmath>

#include "app/map3d/map3d_city.hpp"
#include "app/map3d/map3d_traffic.hpp"
#include "app/map3d/map3d_view.hpp"
#include "app/map_panel/map_card.hpp"
#include "graph_3d_fixture.hpp"

namespace {

using namespace quillfen::graph_view3d;
using quillfen::core_graph::GraphNode;
using quillfen::graph_layout::GraphLayout;
using quillfen::graph_layout::Point;
using quillfen::graph_model::EdgeKind;
using quillfen::graph_model::EdgeTraffic;
using quillfen::graph_model::GraphViewModel;

using graph_3d_fixture::Fixture;
using graph_3d_fixture::kColours;
// Pure blue equals no colour of the test palette, so an accent result can't pass for a health
// colour.
const Rgba kAccent{0, 0, 1, 1};

// For a pod, memory sets the height and CPU the width; one without figures gets the small base of
// 0.14 by 0.12. The Deployment becomes a flat tile, 0.4 wide and 0.04 high.
TEST(Graph3dCity, BuildingSizesFollowMemoryAndCpu) {
  Fixture f;
  // The reference points into the model's node vector, so the figures must be set before the next
  // add, which may reallocate it.
  GraphNode& big = f.add("Pod", "big", 3, Point{40, 80});
  big.cpu_millicores = 2000;
  big.memory_request_bytes = 1 << 30;
  f.add("Pod", "bare");
  f.add("Deployment", "web");
  Scene3d scene = build_scene(f.layout, f.model, SizeBy::Cpu);
  // This call also rewrites the scene's nodes, so the scene can't be const and picking must use it
  // only afterwards.
  const auto city = build_city(scene, f.layout, f.model);
  ASSERT_EQ(city.size(), 3u);
  EXPECT_FLOAT_EQ(city[0].half_height * 2, 6.0f);
  EXPECT_FLOAT_EQ(city[0].half_width * 2, 0.84f);
  // Layout units scale by 0.025: 40 gives x = 1 and 80 gives z = 2. The centre sits half the
  // height, 3, above the floor, so the base rests on it.
  EXPECT_EQ(city[0].centre, (Vec3{1.0f, kFloorY + 3.0f, 2.0f}));
  EXPECT_FLOAT_EQ(city[1].half_height * 2, 0.12f);
  EXPECT_FLOAT_EQ(city[1].half_width * 2, 0.14f);
  EXPECT_FLOAT_EQ(city[2].half_width, 0.2f);
  EXPECT_FLOAT_EQ(city[2].half_height, 0.02f);
  // Picking follows the buildings: centred on them, radius the larger half extent.
  EXPECT_EQ(scene.nodes[0].position, city[0].centre);
  // The half extents are 0.42 and 3.0, and the larger one wins.
  EXPECT_FLOAT_EQ(scene.nodes[0].radius, 3.0f);
  EXPECT_FALSE(scene.nodes[0].request_radius);
  // The scene was built by CPU, yet the metric is now the memory figure, not the 2000 millicores.
  EXPECT_EQ(scene.nodes[0].metric, double(1 << 30));
}

// A warning rank beats low use: that pod is amber at 10 % of its limit. Only then does use against
// the limit decide, and a pod with use but no limit takes the accent.
TEST(Graph3dCity, BuildingColourProblemFirstThenUse) {
  struct Case {
    const char* name;
    const char* kind;
    std::uint8_t rank;
    std::optional<double> use, limit;
    bool highlighted;
    Rgba expected;
  };
  // The grey border goes 35 % of the way to black: 0.5 × 0.65 = 0.325 in each channel.
  const Rgba tile = mix_towards(kColours.border, kColours.bg0, 0.35f);
  const Case cases[] = {
      {"900 of 1000", "Pod", 3, 900, 1000, true, kColours.red},
      {"700 of 1000", "Pod", 3, 700, 1000, true, kColours.amber},
      {"100 of 1000", "Pod", 3, 100, 1000, true, kColours.green},
      {"no limit", "Pod", 3, 100, std::nullopt, true, kAccent},
      {"warning pod", "Pod", 1, 100, 1000, true, kColours.amber},
      {"healthy tile", "Deployment", 3, std::nullopt, std::nullopt, true, tile},
      {"outside", "Pod", 0, std::nullopt, std::nullopt, false,
       mix_towards(kColours.red, kColours.bg0, 0.75f)},
  };
  for (const Case& k : cases) {
    Fixture f;
    GraphNode& n = f.add(k.kind, "x", k.rank);
    n.cpu_millicores = k.use;
    n.cpu_limit_millicores = k.limit;
    Scene3d scene = build_scene(f.layout, f.model, SizeBy::Kind);
    const auto city = build_city(scene, f.layout, f.model);
    // One byte per model node; 0 puts the building outside the highlight, which fades its colour
    // by 75 % towards the background.
    const std::vector<std::uint8_t> highlight{static_cast<std::uint8_t>(k.highlighted)};
    std::vector<float> boxes;
    append_buildings(city, f.model, {kColours, kAccent}, &highlight, boxes);
    ASSERT_EQ(boxes.size(), kBoxFloats) << k.name;
    // In a box record the colour follows the centre and the half extents, each padded to four
    // floats, so red, green and blue are floats 8 to 10.
    EXPECT_NEAR(boxes[8], k.expected.r, 1e-6) << k.name;
    EXPECT_NEAR(boxes[9], k.expected.g, 1e-6) << k.name;
    EXPECT_NEAR(boxes[10], k.expected.b, 1e-6) << k.name;
  }
}

TEST(Graph3dCity, TopCpuBuildingsAndLabelTexts) {
  std::vector<Building> b(7);
  const std::optional<double> cpu[] = {50, 300, 200, std::nullopt, 10, 100, 200};
  for (int i = 0; i < 7; ++i) {
    b[i].node = i;
    b[i].cpu = cpu[i];
  }
  // Six of the seven have a figure. The order is 300, 200, 200, 100, 50, so the limit of five
  // drops the 10, and node 3 is passed over for having none.
  const auto top = top_cpu_buildings(b, 5);
  ASSERT_EQ(top.size(), 5u);
  EXPECT_EQ(top[0].second, 300.0);
  EXPECT_EQ(top[1].first, 2u);  // 200 at node 2 before 200 at node 6
  EXPECT_EQ(top[2].first, 6u);

  using quillfen::graph_card::cpu_text;
  // Small figures stay in millicores and ignore the template. Larger ones are divided by 1000,
  // shown with two decimals, and put in at every placeholder.
  EXPECT_EQ(cpu_text(250, "{value} cores"), "250m");
  EXPECT_EQ(cpu_text(1250, "{value} cores"), "1.25 cores");
  EXPECT_EQ(cpu_text(12000, "{value} cores ({value})"), "12.00 cores (12.00)");
  EXPECT_EQ(metric_text(SizeBy::Network, 2048, quillfen::i18n::Language::En),
            quillfen::graph::format_bytes_short(2048) + "/s");
}

TEST(Graph3dTraffic, LinksBandsLabelsAndParticles) {
  Fixture f;
  f.add("Service", "svc", 3, Point{0, 0});
  f.add("Pod", "a", 3, Point{400, 0});
  f.add("Pod", "b", 3, Point{0, 400});
  f.add("Pod", "unplaced");
  // The fixture places each node at the origin by default, so this one has to be taken off the
  // layout by hand.
  f.layout.positions[3].reset();
  f.model.edges = {{0, 1, EdgeKind::Routes}, {0, 2, EdgeKind::Routes}, {0, 3, EdgeKind::Routes},
                   {0, 1, EdgeKind::Contains}};
  f.layout.edge_traffic = {EdgeTraffic{400, 0}, EdgeTraffic{100, 2}, EdgeTraffic{900, 0},
                           EdgeTraffic{5000, 0}};
  const Scene3d scene = build_scene(f.layout, f.model, SizeBy::Kind);
  EXPECT_TRUE(top_traffic_links(f.model, f.layout, scene, false).empty());
  // Traffic entries match edges by index. Edges 0 and 1 remain; the 900 leads to the unplaced pod
  // and the 5000 lies on a Contains edge.
  const auto top = top_traffic_links(f.model, f.layout, scene, true);
  ASSERT_EQ(top.size(), 2u);  // an end off the scene, and Contains, do not count

  TrafficView view{{5, 20, 5}, 600, 1, nullptr, kAccent};
  std::vector<float> lines;
  const TrafficFrame t = append_traffic_bands(scene, f.layout, f.model, kColours, view, lines);
  // The excluded 900 and 5000 must not count here either, or they would shrink the strength of
  // every link drawn.
  EXPECT_EQ(t.largest, 400.0);
  ASSERT_EQ(t.links.size(), 2u);
  EXPECT_FLOAT_EQ(t.links[0].strength, 1.0f);
  // Strength is the square root of the share of the largest: √(100 ÷ 400) = 0.5.
  EXPECT_FLOAT_EQ(t.links[1].strength, 0.5f);
  EXPECT_EQ(t.links[1].colour, kColours.red);  // errors on the link
  // Width 9 points at one strand per 0.8 points: 12 steps, 13 strands; 5.1 points: 7 steps, 8 strands.
  EXPECT_EQ(lines.size(), (13u + 8u) * 14u);
  // Floats 3 to 5 are the first vertex's colour, after its position. The first strand belongs to
  // the error-free link, so it shows the accent.
  EXPECT_EQ(lines[3], 0.0f);  // accent mixed half way to bg0
  EXPECT_FLOAT_EQ(lines[5], 0.5f);
  ASSERT_EQ(t.labels.size(), 2u);
  EXPECT_EQ(t.labels[0].text, quillfen::graph::format_bytes_short(400) + "/s");
  // The label sits halfway between the service at x = 0 and the pod at x = 10.
  EXPECT_EQ(t.labels[0].at, (Vec3{5, 0, 0}));

  // Particles: round(6 × strength) + 1 per link, from sphere surface to surface.
  std::vector<float> spheres;
  append_particles(t, scene, kColours, view, 0.0, spheres);
  EXPECT_EQ(spheres.size(), (7u + 4u) * kSphereFloats);
  // Four particles lie a quarter of the way apart, shifted by 0.5: the fractions 0.5, 0.75, 0 and
  // 0.25 of the length 8 give x = 4, 6, 0 and 2.
  const auto p = particle_positions(4, 0.5, {0, 0, 0}, {1, 0, 0}, 8);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_FLOAT_EQ(p[0].x, 4.0f);
  EXPECT_FLOAT_EQ(p[2].x, 0.0f);  // 0.5 + 0.5 wraps to the start
  EXPECT_FLOAT_EQ(p[3].x, 2.0f);
}

}  // namespace
