#pragma once
// The three themes, their ten colours and the toolkit style built from them.
// Every drawing function reads `current_palette()` when it draws, so a theme
// change shows on the next frame.
//
// `palette`: the three themes, their ten colours, the toolkit style built from them.
#include <imgui.h>

#include <cstdint>
#include <string_view>

#include "app/theme_mode.hpp"

namespace quillfen::palette {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  ImU32 u32() const { return IM_COL32(r, g, b, a); }
  ImVec4 vec4() const { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }
  Color with_alpha(std::uint8_t alpha) const { return {r, g, b, alpha}; }
  friend bool operator==(const Color&, const Color&) = default;
};

struct Palette {
  Color bg0, bg1, bg2, border, text, muted, red, amber, green, accent;
};

// "light" and "contrast" exactly; every other word is dark.
ThemeMode theme_from_word(std::string_view word);
// The palette of a theme byte: 1 light, 2 contrast, anything else dark.
const Palette& palette_for(std::uint8_t theme);
std::uint8_t theme_byte();
const Palette& current_palette();
// The short name views draw with (`P().text`), brought in with `using palette::P;`.
inline const Palette& P() { return current_palette(); }

// The selection fill: the accent at 45 % on all four premultiplied channels.
Color selection_fill(const Palette& p);

// Stores the theme and restyles the current toolkit context (colours, corner
// radii, margins).
void apply_theme(ThemeMode theme);

}  // namespace quillfen::palette
