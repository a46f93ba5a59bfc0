#pragma once
// The requests-against-usage chart of the sizing views: every measured pod
// a dot placed by its usage (across) and its request (up), both on
// logarithmic axes, with the line on which they are equal. Hover reads a
// pod, a click selects it and a click on the selected pod opens it; drag
// pans, the wheel zooms, a double click on empty space shows every pod.
// The pure pieces (ranges, mapping, visibility, labels) are separate so a
// test reaches them without drawing.
#include <imgui.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/diag_model/view_inputs.hpp"
#include "app/i18n.hpp"
#include "app/ui/palette.hpp"

namespace quillfen::ui {
class Memory;
}

namespace quillfen::diag_views {

// One pod on the chart; usage and request are above zero.
struct SizingPoint {
  const diagnostics::DiagPodRow* pod = nullptr;
  double usage = 0;
  double request = 0;
};

// The pods whose usage and request of the resource are both known and above
// zero, in order.
std::vector<SizingPoint> sizing_chart_points(std::span<const diagnostics::DiagPodRow* const> pods,
                                             bool show_memory);

// The visible window in natural-log units: x is usage, y is request.
struct LogWindow {
  double x_min = 0, x_max = 1, y_min = 0, y_max = 1;
  bool operator==(const LogWindow&) const = default;
};

// The range both axes share in the full view: from half the smallest value
// (never below 1 unit) to twice the largest, at least a decade wide.
struct FullRange {
  double lo_value = 1, hi_value = 10;  // in the caller's unit
  double lo = 0, hi = 0;               // their logarithms
  LogWindow window() const { return {lo, hi, lo, hi}; }
};
FullRange full_range(std::span<const SizingPoint> points);

// A stored window clamped into the full range, axis by axis.
LogWindow clamp_window(const LogWindow& stored, const FullRange& full);

// Screen positions, one per point. A value below the full range's lower
// bound (a pod using less than 1 unit) is raised to that bound so it sits on
// the chart's lower edge instead of leaving the plot; other values are not
// clamped, so points outside a zoomed window land outside the plot.
std::vector<ImVec2> to_log_screen_points(std::span<const SizingPoint> points, ImVec2 plot_min,
                                         ImVec2 plot_max, const LogWindow& window,
                                         double lower_bound);
// How many points have a usage or a request below the lower bound.
std::size_t points_below_bound(std::span<const SizingPoint> points, double lower_bound);

// Indices in [first, end) whose position lies in the plot grown by 4 points
// on every side (borders included); positions that are not numbers are out.
std::vector<std::size_t> visible_point_indices(ImVec2 plot_min, ImVec2 plot_max,
                                               std::span<const ImVec2> positions, std::size_t first,
                                               std::size_t end);

// The first point of the pod with this key.
std::optional<std::size_t> selected_point_index(std::span<const SizingPoint> points,
                                                const std::optional<RowKey>& key);

// The nearest visible point at most 8 points from the pointer (the lower
// index on equal distances).
std::optional<std::size_t> hovered_point(std::span<const ImVec2> positions,
                                         std::span<const std::size_t> visible, ImVec2 pointer);

// A label's rectangle: vertically centred on the point, 13 points to its
// right, or ending 13 points to its left when it would pass the plot's right
// edge.
struct LabelBox {
  ImVec2 min, max;
};
LabelBox sizing_label_layout(ImVec2 point, ImVec2 text_size, float plot_right);
// Walks the rectangles in order: one that overlaps an already placed one is
// dropped (touching edges do not overlap); a kept one is placed grown by one
// point.
std::vector<bool> drop_overlapping_labels(std::span<const LabelBox> labels);
// The fill behind a label: the panel colour at 85 % opacity. The toolkit
// blends straight (not premultiplied) colours, so only the alpha is scaled;
// scaling the colour channels as well darkens a light panel to grey.
palette::Color label_background(const palette::Palette& palette);

// The chart's memory ids: the zoom of each resource, the selected pod, the
// pod under the pointer in the sizing lists.
inline constexpr std::string_view kSizingSelectedId = "diag-sizing-selected";
inline constexpr std::string_view kSizingListHoverId = "diag-sizing-list-hover";
std::string sizing_zoom_id(std::string_view base, bool show_memory);

// Stores the window, or removes the entry when it equals the full view.
void store_chart_zoom(ui::Memory& memory, std::string_view zoom_id, const LogWindow& window,
                      const LogWindow& full);
void clear_sizing_selection(ui::Memory& memory);
std::optional<RowKey> stored_row_key(const ui::Memory& memory, std::string_view id);

struct SizingChartArgs {
  i18n::Language language = i18n::Language::En;
  std::span<const SizingPoint> points;
  std::function<std::string(double)> format_value;
  float width = 400, height = 280;
  std::string zoom_id;
  const char* x_title_key = "diagAxisUsage";
};
// Draws the chart; returns the index of the point clicked in this frame (a
// press and release on it, not the end of a drag).
std::optional<std::size_t> sizing_chart(const SizingChartArgs& args);

}  // namespace quillfen::diag_views
