// Circle packing: the greedy placement, its centring and enclosing radius,
// the gap it keeps, and the bounded search against the plain search over
// every placed circle and pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>

#include "app/map/map_packing.hpp"

using namespace quillfen::graph_bubbles;
// Spelled out: another module of the map has a Point of its own.
using BubblePoint = quillfen::graph_bubbles::Point;

namespace {

float dist(BubblePoint a, BubblePoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The unbounded greedy search: every placed circle's 12 probes and every
// pair's touching points, each checked against every placed circle.
PackedCircles plain_pack(const std::vector<float>& radii) {
  PackedCircles out;
  out.positions.assign(radii.size(), BubblePoint{});
  std::vector<std::size_t> order(radii.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return radii[a] > radii[b]; });
  std::vector<std::pair<BubblePoint, float>> placed;
  for (auto input : order) {
    const float r = radii[input];
    BubblePoint c{};
    if (!placed.empty()) {
      std::optional<BubblePoint> best;
      auto offer = [&](BubblePoint p) {
        for (auto& [q, rq] : placed)
          if (!(std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y)) >=
                rq + r + 2 - 0.001f))
            return;
        auto len = [](BubblePoint v) { return std::sqrt(v.x * v.x + v.y * v.y); };
        if (!best || len(p) < len(*best)) best = p;
      };
      for (std::size_t i = 0; i < placed.size(); ++i) {
        auto [ci, ri] = placed[i];
        const float di = ri + r + 2;
        for (int j = 0; j < 12; ++j) {
          const float a = static_cast<float>(j) * (2.0f * std::numbers::pi_v<float>) / 12.0f;
          offer({ci.x + di * std::cos(a), ci.y + di * std::sin(a)});
        }
        for (std::size_t k = i + 1; k < placed.size(); ++k) {
          auto [ck, rk] = placed[k];
          const float dk = rk + r + 2;
          const BubblePoint v{ck.x - ci.x, ck.y - ci.y};
          const float m = std::sqrt(v.x * v.x + v.y * v.y);
          if (m < 0.0001f || m > di + dk || m < std::abs(di - dk)) continue;
          const float a = (m * m + di * di - dk * dk) / (2 * m);
          const float h = std::sqrt(std::max(di * di - a * a, 0.0f));
          const BubblePoint u{v.x / m, v.y / m};
          const BubblePoint base{ci.x + a * u.x, ci.y + a * u.y};
          offer({base.x + h * -u.y, base.y + h * u.x});
          offer({base.x - h * -u.y, base.y - h * u.x});
        }
      }
      if (best) {
        c = *best;
      } else {
        float outer = 0;
        for (auto& [q, rq] : placed) outer = std::max(outer, std::hypot(q.x, q.y) + rq);
        c = {outer + r + 2, 0};
      }
    }
    placed.push_back({c, r});
    out.positions[input] = c;
  }
  return out;
}

void expect_gap(const std::vector<float>& radii, const PackedCircles& p) {
  for (std::size_t i = 0; i < radii.size(); ++i)
    for (std::size_t k = i + 1; k < radii.size(); ++k)
      ASSERT_GE(dist(p.positions[i], p.positions[k]), radii[i] + radii[k] + 2 - 0.002f)
          << i << " and " << k << " of " << radii.size();
}

}  // namespace

TEST(BubblePacking, SmallCases) {
  EXPECT_TRUE(pack_circles({}).positions.empty());
  EXPECT_EQ(pack_circles({}).radius, 0.0f);

  auto one = pack_circles({12});
  ASSERT_EQ(one.positions.size(), 1u);
  EXPECT_EQ(one.positions[0], (BubblePoint{0, 0}));
  EXPECT_FLOAT_EQ(one.radius, 12);

  // Two circles touch at the gap, the enclosing radius reaching the far
  // edge of either.
  auto two = pack_circles({5, 10});
  EXPECT_NEAR(dist(two.positions[0], two.positions[1]), 17, 1e-3);
  EXPECT_FLOAT_EQ(two.radius, std::max(std::hypot(two.positions[0].x, two.positions[0].y) + 5,
                                       std::hypot(two.positions[1].x, two.positions[1].y) + 10));
}

TEST(BubblePacking, EqualRadiiKeepInputOrderAndTheGap) {
  // Three equal circles: the first input sits at the origin before centring,
  // so after centring the other two are placed around it.
  auto p = pack_circles({8, 8, 8});
  EXPECT_NEAR(dist(p.positions[0], p.positions[1]), 18, 1e-3);
  EXPECT_NEAR(dist(p.positions[0], p.positions[2]), 18, 1e-3);
  EXPECT_NEAR(dist(p.positions[1], p.positions[2]), 18, 1e-3);
  expect_gap({8, 8, 8}, p);
}

// plain_pack does not centre: positions are compared as offsets from circle 0.
void expect_same_offsets(const PackedCircles& a, const PackedCircles& b) {
  ASSERT_EQ(a.positions.size(), b.positions.size());
  for (std::size_t i = 0; i < a.positions.size(); ++i) {
    EXPECT_NEAR(a.positions[i].x - a.positions[0].x, b.positions[i].x - b.positions[0].x, 1e-3) << i;
    EXPECT_NEAR(a.positions[i].y - a.positions[0].y, b.positions[i].y - b.positions[0].y, 1e-3) << i;
  }
}

TEST(BubblePacking, BoundedSearchGivesThePlainResult) {
  // Up to nine circles nothing is left unvisited: positions agree exactly,
  // ties between equally near points included.
  for (const auto& radii : std::vector<std::vector<float>>{
           std::vector<float>(9, 8.0f),
           {34, 30, 8, 8, 8, 8, 8, 8, 20},
           {34, 25, 18, 12, 9, 8},
           {8, 20, 8, 20, 8, 20},
       })
    expect_same_offsets(pack_circles(radii), plain_pack(radii));

  // Beyond that the bounded search packs about as tightly as the plain one.
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> radius(8, 34);
  std::vector<float> radii(70);
  for (auto& r : radii) r = radius(gen);
  auto bounded = pack_circles(radii);
  auto plain = plain_pack(radii);
  float plain_radius = 0;
  const BubblePoint mid = [&] {
    float lo_x = 1e9f, lo_y = 1e9f, hi_x = -1e9f, hi_y = -1e9f;
    for (std::size_t i = 0; i < radii.size(); ++i) {
      lo_x = std::min(lo_x, plain.positions[i].x - radii[i]);
      lo_y = std::min(lo_y, plain.positions[i].y - radii[i]);
      hi_x = std::max(hi_x, plain.positions[i].x + radii[i]);
      hi_y = std::max(hi_y, plain.positions[i].y + radii[i]);
    }
    return BubblePoint{(lo_x + hi_x) / 2, (lo_y + hi_y) / 2};
  }();
  for (std::size_t i = 0; i < radii.size(); ++i)
    plain_radius = std::max(plain_radius, dist(plain.positions[i], mid) + radii[i]);
  EXPECT_LT(bounded.radius, plain_radius * 1.05f);
  expect_gap(radii, bounded);
}

TEST(BubblePacking, ManyPodsKeepTheGapAndStayCompact) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> radius(8, 34);
  std::vector<float> radii(600);
  for (auto& r : radii) r = radius(gen);
  auto p = pack_circles(radii);
  expect_gap(radii, p);
  // Dense enough: the enclosing circle holds the circles' area at a fill of
  // more than a third (the plain greedy search gets about a half).
  double area = 0;
  for (float r : radii) area += r * r;
  EXPECT_GT(area / (p.radius * p.radius), 0.35);
  // Centred on the bounding box.
  float lo = 1e9f, hi = -1e9f;
  for (std::size_t i = 0; i < radii.size(); ++i) {
    lo = std::min(lo, p.positions[i].x - radii[i]);
    hi = std::max(hi, p.positions[i].x + radii[i]);
  }
  EXPECT_NEAR(lo + hi, 0, 1e-2);
}
