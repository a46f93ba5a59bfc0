/*
 * Flattens nested series and points into flat rows for storage or plotting, leaving out points
 * whose time does not parse. sorted_rows builds on flatten_rows, which calls metric_row for each
 * point, while usage_points walks the series on its own and keeps milliseconds.
 */
#include "core/history_store/rows.hpp"

#include <algorithm>

#include "core/time_stamps.hpp"

namespace quillfen::history {

std::optional<MetricSample> metric_row(const MetricSeries& series, const MetricPoint& point) {
  auto at = k8s_time::parse_rfc3339(point.at);
  if (!at) return std::nullopt;
  return MetricSample{series.context,
                      series.namespace_,
                      series.kind,
                      series.name,
                      point.cpu_millicores,
                      point.memory_bytes,
                      k8s_time::epoch_seconds(*at),
                      point.net_rx_bytes_per_second,
                      point.net_tx_bytes_per_second};
}

std::vector<MetricSample> flatten_rows(const std::vector<MetricSeries>& series) {
  std::vector<MetricSample> rows;
  for (const auto& s : series)
    for (const auto& p : s.points)
      if (auto row = metric_row(s, p)) rows.push_back(std::move(*row));
  return rows;
}

std::vector<MetricSample> sorted_rows(const std::vector<MetricSeries>& series) {
  auto rows = flatten_rows(series);
  // Times here are in seconds, so points within one second tie; the stable sort keeps those in
  // series order, then point order.
  std::stable_sort(rows.begin(), rows.end(), [](const MetricSample& a, const MetricSample& b) {
    return a.sampled_at < b.sampled_at;
  });
  return rows;
}

// The result carries no series identity: points of all the given series are interleaved by time,
// and equal times are kept side by side, not summed.
std::vector<UsagePoint> usage_points(std::span<const MetricSeries> series) {
  std::vector<UsagePoint> out;
  for (const auto& s : series)
    for (const auto& p : s.points)
      if (auto at = k8s_time::parse_epoch_ms(p.at))
        out.push_back({*at, p.cpu_millicores, p.memory_bytes});
  std::stable_sort(out.begin(), out.end(),
                   [](const UsagePoint& a, const UsagePoint& b) { return a.at_ms < b.at_ms; });
  return out;
}

}  // namespace quillfen::history
