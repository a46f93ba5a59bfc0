#pragma once
// The program's chart layer on ImGui draw lists (1.86 has no plot widget):
// line series with an optional fill down to the lower edge, horizontal
// reference lines (solid, dashed, dotted) named in a legend, grid lines with
// tick texts, and a hover read-out. Long series are reduced to at most two
// points per pixel column (the lowest and the highest, in the order they
// come), so a chart of many thousand samples costs about as much as one of
// a few hundred and no peak is lost.
//
// `plot`: the chart layer every chart draws with: line series with fill, named
// solid/dashed/dotted reference lines, grid and tick texts, hover read-out; series reduced to
// the lowest and highest point per pixel column (`reduce_to_columns`), values below the view's
// lower end drawn on its lower edge.
#include <imgui.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillfen::plot {

enum class LineStyle { Solid, Dashed, Dotted };

struct Series {
  std::string name;
  std::span<const double> xs;  // ascending
  std::span<const double> ys;  // as many as xs
  ImU32 colour = IM_COL32_WHITE;
  float width = 1.5f;
  float fill_alpha = 0;  // 0: no fill; else the area down to the lower edge
};

struct RefLine {
  std::string name;  // the legend's text
  double y = 0;
  ImU32 colour = IM_COL32_WHITE;
  float width = 1;
  LineStyle style = LineStyle::Solid;
  float pattern = 10;  // dash length or dot spacing, in points
};

struct Axis {
  double min = 0, max = 1;
  double grid_step = 0;  // no grid lines unless positive and finite
  std::function<std::string(double)> tick_text;
};

struct Style {
  ImU32 frame = IM_COL32(80, 80, 80, 255);
  ImU32 grid = IM_COL32(80, 80, 80, 90);
  ImU32 text = IM_COL32(160, 160, 160, 255);
  ImU32 crosshair = IM_COL32(120, 120, 120, 255);
  ImU32 label_fill = IM_COL32(30, 30, 30, 235);
  float y_axis_width = 56;
  float x_axis_height = 18;
  int x_ticks = 6;
};

struct Spec {
  const char* id = "plot";
  float width = 0;  // 0: the available width
  float height = 200;
  Axis x, y;
  Style style;
};

// The point of a series under the pointer.
struct Hover {
  std::size_t series = 0;
  std::size_t index = 0;
  double x = 0, y = 0;
};

// Where a value goes on a vertical axis of pixels [top, bottom] for the view
// [min, max]: values below the view's lower end (a pod using less than a
// millicore on a chart whose view starts at 1, or a value that is not a
// number) sit on the lower edge, values above it on the upper edge.
float y_pixel(double y, double min, double max, float top, float bottom);

// At most two points per pixel column, in screen coordinates: of the points
// whose x lies in [x_min, x_max] (plus one neighbour on each side, so the
// line runs to the edges), each column keeps its lowest and highest point
// in the order they come. `xs` is ascending.
void reduce_to_columns(std::span<const double> xs, std::span<const double> ys, const Axis& x,
                       const Axis& y, ImVec2 min, ImVec2 max, std::vector<ImVec2>& out);

// Grid values: the multiples of `step` from `min` up to `max` (a value
// within a millionth of a step above `max` still counts); none unless the
// step is positive and finite.
std::vector<double> grid_values(double min, double max, double step);

// Draws the chart in the current window; the read-out, when the pointer is
// over the plot area, is drawn by `label` (one text line per entry) beside
// the pointer. Returns the hovered point of the first series that has one.
std::optional<Hover> draw(const Spec& spec, std::span<const Series> series,
                          std::span<const RefLine> lines,
                          const std::function<std::vector<std::string>(const Hover&)>& label = {});

}  // namespace quillfen::plot
