/*
 * Turns the active ImGui style into a small palette and draws text, dot and spinner pieces at the
 * cursor of the current window. A caller takes a ViewColours, picks a tone from it, directly or
 * through health_colour, and passes that to the drawing functions. Shapes go to the window's draw
 * list, which does not move the cursor, so a Dummy of their size then reserves the space.
 */
#include "app/details/view_look.hpp"

#include <cmath>

namespace quillfen::objects {

ViewColours view_colours() {
  const auto& s = ImGui::GetStyle();
  ViewColours c;
  c.text = s.Colors[ImGuiCol_Text];
  c.muted = s.Colors[ImGuiCol_TextDisabled];
  // Dark text implies a light background: a text of (0.1, 0.1, 0.1) averages 0.1, below 0.5. The
  // tones below depend on this flag.
  c.light = (c.text.x + c.text.y + c.text.z) / 3.0f < 0.5f;
  // Darker tones on a light background keep their contrast.
  c.red = c.light ? ImVec4(0.75f, 0.15f, 0.15f, 1) : ImVec4(0.91f, 0.33f, 0.33f, 1);
  c.amber = c.light ? ImVec4(0.62f, 0.40f, 0.0f, 1) : ImVec4(0.95f, 0.70f, 0.25f, 1);
  c.green = c.light ? ImVec4(0.10f, 0.50f, 0.20f, 1) : ImVec4(0.35f, 0.80f, 0.45f, 1);
  c.accent = s.Colors[ImGuiCol_ButtonActive];
  c.card = s.Colors[ImGuiCol_FrameBg];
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
  return c.muted;
}

void coloured_text(std::string_view text, const ImVec4& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void status_dot(const ImVec4& colour) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 5, p.y + h / 2), 4,
                                              ImGui::GetColorU32(colour));
  ImGui::Dummy(ImVec2(10, h));
}

void loading_row(std::string_view text) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  // An angle in radians: 6 per second is nearly one turn a second.
  const float t = static_cast<float>(ImGui::GetTime()) * 6.0f;
  auto* dl = ImGui::GetWindowDrawList();
  // The arc spans 4.2 radians, about two thirds of a circle. The radius leaves one pixel for the
  // outer half of the 2-pixel stroke.
  dl->PathArcTo(ImVec2(p.x + h / 2, p.y + h / 2), h / 2 - 1, t, t + 4.2f, 16);
  dl->PathStroke(ImGui::GetColorU32(ImGuiCol_TextDisabled), 0, 2);
  ImGui::Dummy(ImVec2(h, h));
  ImGui::SameLine();
  coloured_text(text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
}

void centred_text(std::string_view text, const ImVec4& colour) {
  const float avail = ImGui::GetContentRegionAvail().x;
  const float w = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
  if (w < avail) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) / 2);
    coloured_text(text, colour);
    return;
  }
  // Text too wide to centre starts at the cursor and wraps at the right edge of the content
  // region.
  ImGui::PushTextWrapPos(0);
  coloured_text(text, colour);
  ImGui::PopTextWrapPos();
}

}  // namespace quillfen::objects
