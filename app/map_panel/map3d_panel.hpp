#pragma once
// The 3D view of a graph panel: what the view is handed each frame from the
// panel (layout, selection, highlight, switches, card and node menu).
//
// `graph` (3D in the panel): `paint_map_3d`: the map panel's 3D switch hands `view3d_ui` the
// panel's layout, selection, highlight, card and the node menu the 2D painter also uses
// (`graph::node_menu`); false where the window has no GPU renderer, and the panel then draws the
// 2D map with the "graphNoGpu" notice; the toolbar's 3D, City, Rotate and Size entries set the
// panel's switches.
#include <imgui.h>

#include "app/i18n.hpp"

namespace quillfen::graph {

struct GraphPanel;

// False when the window has no GPU renderer: the caller shows the 2D map
// with the "graphNoGpu" notice instead.
bool paint_map_3d(GraphPanel& panel, i18n::Language language, ImVec2 min, ImVec2 max);

}  // namespace quillfen::graph
