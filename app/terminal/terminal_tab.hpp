#pragma once
// The terminal tab: header row (pod, container picker, connection), the
// states' texts, and the terminal area that draws the screen model as a
// monospace grid and turns keys, pastes and pointer gestures into input,
// mouse reports, selections and scrolling.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/i18n.hpp"
#include "app/terminal/terminal_state.hpp"
#include "app/ui/palette.hpp"

namespace quillfen::terminal {

struct PanelOutcome {
  std::optional<std::string> picked_container;
  bool reconnect = false;
};

PanelOutcome terminal_panel_body(i18n::Language l, const TerminalState& state);

// "terminal-container": a click on the current container writes nothing.
void container_entries(const std::vector<std::string>& containers, std::string_view current,
                       std::optional<std::string>& chosen);
void terminal_tab_ui(i18n::Language l, TerminalState& state);

// Colours of a cell: the fill (none for the default background) and the
// text colour, after inverse, bold brightening and fading.
struct CellPaint {
  std::optional<palette::Color> fill;
  palette::Color text;
};
palette::Color indexed_color(std::uint8_t index);
CellPaint cell_paint(const ScreenCell& cell, const palette::Palette& p, bool connected);

}  // namespace quillfen::terminal
