#pragma once
// The look the object views share: health and tone colours over the current
// toolkit style, and a few small drawing helpers.
#include <imgui.h>

#include <string_view>

#include "app/objects/objects_model.hpp"

namespace quillfen::objects {

struct ViewColours {
  ImVec4 text, muted, red, amber, green, accent, card;
  bool light = false;
};
// Derived from the current style, so a theme change shows at once.
ViewColours view_colours();
ImVec4 health_colour(HealthClass health, const ViewColours& c);

void coloured_text(std::string_view text, const ImVec4& colour);
// A 10 x 10 area with a filled dot of radius 4.
void status_dot(const ImVec4& colour);
// A spinner-like row: a turning arc and a muted text.
void loading_row(std::string_view text);
// A label with one horizontally centred line.
void centred_text(std::string_view text, const ImVec4& colour);

}  // namespace quillfen::objects
