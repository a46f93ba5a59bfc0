/*
 * Maps the current palette to colours by role and gives the views small drawing helpers built on
 * widgets::text(). A view takes view_colours() while drawing and hands the result to
 * health_colour() or to the text helpers. The struct is a copy, so one kept across a theme change
 * would go on showing the old colours.
 */
#include "app/ui/view_look.hpp"

#include <cmath>

#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::view_look {

ViewColours view_colours() {
  const auto& p = palette::current_palette();
  ViewColours c;
  c.text = p.text.vec4();
  c.muted = p.muted.vec4();
  c.red = p.red.vec4();
  c.amber = p.amber.vec4();
  c.green = p.green.vec4();
  c.accent = p.accent.vec4();
  c.card = p.bg2.vec4();
  c.border = p.border.vec4();
  c.light = palette::theme_byte() == static_cast<std::uint8_t>(palette::ThemeMode::Light);
  return c;
}

ImVec4 health_colour(HealthClass health, const ViewColours& c) {
  switch (health) {
    case HealthClass::Bad:
      return c.red;
    case HealthClass::Progressing:
      return c.amber;
    case HealthClass::Neutral:
      return c.muted;
    case HealthClass::Good:
      return c.green;
  }
  // Reached only by a value outside the enumerators, which is then drawn as neutral.
  return c.muted;
}

void coloured_text(std::string_view text, const ImVec4& colour, ImFont* font) {
  widgets::text(text, font ? font : fonts::body(), ImGui::GetColorU32(colour), false);
}

void wrapped_text(std::string_view text, const ImVec4& colour, ImFont* font) {
  widgets::text(text, font ? font : fonts::body(), ImGui::GetColorU32(colour), true);
}

void section_title(std::string_view title) {
  const float gap = ImGui::GetStyle().ItemSpacing.y;
  // ImGui adds its item spacing after the Dummy, so that is taken off first: with a spacing of 4
  // the Dummy is 6 high and the title starts 10 below the cursor. The clamp keeps a spacing above
  // 10 from giving a negative height.
  ImGui::Dummy(ImVec2(0, std::max(0.0f, 10 - gap)));
  coloured_text(title, palette::current_palette().text.vec4(),
                fonts::get(fonts::Face::Bold, fonts::kHeading));
  ImGui::Dummy(ImVec2(0, std::max(0.0f, 4 - gap)));
}

void status_dot(const ImVec4& colour) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  // The circle goes straight to the draw list, which moves no cursor; the Dummy after it reserves
  // the space. A full line of height keeps the dot centred beside text on the same line.
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 5, p.y + h / 2), 4,
                                              ImGui::GetColorU32(colour));
  ImGui::Dummy(ImVec2(10, h));
}

void loading_row(std::string_view text) {
  widgets::wrapped_hint(text);
}

void centred_text(std::string_view text, const ImVec4& colour, ImFont* font) {
  ImFont* f = font ? font : fonts::body();
  // The font is pushed only for measuring, since the text helpers push it again themselves. With
  // 200 available and a text 80 wide, the cursor moves 60 to the right.
  ImGui::PushFont(f);
  const float avail = ImGui::GetContentRegionAvail().x;
  const float w = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
  ImGui::PopFont();
  if (w < avail) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) / 2);
    coloured_text(text, colour, f);
    return;
  }
  wrapped_text(text, colour, f);
}

}  // namespace quillfen::view_look
