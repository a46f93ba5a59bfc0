#pragma once
// What the cards of both maps and the maps themselves share: the text of a
// CPU figure and where a pinned card goes beside its anchor. Kept apart from
// the cards (app/map_panel/map_card.hpp), which read the panel, so the 2D
// and 3D views can use it without including the panel.
//
// `graph_card`: texts shared by the maps' cards: `cpu_text` (millicores below 1000, else cores
// with two decimals in the cores template).
#include <string>
#include <string_view>

namespace quillfen::graph_card {

// Below 1000 m: "250m"; from there the cores with two decimals put in place
// of every "{value}" of the template ("{value} cores": "1.25 cores").
std::string cpu_text(double millicores, std::string_view cores_template);

// Where a pinned card of size w x h goes: gap_x right of and gap_y below
// its anchor, flipped to the anchor's left or above it where it would leave
// the view, and never past the view's edges (a card larger than the view
// keeps its top left corner inside).
struct CardSpot {
  float x = 0, y = 0;
  bool operator==(const CardSpot&) const = default;
};
CardSpot pinned_card_spot(float anchor_x, float anchor_y, float gap_x, float gap_y, float w,
                          float h, float min_x, float min_y, float max_x, float max_y);
// Sets the next window's position by pinned_card_spot, with the size the
// card window `name` had last frame (nothing known yet: as if empty).
void place_pinned_card(const char* name, float anchor_x, float anchor_y, float gap_x,
                       float gap_y, float min_x, float min_y, float max_x, float max_y);

}  // namespace quillfen::graph_card
