#pragma once
// The maps' object cards: the full card of the selected node, the short
// summary of a node or a pod bundle, the node's action entries, and the
// texts they share. Everything draws in the current ImGui window and keeps
// no state; actions leave through the "graph-map-actions" queue.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/i18n.hpp"
#include "app/map/map_card_place.hpp"
#include "app/map_panel/map_panel_actions.hpp"
#include "app/ui/icons.hpp"
#include "core/graph/graph_types.hpp"

namespace quillfen::graph_layout {
struct PodBundle;
}
namespace quillfen::graph_model {
struct GraphViewModel;
}
namespace quillfen::graph {
struct GraphPanel;
}

namespace quillfen::graph_card {

using graph::GraphAction;
using graph::GraphObjectRef;

// One entry of a node's actions.
struct GraphMenuEntry {
  std::string key;  // text key
  std::optional<widgets::Icon> icon;
  GraphAction action = GraphAction::Open;
  GraphObjectRef object;
  bool operator==(const GraphMenuEntry&) const = default;
};

// Open, YAML, Events and Diagnose for every object; View Logs and Terminal
// for a Pod; Scale for a Deployment (kinds compared exactly).
std::vector<GraphMenuEntry> node_context_menu(const GraphObjectRef& object);

// The entries as the content of a popup the caller opened; a click queues
// the entry's action, closes the popup and answers true.
bool node_menu_popup(i18n::Language language, const GraphObjectRef& object);

// The tighter of CPU use / CPU limit and memory use / memory limit, each only
// with both figures and a limit above zero.
std::optional<double> usage_ratio(const core_graph::GraphNode& node);

// The card's usage lines (CPU, memory, network, network errors), each only
// when its figures exist.
struct UsageLine {
  std::string text;
  bool amber = false;
  bool operator==(const UsageLine&) const = default;
};
std::vector<UsageLine> usage_lines(i18n::Language language, const core_graph::GraphNode& node);
// "No metrics for this object." is said only when no ratio and no usage line
// can be shown: a CPU figure without a limit is a metric too.
bool says_no_metrics(i18n::Language language, const core_graph::GraphNode& node);

// The compact summary of a node: hover tooltips and pinned cards of both maps.
void node_card_summary(i18n::Language language, const graph_model::GraphViewModel& model,
                       std::uint32_t index);
// The tooltip of a pod bundle of the zoomed-out 2D map.
void bundle_health(i18n::Language language, std::span<const core_graph::GraphNode> nodes,
                   const graph_layout::PodBundle& bundle, std::uint8_t worst_rank);

// Pairs of node index and object for the given nodes, leaving out those
// without an object.
std::vector<std::pair<std::uint32_t, GraphObjectRef>> pod_refs_under(
    std::span<const std::uint32_t> indices, const graph::GraphPanel& panel);

// The full card of a node in the area the caller gives it; true when the card
// is to be closed (its close button was clicked, or there is nothing to show).
bool pods_section(graph::GraphPanel& panel, i18n::Language language, std::uint32_t index);

}  // namespace quillfen::graph_card
