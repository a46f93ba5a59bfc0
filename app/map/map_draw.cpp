/*
 * Works out, as plain values, what a frame of the 2D map needs: colours, the pan and zoom
 * transform, the nodes, edges and labels to show, column frames and the progress of the tour. No
 * function keeps state between calls, so results depend on the arguments alone. Candidate edges
 * pass from top_traffic_edges to busiest, which ranks and cuts them. column_frame projects a
 * column with to_screen and lets column_header settle the frame's final top, while sweep_step
 * rebuilds its tour through sweep_boxes on every call.
 */
#include "app/map/map_draw.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace quillfen::graph_canvas {

namespace {

// Adding half before truncating rounds to nearest: 100 at 0.5 gives 50.5, so 50. The negated test
// also sends NaN to 0, because converting NaN or an out-of-range float to a byte is undefined.
std::uint8_t scale_byte(std::uint8_t b, float f) {
  const float v = float(b) * f + 0.5f;
  if (!(v > 0)) return 0;
  return v >= 255.0f ? 255 : std::uint8_t(v);
}

// Total order of floats for the sort keys that must not break on NaN.
std::int32_t total_key(float f) {
  std::int32_t i;
  static_assert(sizeof i == sizeof f);
  std::memcpy(&i, &f, sizeof f);
  return i < 0 ? std::int32_t(0x7FFFFFFF) - i : i;
}

}  // namespace

Color fade(Color c, float f) {
  return {c.r, c.g, c.b, scale_byte(c.a, f)};
}

Color toward_white(Color c) {
  // Black becomes 89 and white stays 255, so the sum cannot leave the byte's range and needs no
  // clamp.
  auto mix = [](std::uint8_t b) { return std::uint8_t(float(b) * 0.65f + 255.0f * 0.35f + 0.5f); };
  return {mix(c.r), mix(c.g), mix(c.b), c.a};
}

Color rank_colour(const palette::Palette& p, std::uint8_t rank) {
  switch (rank) {
    case graph_model::kRankFailed:
      return p.red;
    case graph_model::kRankWarning:
      return p.amber;
    case graph_model::kRankReady:
      return p.green;
    default:
      return p.muted;
  }
}

float clamp_zoom(float zoom) {
  // std::clamp would hand NaN back unchanged, and it would then spread into every coordinate.
  // Infinities are fine, they end at the limits.
  if (std::isnan(zoom)) return 1.0f;
  return std::clamp(zoom, kMinZoom, kMaxZoom);
}

bool rect_valid(const Rect& r) {
  // Strict comparisons reject empty rectangles and NaN edges alike, which lets fit_view divide by
  // the extents.
  return r.min_x < r.max_x && r.min_y < r.max_y;
}

View fit_view(const Rect& world, const Rect& canvas) {
  if (rect_valid(world)) {
    // The 48 points are shared by both sides, 24 each. The floor of 1 keeps the scale positive on
    // a canvas smaller than the margin. A 1000 x 500 world in an 848 x 648 canvas gives min(0.8,
    // 1.2), so 0.8.
    const float w = std::max(canvas.max_x - canvas.min_x - 48.0f, 1.0f);
    const float h = std::max(canvas.max_y - canvas.min_y - 48.0f, 1.0f);
    const float scale = std::clamp(
        std::min(w / (world.max_x - world.min_x), h / (world.max_y - world.min_y)), 0.01f, 1.25f);
    return {{(world.min_x + world.max_x) * 0.5f, (world.min_y + world.max_y) * 0.5f}, scale};
  }
  // A world of a single point fails rect_valid but still has a usable centre; infinite or NaN
  // bounds have none.
  const bool finite = std::isfinite(world.min_x) && std::isfinite(world.min_y) &&
                      std::isfinite(world.max_x) && std::isfinite(world.max_y);
  if (!finite) return {{0, 0}, 1.0f};
  return {{(world.min_x + world.max_x) * 0.5f, (world.min_y + world.max_y) * 0.5f}, 1.0f};
}

View zoom_about(const View& view, float k, Point anchor, Point rect_centre) {
  // The pan is computed from the clamped zoom, not from k, so at a zoom limit both terms cancel
  // and the view does not drift. With the anchor 100 right of the centre and zoom going from 1 to
  // 2, pan.x grows by 100 - 50 = 50, and the anchor still shows old pan + 100.
  const float z = clamp_zoom(view.zoom * k);
  View out = view;
  out.pan.x += (anchor.x - rect_centre.x) / view.zoom - (anchor.x - rect_centre.x) / z;
  out.pan.y += (anchor.y - rect_centre.y) / view.zoom - (anchor.y - rect_centre.y) / z;
  out.zoom = z;
  return out;
}

Point to_screen(const View& view, Point rect_centre, Point world) {
  return {(world.x - view.pan.x) * view.zoom + rect_centre.x,
          (world.y - view.pan.y) * view.zoom + rect_centre.y};
}

// Inverse of to_screen up to rounding. The zoom must not be 0, which holds for one that went
// through clamp_zoom.
Point to_world(const View& view, Point rect_centre, Point screen) {
  return {view.pan.x + (screen.x - rect_centre.x) / view.zoom,
          view.pan.y + (screen.y - rect_centre.y) / view.zoom};
}

bool rects_touch(const Rect& a, const Rect& b) {
  return b.min_x <= a.max_x && a.min_x <= b.max_x && b.min_y <= a.max_y && a.min_y <= b.max_y;
}

bool bundle_mode(std::uint64_t shown_count, float zoom) {
  return shown_count >= 121 && zoom * 40.0f < 15.0f;
}

float bundle_radius(std::size_t members) {
  // Four members give 6.2; the cap takes over from 88 members.
  return std::min(3.0f + 1.6f * std::sqrt(float(members)), 18.0f);
}

std::vector<NodeIndex> visible_nodes(std::span<const std::optional<Point>> positions,
                                     const Rect& r) {
  std::vector<NodeIndex> out;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const auto& p = positions[i];
    // Nodes without a position are skipped, but the index pushed is still the one in the full
    // list.
    if (p && r.min_x <= p->x && p->x <= r.max_x && r.min_y <= p->y && p->y <= r.max_y) {
      out.push_back(NodeIndex(i));
    }
  }
  return out;
}

std::vector<std::pair<std::uint32_t, double>> top_traffic_edges(
    const graph_model::GraphViewModel& model, std::span<const std::optional<Point>> positions,
    std::span<const std::optional<graph_model::EdgeTraffic>> traffic) {
  std::vector<std::pair<std::uint32_t, double>> out;
  // Edges beyond the end of a shorter traffic list are left out, as if they had no figure.
  for (std::size_t e = 0; e < model.edges.size() && e < traffic.size(); ++e) {
    const auto& edge = model.edges[e];
    if (edge.from >= positions.size() || edge.to >= positions.size()) continue;
    if (!positions[edge.from] || !positions[edge.to] || !traffic[e]) continue;
    if (traffic[e]->bytes_per_second > 0) {
      out.emplace_back(std::uint32_t(e), traffic[e]->bytes_per_second);
    }
  }
  return out;
}

std::vector<std::pair<std::uint32_t, double>> busiest(
    std::vector<std::pair<std::uint32_t, double>> edges, std::size_t keep) {
  // Stable, so among equal figures the edges that came first survive the cut below.
  std::stable_sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) {
    // Larger first under the total order of doubles (NaN above infinity).
    auto key = [](double d) {
      std::int64_t i;
      std::memcpy(&i, &d, sizeof d);
      return i < 0 ? std::int64_t(0x7FFFFFFFFFFFFFFF) - i : i;
    };
    return key(a.second) > key(b.second);
  });
  if (edges.size() > keep) edges.resize(keep);
  return edges;
}

std::vector<Point> circle_points(Point centre, float radius, float start, float sweep, int segments,
                                 int first, int last) {
  std::vector<Point> out;
  // Both ends are included, so first == last yields one point; a segment count of 0 would divide
  // by zero below.
  if (last < first || segments <= 0) return out;
  out.reserve(std::size_t(last - first + 1));
  for (int i = first; i <= last; ++i) {
    const float angle = start + float(i) * sweep / float(segments);
    out.push_back({centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)});
  }
  return out;
}

std::vector<Point> arc_points(Point centre, float radius, float start, float sweep) {
  // 32 steps need 33 points, and over a full turn the last one falls on the first again.
  return circle_points(centre, radius, start, sweep, 32, 0, 32);
}

// The pass is greedy: an earlier rectangle wins over any later one it touches, so the caller's
// order is the priority.
std::vector<std::uint8_t> label_overlap_filter(std::span<const Rect> rects) {
  std::vector<std::uint8_t> keep(rects.size(), 0);
  // Kept rectangles never touch one another, so a cell holds only as many as
  // fit in it; each test looks at the cells its rectangle covers.
  constexpr float kCell = 64.0f;
  constexpr std::int64_t kMaxSpan = 64;  // cells per axis a rectangle is filed under
  std::vector<Rect> kept;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells;
  std::vector<std::uint32_t> huge;  // kept rectangles too large to file cell by cell
  auto cell_range = [&](const Rect& r, std::int64_t& c0, std::int64_t& c1, std::int64_t& r0,
                        std::int64_t& r1) {
    auto cell = [](float v) {
      const float c = std::floor(v / kCell);
      // Clamped while still a float, since an out-of-range conversion is undefined; the bound also
      // lets a cell number fit the 32 bits that key gives it.
      return std::int64_t(std::clamp(c, -1.0e9f, 1.0e9f));
    };
    c0 = cell(r.min_x);
    c1 = cell(r.max_x);
    r0 = cell(r.min_y);
    r1 = cell(r.max_y);
    return c1 - c0 < kMaxSpan && r1 - r0 < kMaxSpan;
  };
  auto key = [](std::int64_t c, std::int64_t r) {
    // Going through uint32 stops a negative row's sign bits from overwriting the column half.
    return (std::uint64_t(std::uint32_t(std::int32_t(c))) << 32) | std::uint32_t(std::int32_t(r));
  };
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const Rect& r = rects[i];
    if (std::isnan(r.min_x) || std::isnan(r.min_y) || std::isnan(r.max_x) || std::isnan(r.max_y)) {
      continue;  // touches nothing and nothing could be tested against it
    }
    bool hit = false;
    // These are not filed in the grid, so the cell lookup below would miss them.
    for (std::uint32_t k : huge) {
      if (rects_touch(r, kept[k])) {
        hit = true;
        break;
      }
    }
    std::int64_t c0, c1, r0, r1;
    const bool small = cell_range(r, c0, c1, r0, r1);
    // Two rectangles that touch share a point, and so a cell that both ranges cover; looking at
    // the cells of r alone finds every filed neighbour.
    if (!hit && small) {
      for (std::int64_t c = c0; c <= c1 && !hit; ++c) {
        for (std::int64_t rr = r0; rr <= r1 && !hit; ++rr) {
          const auto it = cells.find(key(c, rr));
          if (it == cells.end()) continue;
          for (std::uint32_t k : it->second) {
            if (rects_touch(r, kept[k])) {
              hit = true;
              break;
            }
          }
        }
      }
    } else if (!hit) {
      // A rectangle spanning too many cells is cheaper to test against the whole kept list.
      for (const Rect& k : kept) {
        if (rects_touch(r, k)) {
          hit = true;
          break;
        }
      }
    }
    if (hit) continue;
    keep[i] = 1;
    // Only the kept side grows, so labels need more than 1 point between them: after one ending at
    // 100, a start at 101 is dropped and one at 101.5 stays.
    const Rect grown{r.min_x - 1, r.min_y - 1, r.max_x + 1, r.max_y + 1};
    const auto index = std::uint32_t(kept.size());
    kept.push_back(grown);
    // The range is taken anew from the grown rectangle, which can reach further cells or pass the
    // span limit where r did not.
    if (cell_range(grown, c0, c1, r0, r1)) {
      for (std::int64_t c = c0; c <= c1; ++c) {
        for (std::int64_t rr = r0; rr <= r1; ++rr) cells[key(c, rr)].push_back(index);
      }
    } else {
      huge.push_back(index);
    }
  }
  return keep;
}

bool draw_order(const graph_model::GraphViewModel& model, std::optional<NodeIndex> selected,
                NodeIndex a, NodeIndex b) {
  const bool sa = selected && *selected == a, sb = selected && *selected == b;
  // False when a is the selected node, true when b is. A node compared with itself gives false, as
  // a sort requires; keeping ties in input order takes a stable sort.
  if (sa != sb) return sb;
  return model.health[a] > model.health[b];
}

EdgeEmphasis edge_emphasis(NodeIndex from, NodeIndex to, std::optional<NodeIndex> hover,
                           const graph_model::Mask* focus) {
  // Hover is tested before focus, so the hovered node's edges light up even outside the focused
  // set.
  if (hover && (*hover == from || *hover == to)) return EdgeEmphasis::Highlighted;
  if (focus) {
    // A node past the end of the mask counts as outside the focus.
    const bool in = from < focus->size() && to < focus->size() && (*focus)[from] && (*focus)[to];
    return in ? EdgeEmphasis::Highlighted : EdgeEmphasis::Dimmed;
  }
  return EdgeEmphasis::Normal;
}

EdgeStroke edge_stroke(const palette::Palette& p, graph_model::EdgeKind kind,
                       EdgeEmphasis emphasis) {
  // These starting values are what Contains edges use; the other kinds override only what differs.
  float width = 1.0f, f = 0.7f;
  Color base = p.muted;
  bool dashed = false;
  switch (kind) {
    case graph_model::EdgeKind::Routes:
      width = 1.4f;
      base = p.text;
      f = 0.55f;
      break;
    case graph_model::EdgeKind::Owns:
      width = 1.3f;
      f = 0.75f;
      break;
    case graph_model::EdgeKind::Schedules:
      width = 1.0f;
      f = 0.22f;
      break;
    case graph_model::EdgeKind::Mounts:
      width = 1.2f;
      f = 0.7f;
      dashed = true;
      break;
    case graph_model::EdgeKind::Contains:
      break;
  }
  switch (emphasis) {
    case EdgeEmphasis::Normal:
      return {width, fade(base, f), dashed};
    case EdgeEmphasis::Dimmed:
      // Dimming scales the kind's own opacity, so the kinds keep their relative strength: Routes
      // falls from 0.55 to 0.099.
      return {width, fade(base, f * 0.18f), dashed};
    case EdgeEmphasis::Highlighted:
      // The kind's colour and opacity are dropped here, but its width and dashes still tell it
      // apart: Routes grows from 1.4 to 2.3.
      return {width + 0.9f, fade(p.text, 0.95f), dashed};
  }
  return {width, fade(base, f), dashed};
}

std::optional<double> usage_ratio(const graph_model::GraphNode& node) {
  if (node.kind != "Pod") return std::nullopt;
  std::optional<double> cpu, mem;
  // A limit of 0 counts as no limit, which also keeps the division defined.
  if (node.cpu_millicores && node.cpu_limit_millicores && *node.cpu_limit_millicores > 0) {
    cpu = *node.cpu_millicores / *node.cpu_limit_millicores;
  }
  if (node.memory_bytes && node.memory_limit_bytes && *node.memory_limit_bytes > 0) {
    mem = *node.memory_bytes / *node.memory_limit_bytes;
  }
  // The resource nearer its limit decides: CPU 250 of 500 and memory 900 of 1000 give 0.9. The
  // ratio is not capped and can pass 1.
  if (cpu && mem) return std::isnan(*mem) ? *cpu : std::max(*cpu, *mem);
  return cpu ? cpu : mem;
}

namespace {
long floor_chars(float v) {
  // Converting NaN or infinity to long is undefined, and a negative width means no room for text.
  if (!std::isfinite(v) || v <= 0) return 0;
  return long(std::floor(v));
}
}  // namespace

bool labels_on(std::optional<bool> setting, std::size_t nodes_in_view) {
  return (setting && *setting) || nodes_in_view < 61;
}

long label_chars(float zoom) {
  // At zoom 1 this is 168 / 6.6, so 25 characters; below a zoom of about 0.077 it is 0.
  return floor_chars((182.0f * zoom - 14.0f) / 6.6f);
}
long lod_chars(float zoom) {
  return floor_chars((182.0f * zoom - 10.0f) / 6.0f);
}

std::vector<std::uint32_t> sweep_boxes(std::span<const graph_layout::LayoutColumn> columns) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto& c = columns[i];
    // The entries returned are indexes into columns and hold only for that same list. A NaN edge
    // fails these comparisons, so such a column is left out.
    if (!c.members.empty() && c.rect.max_x > c.rect.min_x && c.rect.max_y > c.rect.min_y) {
      out.push_back(std::uint32_t(i));
    }
  }
  std::stable_sort(out.begin(), out.end(), [&](std::uint32_t a, std::uint32_t b) {
    const auto &ra = columns[a].rect, &rb = columns[b].rect;
    if (total_key(ra.min_x) != total_key(rb.min_x)) {
      return total_key(ra.min_x) < total_key(rb.min_x);
    }
    return total_key(ra.min_y) < total_key(rb.min_y);
  });
  return out;
}

// Time alone picks the step. With three boxes, 10 s after the start: k = 1, p = 4.5, u = 0.5, so
// the glide from the second box to the third stands at blend 0.5.
std::optional<SweepStep> sweep_step(std::optional<double> started, double now,
                                    std::span<const graph_layout::LayoutColumn> columns) {
  if (!started) return std::nullopt;
  const auto tour = sweep_boxes(columns);
  if (tour.empty()) return std::nullopt;
  // A clock reading before the start counts as the start, which keeps the index below from going
  // negative.
  const double e = std::max(now - *started, 0.0);
  const double k = std::floor(e / 5.5);
  // The remainder is taken in double, so a very long run cannot overflow the conversion to an
  // index.
  const auto i = std::size_t(std::fmod(k, double(tour.size())));
  const double p = e - 5.5 * k;
  float blend = 0;
  if (p > 3.5) {
    const double u = std::clamp((p - 3.5) * 0.5, 0.0, 1.0);
    // This cubic has zero slope at both ends, so the glide starts and stops gently.
    blend = float((3 - 2 * u) * u * u);
  }
  // The modulo leads the last box back to the first; with a single box both ends are the same.
  return SweepStep{tour[i], tour[(i + 1) % tour.size()], blend};
}

ColumnHeader column_header(const Rect& frame, std::optional<float> above_bottom, float zoom,
                           float pad_y, float node_size, float band_gap) {
  ColumnHeader h;
  h.frame_top = frame.min_y;
  const float fw = frame.max_x - frame.min_x, fh = frame.max_y - frame.min_y;
  if (fh < 14 || fw < 24) return h;
  // A narrow frame borrows 90 % of the gap: 60 wide with a gap of 30 gives 87, enough for the 80
  // required next.
  h.width = fw < 120 ? fw + std::max(band_gap * 0.9f, 0.0f) : fw;
  if (h.width < 80) return h;
  // Room inside the frame above the first row's nodes, and above the frame.
  const float inside = 44 * zoom + pad_y - node_size * 0.5f;
  // With no frame above, the room counts as practically unlimited.
  const float free = above_bottom ? frame.min_y - *above_bottom : 1e9f;
  h.shown = true;
  // 22 is the offset of 4, the 16 of the full line and 2 to spare above the nodes.
  if (inside >= 22) {
    h.y = frame.min_y + 4;
  } else if (free >= 19 + 2) {
    h.y = frame.min_y - 19;
  } else if (const float room = free - 2 + inside; room >= kCompactHeaderHeight) {
    // With 10 free above and 8 inside, room is 16 and the full line fits: y is 8 above the frame's
    // top and the drawn top 9 above, 1 short of the neighbour. Less than 16 takes the compact
    // line.
    h.compact = room < kHeaderHeight;
    h.y = frame.min_y + inside - (h.compact ? kCompactHeaderHeight : kHeaderHeight);
    // The minimum only ever raises the top; a line that starts well inside the frame leaves it
    // alone.
    h.frame_top = std::min(frame.min_y, h.y - 1);
  } else {
    // The width stays filled in, so callers must go by shown.
    h.shown = false;
  }
  return h;
}

ColumnFrame column_frame(const std::vector<graph_layout::LayoutColumn>& columns, std::size_t c,
                         const View& view, Point rect_centre, float big_size, float node_size) {
  const float zoom = view.zoom;
  // Zoomed out, nodes shrink less than the layout, and the padding makes up for it: a big_size of
  // 40 at zoom 0.5 gives 20 + 4 - 14 = 10, while at zoom 1 it is 0.
  const float pad_x = std::max(big_size * 0.5f + 4 - 28 * zoom, 0.0f);
  const float pad_y = pad_x * 0.5f;
  auto frame_of = [&](const Rect& r) {
    const Point a = to_screen(view, rect_centre, {r.min_x, r.min_y});
    const Point b = to_screen(view, rect_centre, {r.max_x, r.max_y});
    return Rect{a.x - pad_x, a.y - pad_y, b.x + pad_x, b.y + pad_y};
  };
  const Rect& r = columns[c].rect;
  ColumnFrame out{frame_of(r), {}};
  // The frame straight above: the column before in key order, when it
  // shares the band (bands fill top to bottom in key order).
  std::optional<float> above;
  if (c > 0) {
    const Rect& prev = columns[c - 1].rect;
    // The previous column may belong to another band, so it must lie wholly above and overlap
    // sideways. Its bottom needs no header worked out first, because headers move only a frame's
    // top.
    if (prev.max_y <= r.min_y && prev.min_x < r.max_x && r.min_x < prev.max_x)
      above = frame_of(prev).max_y;
  }
  // Padding widens the frames on both sides of the gap, hence its double subtraction.
  out.header = column_header(out.frame, above, zoom, pad_y, node_size, 210 * zoom - 2 * pad_x);
  // Written back last, since column_header needs the unraised top to measure the room.
  out.frame.min_y = out.header.frame_top;
  return out;
}

}  // namespace quillfen::graph_canvas
