#pragma once
// The look the object views share: the current theme's palette by role,
// health and tone colours, and a few small drawing helpers in the
// interface's fonts.
//
// `view_look`: the look the views share: colours by role and health, the small text helpers
// every view draws with.
#include <imgui.h>

#include <string_view>

#include "app/ui/health.hpp"

namespace quillfen::view_look {

struct ViewColours {
  ImVec4 text, muted, red, amber, green, accent, card, border;
  bool light = false;
};
// From the current palette, so a theme change shows at once.
ViewColours view_colours();
ImVec4 health_colour(HealthClass health, const ViewColours& c);

// A label in the body font (13 points) unless a font is given; no wrap.
void coloured_text(std::string_view text, const ImVec4& colour, ImFont* font = nullptr);
// The same, wrapping at the available width.
void wrapped_text(std::string_view text, const ImVec4& colour, ImFont* font = nullptr);
// Section title: 10 points of space, the title strong at 15 points, 4 points.
void section_title(std::string_view title);
// A 10 x 10 area with a filled dot of radius 4.
void status_dot(const ImVec4& colour);
// The toolkit's spinner and a muted text in one row.
void loading_row(std::string_view text);
// A label with one horizontally centred line (wrapped when too wide).
void centred_text(std::string_view text, const ImVec4& colour, ImFont* font = nullptr);

}  // namespace quillfen::view_look
