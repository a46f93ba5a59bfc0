/*
 * Turns pointer input on a time chart into a stored zoom range and draws the time axis beneath
 * such charts. Input is first captured as plain values, then a calculation without ImGui decides
 * whether to set, remove or keep the zoom, and a thin wrapper applies that to the per-id memory.
 * Zooms are kept as absolute milliseconds, and a missing entry means the full window. Since the
 * window can move under a stored zoom, readers pass it through visible_range, which fits it into
 * the current window. Axis labels are likewise laid out separately from drawing, with the text
 * measure passed in.
 */
#include "app/diag_views/time_axis.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/palette.hpp"

namespace quillfen::diag_views {

namespace {

// Converting a double outside the 64-bit range to an integer is undefined, so the ends are handled
// before the cast. The upper limit rounds up to 2^63 as a double, which itself does not fit, hence
// >= rather than >.
std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  if (v <= lo) return std::numeric_limits<std::int64_t>::min();
  if (v >= hi) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

// Shifts [u, w] by `shift` ms, keeping its span and its start in the window.
ZoomRange pan(double u, double w, double shift, double start, double end) {
  const double full = std::max(end - start, 0.0);
  const double span = std::min(full, std::max(w - u, 0.0));
  // The span is kept and only the start is limited: in a window of 0 to 1000, moving 200..400 by
  // 700 stops at 800..1000.
  const double from = std::clamp(u + shift, start, end - span);
  return {from, from + span};
}

// Measures in the font that is current, so the caller must have pushed the small font.
float small_text_width(std::string_view text) {
  return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

}  // namespace

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t window_start(std::int64_t end, std::int64_t seconds) {
  // The product and the difference are taken in 128 bits because either could overflow 64; a start
  // below the 64-bit minimum becomes that minimum.
  const __int128 v = static_cast<__int128>(end) - static_cast<__int128>(seconds) * 1000;
  return v < std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::min()
                                                      : static_cast<std::int64_t>(v);
}

// The window length is part of the id, as in "diag-state-zoom/3600", so each length keeps its own
// zoom.
std::string zoom_id(std::string_view base, std::int64_t window_seconds) {
  return fmt::format("{}/{}", base, window_seconds);
}

std::optional<ZoomRange> stored_zoom(std::string_view id) {
  return ui::memory().get<ZoomRange>(id);
}

// An empty range removes the entry, which returns the chart to the full window.
void store_zoom(std::string_view id, const std::optional<ZoomRange>& range) {
  if (range)
    ui::memory().insert(id, *range);
  else
    ui::memory().remove(id);
}

std::optional<double> zoom_fraction(std::string_view text) {
  const std::string s(text);
  char* stop = nullptr;
  const double v = std::strtod(s.c_str(), &stop);
  // The whole text must be a number strictly between 0 and 1: "0.25" passes, "0.25x" and "1" do
  // not. Written as a negated test, it rejects NaN too.
  if (s.empty() || stop != s.c_str() + s.size() || !(v > 0 && v < 1)) return std::nullopt;
  return v;
}

void preset_zoom(std::string_view id, std::string_view text, std::int64_t start, std::int64_t end) {
  const auto f = zoom_fraction(text);
  if (!f) return;
  const double e = static_cast<double>(end);
  // Keeps the latest part of the window: 0.25 of 0 to 1000 stores 750..1000. Text that is no
  // fraction leaves the stored zoom untouched.
  store_zoom(id, ZoomRange{e - *f * (e - static_cast<double>(start)), e});
}

// A stored zoom that the window has moved past keeps its span and slides back inside: 800..1000 in
// a window of 1000 to 2000 is shown as 1000..1200.
TimeRange visible_range(std::int64_t start, std::int64_t end,
                        const std::optional<ZoomRange>& zoom) {
  if (!zoom) return {start, end};
  const double s = static_cast<double>(start), e = static_cast<double>(end);
  double span = std::min(std::max(e - s, 0.0), std::max(zoom->to - zoom->from, 0.0));
  if (std::isnan(span)) span = 0;
  // A zoom start that is no number falls back to the window start.
  const double from = std::isnan(zoom->from) ? s : std::clamp(zoom->from, s, std::max(s, e - span));
  return {saturate(from), saturate(from + span)};
}

// Scales the span while the time under the anchor keeps its relative place. With 200..600 shown in
// a window of 0 to 1000, anchor 300 and factor 0.5, the anchor sits at a quarter; the new span of
// 200 starts at 250, and 300 is again at a quarter.
ZoomRange zoom_window(double from, double to, double anchor, double factor, double start,
                      double end, double smallest) {
  const double full = std::max(end - start, 0.0);
  // The lower bound is itself limited to the full window, since clamp needs ordered bounds when
  // the window is shorter than the smallest span.
  const double span = std::clamp(factor * (to - from), std::min(smallest, full), full);
  const double t = to > from ? std::clamp((anchor - from) / (to - from), 0.0, 1.0) : 0.5;
  double nf = anchor - t * span;
  // Staying inside the window takes priority over the anchor, which shifts when zooming near an
  // edge.
  nf = std::clamp(nf, start, std::max(start, end - span));
  return {nf, nf + span};
}

// Works on values only and stores nothing. A double click overrides everything else; otherwise
// drag, zoom and sideways scroll apply in that order, each to the range the one before left.
ChartOutcome chart_gesture(const ChartInput& in, float plot_left, float plot_width,
                           std::int64_t start_ms, std::int64_t end_ms,
                           const std::optional<ZoomRange>& zoom) {
  ChartOutcome out;
  if (in.double_clicked) {
    out.store = ChartOutcome::Store::Remove;
    return out;
  }
  const double start = static_cast<double>(start_ms), end = static_cast<double>(end_ms);
  const TimeRange vis = visible_range(start_ms, end_ms, zoom);
  double u = static_cast<double>(vis.start_ms), w = static_cast<double>(vis.end_ms);
  // Milliseconds per point, taken once from the range on screen: 1000 ms across 500 points is 2 ms
  // per point.
  const double per_point = (w - u) / std::max(static_cast<double>(plot_width), 1.0);
  bool changed = false;
  if (in.dragging && in.drag_dx != 0) {
    // The sign is turned so the content follows the pointer: at 2 ms per point, dragging 10 points
    // right shows a range 20 ms earlier.
    const ZoomRange r = pan(u, w, -static_cast<double>(in.drag_dx) * per_point, start, end);
    u = r.from;
    w = r.to;
    changed = true;
  }
  if (in.hovered) {
    if (in.scroll_y != 0 || in.pinch != 1) {
      const double anchor = in.pointer_x
                                ? u + std::clamp(static_cast<double>(*in.pointer_x - plot_left),
                                                 0.0, static_cast<double>(plot_width)) *
                                          per_point
                                : (u + w) / 2;
      // A pinch of zero or less counts as none, which keeps the division below defined.
      const double pinch = in.pinch > 0 ? in.pinch : 1.0;
      // The exponential makes equal scrolls up and down cancel out. A scroll of 50 gives about
      // 0.82 of the span, -50 about 1.22, and a pinch of 2 halves it.
      const double factor = std::exp(static_cast<double>(in.scroll_y) / -250.0) / pinch;
      const ZoomRange r = zoom_window(u, w, anchor, factor, start, end, kSmallestSpanMs);
      u = r.from;
      w = r.to;
      changed = true;
    }
    if (in.scroll_x != 0) {
      const ZoomRange r = pan(u, w, -static_cast<double>(in.scroll_x) * per_point, start, end);
      u = r.from;
      w = r.to;
      changed = true;
    }
    // Set even when the range could not change, so scrolling at the window's limits is still taken
    // by the chart.
    out.consume_scroll = in.scroll_x != 0 || in.scroll_y != 0;
  }
  if (changed) {
    // A range equal to the full window is removed instead of stored; kept as fixed times, it would
    // fall behind when the window moves on.
    if (u == start && w == end) {
      out.store = ChartOutcome::Store::Remove;
    } else {
      out.store = ChartOutcome::Store::Set;
      out.range = {u, w};
    }
  }
  return out;
}

// Describes the last submitted item, so call it right after that item and before any other.
ChartInput chart_response() {
  const ImGuiIO& io = ImGui::GetIO();
  ChartInput in;
  in.hovered = ImGui::IsItemHovered();
  in.double_clicked = in.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  // Relies on the item being active, not hovered, so a pan continues when the pointer leaves the
  // row.
  in.dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  if (in.dragging) in.drag_dx = io.MouseDelta.x;
  if (in.hovered) {
    // One wheel notch as a smooth delta of 50 points, as the map canvas reads it.
    in.scroll_y = io.MouseWheel * 50.0f;
    in.scroll_x = io.MouseWheelH * 50.0f;
    if (ImGui::IsMousePosValid(&io.MousePos)) in.pointer_x = io.MousePos.x;
    // Claims the wheel for this item, so the window around it does not scroll as well.
    ImGui::SetItemUsingMouseWheel();
  }
  return in;
}

void time_chart(const ChartInput& response, float plot_left, float plot_width, std::string_view id,
                std::int64_t start_ms, std::int64_t end_ms) {
  const ChartOutcome out =
      chart_gesture(response, plot_left, plot_width, start_ms, end_ms, stored_zoom(id));
  if (out.store == ChartOutcome::Store::Remove)
    store_zoom(id, std::nullopt);
  else if (out.store == ChartOutcome::Store::Set)
    store_zoom(id, out.range);
  // The wheel is cleared so that code later in the frame does not act on it again. Without an
  // ImGui context there is no input state to clear.
  if (out.consume_scroll && ImGui::GetCurrentContext() != nullptr) {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseWheel = 0;
    io.MouseWheelH = 0;
  }
}

std::vector<AxisLabel> axis_labels(float left, float right, std::int64_t start, std::int64_t end,
                                   std::optional<float> now_width, std::int64_t offset,
                                   TextWidth width) {
  diag_text::AxisTicks ticks;
  std::vector<AxisLabel> out;
  axis_labels(left, right, start, end, now_width, offset, width, ticks, out);
  return out;
}

// Lays labels out from left to right and keeps only those that fit. `ticks` and `out` are working
// storage the caller may reuse; what `out` held before is overwritten or cut off.
void axis_labels(float left, float right, std::int64_t start, std::int64_t end,
                 std::optional<float> now_width, std::int64_t offset, TextWidth width,
                 diag_text::AxisTicks& ticks, std::vector<AxisLabel>& out) {
  // Asks for about one tick per 80 points, so 640 points want 8; a narrow or reversed axis still
  // asks for 2.
  std::uint64_t wanted =
      static_cast<std::uint64_t>(std::max(std::floor((right - left) / 80.0f), 0.0f));
  if (wanted < 3) wanted = 2;
  diag_text::time_axis_step(start, end, wanted, offset, ticks);
  // With a "now" label the others end 8 points before it; without one they may run 20 points past
  // the axis.
  const float limit = now_width ? right - *now_width - 8 : right + 20;
  const double span = std::max(static_cast<double>(end) - static_cast<double>(start), 1.0);
  const float axis = std::max(right - left, 1.0f);
  std::size_t drawn = 0;
  std::optional<float> previous_right;
  char text[32];
  for (std::int64_t t : ticks.ticks) {
    const std::string_view label(text,
                                 diag_text::time_label_to(text, sizeof text, t, ticks.step_ms));
    const float w = width(label);
    const double f =
        std::clamp((static_cast<double>(t) - static_cast<double>(start)) / span, 0.0, 1.0);
    const float x = left + static_cast<float>(f) * axis;
    // Centred under its tick, but never more than 20 points left of the axis.
    const float label_left = std::max(x - w / 2, left - 20);
    const float label_right = label_left + w;
    // A label that does not fit loses its tick mark too, and does not count as the previous one.
    // After a label ending at 100, a 40-point label centred at 120 starts at 100 and is skipped,
    // while one at 130 starts at 110 and stays.
    if ((previous_right && label_left < *previous_right + 8) || label_right > limit) continue;
    previous_right = label_right;
    // Kept elements are written over: their texts keep their storage.
    if (drawn == out.size()) out.emplace_back();
    AxisLabel& l = out[drawn++];
    l.x = x;
    l.label_left = label_left;
    // Copied because `label` points into the buffer that the next tick overwrites.
    l.text.assign(label);
  }
  // Drops elements left from an earlier, longer axis.
  out.resize(drawn);
}

// Only the bottom edge of the area is used for height; ticks and labels hang below it, so the
// caller must leave room there.
void time_axis(i18n::Language language, ImVec2 area_min, ImVec2 area_max, std::int64_t start,
               std::int64_t end, bool now) {
  const palette::Palette& p = palette::current_palette();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float bottom = area_max.y;
  draw->AddLine(ImVec2(area_min.x, bottom), ImVec2(area_max.x, bottom), p.border.u32(), 1);
  ImFont* font = fonts::small();
  // Pushed before any measuring, so widths match the font that draws. The matching pop is at the
  // end, so an early return in between would leave the font stack unbalanced.
  ImGui::PushFont(font);
  std::optional<float> now_width;
  if (now) {
    const std::string_view label = i18n::tr(language, "diagTimelineNow");
    const float w = small_text_width(label);
    now_width = w;
    draw->AddText(font, ImGui::GetFontSize(), ImVec2(area_max.x - w, bottom + 3), p.muted.u32(),
                  label.data(), label.data() + label.size());
  }
  // One local offset, taken at the end of the range, serves the whole axis.
  const std::int64_t offset = diag_text::local_offset_ms(end);
  // One axis is drawn at a time, on the GUI thread; its buffers serve every
  // axis of every frame.
  thread_local diag_text::AxisTicks ticks;
  thread_local std::vector<AxisLabel> labels;
  axis_labels(area_min.x, area_max.x, start, end, now_width, offset, small_text_width, ticks,
              labels);
  for (const AxisLabel& l : labels) {
    draw->AddLine(ImVec2(l.x, bottom), ImVec2(l.x, bottom + 3), p.border.u32(), 1);
    draw->AddText(font, ImGui::GetFontSize(), ImVec2(l.label_left, bottom + 3), p.muted.u32(),
                  l.text.data(), l.text.data() + l.text.size());
  }
  ImGui::PopFont();
}

}  // namespace quillfen::diag_views
