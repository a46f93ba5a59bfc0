#pragma once
// The bubble view of a map panel, drawn into a rectangle of the screen.
#include <imgui.h>

#include "app/i18n.hpp"

namespace quillfen::graph {

struct GraphPanel;

void graph_bubbles_ui(GraphPanel& panel, i18n::Language language, ImVec2 min, ImVec2 max);

}  // namespace quillfen::graph
