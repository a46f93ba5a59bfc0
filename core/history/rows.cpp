/*
 * Turns nested metric series into flat rows: metric_row converts one point, flatten_rows collects
 * the results and sorted_rows orders them by time.
 */
#include "core/history/rows.hpp"

#include <algorithm>

#include "core/history/time.hpp"

namespace quillfen::bridge_client {

std::optional<MetricRow> metric_row(const MetricSeries& series, const MetricPoint& point) {
  // The parsed seconds are already UTC, so 10:15:00+02:00 and 08:15:00Z give equal times.
  auto at = history_time::parse_rfc3339(point.at);
  if (!at) return std::nullopt;
  return MetricRow{series.context,
                   series.namespace_,
                   series.kind,
                   series.name,
                   point.cpu_millicores,
                   point.memory_bytes,
                   point.net_rx_bytes_per_second,
                   point.net_tx_bytes_per_second,
                   at->seconds};
}

std::vector<MetricRow> flatten_rows(const std::vector<MetricSeries>& series) {
  std::vector<MetricRow> rows;
  for (const auto& s : series)
    for (const auto& p : s.points)
      if (auto row = metric_row(s, p)) rows.push_back(std::move(*row));
  return rows;
}

std::vector<MetricRow> sorted_rows(const std::vector<MetricSeries>& series) {
  auto rows = flatten_rows(series);
  // Only whole seconds are compared. Points at 08:15:00.9 and 08:15:00.2 therefore tie, and the
  // stable sort leaves them in series order.
  std::stable_sort(rows.begin(), rows.end(), [](const MetricRow& a, const MetricRow& b) {
    return a.at_seconds < b.at_seconds;
  });
  return rows;
}

}  // namespace quillfen::bridge_client
