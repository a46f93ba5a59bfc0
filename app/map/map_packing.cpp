#include "app/map/map_packing.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <unordered_map>

namespace quillfen::graph_bubbles {

namespace {

constexpr float kTolerance = 0.001f;
constexpr float kCoincident = 0.0001f;
constexpr int kProbes = 12;
// A circle with no free point around it is visited again once the radii
// have fallen below this share of the radius it was found full for.
constexpr float kReopenShare = 0.9f;
// Open circles visited per placement, nearest first, once a valid point is
// known: the nearest free point lies next to one of the nearest circles.
constexpr std::size_t kVisitCap = 8;

// IEEE total order of 32-bit floats as an integer key.
std::int32_t total_order_key(float v) {
  auto bits = std::bit_cast<std::int32_t>(v);
  return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
}

float length(Point p) { return std::sqrt(p.x * p.x + p.y * p.y); }

struct Placed {
  Point centre;
  float radius = 0;
  float reach = 0;  // |centre| - radius: the nearest a touching point can be, before r and the gap
  bool full = false;
  float full_at = 0;  // the radius for which every point around it was taken
  // Circles close enough to share a touching point with this one for any
  // later (no larger) circle; also every circle that can block a point
  // touching this one.
  std::vector<std::uint32_t> near;
};

// The placed circles by grid cell. A cell is as wide as the largest circle's
// diameter plus the gap, so every circle a candidate can overlap lies in the
// 3 x 3 cells around it, and every circle it can touch together with another
// in the 5 x 5 cells.
class Grid {
 public:
  Grid(float cell, bool whole) : cell_(cell), whole_(whole) {}

  void add(std::uint32_t index, Point c) {
    if (whole_) {
      all_.push_back(index);
      return;
    }
    cells_[key(cell_of(c.x), cell_of(c.y))].push_back(index);
  }

  // Calls f(index) for every circle within `reach` cells of p.
  template <class F>
  void around(Point p, int reach, F&& f) const {
    if (whole_) {
      for (auto i : all_) f(i);
      return;
    }
    const auto cx = cell_of(p.x), cy = cell_of(p.y);
    for (std::int64_t dx = -reach; dx <= reach; ++dx)
      for (std::int64_t dy = -reach; dy <= reach; ++dy) {
        auto it = cells_.find(key(cx + dx, cy + dy));
        if (it == cells_.end()) continue;
        for (auto i : it->second) f(i);
      }
  }

 private:
  std::int64_t cell_of(float v) const {
    return static_cast<std::int64_t>(std::floor(static_cast<double>(v) / cell_));
  }
  static std::uint64_t key(std::int64_t x, std::int64_t y) {
    return (static_cast<std::uint64_t>(x) << 32) ^ (static_cast<std::uint64_t>(y) & 0xffffffffu);
  }

  double cell_;
  bool whole_;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells_;
  std::vector<std::uint32_t> all_;
};

// A candidate's rank: nearer the origin first, then the order in which a
// walk of the placed circles (probes, then pairs with later circles) meets it.
struct Rank {
  float distance;
  std::uint32_t circle;
  std::uint64_t step;
  bool before(const Rank& o) const {
    if (distance != o.distance) return distance < o.distance;
    if (circle != o.circle) return circle < o.circle;
    return step < o.step;
  }
};

}  // namespace

PackedCircles pack_circles(const std::vector<float>& radii) {
  PackedCircles out;
  const std::size_t n = radii.size();
  out.positions.assign(n, Point{});
  if (n == 0) return out;

  std::vector<std::uint32_t> order(n);
  for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return total_order_key(radii[a]) > total_order_key(radii[b]);
  });

  bool finite = true;
  float largest = 0;
  for (float r : radii) {
    if (!std::isfinite(r)) finite = false;
    else largest = std::max(largest, r);
  }
  Grid grid(std::max(2 * largest + kPackGap, 1.0f), !finite);

  std::vector<Placed> placed;
  placed.reserve(n);
  std::vector<std::uint32_t> by_reach;  // placed circles, nearest reach first
  by_reach.reserve(n);
  float outer = 0;  // largest |p| + rp so far

  auto clear_of = [&](Point c, float r, std::uint32_t k) {
    const Placed& p = placed[k];
    const float d = length(Point{c.x - p.centre.x, c.y - p.centre.y});
    return d >= p.radius + r + kPackGap - kTolerance;  // false for a distance that is not a number
  };
  // A point touching circle i can only be blocked by i or its near circles.
  auto valid = [&](Point c, float r, std::uint32_t i) {
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) return false;
    if (!clear_of(c, r, i)) return false;
    for (std::uint32_t k : placed[i].near)
      if (!clear_of(c, r, k)) return false;
    return true;
  };

  for (std::uint32_t input : order) {
    const float r = radii[input];
    Point centre{};
    if (!placed.empty()) {
      std::optional<Rank> best;
      Point best_point{};
      auto offer = [&](Point c, std::uint32_t circle, std::uint64_t step, bool& any_untested,
                       bool& any_valid) {
        const float d = length(c);
        const Rank rank{d, circle, step};
        if (best && !rank.before(*best)) {
          any_untested = true;
          return;
        }
        if (!valid(c, r, circle)) return;
        any_valid = true;
        best = rank;
        best_point = c;
      };

      std::size_t visited = 0;
      for (std::uint32_t i : by_reach) {
        Placed& pi = placed[i];
        if (best && visited >= kVisitCap) break;
        const float di = pi.radius + r + kPackGap;
        if (best) {
          const float nearest = pi.reach - r - kPackGap;
          const float margin = 0.01f + 1e-5f * std::abs(pi.reach);
          if (nearest - margin > best->distance) break;
        }
        if (pi.full && (r > pi.full_at * kReopenShare || r == pi.full_at)) continue;
        ++visited;
        bool untested = false, found = false;
        for (int j = 0; j < kProbes; ++j) {
          const float a = static_cast<float>(j) * (2.0f * std::numbers::pi_v<float>) / 12.0f;
          offer(Point{pi.centre.x + di * std::cos(a), pi.centre.y + di * std::sin(a)}, i,
                static_cast<std::uint64_t>(j), untested, found);
        }
        for (std::uint32_t k : pi.near) {
          if (k < i) continue;
          const Placed& pk = placed[k];
          const float dk = pk.radius + r + kPackGap;
          const Point v{pk.centre.x - pi.centre.x, pk.centre.y - pi.centre.y};
          const float m = length(v);
          if (m < kCoincident || m > di + dk || m < std::abs(di - dk)) continue;
          const float a = (m * m + di * di - dk * dk) / (2 * m);
          const float h = std::sqrt(std::max(di * di - a * a, 0.0f));
          const Point u{v.x / m, v.y / m};
          const Point base{pi.centre.x + a * u.x, pi.centre.y + a * u.y};
          const Point side{-u.y, u.x};
          const std::uint64_t step = kProbes + 2 * static_cast<std::uint64_t>(k);
          offer(Point{base.x + h * side.x, base.y + h * side.y}, i, step, untested, found);
          offer(Point{base.x - h * side.x, base.y - h * side.y}, i, step + 1, untested, found);
        }
        if (!found && !untested) {
          pi.full = true;
          pi.full_at = r;
        }
      }
      centre = best ? best_point : Point{outer + r + kPackGap, 0};
    }

    const auto index = static_cast<std::uint32_t>(placed.size());
    // Later circles are no larger than this one, so a pair can share a
    // touching point only within r_i + r + 2r + 2 gaps; the new circle also
    // makes new touching points for those neighbours.
    std::vector<std::uint32_t> near;
    grid.around(centre, 2, [&](std::uint32_t k) {
      Placed& p = placed[k];
      const Point v{p.centre.x - centre.x, p.centre.y - centre.y};
      if (length(v) <= p.radius + 3 * r + 2 * kPackGap) {
        p.full = false;
        p.near.push_back(index);
        near.push_back(k);
      }
    });
    const float reach = length(centre) - r;
    placed.push_back(Placed{centre, r, reach, false, 0, std::move(near)});
    grid.add(index, centre);
    auto at = std::upper_bound(by_reach.begin(), by_reach.end(), reach,
                               [&](float v, std::uint32_t k) { return v < placed[k].reach; });
    by_reach.insert(at, index);
    outer = std::max(outer, length(centre) + r);
    out.positions[input] = centre;
  }

  float min_x = std::numeric_limits<float>::max(), min_y = min_x;
  float max_x = std::numeric_limits<float>::lowest(), max_y = max_x;
  for (const Placed& p : placed) {
    min_x = std::min(min_x, p.centre.x - p.radius);
    min_y = std::min(min_y, p.centre.y - p.radius);
    max_x = std::max(max_x, p.centre.x + p.radius);
    max_y = std::max(max_y, p.centre.y + p.radius);
  }
  const Point mid{(min_x + max_x) / 2, (min_y + max_y) / 2};
  for (auto& p : out.positions) {
    p.x -= mid.x;
    p.y -= mid.y;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const float e = length(out.positions[i]) + radii[i];
    if (!std::isnan(e)) out.radius = std::max(out.radius, e);
  }
  return out;
}

}  // namespace quillfen::graph_bubbles
