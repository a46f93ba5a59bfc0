#pragma once
// The shared pieces of the time-based diagnostics charts (timeline, state
// bands, sizing history): a local-time axis under a chart, the gestures that
// zoom and pan a chart's time range, and the zoom bar above it.
//
// The zoomed range of a chart lives in the per-id memory (ui::memory()) under
// a zoom id the caller makes with `zoom_id`; no value means the whole window.
// Times are UTC epoch milliseconds; only labels and tick alignment are local.
//
// The maths (visible range, zoom about an anchor, one frame's gestures, the
// axis layout) are plain functions so they can be tested without a window.
//
// Light header: ImGui types only.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/i18n.hpp"

namespace quillfen::diag_text {
struct AxisTicks;
}  // namespace quillfen::diag_text

namespace quillfen::diag_views {

// The zoom value of a chart: (from, to) in epoch milliseconds.
struct ZoomRange {
  double from = 0;
  double to = 0;
  bool operator==(const ZoomRange&) const = default;
};

struct TimeRange {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const TimeRange&) const = default;
};

// The smallest zoomed span: two minutes, or the whole window when shorter.
inline constexpr double kSmallestSpanMs = 120'000;
// The window lengths of the zoom bar, in seconds: 1 h, 6 h, 24 h, 7 d, 30 d, 90 d.
inline constexpr std::int64_t kWindowLengths[] = {3600, 21600, 86400, 604800, 2592000, 7776000};

// The current UTC time in epoch milliseconds.
std::int64_t now_ms();
// The start of a window of `seconds` that ends at `end_ms` (saturating).
std::int64_t window_start(std::int64_t end_ms, std::int64_t seconds);

// "{base}/{window seconds}": each window length keeps a zoom of its own.
std::string zoom_id(std::string_view base, std::int64_t window_seconds);
std::optional<ZoomRange> stored_zoom(std::string_view id);
// Stores the range, or removes the id's value when given none.
void store_zoom(std::string_view id, const std::optional<ZoomRange>& range);

// What of [start, end] a zoom shows: the zoom's span (never wider than the
// window) with its start kept inside the window; the whole window without a
// zoom. Saturating conversion; NaN reads 0.
TimeRange visible_range(std::int64_t start_ms, std::int64_t end_ms,
                        const std::optional<ZoomRange>& zoom);

// [from, to] scaled by `factor` around `anchor` (which keeps its relative
// place), the span held between min(smallest, window) and the window, the
// result inside [start, end].
ZoomRange zoom_window(double from, double to, double anchor, double factor, double start,
                      double end, double smallest);

// A capture preset's zoom: a decimal strictly between 0 and 1, else none.
std::optional<double> zoom_fraction(std::string_view text);
// Stores the last `text` fraction of [start, end] under `id`; an invalid
// fraction changes nothing.
void preset_zoom(std::string_view id, std::string_view text, std::int64_t start_ms,
                 std::int64_t end_ms);

// One frame's input on a chart, as the gestures read it.
struct ChartInput {
  bool double_clicked = false;  // primary button
  bool dragging = false;
  float drag_dx = 0;  // this frame's horizontal movement while dragging
  bool hovered = false;
  float scroll_x = 0;  // smooth scroll in points; positive y scrolls up
  float scroll_y = 0;
  float pinch = 1;  // 1: none
  std::optional<float> pointer_x;
};

struct ChartOutcome {
  enum class Store : std::uint8_t { Keep, Remove, Set };
  Store store = Store::Keep;
  ZoomRange range;              // with Set
  bool consume_scroll = false;  // the surrounding area must not scroll as well
};

// The gestures of one frame over a chart whose plot starts at `plot_left`
// and is `plot_width` wide, for the window [start, end] and its current zoom:
// a double-click resets, a drag pans, the wheel (and pinch) zooms around the
// pointer, horizontal scroll pans. A range that comes back to the whole
// window is removed instead of stored.
ChartOutcome chart_gesture(const ChartInput& input, float plot_left, float plot_width,
                           std::int64_t start_ms, std::int64_t end_ms,
                           const std::optional<ZoomRange>& zoom);

// The input the gestures need of the item just submitted (its hover, drag and
// double-click state, this frame's wheel and pointer). Claims the wheel for
// the item while hovered, so the window does not scroll under a zoom.
ChartInput chart_response();

// Applies this frame's gestures on a chart to the zoom under `zoom_id`.
// Paints nothing; callers call it after painting, so a change shows on the
// next frame.
void time_chart(const ChartInput& response, float plot_left, float plot_width,
                std::string_view zoom_id, std::int64_t start_ms, std::int64_t end_ms);

// One drawn tick of an axis.
struct AxisLabel {
  float x = 0;           // the tick mark
  float label_left = 0;  // the label's left edge
  std::string text;
};
using TextWidth = float (*)(std::string_view text);
// The ticks an axis from `left` to `right` draws for [start, end]: whole
// local times (`offset_ms` from UTC), one per 80 points at most, labels at
// least 8 points apart, none starting more than 20 points left of the axis;
// with a "now" label of `now_width` at the right end, none closer than 8
// points to it, else none reaching more than 20 points past the end.
std::vector<AxisLabel> axis_labels(float left, float right, std::int64_t start_ms,
                                   std::int64_t end_ms, std::optional<float> now_width,
                                   std::int64_t offset_ms, TextWidth width);
// The same into `out`, with `ticks` as scratch: both keep their buffers, so
// an axis drawn every frame allocates nothing once they have grown.
void axis_labels(float left, float right, std::int64_t start_ms, std::int64_t end_ms,
                 std::optional<float> now_width, std::int64_t offset_ms, TextWidth width,
                 diag_text::AxisTicks& ticks, std::vector<AxisLabel>& out);

// Paints a time axis whose base line lies on the area's bottom edge, the
// labels hanging below it; with `now`, "now" at the right end.
void time_axis(i18n::Language language, ImVec2 area_min, ImVec2 area_max, std::int64_t start_ms,
               std::int64_t end_ms, bool now);

// The zoom of a chart as the zoom bar sees it.
struct ZoomContext {
  std::string_view id;  // the caller's, alive for the call
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};

// The row above a time chart, in a wrapping horizontal row followed by 4
// points of space: one button per window length (a click sets
// `window_seconds`); with a zoom, the zoom hint or the reset button with the
// shown range; then the note when given.
void zoom_bar_row(i18n::Language language, std::int64_t& window_seconds,
                  std::optional<std::string_view> note, const std::optional<ZoomContext>& zoom);

}  // namespace quillfen::diag_views
