// The week-over-week usage trend of a node beside its saturation chart or its
// capacity row, from the node trends the saturation view asks for.
#include <imgui.h>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_model/sizing_logic.hpp"
#include "app/diag_views/saturation_rows.hpp"
#include "app/ui/trend_cells.hpp"

namespace quillfen::diag_views {

std::optional<diag_text::UsageTrendStats> node_trend(std::span<const UsageTrend> trends,
                                                     const DiagNodeRow& node) {
  for (const UsageTrend& t : trends) {
    if (t.kind != "Node" || t.context != node.context || t.name != node.name) continue;
    // The node's own allocatable memory is the reference; a node that reports
    // none borrows what the collector saw.
    std::optional<double> target;
    if (node.allocatable_memory_bytes > 0)
      target = node.allocatable_memory_bytes;
    else
      target = t.allocatable_memory_bytes;
    return diag_logic::usage_trend(t, target.has_value(), target.value_or(0));
  }
  return std::nullopt;
}

void selected_node_details(i18n::Language language, const app_diagnostics::DiagnosticsState& state,
                           const DiagNodeRow& node) {
  const auto& slot = app_diagnostics::trends_slot(state, true);
  if (!slot.answer || slot.answer->trends.empty()) return;
  if (const auto figures = node_trend(slot.answer->trends, node))
    widgets::trend_row(language, *figures, true);
}

}  // namespace quillfen::diag_views
