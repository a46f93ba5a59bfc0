#pragma once
// The Pod Metrics tab: header with the refresh status, the stored-history
// row, then the waiting row, the notice of a failed reading, or the CPU and
// memory charts with the per-container table.
#include <cstdint>
#include <utility>

#include "app/i18n.hpp"
#include "app/pod_metrics/pod_metrics_chart.hpp"
#include "app/pod_metrics/pod_metrics_state.hpp"

namespace quillfen::pod_metrics {

void pod_metrics_tab_ui(i18n::Language language, PodMetricsState& state);

// The CPU and the memory chart of the state at `now_ms`; a request or limit
// of 0 counts as not declared.
std::pair<ChartData, ChartData> charts_of(i18n::Language language, const PodMetricsState& state,
                                          std::int64_t now_ms);

}  // namespace quillfen::pod_metrics
