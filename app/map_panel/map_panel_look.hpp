#pragma once
// What the map panel's parts draw alike: health colours, faded colours and
// the toolbar rows' separator.
#include <cstdint>

#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::graph {

// Failed red, Warning amber, Unknown muted text, Ready green.
palette::Color health_colour(std::uint8_t rank);
// The health word's text key: "graphStatusFailed", ... "graphStatusReady".
const char* health_key(std::uint8_t rank);
// Each channel, alpha included, times f, rounded and held at 0..255.
palette::Color faded(palette::Color c, float f);
// A thin vertical line between groups of a wrapping row.
void row_separator(widgets::WrapRow& row);

}  // namespace quillfen::graph
