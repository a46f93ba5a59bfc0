#pragma once
// The 3D view of a graph panel: what the view is handed each frame from the
// panel (layout, selection, highlight, switches, card and node menu).
#include <imgui.h>

#include "app/i18n.hpp"

namespace quillfen::graph {

struct GraphPanel;

// False when the window has no GPU renderer: the caller shows the 2D map
// with the "graphNoGpu" notice instead.
bool paint_map_3d(GraphPanel& panel, i18n::Language language, ImVec2 min, ImVec2 max);

}  // namespace quillfen::graph
