/*
 * Plots usage against request on two logarithmic axes and handles zoom, pan, hover and clicks.
 * Pods become points, the points give the full range, and a stored window clamped to that range
 * maps them to the screen. Positions, visible indices and results all refer to the same point
 * order, so no step may reorder the points. Zoom, selection and list hover live in the UI memory
 * between frames; the chart is drawn from what was stored before, and gestures are applied after
 * drawing.
 */
#include "app/diag_views/sizing_chart.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/diag_model/sizing_logic.hpp"
#include "app/diag_views/timeline_row.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/widgets.hpp"
#include "core/diag/types.hpp"

namespace quillfen::diag_views {

namespace {

// Keeps the argument of the logarithm above zero when a caller passes a lower bound of zero.
constexpr double kFloor = 1e-9;
// A dot whose centre lies just past the edge still shows partly, so it stays in the visible set.
constexpr float kVisibleMargin = 4;
constexpr float kHoverRadius = 8;
// In natural-log units, as the windows are: a span of 0.25 runs from a value to about 1.28 times
// that value.
constexpr double kMinSpan = 0.25;

// Turns a missing reading into NaN, so that one comparison later rejects both missing and unusable
// values.
double finite_or_nan(const std::optional<double>& v) {
  return v ? *v : std::numeric_limits<double>::quiet_NaN();
}

// Does not clamp, and needs hi to differ from lo. For the vertical axis the caller passes the
// bottom edge as a and the top as b, since screen y grows downwards.
float lerp_screen(double v, double lo, double hi, float a, float b) {
  return static_cast<float>(a + (b - a) * ((v - lo) / (hi - lo)));
}

void dashed_line(ImDrawList* dl, ImVec2 a, ImVec2 b, ImU32 colour, float dash, float gap) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float len = std::sqrt(dx * dx + dy * dy);
  // Written as a negation so that a NaN length is refused too, not only a zero one, which would
  // divide by zero below.
  if (!(len > 0)) return;
  const float ux = dx / len, uy = dy / len;
  for (float t = 0; t < len; t += dash + gap) {
    const float e = std::min(t + dash, len);
    dl->AddLine(ImVec2(a.x + ux * t, a.y + uy * t), ImVec2(a.x + ux * e, a.y + uy * e), colour, 1.0f);
  }
}

// Uses the same fallback font as text_size, so text lands where it was measured. The end pointer
// is passed because a string_view need not end in a null character.
void text_at(ImDrawList* dl, ImFont* font, ImVec2 at, ImU32 colour, std::string_view text) {
  ImFont* f = font ? font : ImGui::GetFont();
  dl->AddText(f, f->FontSize, at, colour, text.data(), text.data() + text.size());
}

ImVec2 text_size(ImFont* font, std::string_view text) {
  ImFont* f = font ? font : ImGui::GetFont();
  return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, text.data(), text.data() + text.size());
}

void point_tooltip(i18n::Language lang, const diagnostics::DiagPodRow& pod, const std::string& usage_line,
                   const std::string& request_line, bool selected) {
  const auto& p = palette::current_palette();
  ImGui::BeginTooltip();
  widgets::text(pod.name, fonts::strong(), p.text.u32(), false);
  widgets::small_muted_label(pod.namespace_);
  widgets::text(usage_line, fonts::small(), p.text.u32(), false);
  widgets::text(request_line, fonts::small(), p.text.u32(), false);
  widgets::small_muted_label(i18n::tr(lang, selected ? "diagClickAgainToOpen" : "diagClickToSelect"));
  ImGui::EndTooltip();
}

}  // namespace

// Keeps only pods with a positive, finite usage and request, since zero has no place on a
// logarithmic axis. The points hold pointers to the pod rows, so the rows must outlive them.
std::vector<SizingPoint> sizing_chart_points(std::span<const diagnostics::DiagPodRow* const> pods,
                                             bool show_memory) {
  std::vector<SizingPoint> out;
  out.reserve(pods.size());
  for (const auto* pod : pods) {
    if (!pod) continue;
    const double usage =
        show_memory ? finite_or_nan(pod->memory_used_bytes) : finite_or_nan(pod->cpu_used_millicores);
    const double request = show_memory ? finite_or_nan(pod->bounds.memory_request_bytes)
                                       : finite_or_nan(pod->bounds.cpu_request_millicores);
    // Comparisons with NaN are false: an unknown value never makes a point.
    if (usage > 0 && request > 0 && std::isfinite(usage) && std::isfinite(request))
      out.push_back({pod, usage, request});
  }
  return out;
}

// Pads the data to half its smallest and twice its largest value: values from 100 to 800 give 50
// to 1600. The lower end is never under 1, and the upper is at least ten times the lower, so a
// single point still gets a span of ln 10, about 2.3. Without points the range is 1 to 10.
FullRange full_range(std::span<const SizingPoint> points) {
  double m = std::numeric_limits<double>::infinity();
  double big = 0;
  for (const auto& p : points) {
    m = std::min({m, p.usage, p.request});
    big = std::max({big, p.usage, p.request});
  }
  if (points.empty()) m = 1;
  FullRange r;
  r.lo_value = std::max(m * 0.5, 1.0);
  r.hi_value = std::max(2 * big, 10 * r.lo_value);
  r.lo = std::log(r.lo_value);
  r.hi = std::log(r.hi_value);
  return r;
}

// Fits a window into the full range by moving it before shrinking it: in a range of 0 to 10, a
// window of 8 to 12 keeps its span of 4 and becomes 6 to 10. A NaN start goes to the lower end.
// Needed because the range follows the points and may have changed since the window was stored.
LogWindow clamp_window(const LogWindow& s, const FullRange& full) {
  auto axis = [&](double mn, double mx, double& out_min, double& out_max) {
    const double span = std::min(std::max(mx - mn, 0.0), std::max(full.hi - full.lo, 0.0));
    const double start = std::clamp(std::isnan(mn) ? full.lo : mn, full.lo, full.hi - span);
    out_min = start;
    out_max = start + (std::isnan(span) ? 0 : span);
  };
  LogWindow w;
  axis(s.x_min, s.x_max, w.x_min, w.x_max);
  axis(s.y_min, s.y_max, w.y_min, w.y_max);
  return w;
}

// Gives one position per point, also for those outside the window, so that indices stay aligned.
// In a window from ln 1 to ln 100, a usage of 10 lands halfway across. Values under the bound are
// lifted onto it; the vertical axis is flipped for the screen.
std::vector<ImVec2> to_log_screen_points(std::span<const SizingPoint> points, ImVec2 pmin, ImVec2 pmax,
                                         const LogWindow& w, double lower_bound) {
  std::vector<ImVec2> out;
  out.reserve(points.size());
  const double floor = std::max(lower_bound, kFloor);
  for (const auto& p : points) {
    const double u = std::log(std::max(p.usage, floor));
    const double r = std::log(std::max(p.request, floor));
    const double tx = (u - w.x_min) / (w.x_max - w.x_min);
    const double ty = (r - w.y_min) / (w.y_max - w.y_min);
    out.emplace_back(static_cast<float>(pmin.x + (pmax.x - pmin.x) * tx),
                     static_cast<float>(pmax.y - (pmax.y - pmin.y) * ty));
  }
  return out;
}

// Counts a pod once even when both its values lie under the bound.
std::size_t points_below_bound(std::span<const SizingPoint> points, double lower_bound) {
  return static_cast<std::size_t>(std::count_if(points.begin(), points.end(), [&](const SizingPoint& p) {
    return p.usage < lower_bound || p.request < lower_bound;
  }));
}

// The indices come out ascending, which the binary search in sizing_chart relies on.
std::vector<std::size_t> visible_point_indices(ImVec2 pmin, ImVec2 pmax, std::span<const ImVec2> pos,
                                               std::size_t first, std::size_t end) {
  std::vector<std::size_t> out;
  end = std::min(end, pos.size());  // past the positions: nothing there to show
  for (std::size_t i = first; i < end; ++i) {
    const ImVec2 q = pos[i];
    if (q.x >= pmin.x - kVisibleMargin && q.x <= pmax.x + kVisibleMargin &&
        q.y >= pmin.y - kVisibleMargin && q.y <= pmax.y + kVisibleMargin)
      out.push_back(i);
  }
  return out;
}

// The selection is kept as context, namespace and name, not as an index, because the points are
// rebuilt and their indices shift.
std::optional<std::size_t> selected_point_index(std::span<const SizingPoint> points,
                                                const std::optional<RowKey>& key) {
  if (!key) return std::nullopt;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& pod = *points[i].pod;
    if (pod.context == key->context && pod.namespace_ == key->namespace_ && pod.name == key->name) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> hovered_point(std::span<const ImVec2> pos, std::span<const std::size_t> visible,
                                         ImVec2 pointer) {
  std::optional<std::size_t> best;
  float best_d2 = kHoverRadius * kHoverRadius;
  for (std::size_t i : visible) {
    if (i >= pos.size()) continue;
    const float dx = pos[i].x - pointer.x, dy = pos[i].y - pointer.y;
    const float d2 = dx * dx + dy * dy;
    // The second half lets in a point exactly 8 points away while nothing is found yet, and gives
    // equally near points to the lower index, whatever the order of the visible list.
    if (d2 < best_d2 || (d2 == best_d2 && (!best || i < *best))) {
      best_d2 = d2;
      best = i;
    }
  }
  return best;
}

// The offset of 13 clears the ring drawn around highlighted dots. A label that would cross the
// right edge flips to the left: at x 480, 60 wide and with the edge at 500, it would end at 553,
// so it starts at 407 instead.
LabelBox sizing_label_layout(ImVec2 point, ImVec2 size, float plot_right) {
  float left = point.x + 13;
  if (left + size.x > plot_right) left = point.x - 13 - size.x;
  const float top = point.y - size.y / 2;
  return {ImVec2(left, top), ImVec2(left + size.x, top + size.y)};
}

// Greedy in the given order: a label survives if it overlaps none kept before it, so callers put
// the important ones first. Labels that merely touch do not overlap.
std::vector<bool> drop_overlapping_labels(std::span<const LabelBox> labels) {
  std::vector<bool> keep(labels.size(), false);
  std::vector<LabelBox> placed;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const auto& l = labels[i];
    const bool overlaps = std::any_of(placed.begin(), placed.end(), [&](const LabelBox& p) {
      return l.max.x > p.min.x && l.min.x < p.max.x && l.max.y > p.min.y && l.min.y < p.max.y;
    });
    if (overlaps) continue;
    keep[i] = true;
    // Grown by one point on each side, the same as the background drawn behind a label, so a later
    // label does not cut into it.
    placed.push_back({ImVec2(l.min.x - 1, l.min.y - 1), ImVec2(l.max.x + 1, l.max.y + 1)});
  }
  return keep;
}

// 85 % of the background's own alpha, rounded to the nearest step: 255 gives 217.
palette::Color label_background(const palette::Palette& p) {
  const float a = std::clamp(std::floor(static_cast<float>(p.bg1.a) * 0.85f + 0.5f), 0.0f, 255.0f);
  return p.bg1.with_alpha(static_cast<std::uint8_t>(a));
}

// CPU and memory get separate zoom entries, since a window in one unit means nothing in the other.
std::string sizing_zoom_id(std::string_view base, bool show_memory) {
  return std::string(base) + (show_memory ? "#1" : "#0");
}

// The unzoomed window is stored as no entry at all. The chart then follows the full range as the
// points change, instead of staying on an old one.
void store_chart_zoom(ui::Memory& memory, std::string_view id, const LogWindow& w, const LogWindow& full) {
  if (w == full)
    memory.remove(id);
  else
    memory.insert(id, w);
}

void clear_sizing_selection(ui::Memory& memory) { memory.remove(kSizingSelectedId); }

std::optional<RowKey> stored_row_key(const ui::Memory& memory, std::string_view id) {
  return memory.get<RowKey>(id);
}

// Returns the index of the point clicked in this frame, or nothing. It does not store a selection
// for that click; it only clears the stored one when the click hits no point. The index is valid
// for a.points as passed in this call.
std::optional<std::size_t> sizing_chart(const SizingChartArgs& a) {
  auto& mem = ui::memory();
  const auto& pal = palette::current_palette();
  ImGuiIO& io = ImGui::GetIO();
  const i18n::Language lang = a.language;
  auto fmt = [&](double v) { return a.format_value ? a.format_value(v) : std::to_string(v); };

  ImGui::PushID(a.zoom_id.c_str());
  const ImVec2 r_min = ImGui::GetCursorScreenPos();
  // An invisible button must not have a zero size, so both sides are at least 1.
  const ImVec2 size(std::max(a.width, 1.0f), std::max(a.height, 1.0f));
  const bool released = ImGui::InvisibleButton("sizing-chart", size);
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  // Claims the wheel for the chart, so that zooming does not also scroll the window around it.
  if (hovered) ImGui::SetItemUsingMouseWheel();
  // A press that moved the pointer past the drag threshold is a pan, not a
  // click: its release selects nothing.
  const float threshold = io.MouseDragThreshold;
  // This is the farthest distance since the press, so a drag that returns to its start still
  // counts as one. It is a square, hence the squared threshold.
  const bool dragged = io.MouseDragMaxDistanceSqr[0] > threshold * threshold;
  const bool clicked = released && !dragged;
  const ImVec2 r_max(r_min.x + size.x, r_min.y + size.y);
  const ImVec2 pmin(r_min.x + 76, r_min.y + 30);
  const ImVec2 pmax(r_max.x - 16, r_max.y - 34);
  // Both are divisors in the gestures below, so a chart smaller than its margins must not bring
  // them to zero.
  const float w = std::max(pmax.x - pmin.x, 1.0f), h = std::max(pmax.y - pmin.y, 1.0f);

  const FullRange full = full_range(a.points);
  LogWindow view = full.window();
  // Clamped on each frame, as the stored window may stem from other points; the stored entry
  // itself is left as it is.
  if (auto stored = mem.get<LogWindow>(a.zoom_id)) view = clamp_window(*stored, full);

  const auto pos = to_log_screen_points(a.points, pmin, pmax, view, full.lo_value);
  const auto visible = visible_point_indices(pmin, pmax, pos, 0, pos.size());
  const bool pointer_known = ImGui::IsMousePosValid();
  std::optional<std::size_t> hover;
  if (hovered && pointer_known) hover = hovered_point(pos, visible, io.MousePos);
  const auto selected = selected_point_index(a.points, stored_row_key(mem, kSizingSelectedId));
  const auto list_hover = selected_point_index(a.points, stored_row_key(mem, kSizingListHoverId));
  // An empty optional equals no index, so absent highlights need no test of their own.
  auto highlighted = [&](std::size_t i) { return i == selected || i == hover || i == list_hover; };

  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImFont* small = fonts::small();
  const ImU32 muted = pal.muted.u32();
  dl->AddRectFilled(pmin, pmax, pal.bg1.u32());
  for (int j = 0; j <= 4; ++j) {
    const float x = pmin.x + w * static_cast<float>(j) / 4;
    const float y = pmax.y - h * static_cast<float>(j) / 4;
    dl->AddLine(ImVec2(x, pmin.y), ImVec2(x, pmax.y), pal.bg2.u32(), 1.0f);
    dl->AddLine(ImVec2(pmin.x, y), ImVec2(pmax.x, y), pal.bg2.u32(), 1.0f);
    // The lines are evenly spaced in the logarithm, so their values grow by a constant factor: a
    // window from 1 to 10000 is labelled 1, 10, 100, 1000 and 10000.
    const std::string xt = fmt(std::exp(view.x_min + (view.x_max - view.x_min) * j / 4));
    const ImVec2 xs = text_size(small, xt);
    // The outer labels are aligned inwards so that they do not stick out past the plot's sides.
    const float xl = j == 0 ? x : j == 4 ? x - xs.x : x - xs.x / 2;
    text_at(dl, small, ImVec2(xl, pmax.y + 3), muted, xt);
    const std::string yt = fmt(std::exp(view.y_min + (view.y_max - view.y_min) * j / 4));
    const ImVec2 ys = text_size(small, yt);
    text_at(dl, small, ImVec2(pmin.x - 4 - ys.x, y - ys.y / 2), muted, yt);
  }
  // The line where request equals usage exists only where both windows overlap: with x from 2 to 6
  // and y from 4 to 8 it runs from 4 to 6. Without an overlap, after panning far off, none is
  // drawn.
  const double da = std::max(view.x_min, view.y_min), db = std::min(view.x_max, view.y_max);
  if (db > da) {
    auto at = [&](double v) {
      return ImVec2(lerp_screen(v, view.x_min, view.x_max, pmin.x, pmax.x),
                    lerp_screen(v, view.y_min, view.y_max, pmax.y, pmin.y));
    };
    dashed_line(dl, at(da), at(db), muted, 5, 4);
  }
  {
    const std::string_view t = i18n::tr(lang, "diagSizingDiagonal");
    const ImVec2 s = text_size(small, t);
    text_at(dl, small, ImVec2(pmax.x - 4 - s.x, pmax.y - 0.7f * h - s.y / 2), muted, t);
    const std::string_view xt = i18n::tr(lang, a.x_title_key);
    const ImVec2 xs = text_size(small, xt);
    text_at(dl, small, ImVec2(pmin.x + w / 2 - xs.x / 2, r_max.y - xs.y), muted, xt);
    text_at(dl, small, r_min, muted, i18n::tr(lang, "diagAxisRequests"));
  }

  dl->PushClipRect(ImVec2(pmin.x - 6, pmin.y - 6), ImVec2(pmax.x + 6, pmax.y + 6), true);
  const ImU32 dot = straight(scaled(pal.text, 0.8f));
  for (std::size_t i : visible)
    if (!highlighted(i)) dl->AddCircleFilled(pos[i], 4.5f, dot, 12);
  auto is_visible = [&](std::size_t i) { return std::binary_search(visible.begin(), visible.end(), i); };
  // Drawn after the plain dots and with the hovered one last, so the point under the pointer is
  // never covered by another.
  for (const auto& hi : {list_hover, selected, hover}) {
    if (!hi || !is_visible(*hi)) continue;
    dl->AddCircleFilled(pos[*hi], 6, pal.text.u32(), 16);
    dl->AddCircle(pos[*hi], 9.5f, pal.text.u32(), 20, 1.5f);
  }

  // Labels: the highlighted pods first, then the most over- and
  // under-requested pods in view.
  std::vector<std::size_t> candidates;
  // The order of adding is the priority when labels collide. A pod that qualifies twice is listed
  // once, or its second label would collide with its first.
  auto add = [&](std::optional<std::size_t> i) {
    if (i && is_visible(*i) && std::find(candidates.begin(), candidates.end(), *i) == candidates.end())
      candidates.push_back(*i);
  };
  add(selected);
  add(hover);
  add(list_hover);
  {
    std::vector<diag_logic::UsageRequest> in_view;
    in_view.reserve(visible.size());
    for (std::size_t i : visible) in_view.push_back({a.points[i].usage, a.points[i].request});
    // The returned indices count within in_view, which runs parallel to visible, so visible[k]
    // leads back to the point: with visible 2, 5, 9, a k of 1 means point 5.
    for (std::size_t k : diag_logic::sizing_points(in_view, 5)) add(visible[k]);
  }
  ImFont* mono = fonts::get(fonts::Face::Mono, fonts::kSmall);
  std::vector<std::string> texts;
  std::vector<LabelBox> boxes;
  for (std::size_t i : candidates) {
    texts.push_back(diag_text::ellipsize_middle(a.points[i].pod->name, 32));
    boxes.push_back(sizing_label_layout(pos[i], text_size(mono, texts.back()), pmax.x));
  }
  const auto keep = drop_overlapping_labels(boxes);
  const ImU32 label_fill = label_background(pal).u32();
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const bool hl = highlighted(candidates[k]);
    // A highlighted pod keeps its label even when it overlaps another one.
    if (!keep[k] && !hl) continue;
    const auto& b = boxes[k];
    dl->AddRectFilled(ImVec2(b.min.x - 1, b.min.y - 1), ImVec2(b.max.x + 1, b.max.y + 1), label_fill, 2);
    text_at(dl, mono, b.min, hl ? pal.text.u32() : muted, texts[k]);
  }
  dl->PopClipRect();

  // Gestures; what they change shows from the next frame on.
  bool changed = false;
  LogWindow next = view;
  const double full_span = std::max(full.hi - full.lo, 0.0);
  // Shifts a window without changing its span; at either end of the range it stops instead of
  // shrinking.
  auto pan = [&](double& mn, double& mx, double by) {
    const double span = std::min(mx - mn, full_span);
    mn = std::clamp(mn + by, full.lo, full.hi - span);
    mx = mn + span;
  };
  if (active && ImGui::IsMouseDragging(0) && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0)) {
    // The content follows the pointer: dragging 50 points right on a plot 500 wide with a span of
    // 4 moves the window by -0.4. The vertical sign is opposite because screen y grows downwards.
    pan(next.x_min, next.x_max, -io.MouseDelta.x / w * (view.x_max - view.x_min));
    pan(next.y_min, next.y_max, io.MouseDelta.y / h * (view.y_max - view.y_min));
    changed = true;
  }
  if (hovered && io.MouseWheel != 0) {
    // One wheel notch counts as 50 points of scrolling.
    const double factor = std::exp(io.MouseWheel * 50.0 / -250.0);
    double fx = 0.5, fy = 0.5;
    if (pointer_known) {
      // The pointer's share of the plot, the vertical one measured from the bottom, sets the value
      // to zoom around; without a known pointer position that is the centre.
      fx = std::clamp((io.MousePos.x - pmin.x) / w, 0.0f, 1.0f);
      fy = std::clamp((pmax.y - io.MousePos.y) / h, 0.0f, 1.0f);
    }
    std::tie(next.x_min, next.x_max) =
        diag_logic::zoom_window(next.x_min, next.x_max, next.x_min + (next.x_max - next.x_min) * fx, factor,
                                full.lo, full.hi, kMinSpan);
    std::tie(next.y_min, next.y_max) =
        diag_logic::zoom_window(next.y_min, next.y_max, next.y_min + (next.y_max - next.y_min) * fy, factor,
                                full.lo, full.hi, kMinSpan);
    changed = true;
  }
  // A double click on empty space resets the zoom and wins over a pan or wheel step of the same
  // frame, which would otherwise store a window again.
  if (hovered && ImGui::IsMouseDoubleClicked(0) && !hover) {
    mem.remove(a.zoom_id);
  } else if (changed) {
    store_chart_zoom(mem, a.zoom_id, next, full.window());
    ui::request_repaint("sizing chart: zoom");
  }
  if (clicked && !hover) clear_sizing_selection(mem);

  std::optional<std::size_t> result;
  if (hover) {
    const auto& pt = a.points[*hover];
    const std::string usage_line = i18n::tr_args(
        lang, "diagLabelValue", {{"label", std::string(i18n::tr(lang, a.x_title_key))}, {"value", fmt(pt.usage)}});
    const std::string request_line = i18n::tr_args(
        lang, "diagLabelValue",
        {{"label", std::string(i18n::tr(lang, "diagAxisRequests"))}, {"value", fmt(pt.request)}});
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    point_tooltip(lang, *pt.pod, usage_line, request_line, hover == selected);
    if (clicked) result = hover;
  }
  // Pods below the lower bound sit on the lower edge; say how many, so a
  // dot on the edge is not read as a measured 1 unit.
  if (const std::size_t below = points_below_bound(a.points, full.lo_value); below > 0)
    widgets::small_muted_label(i18n::tr_plural(lang, "diagSizingBelowBound", static_cast<std::int64_t>(below),
                                               {{"value", fmt(full.lo_value)}}));
  ImGui::PopID();
  return result;
}

}  // namespace quillfen::diag_views
