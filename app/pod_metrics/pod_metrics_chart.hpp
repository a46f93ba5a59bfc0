#pragma once
// One chart of the pod metrics tab: a pod's CPU or memory over the chosen
// window against its request and limit, and the figures its caption and
// container cells show.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/i18n.hpp"

namespace quillfen::pod_metrics {

using ChartPoint = std::pair<std::int64_t, double>;  // (Unix ms, value)

struct ChartData {
  std::string title;
  const char* plot_id = "pod-metrics-cpu";
  std::vector<ChartPoint> points;  // in time order
  std::optional<double> limit;     // only when declared and above 0
  std::optional<double> request;   // only when declared and above 0
  std::function<std::string(std::optional<double>)> formatter;
  const char* no_limit_key = "metricsNoCpuLimit";
};

inline constexpr std::size_t kMaxDrawnPoints = 1500;

// Above `max` points: runs of ceil(n / max) points, each replaced by its
// highest point (the later one on a tie), so peaks stay visible.
std::vector<ChartPoint> reduce_runs(const std::vector<ChartPoint>& points,
                                    std::size_t max = kMaxDrawnPoints);

// The largest value that is a number; NaN when there is none.
double peak_of(const std::vector<ChartPoint>& points);

// The top of the view: with a limit the larger of 1.5 x limit and the peak
// rounded up to a multiple of half the limit; without one 1.15 x the
// largest of peak, request and 1.
double y_max_of(double peak, std::optional<double> limit, std::optional<double> request);
// Grid spacing: half the limit, else a quarter of the view.
double grid_step_of(std::optional<double> limit, double y_max);

// A point in time x seconds from now: "%H:%M" for windows up to a day,
// else "%d/%m %H:%M"; empty outside the calendar.
std::string time_axis_label(std::int64_t now_ms, double x_secs, std::uint64_t window_secs);

// One container cell: usage, "request …", "limit …" or "no limit declared";
// amber when usage is at least 0.9 of the limit.
struct CellText {
  std::string text;
  bool amber = false;
};
CellText resources_summary_text(i18n::Language language, std::string_view usage_text,
                                std::optional<std::string> request_text,
                                std::optional<std::pair<std::string, double>> limit);

// Draws the chart (title, plot or the too-few-samples line, caption).
void pod_metrics_chart(i18n::Language language, const ChartData& chart, std::int64_t now_ms,
                       std::uint64_t window_secs);

}  // namespace quillfen::pod_metrics
