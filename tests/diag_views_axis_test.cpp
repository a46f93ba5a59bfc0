// The time axis's tick layout in a fixed time zone, and the maths of the
// zoom gestures of a time chart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "app/diag_views/time_axis.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/memory.hpp"
#include "tests/scoped_env.hpp"

using namespace quillfen;
using namespace quillfen::diag_views;

namespace {

constexpr std::int64_t kHour = 3'600'000;
// 2026-12-17T00:00:00Z
constexpr std::int64_t kDay = 1'797'465'600'000;

// Six points a character: the layout only needs a width per text.
float six_per_char(std::string_view t) {
  return 6.0f * static_cast<float>(t.size());
}

// A zone with a half-hour offset and no daylight saving.
class FixedZone : public ::testing::Test {
 protected:
  FixedZone() { tzset(); }
  struct Reread {
    ~Reread() { tzset(); }  // after the variable is put back
  } reread_;
  quillfen::testing::ScopedEnv zone_{"TZ", "Asia/Kolkata"};
};

}  // namespace

TEST_F(FixedZone, TicksFallOnWholeLocalHoursWhateverTheOffset) {
  const std::int64_t start = kDay, end = kDay + 24 * kHour;
  const std::int64_t offset = diag_text::local_offset_ms(end);
  ASSERT_EQ(offset, 19'800'000);
  // 800 points ask for 10 ticks: a 3 h step.
  auto labels = axis_labels(0, 800, start, end, std::nullopt, offset, six_per_char);
  ASSERT_FALSE(labels.empty());
  // Local whole hours on a 3 h step ("17/12 06:00"), though UTC midnight is
  // 05:30 there.
  for (const auto& l : labels) {
    ASSERT_EQ(l.text.size(), 11u) << l.text;
    EXPECT_EQ(l.text.substr(8), ":00") << l.text;
    EXPECT_EQ(std::stoi(l.text.substr(6, 2)) % 3, 0) << l.text;
  }
  EXPECT_EQ(labels.front().text, "17/12 06:00");  // 00:00 UTC is 05:30 there
  // 150 points ask for 2 ticks: 12 h steps, on local midnight and noon.
  labels = axis_labels(0, 150, start, end, std::nullopt, offset, six_per_char);
  for (const auto& l : labels)
    EXPECT_TRUE(l.text.ends_with("00:00") || l.text.ends_with("12:00")) << l.text;
}

TEST_F(FixedZone, LabelsClampOverlapAndStopBeforeNow) {
  const std::int64_t offset = diag_text::local_offset_ms(kDay);
  // A tick at the very start: its label moves right to start 20 points left
  // of the axis, not more.
  const std::int64_t start = kDay - offset;  // local midnight
  auto labels = axis_labels(100, 900, start, start + 24 * kHour, std::nullopt, offset,
                            [](std::string_view) { return 100.0f; });
  ASSERT_FALSE(labels.empty());
  EXPECT_FLOAT_EQ(labels.front().x, 100);
  EXPECT_FLOAT_EQ(labels.front().label_left, 80);
  // Wide labels: a label closer than 8 points to the previous one is dropped.
  for (std::size_t i = 1; i < labels.size(); ++i)
    EXPECT_GE(labels[i].label_left, labels[i - 1].label_left + 100 + 8);
  EXPECT_LT(labels.size(), 9u);

  // With "now" 30 points wide at the right end, no label reaches within 8
  // points of it; without it labels may pass the end by 20.
  const auto with_now = axis_labels(0, 800, start, start + 24 * kHour, 30.0f, offset, six_per_char);
  ASSERT_FALSE(with_now.empty());
  for (const auto& l : with_now) EXPECT_LE(l.label_left + 6.0f * l.text.size(), 800 - 30 - 8);
  const auto no_now =
      axis_labels(0, 800, start, start + 24 * kHour, std::nullopt, offset, six_per_char);
  for (const auto& l : no_now) EXPECT_LE(l.label_left + 6.0f * l.text.size(), 820);
}

TEST_F(FixedZone, ReusedBuffersGiveWhatAFreshLayoutGives) {
  const std::int64_t offset = diag_text::local_offset_ms(kDay);
  diag_text::AxisTicks ticks;
  std::vector<AxisLabel> labels;
  // A long axis, then a short one and a zoomed one into the same buffers:
  // no label of an earlier layout is left over, none is changed.
  const struct {
    float right;
    std::int64_t start, end;
  } axes[] = {{1600, kDay, kDay + 24 * kHour},
              {300, kDay, kDay + 24 * kHour},
              {800, kDay + 3 * kHour, kDay + 3 * kHour + 120'000}};
  for (const auto& a : axes) {
    axis_labels(0, a.right, a.start, a.end, 30.0f, offset, six_per_char, ticks, labels);
    const auto fresh = axis_labels(0, a.right, a.start, a.end, 30.0f, offset, six_per_char);
    ASSERT_EQ(labels.size(), fresh.size()) << a.right;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      EXPECT_EQ(labels[i].text, fresh[i].text);
      EXPECT_FLOAT_EQ(labels[i].x, fresh[i].x);
      EXPECT_FLOAT_EQ(labels[i].label_left, fresh[i].label_left);
    }
  }
  // Two minutes over 800 points: labels to the second.
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels.front().text.size(), 8u) << labels.front().text;
  char text[4];
  // A buffer too small for the label gets its start, never more.
  EXPECT_EQ(diag_text::time_label_to(text, sizeof text, kDay, 1000), sizeof text);
  EXPECT_EQ(std::string_view(text, 4), diag_text::time_label(kDay, 1000).substr(0, 4));
}

TEST(TimeAxisMaths, VisibleRangeOfAZoom) {
  struct Case {
    std::optional<ZoomRange> zoom;
    TimeRange want;
  } cases[] = {
      {std::nullopt, {0, 1000}},           {ZoomRange{200, 400}, {200, 400}},
      {ZoomRange{-50, 150}, {0, 200}},      // start clamped into the window
      {ZoomRange{900, 1100}, {800, 1000}},  // end clamped, span kept
      {ZoomRange{-500, 5000}, {0, 1000}},   // wider than the window
      {ZoomRange{300, 100}, {300, 300}},    // reversed: empty span
      {ZoomRange{NAN, 100}, {0, 1000}},     // no number: the whole window
  };
  for (const auto& c : cases) EXPECT_EQ(visible_range(0, 1000, c.zoom), c.want);
  // A window that ends before it starts collapses to its start.
  EXPECT_EQ(visible_range(1000, 500, ZoomRange{600, 900}), (TimeRange{1000, 1000}));
}

TEST(TimeAxisMaths, WheelZoomsAroundThePointer) {
  const std::int64_t start = 0, end = 24 * kHour;
  ChartInput in;
  in.hovered = true;
  in.scroll_y = 100;
  in.pointer_x = 100 + 500;  // the middle of a 1000-point plot at x 100
  ChartOutcome out = chart_gesture(in, 100, 1000, start, end, std::nullopt);
  ASSERT_EQ(out.store, ChartOutcome::Store::Set);
  EXPECT_TRUE(out.consume_scroll);
  const double want = 24.0 * kHour * std::exp(-0.4);
  EXPECT_NEAR(out.range.to - out.range.from, want, 1);
  EXPECT_NEAR((out.range.from + out.range.to) / 2, 12.0 * kHour, 1);  // the pointer's time stays

  // Pointer at a quarter keeps that time at a quarter.
  in.pointer_x = 100 + 250;
  out = chart_gesture(in, 100, 1000, start, end, std::nullopt);
  EXPECT_NEAR(out.range.from + 0.25 * (out.range.to - out.range.from), 6.0 * kHour, 1);

  // Zooming in never goes below two minutes.
  std::optional<ZoomRange> z;
  in.scroll_y = 2000;
  for (int i = 0; i < 5; ++i) {
    out = chart_gesture(in, 100, 1000, start, end, z);
    z = out.range;
  }
  EXPECT_NEAR(z->to - z->from, kSmallestSpanMs, 1e-6);
  // Zooming out past the whole window removes the zoom.
  in.scroll_y = -5000;
  EXPECT_EQ(chart_gesture(in, 100, 1000, start, end, z).store, ChartOutcome::Store::Remove);
  // A window shorter than two minutes cannot zoom at all.
  in.scroll_y = 100;
  EXPECT_EQ(chart_gesture(in, 100, 1000, 0, 60'000, std::nullopt).store,
            ChartOutcome::Store::Remove);
  // Pinch narrows as the wheel does; no pointer zooms around the middle.
  ChartInput pinch;
  pinch.hovered = true;
  pinch.pinch = 2;
  out = chart_gesture(pinch, 100, 1000, start, end, std::nullopt);
  EXPECT_NEAR(out.range.to - out.range.from, 12.0 * kHour, 1);
  EXPECT_NEAR(out.range.from, 6.0 * kHour, 1);
  EXPECT_FALSE(out.consume_scroll);
}

TEST(TimeAxisMaths, DragAndHorizontalScrollPan) {
  const std::int64_t start = 0, end = 24 * kHour;
  const ZoomRange ten_hours{4.0 * kHour, 14.0 * kHour};
  ChartInput drag;
  drag.dragging = true;
  drag.drag_dx = -50;  // left by 50 points on 1000 points of 10 h: 30 min later
  ChartOutcome out = chart_gesture(drag, 0, 1000, start, end, ten_hours);
  ASSERT_EQ(out.store, ChartOutcome::Store::Set);
  EXPECT_DOUBLE_EQ(out.range.from, 4.5 * kHour);
  EXPECT_DOUBLE_EQ(out.range.to, 14.5 * kHour);
  // Stops at the window end, span kept.
  out = chart_gesture(drag, 0, 1000, start, end, ZoomRange{13.8 * kHour, 23.8 * kHour});
  EXPECT_DOUBLE_EQ(out.range.to, 24.0 * kHour);
  EXPECT_DOUBLE_EQ(out.range.from, 14.0 * kHour);
  // Horizontal scroll pans the same way while hovered.
  ChartInput scroll;
  scroll.hovered = true;
  scroll.scroll_x = 50;
  out = chart_gesture(scroll, 0, 1000, start, end, ten_hours);
  EXPECT_DOUBLE_EQ(out.range.from, 3.5 * kHour);
  EXPECT_TRUE(out.consume_scroll);
  // Not hovered, not dragged: nothing changes.
  EXPECT_EQ(chart_gesture(ChartInput{}, 0, 1000, start, end, ten_hours).store,
            ChartOutcome::Store::Keep);
  // A pan that lands on the whole window (it already is) stores nothing new.
  out = chart_gesture(drag, 0, 1000, start, end, std::nullopt);
  EXPECT_EQ(out.store, ChartOutcome::Store::Remove);
}

TEST(TimeAxisMaths, DoubleClickResetsAndNothingElse) {
  ChartInput in;
  in.double_clicked = true;
  in.dragging = true;
  in.drag_dx = 300;
  in.hovered = true;
  in.scroll_y = 100;
  const ChartOutcome out = chart_gesture(in, 0, 1000, 0, 24 * kHour, ZoomRange{kHour, 2.0 * kHour});
  EXPECT_EQ(out.store, ChartOutcome::Store::Remove);
  EXPECT_FALSE(out.consume_scroll);
}

TEST(TimeAxisMaths, ZoomIdsPresetsAndStorage) {
  EXPECT_EQ(zoom_id("diag-timeline-zoom", 86400), "diag-timeline-zoom/86400");
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {{"0.25", 0.25},         {"0", std::nullopt},    {"1", std::nullopt},
               {"abc", std::nullopt},  {"0.5x", std::nullopt}, {"", std::nullopt},
               {"-0.2", std::nullopt}, {"nan", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(zoom_fraction(c.text), c.want) << c.text;

  const std::string id = zoom_id("test-zoom", 86400);
  store_zoom(id, std::nullopt);
  preset_zoom(id, "0.25", 0, 24 * kHour);  // the last 6 h of a 24 h window
  EXPECT_EQ(stored_zoom(id), (ZoomRange{18.0 * kHour, 24.0 * kHour}));
  preset_zoom(id, "1", 0, 24 * kHour);  // ignored: the stored zoom stays
  EXPECT_EQ(stored_zoom(id), (ZoomRange{18.0 * kHour, 24.0 * kHour}));
  ChartInput double_click;
  double_click.double_clicked = true;
  time_chart(double_click, 0, 100, id, 0, 24 * kHour);
  EXPECT_FALSE(stored_zoom(id));
}
