#pragma once
// Metric series of a history answer as flat rows, one per sample, each with
// the identity of its series and its time in whole epoch seconds.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/history/types.hpp"

namespace quillfen::bridge_client {

struct MetricRow {
  std::string context;
  std::string namespace_;
  std::string kind;
  std::string name;
  double cpu_millicores = 0;
  double memory_bytes = 0;
  std::optional<double> net_rx_bytes_per_second;
  std::optional<double> net_tx_bytes_per_second;
  std::int64_t at_seconds = 0;  // the point's `at`, fraction dropped
  bool operator==(const MetricRow&) const = default;
};

// The row of one point, or nothing when its `at` is not RFC 3339.
std::optional<MetricRow> metric_row(const MetricSeries& series, const MetricPoint& point);
// Rows in series order, then point order; unreadable times are skipped.
std::vector<MetricRow> flatten_rows(const std::vector<MetricSeries>& series);
// The same rows, stably ordered by time.
std::vector<MetricRow> sorted_rows(const std::vector<MetricSeries>& series);

}  // namespace quillfen::bridge_client
