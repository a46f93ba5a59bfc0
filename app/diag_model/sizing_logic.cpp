/*
 * Picks what the sizing views show and judges whether a workload's memory is growing.
 * find_pod_trend reduces a pod's name with workload_of_pod and looks for the trend stored under
 * that name. usage_trend fits a line through the daily figures and forecasts against the limit
 * only when the growth passes several tests. zoom_window and sizing_points stand alone and work on
 * the caller's numbers.
 */
#include "app/diag_model/sizing_logic.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>

namespace quillfen::diag_logic {

namespace {

// The characters of the names Kubernetes generates (a pod's suffix, a
// template hash): no vowels, no "y", none of "0", "1" and "3", so that no
// word and no look-alike is made.
constexpr std::string_view kGeneratedAlphabet = "bcdfghjklmnpqrstvwxz2456789";

// An empty part passes the alphabet test, so min must be at least 1 to refuse it.
bool generated(std::string_view part, std::size_t min, std::size_t max) {
  return part.size() >= min && part.size() <= max &&
         part.find_first_not_of(kGeneratedAlphabet) == std::string_view::npos;
}

}  // namespace

// web-7d9f8c6b5-x2k4z loses x2k4z, then 7d9f8c6b5, and gives web; node-agent-x2k4z gives
// node-agent, as agent has vowels; db-0 comes back whole. The result points into the characters of
// name and must not outlive them.
std::string_view workload_of_pod(std::string_view name) {
  const auto last = name.rfind('-');
  if (last == std::string_view::npos || !generated(name.substr(last + 1), 5, 5)) return name;
  const std::string_view rest = name.substr(0, last);
  const auto before = rest.rfind('-');
  if (before == std::string_view::npos) return rest;
  return generated(rest.substr(before + 1), 1, 10) ? rest.substr(0, before) : rest;
}

std::pair<double, double> zoom_window(double lo, double hi, double anchor, double factor,
                                      double data_lo, double data_hi, double min_span) {
  const double full = std::max(data_hi - data_lo, 0.0);
  // Never above full, as std::clamp needs a low bound that does not exceed the high one.
  const double floor = std::min(min_span, full);
  double span = std::clamp(factor * (hi - lo), floor, full);
  if (std::isnan(span)) span = full;
  // The anchor keeps its relative place: 0 to 100 zoomed by 0.5 around 25 gives 12.5 to 62.5, with
  // 25 still a quarter of the way in.
  const double f = hi > lo ? std::clamp((anchor - lo) / (hi - lo), 0.0, 1.0) : 0.5;
  double start = anchor - f * span;
  span = std::min(full, std::max(0.0, (start + span) - start));
  start = std::clamp(start, data_lo, std::max(data_lo, data_hi - span));
  return {start, start + span};
}

std::vector<std::size_t> sizing_points(std::span<const UsageRequest> points, std::size_t limit) {
  struct Ranked {
    double ratio;
    std::size_t index;
  };
  std::vector<Ranked> over, under;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& p = points[i];
    // Zero usage has no ratio and is not named. A point with a ratio of 2 or more cannot also be
    // under-requested, so no index comes out twice.
    if (p.usage > 0) {
      const double ratio = p.request / std::max(p.usage, std::numeric_limits<double>::min());
      if (ratio >= 2) over.push_back({ratio, i});
    }
    if (p.request > 0 && p.request < p.usage) under.push_back({p.request / p.usage, i});
  }
  std::stable_sort(over.begin(), over.end(), [](const Ranked& a, const Ranked& b) {
    return std::strong_order(b.ratio, a.ratio) < 0;
  });
  std::stable_sort(under.begin(), under.end(), [](const Ranked& a, const Ranked& b) {
    return std::strong_order(a.ratio, b.ratio) < 0;
  });
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < std::min(limit, over.size()); ++i) out.push_back(over[i].index);
  for (std::size_t i = 0; i < std::min(limit, under.size()); ++i) out.push_back(under[i].index);
  return out;
}

diag_text::UsageTrendStats usage_trend(const UsageTrend& trend, bool has_limit, double limit) {
  diag_text::UsageTrendStats s;
  if (trend.previous_week) {
    s.previous_cpu_p95 = trend.previous_week->cpu_p95_millicores;
    s.previous_memory_p95 = trend.previous_week->memory_p95_bytes;
  }
  if (trend.this_week) {
    s.this_cpu_p95 = trend.this_week->cpu_p95_millicores;
    s.this_memory_p95 = trend.this_week->memory_p95_bytes;
  }
  if (s.previous_cpu_p95 && s.this_cpu_p95 && *s.previous_cpu_p95 > 0)
    s.cpu_change = *s.this_cpu_p95 / *s.previous_cpu_p95 - 1;
  if (s.previous_memory_p95 && s.this_memory_p95 && *s.previous_memory_p95 > 0)
    s.memory_change = *s.this_memory_p95 / *s.previous_memory_p95 - 1;

  const auto& days = trend.days;
  s.day_count = days.size();
  // Stays 2 unless the growth passes every test below; then 1 means the limit is reached within
  // 365 days, and 0 that it is further off or not known.
  s.forecast = 2;
  const std::size_t n = days.size();
  if (n <= 6) return s;
  double mean_x = 0, mean_y = 0;
  for (const auto& d : days) {
    // Days count up to 0 for today, so a positive slope is growth and the intercept is the fitted
    // value of today.
    mean_x += -static_cast<double>(d.days_ago);
    mean_y += d.memory_p95_bytes;
  }
  mean_x /= static_cast<double>(n);
  mean_y /= static_cast<double>(n);
  double sxx = 0, syy = 0, sxy = 0;
  for (const auto& d : days) {
    const double dx = -static_cast<double>(d.days_ago) - mean_x;
    const double dy = d.memory_p95_bytes - mean_y;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  if (sxx == 0) return s;
  const double slope = sxy / sxx;
  const double intercept = mean_y - slope * mean_x;
  double sse = 0;
  for (const auto& d : days) {
    const double r = d.memory_p95_bytes - (slope * -static_cast<double>(d.days_ago) + intercept);
    sse += r * r;
  }
  s.slope_bytes_per_day = slope;
  s.intercept_bytes = intercept;
  // The squared standard error of the slope; with at least 7 days, n - 2 is positive.
  const double variance = sse / static_cast<double>(n - 2) / sxx;
  const bool fits = syy != 0 && 1 - sse / syy >= 0.5;
  const bool significant = variance == 0 || slope / std::sqrt(variance) >= 3;
  // A mean of 400 MiB asks for 2 MiB a day; under a mean of 200 MiB the floor of 1 MiB decides.
  const bool large = slope >= std::max(0.005 * mean_y, 1'048'576.0);
  if (!(slope > 0 && fits && significant && large)) return s;
  // A limit of 1000 MiB, 800 fitted for today and 10 a day give 20 days; a fit already above the
  // limit gives 0.
  const double days_left = std::max(0.0, (limit - intercept) / slope);
  s.forecast = has_limit && limit > 0 && days_left <= 365 ? 1 : 0;
  s.days_to_limit = days_left;
  return s;
}

// The result points into trends, and is null when nothing matches.
const UsageTrend* find_pod_trend(std::span<const UsageTrend> trends,
                                 const diagnostics::DiagPodRow& pod) {
  const std::string_view workload = workload_of_pod(pod.name);
  for (const auto& t : trends)
    if (t.kind == "Pod" && t.context == pod.context && t.namespace_ == pod.namespace_ &&
        t.name == workload)
      return &t;
  return nullptr;
}

}  // namespace quillfen::diag_logic
