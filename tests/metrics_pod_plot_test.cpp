// The chart layer's arithmetic: where values land, the reduction to pixel
// columns and the grid values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "app/ui/plot.hpp"

namespace quillfen::plot {
namespace {

Axis axis(double min, double max) {
  Axis a;
  a.min = min;
  a.max = max;
  return a;
}

TEST(MetricsPodPlot, ValuesOnTheAxis) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double y;
    float pixel;
  } cases[] = {
      {0, 100},    // the lower end
      {0.5, 100},  // below the view's lower end of 1: on the lower edge, not off the chart
      {nan, 100}, {1, 100}, {6, 50}, {11, 0}, {50, 0},  // above: the upper edge
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(y_pixel(c.y, 1, 11, 0, 100), c.pixel) << c.y;
  EXPECT_FLOAT_EQ(y_pixel(3, 5, 5, 0, 100), 100);  // an empty view
}

TEST(MetricsPodPlot, ReductionKeepsPeaksPerColumn) {
  // 17,280 samples over 100 pixels: at most two points a column, and the
  // single spike survives.
  std::vector<double> xs, ys;
  for (int i = 0; i < 17280; ++i) {
    xs.push_back(i);
    ys.push_back(i == 9000 ? 100 : 10);
  }
  const Axis x = axis(0, 17279);
  const Axis y = axis(0, 100);
  std::vector<ImVec2> out;
  reduce_to_columns(xs, ys, x, y, ImVec2(0, 0), ImVec2(100, 100), out);
  EXPECT_LE(out.size(), 2u * 101);
  float top = 100;
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_GE(out[i].x, out[i - 1].x);
  for (const auto& p : out) top = std::min(top, p.y);
  EXPECT_FLOAT_EQ(top, 0);

  // In one column the lower and higher points keep the order they came in.
  reduce_to_columns(std::vector<double>{0, 0.1, 0.2}, std::vector<double>{50, 90, 10}, axis(0, 100),
                    y, ImVec2(0, 0), ImVec2(100, 100), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0].y, 10);  // 90 first
  EXPECT_FLOAT_EQ(out[1].y, 90);  // then 10

  // Only the view and one neighbour on each side are kept.
  reduce_to_columns(std::vector<double>{-50, -20, 10, 20, 150, 200},
                    std::vector<double>{1, 2, 3, 4, 5, 6}, axis(0, 100), y, ImVec2(0, 0),
                    ImVec2(100, 100), out);
  EXPECT_EQ(out.size(), 4u);
  reduce_to_columns({}, {}, axis(0, 100), y, ImVec2(0, 0), ImVec2(100, 100), out);
  EXPECT_TRUE(out.empty());
}

TEST(MetricsPodPlot, GridValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double min, max, step;
    std::vector<double> values;
  } cases[] = {
      {0, 1250, 250, {0, 250, 500, 750, 1000, 1250}},
      {0, 0.99999999, 0.25, {0, 0.25, 0.5, 0.75, 1}},  // a hair below a step still counts
      {0, 10, 0, {}},
      {0, 10, -1, {}},
      {0, 10, inf, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(grid_values(c.min, c.max, c.step), c.values) << c.step;
}

}  // namespace
}  // namespace quillfen::plot
