#pragma once
// What the maps leave for the shell to carry out: a list of requests under
// the memory id "graph-map-actions", appended to by the maps, the cards and
// the menus, and taken whole by the shell once per frame. The views never
// open anything themselves.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::graph {

enum class GraphAction : std::uint8_t {
  Open = 0,
  Yaml = 1,
  Logs = 2,
  Terminal = 3,
  Events = 4,
  Diagnose = 5,
  Scale = 6,
};

// The object a map node stands for.
struct GraphObjectRef {
  std::string context;
  std::string kind;
  std::string name;
  std::optional<std::string> namespace_;
  bool operator==(const GraphObjectRef&) const = default;
};

struct GraphMapAction {
  GraphAction action = GraphAction::Open;
  std::string context;
  std::string kind;
  std::string name;
  std::optional<std::string> namespace_;
  bool operator==(const GraphMapAction&) const = default;
};

inline GraphMapAction map_action(GraphAction action, const GraphObjectRef& ref) {
  return {action, ref.context, ref.kind, ref.name, ref.namespace_};
}

inline constexpr const char* kGraphActionsId = "graph-map-actions";

// Appends one request to the queue.
void post_map_action(GraphMapAction action);
// Takes every queued request, in the order they were posted; the queue is
// empty afterwards.
std::vector<GraphMapAction> take_map_actions();

}  // namespace quillfen::graph
