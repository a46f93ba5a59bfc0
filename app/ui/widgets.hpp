#pragma once
// Shared widgets: labels, buttons, badges, settings switches and loading
// hints in one look, plus rows that wrap or run right to left. Colours are
// read from the current palette at every call.
//
// `widgets`: shared widgets, icons and kind badges (assets/app/icons, assets/app/kube), the
// confirmation modal.
#include <imgui.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/palette.hpp"

namespace quillfen::widgets {

struct Response {
  bool clicked = false;
  bool hovered = false;
  bool changed = false;
};

// A label in a font and colour; wraps at the available width.
void text(std::string_view text, ImFont* font, ImU32 colour, bool wrap = true);

// A tooltip of plain text, wrapped at 35 em: a long hint stays on screen
// instead of running off it in one line.
void tooltip(std::string_view text);

// One line in a font and colour. With `truncate`, a text wider than the
// available width is cut with an ellipsis at its edge and shows whole in a
// tooltip on hover.
void one_line_text(std::string_view text, ImFont* font, ImU32 colour, bool truncate);

void strong_label(std::string_view text);
void muted_label(std::string_view text);
void small_muted_label(std::string_view text);
inline void muted_small_label(std::string_view t) {
  small_muted_label(t);
}
void section_heading(std::string_view text);

// The text with trailing white space and trailing colons removed.
std::string trim_label(std::string_view text);

Response toggle_button(bool active, std::string_view text);
Response danger_button(bool enabled, std::string_view text);
Response selectable_button(bool selected, std::string_view text);
Response badge(std::string_view text, palette::Color colour);
Response setting_row(bool& value, std::string_view label, std::string_view description);
void wrapped_hint(std::string_view text);

// The toolkit's spinner: a turning arc of the given size in the muted
// colour; asks for repaints while drawn.
void spinner(float size);

// A plain button sized to its text at the body size; `id` keeps equal texts apart.
Response button(std::string_view text, std::string_view id = {}, float width = 0);

void toggle_string(std::vector<std::string>& list, std::string_view value);
std::string ellipsize(std::string_view text, std::size_t max_chars);
// The text as it fits `width` in the current font: whole when it fits, else
// its longest start that fits with an ellipsis after it.
std::string fit_text(std::string_view text, float width);

// A drop-down's entries: one selectable per item, selected when it equals
// the current one. A click stores the item in `slot`; with
// `keep_current_click` false a click on the current item writes nothing.
// Returns the index clicked, if any.
std::optional<std::size_t> choice_entries(const std::vector<std::string>& labels,
                                          const std::vector<std::string>& values,
                                          std::string_view current,
                                          std::optional<std::string>& slot,
                                          bool keep_current_click);

// A horizontal row that wraps: call place(width) before each item.
class WrapRow {
 public:
  WrapRow();
  void place(float width);

 private:
  float start_x_, right_;
  bool first_ = true;
};

// Items placed from the right edge of the current line towards the left.
class RightToLeft {
 public:
  explicit RightToLeft(float spacing = 8);
  // Moves the cursor so that an item `width` wide ends at the current edge.
  void place(float width);
  float edge() const { return right_; }

 private:
  float right_, y_, spacing_;
};

}  // namespace quillfen::widgets
