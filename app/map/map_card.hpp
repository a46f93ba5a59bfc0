#pragma once
// Shared texts and rows of the maps' object cards.
#include <string>
#include <string_view>

namespace quillfen::graph_card {

// Below 1000 m: "250m"; from there the cores with two decimals put in place
// of every "{value}" of the template ("{value} cores": "1.25 cores").
std::string cpu_text(double millicores, std::string_view cores_template);

}  // namespace quillfen::graph_card
