/*
 * Holds the colour tables of the themes and turns the chosen one into an ImGui style. The choice
 * is kept as one atomic byte: apply_theme() writes it, and current_palette() maps it to a table
 * whenever a view draws. The tables are constants, so switching themes changes only the byte and,
 * where a toolkit context exists, that context's style.
 */
#include "app/ui/palette.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quillfen::palette {
namespace {

// Takes red, green and blue from the top byte down: 0x427ff7 gives 0x42, 0x7f and 0xf7. Each cast
// keeps only the low eight bits, and alpha is always opaque.
constexpr Color hex(std::uint32_t v) {
  return Color{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
               static_cast<std::uint8_t>(v), 255};
}

// The rows stand in the order palette_for() indexes, and the colours within a row follow the field
// order of Palette. Reordering either one silently swaps colours.
constexpr Palette kPalettes[3] = {
    // dark
    {hex(0x121216), hex(0x18181e), hex(0x202028), hex(0x30303a), hex(0xe6e6ec), hex(0x8c8c98),
     hex(0xe85858), hex(0xe6aa3c), hex(0x58be82), hex(0x427ff7)},
    // light
    {hex(0xfafafa), hex(0xf4f4f5), hex(0xebebec), hex(0xdadade), hex(0x09090b), hex(0x55555f),
     hex(0xbe2229), hex(0xae6800), hex(0x007f34), hex(0x1f5ed9)},
    // contrast
    {hex(0x000000), hex(0x0d0d0d), hex(0x242424), hex(0x737373), hex(0xffffff), hex(0xc4c4c4),
     hex(0xff3d44), hex(0xffc800), hex(0x19dc43), hex(0x4393ff)},
};

// Relaxed order is enough because the byte stands alone: the tables it selects never change, so no
// other data has to become visible with it.
std::atomic<std::uint8_t> g_theme{0};

ImVec4 v(const Color& c) {
  return c.vec4();
}

// A premultiplied colour as the straight colour the toolkit blends.
ImVec4 straight(const Color& pre) {
  // Full transparency has no colour to recover, and the division below would be by zero.
  if (pre.a == 0) return ImVec4(0, 0, 0, 0);
  float a = pre.a / 255.0f;
  // Dividing by alpha undoes the premultiplication: red 30 at alpha 115 becomes about 0.26, close
  // to the 66 / 255 it came from. The cap holds a channel larger than its alpha at 1.
  return ImVec4(std::min(1.0f, pre.r / 255.0f / a), std::min(1.0f, pre.g / 255.0f / a),
                std::min(1.0f, pre.b / 255.0f / a), a);
}

}  // namespace

ThemeMode theme_from_word(std::string_view word) {
  if (word == "light") return ThemeMode::Light;
  if (word == "contrast") return ThemeMode::Contrast;
  return ThemeMode::Dark;
}

const Palette& palette_for(std::uint8_t theme) {
  if (theme == 1) return kPalettes[1];
  if (theme == 2) return kPalettes[2];
  return kPalettes[0];
}

std::uint8_t theme_byte() {
  return g_theme.load(std::memory_order_relaxed);
}
// The reference points into the constant tables, so it stays valid after a theme change but still
// names the earlier theme's colours.
const Palette& current_palette() {
  return palette_for(theme_byte());
}

Color selection_fill(const Palette& p) {
  auto ch = [](std::uint8_t c) {
    // Adding 0.5 before the floor rounds to the nearest step: a channel of 66 gives 30, and an
    // opaque alpha of 255 gives 115.
    return static_cast<std::uint8_t>(std::clamp(std::floor(c * 0.45 + 0.5), 0.0, 255.0));
  };
  return {ch(p.accent.r), ch(p.accent.g), ch(p.accent.b), ch(p.accent.a)};
}

void apply_theme(ThemeMode theme) {
  g_theme.store(static_cast<std::uint8_t>(theme), std::memory_order_relaxed);
  // The theme is already stored at this point, so a call made before the toolkit context exists
  // still decides what current_palette() returns; only the restyling is left out.
  if (ImGui::GetCurrentContext() == nullptr) return;
  const Palette& p = palette_for(static_cast<std::uint8_t>(theme));
  // Starting from a fresh style makes the result independent of the theme applied before.
  ImGuiStyle style;
  if (theme == ThemeMode::Light)
    ImGui::StyleColorsLight(&style);
  else
    ImGui::StyleColorsDark(&style);

  style.WindowRounding = 6;
  style.ChildRounding = 6;
  style.PopupRounding = 6;
  style.FrameRounding = 4;
  style.GrabRounding = 4;
  style.TabRounding = 4;
  style.ScrollbarRounding = 6;
  style.WindowBorderSize = 1;
  style.PopupBorderSize = 1;
  style.FrameBorderSize = 0;
  style.ChildBorderSize = 1;
  style.WindowPadding = ImVec2(16, 16);
  style.FramePadding = ImVec2(8, 3);
  style.ItemSpacing = ImVec2(8, 6);
  style.ItemInnerSpacing = ImVec2(6, 4);
  style.ScrollbarSize = 10;
  style.WindowMinSize = ImVec2(32, 32);
  style.SelectableTextAlign = ImVec2(0, 0.5f);

  // Slots not assigned below keep the values of the toolkit's light or dark set chosen above.
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = v(p.text);
  c[ImGuiCol_TextDisabled] = v(p.muted);
  c[ImGuiCol_WindowBg] = v(p.bg0);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = v(p.bg1);
  c[ImGuiCol_Border] = v(p.border);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = v(p.bg2);
  c[ImGuiCol_FrameBgHovered] = v(p.border);
  c[ImGuiCol_FrameBgActive] = v(p.border);
  c[ImGuiCol_TitleBg] = v(p.bg1);
  c[ImGuiCol_TitleBgActive] = v(p.bg1);
  c[ImGuiCol_TitleBgCollapsed] = v(p.bg1);
  c[ImGuiCol_MenuBarBg] = v(p.bg0);
  c[ImGuiCol_ScrollbarBg] = v(p.bg1);
  c[ImGuiCol_ScrollbarGrab] = v(p.border);
  c[ImGuiCol_ScrollbarGrabHovered] = v(p.muted);
  c[ImGuiCol_ScrollbarGrabActive] = v(p.muted);
  c[ImGuiCol_CheckMark] = v(p.accent);
  c[ImGuiCol_SliderGrab] = v(p.accent);
  c[ImGuiCol_SliderGrabActive] = v(p.accent);
  c[ImGuiCol_Button] = v(p.bg2);
  c[ImGuiCol_ButtonHovered] = v(p.border);
  c[ImGuiCol_ButtonActive] = v(p.border);
  c[ImGuiCol_Header] = v(p.bg2);
  c[ImGuiCol_HeaderHovered] = v(p.border);
  c[ImGuiCol_HeaderActive] = v(p.border);
  c[ImGuiCol_Separator] = v(p.border);
  c[ImGuiCol_SeparatorHovered] = v(p.accent);
  c[ImGuiCol_SeparatorActive] = v(p.accent);
  c[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ResizeGripHovered] = v(p.border);
  c[ImGuiCol_ResizeGripActive] = v(p.accent);
  c[ImGuiCol_Tab] = v(p.bg1);
  c[ImGuiCol_TabHovered] = v(p.bg2);
  c[ImGuiCol_TabActive] = v(p.bg2);
  c[ImGuiCol_TabUnfocused] = v(p.bg1);
  c[ImGuiCol_TabUnfocusedActive] = v(p.bg2);
  c[ImGuiCol_TableHeaderBg] = v(p.bg1);
  c[ImGuiCol_TableBorderStrong] = v(p.border);
  c[ImGuiCol_TableBorderLight] = v(p.border);
  c[ImGuiCol_TableRowBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_TableRowBgAlt] = v(p.bg1);
  // selection_fill() is premultiplied while the toolkit multiplies by alpha itself, so passing it
  // unconverted would darken the selection twice.
  c[ImGuiCol_TextSelectedBg] = straight(selection_fill(p));
  c[ImGuiCol_DragDropTarget] = v(p.accent);
  c[ImGuiCol_NavHighlight] = v(p.accent);
  c[ImGuiCol_NavWindowingHighlight] = v(p.accent);
  c[ImGuiCol_NavWindowingDimBg] = ImVec4(0, 0, 0, 100 / 255.0f);
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 100 / 255.0f);
  c[ImGuiCol_PlotLines] = v(p.accent);
  c[ImGuiCol_PlotHistogram] = v(p.accent);

  // Replaces the whole style, including any field that other code changed in it since the last
  // call.
  ImGui::GetStyle() = style;
}

}  // namespace quillfen::palette
