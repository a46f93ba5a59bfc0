#pragma once
// The 2D canvas of a panel, with the node card and menu the panel gives it.
#include <imgui.h>

#include "app/i18n.hpp"
#include "app/map/map_model.hpp"

namespace quillfen::graph {

struct GraphPanel;

// The painter records the rectangle in the canvas state (the density row
// reads it).
void paint_map_canvas(GraphPanel& panel, i18n::Language language, ImVec2 min, ImVec2 max);

// The entries of a node's menu (both maps), queued as map actions when chosen.
void node_menu(GraphPanel& panel, i18n::Language language, graph_model::NodeIndex index);

}  // namespace quillfen::graph
