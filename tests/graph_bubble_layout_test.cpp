// The bubble layout: grouping by cluster node and namespace, radii from
// memory figures, health rolled up, the grid, the bounds, and a cache that
// follows the visible set rather than its size.
#include <gtest/gtest.h>

#include <cmath>

#include "app/map/map_bubbles.hpp"
#include "tests/graph_map_nodes.hpp"

using namespace quillfen;
using map_test::node;
using namespace quillfen::graph_bubbles;
using BubblePoint = quillfen::graph_bubbles::Point;

namespace {

struct Builder {
  core_graph::ClusterGraph g;
  std::size_t add(core_graph::GraphNode n) {
    g.nodes.push_back(std::move(n));
    return g.nodes.size() - 1;
  }
  void schedule(std::size_t pod, std::size_t on) {
    g.edges.push_back({g.nodes[pod].id, g.nodes[on].id, "schedules", ""});
  }
  graph_model::ModelHandles done() { return graph_model::from_cluster_graph(std::move(g)); }
};

std::vector<const Bubble*> level(const BubbleLayout& l, BubbleLevel lv) {
  std::vector<const Bubble*> out;
  for (const auto& c : l.circles)
    if (c.level == lv) out.push_back(&c);
  return out;
}

}  // namespace

TEST(BubbleLayout, EmptyAndLoneNode) {
  Builder none;
  auto empty = build_bubble_layout(*none.done().model, {}, "Not scheduled");
  EXPECT_TRUE(empty.circles.empty());
  EXPECT_EQ(empty.bounds, (BubbleBounds{0, 0, 100, 100}));

  Builder b;
  b.add(node("Node", "n1", std::nullopt, "Warning"));
  auto l = build_bubble_layout(*b.done().model, {}, "Not scheduled");
  ASSERT_EQ(l.circles.size(), 1u);
  EXPECT_EQ(l.circles[0].radius, 34.0f);
  EXPECT_EQ(l.circles[0].health, graph_model::kRankWarning);
  EXPECT_EQ(l.bounds, (BubbleBounds{0, 0, 68, 68}));
}

TEST(BubbleLayout, GroupsRadiiAndHealth) {
  Builder b;
  const auto n1 = b.add(node("Node", "n1", std::nullopt));
  auto big = node("Pod", "big", "shop");
  big.memory_bytes = 400;
  const auto p_big = b.add(big);
  auto limit_only = node("Pod", "limit", "shop", "Failed");
  limit_only.memory_limit_bytes = 100;  // sized by its limit: share 1/4
  const auto p_limit = b.add(limit_only);
  const auto p_bare = b.add(node("Pod", "bare", std::nullopt));  // no namespace, no figure
  b.add(node("Pod", "lost", "batch"));  // not scheduled
  b.schedule(p_big, n1);
  b.schedule(p_limit, n1);
  b.schedule(p_bare, n1);
  auto h = b.done();
  auto l = build_bubble_layout(*h.model, {}, "Not scheduled");

  auto nodes = level(l, BubbleLevel::ClusterNode);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->label, "Not scheduled");  // first in the grid, standing for no Node
  EXPECT_FALSE(nodes[0]->node);
  EXPECT_EQ(nodes[1]->label, "n1");
  EXPECT_EQ(nodes[1]->node, n1);
  EXPECT_EQ(nodes[1]->health, graph_model::kRankFailed);  // a failed pod inside

  auto spaces = level(l, BubbleLevel::Namespace);
  ASSERT_EQ(spaces.size(), 3u);
  EXPECT_EQ(spaces[0]->label, "batch");
  EXPECT_EQ(spaces[0]->radius, 8.0f + 6.0f);  // one pod of radius 8
  EXPECT_EQ(spaces[1]->label, "");            // no namespace before the named ones
  EXPECT_EQ(spaces[2]->label, "shop");
  EXPECT_EQ(spaces[2]->health, graph_model::kRankFailed);

  for (const auto* c : level(l, BubbleLevel::Pod)) {
    float want = 8.0f;  // no figure
    if (c->node == p_big) want = 34.0f;
    if (c->node == p_limit) want = 8.0f + 26.0f * 0.5f;
    EXPECT_FLOAT_EQ(c->radius, want) << c->label;
  }
  // A cluster node holds its namespaces: at least their packing plus 16.
  EXPECT_GE(nodes[1]->radius, spaces[2]->radius + 16);
  // Draw order: each cluster node, then each namespace followed by its pods.
  EXPECT_EQ(l.circles[0].level, BubbleLevel::ClusterNode);
  EXPECT_EQ(l.circles[1].level, BubbleLevel::Namespace);
  EXPECT_EQ(l.circles[2].level, BubbleLevel::Pod);
}

TEST(BubbleLayout, HiddenNodeStillHoldsItsPodsAndGridRows) {
  Builder b;
  std::vector<std::size_t> hosts;
  for (int i = 0; i < 5; ++i) hosts.push_back(b.add(node("Node", "n" + std::to_string(i), std::nullopt)));
  const auto pod = b.add(node("Pod", "p", "shop"));
  b.schedule(pod, hosts[0]);
  auto h = b.done();
  graph_model::Mask visible(h.model->nodes.size(), 1);
  visible[hosts[0]] = 0;  // the filters hide the Node, not its pod
  auto l = build_bubble_layout(*h.model, visible, "Not scheduled");
  auto nodes = level(l, BubbleLevel::ClusterNode);
  ASSERT_EQ(nodes.size(), 5u);
  EXPECT_EQ(nodes[0]->node, hosts[0]);
  // Five groups: three columns, rows of three and two, 32 apart.
  EXPECT_EQ(nodes[3]->center.x, nodes[3]->radius);
  EXPECT_GT(nodes[3]->center.y, nodes[0]->center.y);
  EXPECT_EQ(nodes[1]->center.y - nodes[1]->radius, 0.0f);  // tops aligned
  EXPECT_FLOAT_EQ(nodes[1]->center.x - nodes[1]->radius,
                  2 * nodes[0]->radius + 32);
}

TEST(BubbleLayout, CacheFollowsTheVisibleSet) {
  Builder b;
  b.add(node("Pod", "a", "shop"));
  b.add(node("Pod", "b", "shop"));
  auto h = b.done();
  BubbleCache cache;
  EXPECT_TRUE(refresh_bubbles(cache, h.model, graph_model::Mask{1, 0}, "x"));
  EXPECT_FALSE(refresh_bubbles(cache, h.model, graph_model::Mask{1, 0}, "x"));
  // The same number visible, but another pod: rebuilt.
  EXPECT_TRUE(refresh_bubbles(cache, h.model, graph_model::Mask{0, 1}, "x"));
  ASSERT_EQ(level(*cache.layout, BubbleLevel::Pod).size(), 1u);
  EXPECT_EQ(level(*cache.layout, BubbleLevel::Pod)[0]->label, "b");
  // A new model of the same content: rebuilt.
  Builder again;
  again.add(node("Pod", "a", "shop"));
  again.add(node("Pod", "b", "shop"));
  EXPECT_TRUE(refresh_bubbles(cache, again.done().model, graph_model::Mask{0, 1}, "x"));
}

TEST(BubbleView, FitSweepAndWheel) {
  auto fit = fit_box({0, 0, 100, 100}, 148, 1048);
  EXPECT_FLOAT_EQ(fit.zoom, 1.0f);
  EXPECT_EQ(fit.pan, (BubblePoint{50, 50}));
  EXPECT_FLOAT_EQ(fit_box({0, 0, 10, 10}, 2000, 2000).zoom, 1.25f);
  EXPECT_FLOAT_EQ(fit_box({5, 5, 5, 9}, 500, 500).zoom, 1.0f);

  struct Case {
    float t;
    std::size_t count, from, to;
    float blend;
  };
  for (const auto& c : {Case{2, 3, 0, 1, 0}, Case{4.5f, 3, 0, 1, 0.5f}, Case{5.5f, 3, 1, 2, 0},
                        Case{16.5f, 3, 0, 1, 0}, Case{4.5f, 1, 0, 0, 0.5f}}) {
    auto at = sweep_at(c.t, c.count);
    EXPECT_EQ(at.from, c.from) << c.t;
    EXPECT_EQ(at.to, c.to) << c.t;
    EXPECT_NEAR(at.blend, c.blend, 1e-5) << c.t;
  }
  EXPECT_NEAR(wheel_factor(100), std::exp(0.2f), 1e-6);
  EXPECT_NEAR(wheel_factor(250), std::exp(0.5f), 1e-6);
  EXPECT_NEAR(wheel_factor(1000), std::exp(0.5f), 1e-6);
  auto mid = blend_views({{0, 0}, 1}, {{10, 0}, 4}, 0.5f);
  EXPECT_FLOAT_EQ(mid.zoom, 2.0f);
  EXPECT_FLOAT_EQ(mid.pan.x, 5.0f);
}
