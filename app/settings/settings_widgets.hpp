#pragma once
// What the settings sections share: the texts of durations, window words,
// sizes and ages, a framed text card with a copy button, a slider row over
// a whole-number setting, and a combo box over (value, label) options.
#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/i18n.hpp"

namespace quillfen::settings {

// The text of `key` in `language`, as an owned text.
inline std::string text_of(i18n::Language language, std::string_view key) {
  return std::string(i18n::tr(language, key));
}

// "999 ms", "1min 30s", "1h 30min" (no day unit: 25h); milliseconds are
// dropped from one second on and seconds from one hour on.
std::string format_interval_ms(i18n::Language language, std::uint64_t ms);
// "7d", "30min", "24h" for a number followed by exactly d, h or m; any other
// word as it stands.
std::string format_window_label(i18n::Language language, std::string_view word);
// "{value} MB" and "{count} days".
std::string size_mb_text(i18n::Language language, std::uint64_t megabytes);
std::string age_days_text(i18n::Language language, std::uint64_t days);

// A frame around what is drawn between begin and end: filled, stroked in the
// border colour, with a margin inside. Inside, `inner_width` is the width
// the content may take (the toolkit's own available width does not shrink).
struct FramedBox {
  ImVec2 start;
  float width = 0;
  float inner_width = 0;
  float margin = 0;
};
FramedBox begin_framed(ImU32 fill, float margin);
void end_framed(const FramedBox& box, ImU32 fill, float rounding);

// A framed card: the title (small, muted; left out when empty) and a copy
// button that puts the whole text on the clipboard, above the text in
// monospace in a scroll area at most 320 points high.
void section_card(std::string_view title, std::string_view text, std::string_view copy_label);

// The unit a slider shows its value in: `per` units of the stored value to
// one shown (1000 for milliseconds shown as seconds), and its short text
// ("s", "%", "MB"), shown beside a value being typed.
struct SliderUnit {
  std::uint64_t per = 1;
  std::string text;
};
// The unit text of a value text with the number left out: "{count}s" gives "s".
std::string unit_text(i18n::Language language, std::string_view key, std::string_view placeholder);
// Seconds, for a setting kept in milliseconds.
SliderUnit seconds_unit(i18n::Language language);

// Two rows and a description: the label and the value text in the accent
// colour; the minimum text, a slider on `value` (whole numbers, in steps of
// `step` when not 0; as wide as the available width less 70 points, within
// 120 to 520) and the maximum text. A value typed into the slider (Ctrl+click)
// is read in `unit`, and one outside the range is held at the nearer end.
// True in the frames the slider moved.
bool slider_row(std::string_view label, std::string_view value_text, std::uint64_t& value,
                std::uint64_t min, std::uint64_t max, std::uint64_t step, std::string_view min_text,
                std::string_view max_text, std::string_view description,
                const SliderUnit& unit = {});
// The slider's width for an available width.
float slider_width(float available);

// A value stepped onto the grid of `step` counted from `min`, within the range.
std::uint64_t stepped(std::uint64_t value, std::uint64_t min, std::uint64_t max, std::uint64_t step);

// The label of the first option equal to `current`, else the empty text.
template <typename V>
std::string option_label(const V& current, const std::vector<std::pair<V, std::string>>& options) {
  for (const auto& [value, label] : options)
    if (value == current) return label;
  return {};
}

// A combo box of `width` points under `id`; a click on an entry other than
// the current one writes its value and answers true.
template <typename V>
bool option_combo(std::string_view id, V& current, const std::vector<std::pair<V, std::string>>& options,
                  float width) {
  bool changed = false;
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::SetNextItemWidth(width);
  const std::string shown = option_label(current, options);
  if (ImGui::BeginCombo("##combo", shown.c_str())) {
    for (std::size_t i = 0; i < options.size(); ++i) {
      const auto& [value, label] = options[i];
      ImGui::PushID(static_cast<int>(i));
      const bool selected = value == current;
      if (ImGui::Selectable(label.c_str(), selected) && !selected) {
        current = value;
        changed = true;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::PopID();
  return changed;
}

}  // namespace quillfen::settings
