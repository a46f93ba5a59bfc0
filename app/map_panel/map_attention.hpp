#pragma once
// The attention list above the map: the failed and warning objects of the
// newest model, the worst first, each with where it lives, why it is listed
// and a Diagnose button; a click on a name picks the object.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/i18n.hpp"
#include "app/map/map_model.hpp"

namespace quillfen::graph {

inline constexpr std::size_t kAttentionRows = 8;

// The first warning reason, else the first warning's reason, else the status.
std::string attention_reason(const graph_model::GraphNode& node);

struct AttentionRequests {
  std::optional<graph_model::NodeIndex> pick;
  std::optional<graph_model::NodeIndex> diagnose;
};

void attention_panel(i18n::Language language, const std::vector<graph_model::NodeIndex>& entries,
                     const graph_model::GraphViewModel& model, bool& open, float available_height,
                     AttentionRequests& requests);

}  // namespace quillfen::graph
