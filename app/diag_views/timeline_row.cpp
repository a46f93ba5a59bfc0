/*
 * Draws labels and small buttons into a wrapping row and prepares faint colours for the charts.
 * Each item is measured in the font it is drawn with, placed by the row at that width, and then
 * submitted; that order matters, because ImGui measures with the current font.
 */
#include "app/diag_views/timeline_row.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"

namespace quillfen::diag_views {

palette::Color scaled(palette::Color c, float f) {
  auto ch = [f](std::uint8_t v) {
    // Clamped before the cast, because a float outside the integer's range has no defined
    // conversion.
    return static_cast<std::uint8_t>(
        std::clamp(std::floor(static_cast<float>(v) * f + 0.5f), 0.0f, 255.0f));
  };
  return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

ImU32 straight(palette::Color c) {
  if (c.a == 0) return 0;
  auto ch = [a = static_cast<float>(c.a)](std::uint8_t v) {
    // An opaque 200 scaled by 0.22 is 44 with alpha 56, and 44 × 255 / 56 gives 200 again; the cap
    // handles a channel above its alpha.
    return static_cast<ImU32>(std::min(std::floor(static_cast<float>(v) * 255.0f / a + 0.5f), 255.0f));
  };
  return IM_COL32(ch(c.r), ch(c.g), ch(c.b), c.a);
}

void row_label(widgets::WrapRow& row, std::string_view text, ImFont* font, ImU32 colour) {
  ImGui::PushFont(font);
  row.place(ImGui::CalcTextSize(text.data(), text.data() + text.size()).x);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void row_small_muted(widgets::WrapRow& row, std::string_view text) {
  row_label(row, text, fonts::small(), palette::current_palette().muted.u32());
}

bool row_small_button(widgets::WrapRow& row, std::string_view text, bool selected,
                      std::string_view id) {
  ImGui::PushFont(fonts::small());
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  const ImGuiStyle& style = ImGui::GetStyle();
  row.place(size.x + style.FramePadding.x * 2);
  // The pushed id keeps buttons with the same text apart.
  ImGui::PushID(id.data(), id.data() + id.size());
  const auto& p = palette::current_palette();
  ImGui::PushStyleColor(ImGuiCol_Button, selected ? p.bg2.vec4() : ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Border, selected ? p.accent.vec4() : ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, selected ? 1.0f : 0.0f);
  // ImGui::Button needs a terminated string, which a view does not promise.
  const std::string label(text);
  const bool clicked = ImGui::Button(label.c_str());
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
  ImGui::PopID();
  ImGui::PopFont();
  return clicked;
}

}  // namespace quillfen::diag_views
