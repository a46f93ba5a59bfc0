#pragma once
// Items of the wrapping rows that the time charts draw above and below
// themselves (zoom bar, mark detail, segment detail): a label in a font and
// colour that moves to the next line when it does not fit, and an 11-point
// button.
#include <imgui.h>

#include <string_view>

#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::diag_views {

void row_label(widgets::WrapRow& row, std::string_view text, ImFont* font, ImU32 colour);
// Muted, 11 points.
void row_small_muted(widgets::WrapRow& row, std::string_view text);
// An 11-point selectable; true when clicked with the primary button.
// A fainter colour: every channel, alpha included, times f (rounded, 0..255).
// The channels are read as premultiplied, so the result is drawn through
// `straight`.
palette::Color scaled(palette::Color c, float f);
// The toolkit's form of premultiplied channels: it blends straight colours,
// so each colour channel is divided by the alpha. An opaque colour scaled by
// f is drawn as itself at f of its opacity: a fainter mark over a light
// panel fades towards the panel instead of turning grey.
ImU32 straight(palette::Color premultiplied);

bool row_small_button(widgets::WrapRow& row, std::string_view text, bool selected,
                      std::string_view id);

}  // namespace quillfen::diag_views
