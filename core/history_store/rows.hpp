#pragma once
// Metric series of a history answer as flat rows: one MetricSample (the
// store's record) per point, with the identity of its series and its time
// in whole epoch seconds (the point's `at`, fraction dropped); or as the
// usage points of one chart, in epoch milliseconds.
//
// `history` (rows): `flatten_rows`/`sorted_rows`: metric series as flat rows ordered by time,
// each a `MetricSample` (the store's record of one sample); `usage_points`: the same series as
// the one `UsagePoint` record (epoch milliseconds, CPU, memory) the pod metrics charts and the
// saturation bands both draw.
#include <optional>
#include <span>
#include <vector>

#include "core/history_types/types.hpp"

namespace quillfen::history {

// The row of one point, or nothing when its `at` is not RFC 3339.
std::optional<MetricSample> metric_row(const MetricSeries& series, const MetricPoint& point);
// Rows in series order, then point order; unreadable times are skipped.
std::vector<MetricSample> flatten_rows(const std::vector<MetricSeries>& series);
// The same rows, stably ordered by time.
std::vector<MetricSample> sorted_rows(const std::vector<MetricSeries>& series);
// Every point of every series whose `at` reads (milliseconds rounded towards
// the past), stably ordered by time.
std::vector<UsagePoint> usage_points(std::span<const MetricSeries> series);

}  // namespace quillfen::history
