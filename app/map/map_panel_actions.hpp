#pragma once
// What a map leaves for the shell to carry out: one action per frame under
// the memory id "graph-map-actions" (a later post in a frame replaces an
// earlier one). The shell opens the object views for it.
#include <cstdint>
#include <optional>
#include <string>

namespace quillfen::graph {

enum class GraphAction : std::uint8_t { Open = 0, Yaml = 1, Events = 2, Scale = 3, Logs = 4, Diagnose = 5 };

struct GraphMapAction {
  GraphAction action = GraphAction::Open;
  std::string context;
  std::string kind;
  std::string name;
  std::optional<std::string> namespace_;
};

inline constexpr const char* kGraphActionsId = "graph-map-actions";

void post_map_action(GraphMapAction action);
std::optional<GraphMapAction> take_map_action();

}  // namespace quillfen::graph
