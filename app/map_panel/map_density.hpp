#pragma once
// The density guard: when the fitted 2D map would draw a node smaller than
// its own outline, a row above the map says so and offers ways out with how
// many objects each would remove.
#include <cstddef>
#include <optional>

#include "app/i18n.hpp"
#include "app/map/map_model.hpp"

namespace quillfen::graph {

struct GraphPanel;

struct DensityEstimates {
  std::size_t links = 0;           // edges whose two ends are visible
  std::size_t config_storage = 0;  // visible ConfigMaps, Secrets and claims
  std::size_t healthy = 0;         // visible Ready objects other than Namespaces
  bool operator==(const DensityEstimates&) const = default;
};

inline constexpr std::size_t kDenseAbove = 120;

// The fit the 2D canvas would choose for a layout extent (48 points spare).
float fitted_scale(float canvas_w, float canvas_h, float extent_w, float extent_h);

// The estimates when the row is due, else none.
std::optional<DensityEstimates> density_check(GraphPanel& panel);
DensityEstimates density_estimates(const graph_model::GraphViewModel& model,
                                   const graph_model::Mask& visible);

// Draws the row; a button only sets its switch.
void density_guard(i18n::Language language, bool& hide_healthy, bool& hide_config_storage,
                   std::size_t visible_count, const DensityEstimates& estimates);

}  // namespace quillfen::graph
