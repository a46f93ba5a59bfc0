// The 2D map's pure drawing pieces: fade, fit and zoom, level of detail,
// label sizes and thinning, arcs, strokes, traffic picks, paint order, the
// sweep's timing and the zoom row's steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "app/map/map_canvas.hpp"
#include "app/map/map_view_controls.hpp"
#include "tests/graph_view_fixture.hpp"

using namespace quillfen;
using namespace quillfen::graph_canvas;
using graph_view_fixture::GraphMaker;
using ::testing::ElementsAre;
// The layout's point (other map modules have a Point of their own).
using LayoutPoint = quillfen::graph_layout::Point;

namespace {

// The rule as stated: every rectangle tested against every kept one.
std::vector<std::uint8_t> naive_filter(const std::vector<Rect>& rects) {
  std::vector<Rect> kept;
  std::vector<std::uint8_t> out;
  for (const auto& r : rects) {
    bool hit = false;
    for (const auto& k : kept) hit = hit || rects_touch(r, k);
    out.push_back(hit ? 0 : 1);
    if (!hit) kept.push_back({r.min_x - 1, r.min_y - 1, r.max_x + 1, r.max_y + 1});
  }
  return out;
}

TEST(GraphViewDraw, LabelThinning) {
  const Rect a{0, 0, 10, 10};
  struct Case {
    std::vector<Rect> rects;
    std::vector<std::uint8_t> keep;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{a, a}, {1, 0}},
      {{a, {11, 0, 20, 10}}, {1, 0}},     // 1 point apart: the grown first one touches
      {{a, {11.5f, 0, 20, 10}}, {1, 1}},  // 1.5 points apart
      {{a, {0, 11.5f, 10, 20}, {-30, -30, 40, -2}}, {1, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(label_overlap_filter(c.rects), c.keep);

  // The grid answers as the plain rule does, over many sizes and places
  // (huge rectangles, far-away ones and ones across cell borders included).
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> place(-2000, 2000), wide(0, 300), tall(8, 20);
  std::vector<Rect> many;
  for (int i = 0; i < 3000; ++i) {
    const float x = place(rng), y = place(rng);
    const float w = i % 97 == 0 ? 9000.0f : wide(rng);
    many.push_back({x, y, x + w, y + tall(rng)});
  }
  many.push_back({1e30f, 1e30f, 1e30f + 5, 1e30f + 5});
  EXPECT_EQ(label_overlap_filter(many), naive_filter(many));
}

TEST(GraphViewDraw, FadeFitAndZoom) {
  EXPECT_EQ(fade(Color{10, 20, 30, 255}, 0.7f), (Color{10, 20, 30, 179}));
  EXPECT_EQ(fade(Color{10, 20, 30, 255}, 2.0f).a, 255);
  EXPECT_EQ(fade(Color{10, 20, 30, 255}, -1.0f).a, 0);
  EXPECT_EQ(toward_white(Color{0, 100, 255, 200}), (Color{89, 154, 255, 200}));

  const Rect canvas{0, 0, 448, 248};
  EXPECT_EQ(fit_view({0, 0, 800, 100}, canvas), (View{{400, 50}, 0.5f}));
  EXPECT_EQ(fit_view({0, 0, 10, 10}, canvas).zoom, 1.25f);    // at most 1.25
  EXPECT_EQ(fit_view({0, 0, 1e9f, 10}, canvas).zoom, 0.01f);  // at least 0.01
  EXPECT_EQ(fit_view(graph_layout::empty_rect(), canvas), (View{{0, 0}, 1.0f}));
  EXPECT_EQ(fit_view({5, 5, 5, 9}, canvas), (View{{5, 7}, 1.0f}));  // flat: scale 1

  // Zooming about a point keeps the layout point under it.
  const View v{{100, 50}, 0.5f};
  const LayoutPoint centre{224, 124}, anchor{400, 30};
  const LayoutPoint before = to_world(v, centre, anchor);
  for (float k : {1.1f, 0.3f, 1e6f, 1e-6f}) {
    const View z = zoom_about(v, k, anchor, centre);
    EXPECT_GE(z.zoom, kMinZoom);
    EXPECT_LE(z.zoom, kMaxZoom);
    const LayoutPoint after = to_world(z, centre, anchor);
    EXPECT_NEAR(after.x, before.x, 1e-3);
    EXPECT_NEAR(after.y, before.y, 1e-3);
  }

  EXPECT_EQ(graph::zoom_in({{}, 5}).zoom, 6.0f);
  EXPECT_EQ(graph::zoom_out({{}, 0.0124f}).zoom, 0.01f);
  EXPECT_EQ(graph::zoom_in({{}, 6}).zoom, 6.0f);
  View three{{3, 4}, 1};
  for (int i = 0; i < 3; ++i) three = graph::zoom_in(three);
  EXPECT_EQ(three, (View{{3, 4}, 1.953125f}));
  EXPECT_EQ(graph::zoom_percent_text(three.zoom), "195 %");
}

TEST(GraphViewDraw, LevelOfDetailAndSizes) {
  EXPECT_TRUE(bundle_mode(121, 0.37f));
  EXPECT_FALSE(bundle_mode(121, 0.4f));
  EXPECT_FALSE(bundle_mode(120, 0.01f));

  const std::vector<std::pair<std::size_t, float>> radii = {
      {2, 5.2627417f}, {8, 7.5254834f}, {9, 7.8f}, {10, 8.0596443f}, {1000, 18.0f}};
  for (const auto& [n, r] : radii) EXPECT_NEAR(bundle_radius(n), r, 1e-5) << n;

  const std::vector<std::pair<float, long>> chars = {
      {0.1f, 0}, {0.12f, 1}, {0.222f, 4}, {1.0f, 25}, {NAN, 0}};
  for (const auto& [z, c] : chars) EXPECT_EQ(label_chars(z), c) << z;
  EXPECT_EQ(lod_chars(0.3f), 7);
  EXPECT_TRUE(labels_on(false, 60));
  EXPECT_FALSE(labels_on(false, 61));
  EXPECT_FALSE(labels_on(std::nullopt, 61));
  EXPECT_TRUE(labels_on(true, 5000));

  for (const auto& [points, ppp, px] : std::vector<std::tuple<float, float, int>>{
           {16, 1, 16}, {16, 2, 32}, {17, 1, 24}, {300, 2, 384}, {1, 1, 16}}) {
    EXPECT_EQ(icon_pixel_size(points, ppp), px);
  }
}

TEST(GraphViewDraw, ArcsAndUsage) {
  const float quarter = 0.25f * 2 * std::numbers::pi_v<float>;
  const auto pts = arc_points({10, 10}, 5, -std::numbers::pi_v<float> / 2, quarter);
  ASSERT_EQ(pts.size(), 33u);
  EXPECT_NEAR(pts.front().x, 10, 1e-5);
  EXPECT_NEAR(pts.front().y, 5, 1e-5);  // the top
  EXPECT_NEAR(pts.back().x, 15, 1e-5);  // to the right of it
  EXPECT_NEAR(pts.back().y, 10, 1e-5);
  EXPECT_TRUE(circle_points({0, 0}, 1, 0, 1, 32, 5, 4).empty());

  GraphMaker g;
  g.add("Pod", "hot", "ns");
  g.last().memory_bytes = 95;
  g.last().memory_limit_bytes = 100;
  g.last().cpu_millicores = 10;
  g.last().cpu_limit_millicores = 100;
  g.add("Pod", "free", "ns");
  g.last().cpu_millicores = 10;
  g.add("Pod", "zero-limit", "ns");
  g.last().cpu_millicores = 10;
  g.last().cpu_limit_millicores = 0;
  g.add("Deployment", "d", "ns");
  g.last().cpu_millicores = 10;
  g.last().cpu_limit_millicores = 100;
  const auto h = g.make();
  EXPECT_DOUBLE_EQ(*usage_ratio(h.model->nodes[0]), 0.95);
  EXPECT_FALSE(usage_ratio(h.model->nodes[1]));
  EXPECT_FALSE(usage_ratio(h.model->nodes[2]));
  EXPECT_FALSE(usage_ratio(h.model->nodes[3]));
}

TEST(GraphViewDraw, OrdersStrokesAndTraffic) {
  GraphMaker g;
  g.add("Pod", "ready", "ns", "Ready");
  g.add("Pod", "failed", "ns", "Failed");
  g.add("Pod", "unknown", "ns", "Odd");
  g.add("Pod", "ready-2", "ns", "Ready");
  const auto h = g.make();
  std::vector<NodeIndex> order = {0, 1, 2, 3};
  std::stable_sort(order.begin(), order.end(),
                   [&](NodeIndex a, NodeIndex b) { return draw_order(*h.model, 3, a, b); });
  EXPECT_THAT(order, ElementsAre(0, 2, 1, 3));  // ready, unknown, failed; the selected last

  const graph_model::Mask focus = {1, 1, 0, 0};
  EXPECT_EQ(edge_emphasis(0, 2, 2, &focus), EdgeEmphasis::Highlighted);
  EXPECT_EQ(edge_emphasis(0, 1, std::nullopt, &focus), EdgeEmphasis::Highlighted);
  EXPECT_EQ(edge_emphasis(0, 2, std::nullopt, &focus), EdgeEmphasis::Dimmed);
  EXPECT_EQ(edge_emphasis(0, 2, std::nullopt, nullptr), EdgeEmphasis::Normal);

  const auto& pal = palette::palette_for(0);
  const auto routes = edge_stroke(pal, graph_model::EdgeKind::Routes, EdgeEmphasis::Normal);
  EXPECT_FLOAT_EQ(routes.width, 1.4f);
  EXPECT_EQ(routes.colour, fade(pal.text, 0.55f));
  EXPECT_TRUE(edge_stroke(pal, graph_model::EdgeKind::Mounts, EdgeEmphasis::Normal).dashed);
  EXPECT_EQ(edge_stroke(pal, graph_model::EdgeKind::Owns, EdgeEmphasis::Dimmed).colour,
            fade(pal.muted, 0.75f * 0.18f));
  const auto high = edge_stroke(pal, graph_model::EdgeKind::Schedules, EdgeEmphasis::Highlighted);
  EXPECT_FLOAT_EQ(high.width, 1.9f);
  EXPECT_EQ(high.colour, fade(pal.text, 0.95f));

  // Twelve routes with traffic, one of them 0 and one to a node not laid
  // out: the eight busiest of the ten left get labels.
  GraphMaker t;
  const auto svc = t.add("Service", "s", "ns");
  for (int i = 0; i < 12; ++i) {
    const auto pod = t.add("Pod", "p" + std::to_string(i), "ns");
    t.last().net_rx_bps = i;
    t.link(svc, pod, "routes");
  }
  const auto th = t.make();
  auto visible = graph_view_fixture::all_visible(*th.model);
  visible[12] = 0;  // p11, the busiest
  const auto layout = graph_layout::assemble_layout(
      graph_layout::compute_layout(*th.model, visible, false), th.model, false);
  const auto all = top_traffic_edges(*th.model, layout.positions, layout.edge_traffic);
  EXPECT_EQ(all.size(), 10u);  // p0 has 0, p11 is hidden
  const auto top = busiest(all, 8);
  ASSERT_EQ(top.size(), 8u);
  EXPECT_EQ(top.front(), (std::pair<std::uint32_t, double>{10, 10.0}));
  EXPECT_EQ(top.back(), (std::pair<std::uint32_t, double>{3, 3.0}));

  const std::vector<std::optional<LayoutPoint>> pts = {LayoutPoint{0, 40}, LayoutPoint{0.5f, 40},
                                                       std::nullopt, LayoutPoint{-1, 40}};
  EXPECT_THAT(visible_nodes(pts, {-1, 40, 0, 40}), ElementsAre(0, 3));  // borders count
}

TEST(GraphViewDraw, SweepTour) {
  std::vector<graph_layout::LayoutColumn> cols(4);
  cols[0] = {"b", {1}, {500, 0, 700, 100}, graph_layout::ColumnKind::Namespace};
  cols[1] = {"a", {2}, {0, 200, 200, 300}, graph_layout::ColumnKind::Namespace};
  cols[2] = {"empty", {}, {0, 0, 100, 100}, graph_layout::ColumnKind::Namespace};
  cols[3] = {"flat", {3}, {0, 0, 0, 100}, graph_layout::ColumnKind::Namespace};
  EXPECT_THAT(sweep_boxes(cols), ElementsAre(1, 0));

  struct Case {
    double elapsed;
    std::uint32_t from, to;
    float blend;
  };
  const std::vector<Case> cases = {
      {0, 1, 0, 0},   {3.5, 1, 0, 0},  {4.5, 1, 0, 0.5f}, {5.4999, 1, 0, 1.0f},
      {5.5, 0, 1, 0}, {11.0, 1, 0, 0}, {-3, 1, 0, 0},
  };
  for (const auto& c : cases) {
    const auto s = sweep_step(100.0, 100.0 + c.elapsed, cols);
    ASSERT_TRUE(s) << c.elapsed;
    EXPECT_EQ(s->from, c.from) << c.elapsed;
    EXPECT_EQ(s->to, c.to) << c.elapsed;
    EXPECT_NEAR(s->blend, c.blend, 1e-3) << c.elapsed;
  }
  EXPECT_FALSE(sweep_step(std::nullopt, 5, cols));
  EXPECT_FALSE(sweep_step(0.0, 5, std::span<const graph_layout::LayoutColumn>(cols).subspan(2)));
}

}  // namespace

namespace {
bool overlaps(const Rect& a, const Rect& b) {
  return a.min_x < b.max_x && b.min_x < a.max_x && a.min_y < b.max_y && b.min_y < a.max_y;
}
}  // namespace

// Column headers at every zoom: never over another column's frame, and
// shown wherever a frame has the height for one, also where only pods are
// shown and the frames are one slot wide.
TEST(GraphViewDraw, ColumnHeadersStayOffTheFramesAbove) {
  GraphMaker g;
  for (int n = 0; n < 6; ++n) {
    const std::string ns = "team-" + std::to_string(n);
    const auto ns_id = g.add("Namespace", ns);
    const auto dep = g.add("Deployment", "web", ns);
    for (int p = 0; p < 1 + n % 3; ++p) {
      const auto pod = g.add("Pod", "web-" + std::to_string(p), ns);
      g.link(ns_id, dep, "contains");
      g.link(dep, pod, "owns");
    }
  }
  const auto h = g.make();
  auto all = graph_view_fixture::all_visible(*h.model);
  auto pods_only = all;
  for (std::size_t i = 0; i < h.model->size(); ++i)
    pods_only[i] = h.model->nodes[i].kind == "Pod";
  for (const auto* visible : {&all, &pods_only}) {
    const auto layout = graph_layout::compute_layout(*h.model, *visible, false);
    ASSERT_GT(layout.columns.size(), 3u);
    for (const float zoom : {0.08f, 0.15f, 0.22f, 0.3f, 0.45f, 0.6f, 1.0f, 2.0f}) {
      const View view{{0, 0}, zoom};
      const float node_size = std::max(28 * zoom, 12.0f), big = std::max(34 * zoom, 12.0f);
      std::vector<ColumnFrame> frames;
      for (std::size_t c = 0; c < layout.columns.size(); ++c)
        frames.push_back(column_frame(layout.columns, c, view, {0, 0}, big, node_size));
      for (std::size_t c = 0; c < frames.size(); ++c) {
        const auto& [frame, header] = frames[c];
        const std::string what = (visible == &all ? "all " : "pods ") + std::to_string(zoom) +
                                 " column " + std::to_string(c);
        if (frame.max_y - frame.min_y >= 14 && zoom >= 0.2f) EXPECT_TRUE(header.shown) << what;
        if (!header.shown) continue;
        EXPECT_GE(header.width, 80) << what;
        const float line = header.compact ? kCompactHeaderHeight : kHeaderHeight;
        const Rect text{frame.min_x, header.y, frame.min_x + header.width, header.y + line};
        for (std::size_t o = 0; o < frames.size(); ++o)
          if (o != c) EXPECT_FALSE(overlaps(text, frames[o].frame)) << what << " over " << o;
      }
    }
  }
}

// The bundle level of detail's lines, made once per layout: the edges
// between the same two ends of one kind are one line, the first edge in
// model order standing for them; no Contains, no line inside a bundle, none
// to an end without a point.
TEST(GraphViewDraw, BundleSegmentsDrawEachPairOfEndsOnce) {
  GraphMaker g;
  const auto ns = g.add("Namespace", "shop");
  const auto rs = g.add("ReplicaSet", "web", "shop");
  const auto p1 = g.add("Pod", "web-1", "shop");
  const auto p2 = g.add("Pod", "web-2", "shop");
  const auto node = g.add("Node", "n1");
  const auto lost = g.add("Pod", "lost", "shop");
  for (const auto& p : {p1, p2}) {
    g.link(ns, p, "contains");
    g.link(rs, p, "owns");
    g.link(p, node, "schedules");
  }
  g.link(p1, p2, "routes");  // inside the bundle
  g.link(rs, lost, "owns");  // to an end without a point
  const auto h = g.make();
  const std::vector<std::optional<LayoutPoint>> pos = {
      LayoutPoint{0, 0},    LayoutPoint{210, 0}, LayoutPoint{420, 0},
      LayoutPoint{420, 40}, LayoutPoint{840, 0}, std::nullopt};
  graph_layout::PodBundle bundle;
  bundle.members = {2, 3};
  bundle.centre = {420, 20};
  const std::vector<graph_layout::PodBundle> bundles = {bundle};
  const std::vector<std::optional<std::uint32_t>> pod_bundle = {
      std::nullopt, std::nullopt, 0u, 0u, std::nullopt, std::nullopt};
  const auto segs = graph_layout::bundle_segments(*h.model, pos, bundles, pod_bundle);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].kind, graph_model::EdgeKind::Owns);
  EXPECT_EQ(segs[0].from, 1u);
  EXPECT_EQ(segs[0].to, 2u);  // web-1, the first owned pod, stands for the bundle
  EXPECT_EQ(segs[0].b, (LayoutPoint{420, 20}));
  EXPECT_EQ(segs[1].kind, graph_model::EdgeKind::Schedules);
  EXPECT_EQ(segs[1].key_a, h.model->size());  // the bundle
  EXPECT_EQ(segs[1].key_b, 4u);
}
