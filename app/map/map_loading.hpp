#pragma once
// The loading content of the graph panel: after 24 points of space, an
// 18-point spinner and the loading message in the muted colour, centred.
#include <string_view>

namespace quillfen::graph {

void loading_row(std::string_view message);

}  // namespace quillfen::graph
