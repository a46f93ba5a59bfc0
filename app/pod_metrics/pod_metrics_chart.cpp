/*
 * Draws one usage chart with its title, plot and caption, and builds the one-line usage summary.
 * `pod_metrics_chart` takes the peak from all samples, thins them for drawing, and derives the y
 * range, grid and time labels through the small functions above it, which depend only on their
 * arguments. With fewer than two samples a sentence replaces the plot, while the caption is drawn
 * either way. Samples that are NaN count as missing.
 */
#include "app/pod_metrics/pod_metrics_chart.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <cmath>
#include <limits>

#include "app/ui/local_clock.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/plot.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::pod_metrics {

// Splits the points into runs and keeps the highest point of each with its own time, so short
// peaks survive the thinning. With 1000 points and a `max` of 300 the run length rounds up to 4,
// which gives 250 points. A `max` of 0 means no thinning.
std::vector<ChartPoint> reduce_runs(const std::vector<ChartPoint>& points, std::size_t max) {
  if (max == 0 || points.size() <= max) return points;
  const std::size_t run = (points.size() + max - 1) / max;
  std::vector<ChartPoint> out;
  out.reserve(points.size() / run + 1);
  for (std::size_t i = 0; i < points.size(); i += run) {
    const std::size_t end = std::min(points.size(), i + run);
    std::size_t best = i;
    // Equal values go to the later point. A NaN never replaces a number but is itself replaced, so
    // a run comes out as NaN only when it holds nothing else.
    for (std::size_t k = i + 1; k < end; ++k)
      if (points[k].second >= points[best].second || std::isnan(points[best].second)) best = k;
    out.push_back(points[best]);
  }
  return out;
}

// NaN when there are no points or none holds a number; callers test for that.
double peak_of(const std::vector<ChartPoint>& points) {
  double peak = std::numeric_limits<double>::quiet_NaN();
  for (const auto& [t, v] : points)
    if (!std::isnan(v) && (std::isnan(peak) || v > peak)) peak = v;
  return peak;
}

double y_max_of(double peak, std::optional<double> limit, std::optional<double> request) {
  if (limit) {
    // The top is a multiple of half the limit and at least 1.5 times the limit. For a limit of 2,
    // a peak of 3.5 gives 4 and a peak of 0.4 gives 3.
    const double half = *limit / 2;
    const double rounded = std::ceil(peak / half) * half;
    // A NaN peak carries through the rounding and ends up here.
    if (std::isnan(rounded)) return 1.5 * *limit;
    return std::max(1.5 * *limit, rounded);
  }
  // Without a limit the range covers at least 1, the peak and the request, plus 15 percent: peak
  // 1.2 and request 2 give 2.3.
  double top = 1;
  if (!std::isnan(peak)) top = std::max(top, peak);
  top = std::max(top, request.value_or(0.0));
  return 1.15 * top;
}

// Steps of half the limit put a grid line on the limit itself; without a limit the range is cut
// into four.
double grid_step_of(std::optional<double> limit, double y_max) {
  return limit ? *limit / 2 : y_max / 4;
}

std::string time_axis_label(std::int64_t now_ms, double x_secs, std::uint64_t window_secs) {
  double offset = x_secs * 1000;
  // A NaN position is labelled as the present moment.
  if (std::isnan(offset)) offset = 0;
  double t = static_cast<double>(now_ms) + std::trunc(offset);
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  // Clamped before the cast, since converting a double outside the range is undefined. `kMax`
  // rounds up to 2^63, one more than the largest integer, so equality must clamp too.
  const std::int64_t ms = t >= kMax    ? std::numeric_limits<std::int64_t>::max()
                          : t <= -kMax ? std::numeric_limits<std::int64_t>::min()
                                       : static_cast<std::int64_t>(t);
  // Up to one day of window the time alone is clear; longer windows add day and month.
  return local_clock::text(ms, window_secs <= 86'400 ? "%H:%M" : "%d/%m %H:%M");
}

CellText resources_summary_text(i18n::Language language, std::string_view usage_text,
                                std::optional<std::string> request_text,
                                std::optional<std::pair<std::string, double>> limit) {
  CellText out;
  out.text = std::string(usage_text);
  if (request_text)
    out.text += ", " + i18n::tr_args(language, "podToolsRequestOf", {{"value", *request_text}});
  if (limit) {
    out.text += ", " + i18n::tr_args(language, "podToolsLimitOf", {{"value", limit->first}});
    // Amber starts at exactly 0.9; an infinite or NaN value never sets it.
    out.amber = std::isfinite(limit->second) && limit->second >= 0.9;
  } else {
    out.text += ", " + std::string(i18n::tr(language, "metricsNoLimitShort"));
  }
  return out;
}

void pod_metrics_chart(i18n::Language language, const ChartData& chart, std::int64_t now_ms,
                       std::uint64_t window_secs) {
  const palette::Palette& pal = palette::current_palette();
  widgets::text(chart.title, fonts::strong(), pal.text.u32(), false);
  const double peak = peak_of(chart.points);
  // The last point counts as the current value, so the points must run from oldest to newest.
  const std::optional<double> now =
      chart.points.empty() ? std::nullopt : std::optional(chart.points.back().second);
  const std::optional<double> peak_opt = std::isnan(peak) ? std::nullopt : std::optional(peak);

  if (chart.points.size() >= 2) {
    const std::vector<ChartPoint> drawn = reduce_runs(chart.points);
    std::vector<double> xs, ys;
    xs.reserve(drawn.size());
    ys.reserve(drawn.size());
    for (const auto& [t, v] : drawn) {
      // Seconds relative to now, so past samples are negative: one taken 30000 ms ago lies at -30.
      // The difference is formed in integers before it becomes a double.
      xs.push_back(static_cast<double>(t - now_ms) / 1000);
      ys.push_back(v);
    }
    plot::Spec spec;
    spec.id = chart.plot_id;
    spec.height = 200;
    spec.x.min = -static_cast<double>(window_secs);
    spec.x.max = 0;
    // These callbacks capture locals by reference, so `spec` must not outlive this call.
    spec.x.tick_text = [&](double x) { return time_axis_label(now_ms, x, window_secs); };
    spec.y.min = 0;
    // Uses the peak of all samples, not of the thinned ones.
    spec.y.max = y_max_of(peak, chart.limit, chart.request);
    spec.y.grid_step = grid_step_of(chart.limit, spec.y.max);
    spec.y.tick_text = [&](double y) { return chart.formatter(y); };
    spec.style.frame = pal.border.u32();
    spec.style.grid = pal.border.with_alpha(110).u32();
    spec.style.text = pal.muted.u32();
    spec.style.crosshair = pal.border.u32();
    spec.style.label_fill = pal.bg1.u32();
    spec.style.y_axis_width = 56;

    plot::Series series;
    series.name = chart.title;
    series.xs = xs;
    series.ys = ys;
    series.colour = pal.text.u32();
    series.width = 1.5f;
    series.fill_alpha = 0.18f;
    std::vector<plot::RefLine> lines;
    if (chart.limit)
      lines.push_back(
          {std::string(i18n::tr(language, "limit")) + " " + chart.formatter(chart.limit),
           *chart.limit, pal.red.u32(), 1.5f, plot::LineStyle::Dashed, 10});
    if (chart.request)
      lines.push_back({std::string(i18n::tr(language, "podToolsRequest")) + " " +
                           chart.formatter(chart.request),
                       *chart.request, pal.muted.u32(), 1, plot::LineStyle::Dotted, 10});
    const plot::Series all[] = {series};
    plot::draw(spec, all, lines, [&](const plot::Hover& h) {
      std::vector<std::string> text;
      text.push_back(time_axis_label(now_ms, h.x, window_secs));
      std::string value = chart.formatter(h.y);
      // The share of the limit follows the value: 0.5 against a limit of 2 adds "(25%)".
      if (chart.limit) value += fmt::format(" ({:.0f}%)", h.y / *chart.limit * 100);
      text.push_back(std::move(value));
      text.push_back(chart.limit ? fmt::format("{}: {}", i18n::tr(language, "limit"),
                                               chart.formatter(chart.limit))
                                 : std::string(i18n::tr(language, "metricsNoLimitShort")));
      return text;
    });
  } else {
    const std::string value = now ? chart.formatter(now) : std::string("—");
    widgets::text(i18n::tr_args(language, "metricsTooFewSamples", {{"value", value}}),
                  fonts::body(), pal.muted.u32());
  }

  std::string caption;
  if (chart.limit) {
    // Without a peak the percentage is 0 and the peak itself shows as a dash.
    const double percent = peak_opt ? std::round(*peak_opt / *chart.limit * 100) : 0;
    caption = i18n::tr_args(language, "metricsAgainstLimit",
                            {{"peak", peak_opt ? chart.formatter(peak_opt) : "—"},
                             {"now", now ? chart.formatter(now) : "—"},
                             {"limit", chart.formatter(chart.limit)},
                             {"percent", fmt::format("{:.0f}", percent)}});
  } else {
    caption = std::string(i18n::tr(language, chart.no_limit_key));
  }
  widgets::text(caption, fonts::small(), pal.muted.u32());
}

}  // namespace quillfen::pod_metrics
