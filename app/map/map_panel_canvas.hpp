#pragma once
// The panel's own plain 2D drawing of the installed layout (see the .cpp).
#include <imgui.h>

#include "app/i18n.hpp"

namespace quillfen::graph {

struct GraphPanel;

// Records the rectangle in the panel's canvas_rect (the density row reads it).
void paint_preview_canvas(GraphPanel& panel, i18n::Language language, ImVec2 min, ImVec2 max);

}  // namespace quillfen::graph
