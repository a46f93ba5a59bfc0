#pragma once
// The computations behind the sizing chart and the sizing tables: the
// visible range of a zoomable axis, which points deserve a label, a
// workload's memory growth and its forecast against the limit, and the
// trend that belongs to a pod. Pure functions; none keeps state or fails.
//
// `diag_logic` (sizing chart): `zoom_window`, `sizing_points` (the pods worth a label),
// `usage_trend` (week changes and the least-squares memory growth with its forecast against the
// limit), `find_pod_trend`, `workload_of_pod`.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/diag_text.hpp"
#include "core/diag/types.hpp"
#include "core/history_types/types.hpp"

namespace quillfen::diag_logic {
// The workload part of a generated pod name, told by the alphabet of the
// names Kubernetes generates ("bcdfghjklmnpqrstvwxz2456789"): a last part of
// five such characters is cut with its "-", then a part before it of 1 to
// 10 of them (a template hash); a name without such a suffix comes back as
// it is. Always a prefix of the name.
std::string_view workload_of_pod(std::string_view pod_name);

// The new visible range (low, high) of an axis zoomed by `factor` around
// `anchor`, kept inside [data_lo, data_hi] and at least `min_span` wide
// (or the whole data range when that is narrower).
std::pair<double, double> zoom_window(double lo, double hi, double anchor, double factor,
                                      double data_lo, double data_hi, double min_span);

// Usage and request of one chart point, in the caller's unit.
struct UsageRequest {
  double usage = 0;
  double request = 0;
};

// Indices of the points worth naming: at most `limit` over-requested ones
// (request at least twice the usage, largest ratio first), then at most
// `limit` under-requested ones (request below usage, smallest ratio first).
std::vector<std::size_t> sizing_points(std::span<const UsageRequest> points, std::size_t limit);

// This and last week's figures of a workload and the least-squares trend of
// its daily memory p95 against the memory limit (when one is known).
diag_text::UsageTrendStats usage_trend(const UsageTrend& trend, bool has_limit, double limit_bytes);

// The trend of a pod's workload: the first of kind "Pod" in the pod's
// context and namespace named after the pod's workload.
const UsageTrend* find_pod_trend(std::span<const UsageTrend> trends,
                                 const diagnostics::DiagPodRow& pod);

}  // namespace quillfen::diag_logic
