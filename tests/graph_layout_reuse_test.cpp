// What the views add to a layout: pod bundles, the picking grid and nearest
// node, carrying a layout over to a newer model, the assembled layout and the
// laid-out node of an object reference.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/map/map_layout.hpp"
#include "tests/graph_view_fixture.hpp"

using namespace quillfen;
using namespace quillfen::graph_layout;
using LayoutPoint = quillfen::graph_layout::Point;
using graph_view_fixture::all_visible;
using graph_view_fixture::GraphMaker;
using ::testing::ElementsAre;

namespace {

// Nodes are numbered in the order they are added: rs1 is 0, rs2 is 1, p1 to p3 are 2 to 4, loose
// is 5 and loose-b is 6. The members and owners expected below are these numbers, so a node added
// earlier shifts them.
TEST(GraphLayoutReuse, BundlesPerColumnAndOwner) {
  GraphMaker g;
  const auto rs1 = g.add("ReplicaSet", "rs1", "a");
  const auto rs2 = g.add("ReplicaSet", "rs2", "a");
  const auto p1 = g.add("Pod", "p1", "a", "Failed");
  const auto p2 = g.add("Pod", "p2", "a", "Warning");
  const auto p3 = g.add("Pod", "p3", "a");
  g.add("Pod", "loose", "a");
  g.add("Pod", "loose-b", "b");
  g.link(rs2, p1, "owns");
  g.link(rs2, p2, "owns");
  g.link(rs1, p3, "owns");
  const auto h = g.make();
  const auto r = compute_layout(*h.model, all_visible(*h.model), false);
  const auto b = layout_pass(*h.model, r);
  // Ownerless, rs1 and rs2 in "a" and ownerless in "b" make four. This has to be an ASSERT, since
  // the checks below index up to bundles[3].
  ASSERT_EQ(b.bundles.size(), 4u);
  // Column "a": no owner first, then rs1 (index 0), then rs2 (index 1); then column "b".
  EXPECT_FALSE(b.bundles[0].owner);
  EXPECT_THAT(b.bundles[0].members, ElementsAre(5));
  EXPECT_EQ(b.bundles[1].owner, 0u);
  EXPECT_EQ(b.bundles[2].owner, 1u);
  EXPECT_THAT(b.bundles[2].members, ElementsAre(2, 3));
  EXPECT_EQ(b.bundles[2].failed, 1u);
  EXPECT_EQ(b.bundles[2].warning, 1u);
  EXPECT_EQ(b.bundles[2].worst, graph_model::kRankFailed);
  EXPECT_EQ(b.bundles[1].worst, graph_model::kRankReady);
  // Positions are looked up by node number, so 2 and 3 are p1 and p2. The bundle's centre is
  // expected to be the mean of its members' positions.
  const auto& q1 = *r.positions[2];
  const auto& q2 = *r.positions[3];
  EXPECT_FLOAT_EQ(b.bundles[2].centre.x, (q1.x + q2.x) / 2);
  EXPECT_FLOAT_EQ(b.bundles[2].centre.y, (q1.y + q2.y) / 2);
  EXPECT_THAT(b.bundles[3].members, ElementsAre(6));
  // Node 0 is a ReplicaSet. The vector has an entry for it as well, which stays empty because only
  // pods belong to a bundle.
  EXPECT_EQ(b.pod_bundle[0], std::nullopt);
  EXPECT_EQ(b.pod_bundle[2], 2u);
  (void)rs1;
  (void)p3;

  GraphMaker none;
  none.add("Service", "s", "a");
  const auto hn = none.make();
  const auto bn = layout_pass(*hn.model, compute_layout(*hn.model, all_visible(*hn.model), false));
  EXPECT_TRUE(bn.bundles.empty());
  EXPECT_EQ(bn.pod_bundle, std::vector<std::optional<std::uint32_t>>(1));
}

TEST(GraphLayoutReuse, GridCellsAndPicking) {
  // Cells are found by rounding down, so -0.5 falls in column -1, not 0. A coordinate too large
  // for a cell number is held at INT32_MAX, and NaN counts as 0.
  const std::vector<std::optional<LayoutPoint>> pts = {
      LayoutPoint{80, 0},  LayoutPoint{-0.5f, 0}, std::nullopt,      LayoutPoint{10, 10},
      LayoutPoint{10, 10}, LayoutPoint{-10, 10},  LayoutPoint{1e20f, NAN},
  };
  const Grid grid = grid_cells(pts);
  EXPECT_THAT(grid.cells.at(Cell{1, 0}), ElementsAre(0));
  EXPECT_THAT(grid.cells.at(Cell{-1, 0}), ElementsAre(1, 5));
  EXPECT_THAT(grid.cells.at(Cell{0, 0}), ElementsAre(3, 4));
  EXPECT_THAT(grid.cells.at(Cell{INT32_MAX, 0}), ElementsAre(6));

  struct Case {
    float x, y, radius;
    std::optional<NodeIndex> want;
  };
  // For 0,10 the points at -10,10 and 10,10 are both 10 away, while -0.5,0 is about 10.01 away and
  // just loses. For 70,0 the point at 80,0 is 10 away and beats 10,10 at about 61.
  const std::vector<Case> cases = {
      {10, 10, 0, 3},  // radius 0: only exactly there; first listed wins
      {10, 11, 0, std::nullopt},
      {10, 10, -1, std::nullopt},
      {0, 10, 10, 5},  // equal distance to -10 and 10: smaller cell column
      {79, 0, 2, 0},
      {500, 500, 5, std::nullopt},
      {0, 10, 1e9f, 5},  // a radius beyond the grid walks its cells in the same order
      {70, 0, 1e9f, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_node(grid, pts, c.x, c.y, c.radius), c.want)
        << c.x << "," << c.y << " r " << c.radius;
  }
  // The search goes through the grid's cells, so an empty grid finds nothing although the points
  // include an exact hit.
  EXPECT_EQ(pick_node(Grid{}, pts, 10, 10, 5), std::nullopt);
}

TEST(GraphLayoutReuse, RemapToANewerModel) {
  GraphMaker g;
  const auto a = g.add("Pod", "a", "ns");
  const auto b = g.add("Pod", "b", "ns");
  const auto c = g.add("Pod", "c", "ns");
  const auto old_h = g.make();
  const auto r = compute_layout(*old_h.model, all_visible(*old_h.model), false);

  GraphMaker g2;  // b gone, the rest in another order, one new node
  g2.add("Pod", "new", "ns");
  g2.add("Pod", "c", "ns");
  g2.add("Pod", "a", "ns");
  const auto new_h = g2.make();
  // Nodes are matched by what they are, not by number: a moves from 0 to 2 and c from 2 to 1. The
  // new node has no old position and stays empty.
  const auto m = remap_layout(r, *old_h.model, *new_h.model);
  ASSERT_EQ(m.positions.size(), 3u);
  EXPECT_FALSE(m.positions[0]);
  EXPECT_EQ(m.positions[1], r.positions[2]);
  EXPECT_EQ(m.positions[2], r.positions[0]);
  ASSERT_EQ(m.columns.size(), 1u);
  // The old order of members is kept and b drops out, so a's new number 2 still stands before c's
  // 1.
  EXPECT_THAT(m.columns[0].members, ElementsAre(2, 1));
  EXPECT_EQ(m.columns[0].rect, r.columns[0].rect);
  EXPECT_EQ(m.columns[0].label, "ns");
  EXPECT_EQ(m.extent, r.extent);
  EXPECT_EQ(m.signature, r.signature);
  // Node 1 is b, which the newer model lacks, and 99 is beyond the old model. Both give no node.
  EXPECT_EQ(remap_node_index(*old_h.model, *new_h.model, 1), std::nullopt);
  EXPECT_EQ(remap_node_index(*old_h.model, *new_h.model, 99), std::nullopt);
  (void)a;
  (void)b;
  (void)c;
}

TEST(GraphLayoutReuse, AssembleAndFindLaidOutNode) {
  GraphMaker g;
  g.add("Namespace", "default");
  const auto svc = g.add("Service", "web", "default");
  const auto pod = g.add("Pod", "web-1", "default", "Failed");
  // Set before the next pod is added, so that it belongs to the pod the Service routes to. It
  // returns as the 10 in the edge traffic.
  g.last().net_rx_bps = 10;
  g.add("Pod", "web-1", "other");
  g.add("Node", "web-1");
  g.link(svc, pod, "routes");
  const auto h = g.make();
  auto visible = all_visible(*h.model);
  visible[3] = 0;  // the pod in "other" is not laid out
  GraphLayout l = assemble_layout(compute_layout(*h.model, visible, false), h.model, true);
  EXPECT_EQ(l.run_flag, 1);
  EXPECT_EQ(l.model, h.model);
  ASSERT_EQ(l.column_health.size(), 1u);
  EXPECT_EQ(l.column_health[0], (graph_model::GroupHealth{graph_model::kRankFailed, 1}));
  ASSERT_EQ(l.edge_traffic.size(), 1u);
  EXPECT_EQ(l.edge_traffic[0], (graph_model::EdgeTraffic{10, 0}));
  EXPECT_EQ(l.bundles.size(), 1u);
  EXPECT_FALSE(l.grid.cells.empty());

  using graph_model::ObjectRef;
  struct Case {
    std::vector<ObjectRef> refs;
    std::string default_kind;
    std::optional<std::string> ns;
    std::optional<std::string> want;
  };
  // References are tried in order, so the unknown pod is passed over for the Service. An empty
  // kind takes the default kind, "node" finds Node whatever its case, and a Node is found although
  // a namespace is given.
  const std::vector<Case> cases = {
      {{{"", "web-1"}}, "Pod", "default", "ctx/Pod/default/web-1"},
      {{{"", "web-1"}}, "Pod", "other", std::nullopt},  // not laid out
      {{{"node", "web-1"}}, "Pod", "default", "ctx/Node//web-1"},
      {{{"Pod", "nope"}, {"Service", "web"}}, "Pod", "default", "ctx/Service/default/web"},
      {{{"Pod", "web-1"}}, "Pod", std::nullopt, std::nullopt},  // namespaced pod, no namespace
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_laid_out_node(&l, c.refs, c.default_kind, c.ns), c.want)
        << c.refs[0].name << " " << c.ns.value_or("-");
  }
  EXPECT_EQ(find_laid_out_node(nullptr, cases[0].refs, "Pod", "default"), std::nullopt);
}

}  // namespace
