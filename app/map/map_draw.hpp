#pragma once
// The small pure pieces of the 2D map's drawing: colours by role and fade,
// the view transform and its fit, which nodes, edges and labels a frame
// draws, arcs, edge strokes, the sweep's tour. No drawing happens here, so
// each piece is reachable from a unit test without a window.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/map/map_layout.hpp"
#include "app/ui/palette.hpp"

namespace quillfen::graph_canvas {

using graph_layout::Point;
using graph_layout::Rect;
using graph_model::NodeIndex;
using palette::Color;

inline constexpr float kMinZoom = 0.01f;
inline constexpr float kMaxZoom = 6.0f;

// Opacity times f. The toolkit blends straight alpha, so the alpha byte
// carries the fade: (a * f + 0.5) clamped to 0..255 and truncated.
Color fade(Color c, float f);
// Each channel 65 % of itself and 35 % white.
Color toward_white(Color c);
Color rank_colour(const palette::Palette& p, std::uint8_t rank);

// The view: the layout point at the canvas centre and points per layout unit.
struct View {
  Point pan;
  float zoom = 1.0f;
  bool operator==(const View&) const = default;
};
float clamp_zoom(float zoom);
// World rectangle r shown whole in the canvas (48 points of margin), at
// most 1.25; an invalid r gives scale 1 about its centre (or the origin).
View fit_view(const Rect& world, const Rect& canvas);
// Zoom by k about a screen anchor, the layout point under it staying put.
View zoom_about(const View& view, float k, Point anchor, Point rect_centre);
Point to_screen(const View& view, Point rect_centre, Point world);
Point to_world(const View& view, Point rect_centre, Point screen);
bool rects_touch(const Rect& a, const Rect& b);  // edges that meet count
bool rect_valid(const Rect& r);                  // min < max on both axes

// Pods drawn as their bundles: 121 shown nodes or more and zoom below 0.375.
bool bundle_mode(std::uint64_t shown_count, float zoom);
float bundle_radius(std::size_t members);  // min(3 + 1.6 sqrt(n), 18)

// Nodes laid out inside r (borders included), ascending.
std::vector<NodeIndex> visible_nodes(std::span<const std::optional<Point>> positions,
                                     const Rect& r);
// Edges with both ends laid out and traffic above 0: (edge, bytes/s) in edge order.
std::vector<std::pair<std::uint32_t, double>> top_traffic_edges(
    const graph_model::GraphViewModel& model, std::span<const std::optional<Point>> positions,
    std::span<const std::optional<graph_model::EdgeTraffic>> traffic);
// The busiest of those, largest first, at most `keep`.
std::vector<std::pair<std::uint32_t, double>> busiest(
    std::vector<std::pair<std::uint32_t, double>> edges, std::size_t keep);

// Points first..last (both included) of a circle of `segments` steps.
std::vector<Point> circle_points(Point centre, float radius, float start, float sweep, int segments,
                                 int first, int last);
// 33 points from `start` over `sweep`.
std::vector<Point> arc_points(Point centre, float radius, float start, float sweep);

// Keep flags, in order: a rectangle is kept when it touches none kept before
// it, each kept one remembered grown by 1 point. A grid of the kept
// rectangles answers each test from the few cells it covers, so the pass
// stays near linear however many labels a dense map proposes.
std::vector<std::uint8_t> label_overlap_filter(std::span<const Rect> rects);

// Paint order: the selected node last, otherwise healthier first (so
// problems draw over their neighbours), ties in input order.
bool draw_order(const graph_model::GraphViewModel& model, std::optional<NodeIndex> selected,
                NodeIndex a, NodeIndex b);

enum class EdgeEmphasis : std::uint8_t { Normal = 0, Highlighted = 1, Dimmed = 2 };
EdgeEmphasis edge_emphasis(NodeIndex from, NodeIndex to, std::optional<NodeIndex> hover,
                           const graph_model::Mask* focus);
struct EdgeStroke {
  float width = 1;
  Color colour;
  bool dashed = false;
};
EdgeStroke edge_stroke(const palette::Palette& p, graph_model::EdgeKind kind,
                       EdgeEmphasis emphasis);

// A pod's use against its tightest limit, or none.
std::optional<double> usage_ratio(const graph_model::GraphNode& node);
// Labels for every node: the loaded graph's setting, or a small map (under
// 61 nodes in view) whatever the setting.
bool labels_on(std::optional<bool> setting, std::size_t nodes_in_view);
// Characters a label may have at a zoom (full detail, bundle detail).
long label_chars(float zoom);
long lod_chars(float zoom);

// The sweep's tour: columns with members and a proper frame, by left edge,
// then top edge.
std::vector<std::uint32_t> sweep_boxes(std::span<const graph_layout::LayoutColumn> columns);
struct SweepStep {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  float blend = 0;  // 0 while a column is shown, then up to 1 over the glide
};
// Each column 3.5 s, then a 2 s glide to the next; none when off or empty.
std::optional<SweepStep> sweep_step(std::optional<double> started, double now,
                                    std::span<const graph_layout::LayoutColumn> columns);

// Where a column frame's header goes, in screen points. `frame` is the
// frame as its column's rectangle and padding give it; `above_bottom` the
// bottom of the frame straight above it, when there is one; `band_gap` the
// free width right of the frame (the gap to the next band). The header sits
// inside the frame when its first row leaves room, else above it when the
// gap above holds it, else in what the gap and the first row leave
// together, the frame's top raised to hold it (a smaller line where only
// that fits); it never reaches into the frame above. A frame too narrow for its name lends the band gap.
struct ColumnHeader {
  bool shown = false;
  float frame_top = 0;  // the frame's drawn top
  float y = 0;          // top of the header line
  float width = 0;      // room for the icon, the name and the problem count
  bool compact = false;  // the smaller line (kCompactHeaderHeight) where the full one has no room
};
inline constexpr float kHeaderHeight = 16;
inline constexpr float kCompactHeaderHeight = 12;
ColumnHeader column_header(const Rect& frame, std::optional<float> above_bottom, float zoom,
                           float pad_y, float node_size, float band_gap);

// Column `c`'s frame on screen (its top as the header leaves it) and its
// header, under a view of the canvas centred on `rect_centre`.
struct ColumnFrame {
  Rect frame;
  ColumnHeader header;
};
ColumnFrame column_frame(const std::vector<graph_layout::LayoutColumn>& columns, std::size_t c,
                         const View& view, Point rect_centre, float big_size, float node_size);

}  // namespace quillfen::graph_canvas
