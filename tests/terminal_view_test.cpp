// The terminal view's colours: the fixed 16, the cube, the greys, direct
// colours, inverse, bold brightening and fading.
#include <gtest/gtest.h>

#include "app/terminal/terminal_tab.hpp"

namespace quillfen::terminal {
namespace {

using palette::Color;

TEST(TerminalView, IndexedColours) {
  const struct {
    int index;
    Color colour;
  } cases[] = {
      {0, {0, 0, 0}},         {1, {205, 49, 49}}, {7, {229, 229, 229}},   {8, {102, 102, 102}},
      {15, {229, 229, 229}},  {16, {0, 0, 0}},    {17, {0, 0, 95}},       {196, {255, 0, 0}},
      {231, {255, 255, 255}}, {232, {8, 8, 8}},   {255, {238, 238, 238}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(indexed_color(static_cast<std::uint8_t>(c.index)), c.colour) << c.index;
}

TEST(TerminalView, CellPaint) {
  palette::Palette p{};
  p.text = {200, 200, 200};
  p.bg2 = {10, 20, 30};
  auto cell = [](TermColor fg, TermColor bg, bool inverse, bool bold) {
    ScreenCell c;
    c.fg = fg;
    c.bg = bg;
    c.inverse = inverse;
    c.bold = bold;
    return c;
  };
  const TermColor def, red{TermColor::Kind::Indexed, 1}, rgb{TermColor::Kind::Rgb, 0, 1, 2, 3};
  const struct {
    ScreenCell cell;
    bool connected;
    std::optional<Color> fill;
    Color text;
  } cases[] = {
      {cell(def, def, false, false), true, std::nullopt, {200, 200, 200}},
      {cell(rgb, red, false, false), true, Color{205, 49, 49}, {1, 2, 3}},
      // Inverse with the default background: the second background as text.
      {cell(def, def, true, false), true, Color{200, 200, 200}, {10, 20, 30}},
      {cell(red, rgb, true, false), true, Color{205, 49, 49}, {1, 2, 3}},
      // Bold brightens the first eight indexed colours, after inverse too.
      {cell(red, def, false, true), true, std::nullopt, {241, 76, 76}},
      {cell(red, def, true, true), true, Color{205, 49, 49}, {241, 76, 76}},
      {cell(rgb, def, false, true), true, std::nullopt, {1, 2, 3}},
      // Not connected: every text colour faded to 0.55, alpha included.
      {cell(def, def, false, false), false, std::nullopt, {110, 110, 110, 140}},
  };
  for (const auto& c : cases) {
    const CellPaint paint = cell_paint(c.cell, p, c.connected);
    EXPECT_EQ(paint.fill, c.fill);
    EXPECT_EQ(paint.text, c.text);
  }
}

}  // namespace
}  // namespace quillfen::terminal
