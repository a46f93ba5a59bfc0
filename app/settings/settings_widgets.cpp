#include "app/settings/settings_widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/text.hpp"

namespace quillfen::settings {

std::string format_interval_ms(i18n::Language language, std::uint64_t ms) {
  if (ms < 1000) return i18n::tr_args(language, "durationMs", {{"value", std::to_string(ms)}});
  const auto part = [&](std::string_view key, std::uint64_t n) {
    return i18n::tr_args(language, key, {{"count", std::to_string(n)}});
  };
  if (ms >= 3'600'000) {
    std::string out = part("diagAgeHours", ms / 3'600'000);
    if (const std::uint64_t minutes = ms % 3'600'000 / 60'000; minutes != 0)
      out += " " + part("diagAgeMinutes", minutes);
    return out;
  }
  if (ms >= 60'000) {
    std::string out = part("diagAgeMinutes", ms / 60'000);
    if (const std::uint64_t seconds = ms % 60'000 / 1000; seconds != 0)
      out += " " + part("diagAgeSeconds", seconds);
    return out;
  }
  return part("diagAgeSeconds", ms / 1000);
}

std::string format_window_label(i18n::Language language, std::string_view word) {
  std::size_t digits = 0;
  while (digits < word.size() && word[digits] >= '0' && word[digits] <= '9') ++digits;
  const std::string_view rest = word.substr(digits);
  std::uint64_t n = 0;
  const auto parsed = std::from_chars(word.data(), word.data() + digits, n);
  if (digits == 0 || rest.size() != 1 || parsed.ec != std::errc() || parsed.ptr != word.data() + digits)
    return std::string(word);
  std::string_view key;
  switch (rest[0]) {
    case 'd':
      key = "diagAgeDays";
      break;
    case 'h':
      key = "diagAgeHours";
      break;
    case 'm':
      key = "diagAgeMinutes";
      break;
    default:
      return std::string(word);
  }
  return i18n::tr_args(language, key, {{"count", std::to_string(n)}});
}

std::string size_mb_text(i18n::Language language, std::uint64_t megabytes) {
  return i18n::tr_args(language, "sizeMegabytes", {{"value", std::to_string(megabytes)}});
}

std::string age_days_text(i18n::Language language, std::uint64_t days) {
  return i18n::tr_args(language, "ageDays", {{"count", std::to_string(days)}});
}

FramedBox begin_framed(ImU32, float margin) {
  FramedBox box;
  box.start = ImGui::GetCursorScreenPos();
  box.width = ImGui::GetContentRegionAvail().x;
  box.margin = margin;
  box.inner_width = std::max(1.0f, box.width - 2 * margin);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(box.start.x + margin, box.start.y + margin));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + box.inner_width);
  return box;
}

void end_framed(const FramedBox& box, ImU32 fill, float rounding) {
  const auto& p = palette::current_palette();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + box.margin;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->ChannelsSetCurrent(0);
  const ImVec2 max(box.start.x + box.width, bottom);
  dl->AddRectFilled(box.start, max, fill, rounding);
  dl->AddRect(box.start, max, p.border.u32(), rounding, 0, 1);
  dl->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(box.start.x, bottom));
  ImGui::Dummy(ImVec2(box.width, 0));
}

void section_card(std::string_view title, std::string_view text, std::string_view copy_label) {
  const auto& p = palette::current_palette();
  ImGui::PushID(title.data(), title.data() + title.size());
  const FramedBox box = begin_framed(p.bg0.u32(), 10);
  const float left = ImGui::GetCursorPosX();
  const std::string copy(copy_label);
  const float button_w = ImGui::CalcTextSize(copy.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  const float top = ImGui::GetCursorPosY();
  if (!title.empty()) {
    ImGui::AlignTextToFramePadding();
    widgets::small_muted_label(title);
  }
  ImGui::SetCursorPos(ImVec2(left + std::max(0.0f, box.inner_width - button_w), top));
  if (ImGui::Button((copy + "##copy").c_str())) ImGui::SetClipboardText(std::string(text).c_str());
  ImGui::SetCursorPosX(left);
  ImGui::PushFont(fonts::mono());
  const float wanted = ImGui::CalcTextSize(text.data(), text.data() + text.size()).y +
                       ImGui::GetStyle().ScrollbarSize + 4;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("card-text", ImVec2(box.inner_width, std::min(320.0f, wanted)), false,
                    ImGuiWindowFlags_HorizontalScrollbar);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopFont();
  end_framed(box, p.bg0.u32(), 4);
  ImGui::PopID();
}

float slider_width(float available) {
  return std::clamp(available - 70.0f, 120.0f, 520.0f);
}

std::uint64_t stepped(std::uint64_t value, std::uint64_t min, std::uint64_t max, std::uint64_t step) {
  value = std::clamp(value, min, max);
  if (step == 0) return value;
  const std::uint64_t offset = value - min;
  std::uint64_t n = (offset + step / 2) / step * step;
  if (min + n > max) n -= step;
  return min + n;
}

std::string unit_text(i18n::Language language, std::string_view key, std::string_view placeholder) {
  return std::string(
      text::trim(i18n::tr_args(language, key, {{std::string(placeholder), std::string()}})));
}

SliderUnit seconds_unit(i18n::Language language) {
  return {1000, unit_text(language, "diagAgeSeconds", "count")};
}

bool slider_row(std::string_view label, std::string_view value_text, std::uint64_t& value,
                std::uint64_t min, std::uint64_t max, std::uint64_t step, std::string_view min_text,
                std::string_view max_text, std::string_view description, const SliderUnit& unit) {
  const auto& p = palette::current_palette();
  ImGui::PushID(label.data(), label.data() + label.size());
  ImGui::AlignTextToFramePadding();
  widgets::strong_label(label);
  ImGui::SameLine(0, 6);
  ImGui::AlignTextToFramePadding();
  widgets::text(value_text, fonts::body(), p.accent.u32(), false);

  ImGui::AlignTextToFramePadding();
  widgets::small_muted_label(min_text);
  ImGui::SameLine(0, 8);
  ImGui::SetNextItemWidth(slider_width(ImGui::GetContentRegionAvail().x));
  // The slider runs over the unit shown, signed: a typed "5" on a slider
  // of 1s ... 1min is 5 s, and a typed "-5" is below the range (unsigned,
  // it read as a huge number and gave the maximum).
  const auto per = static_cast<std::int64_t>(std::max<std::uint64_t>(unit.per, 1));
  const auto shown = [&](std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)) / per;
  };
  const std::int64_t lo = shown(min), hi = shown(max);
  std::int64_t v = shown(value);
  bool moved = false;
  // The row above shows the value: the slider's own number stays empty.
  if (ImGui::SliderScalar("##slider", ImGuiDataType_S64, &v, &lo, &hi, "",
                          ImGuiSliderFlags_AlwaysClamp)) {
    const std::uint64_t wanted =
        stepped(static_cast<std::uint64_t>(std::clamp(v, lo, hi)) * static_cast<std::uint64_t>(per),
                min, max, step);
    if (wanted != value) {
      value = wanted;
      moved = true;
    }
  }
  // While a value is typed, its unit stands at the field's right end.
  if (ImGui::TempInputIsActive(ImGui::GetItemID()) && !unit.text.empty()) {
    const float pad = ImGui::GetStyle().FramePadding.x;
    const ImVec2 size = ImGui::CalcTextSize(unit.text.c_str());
    const ImVec2 max_corner = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddText(
        ImVec2(max_corner.x - pad - size.x,
               ImGui::GetItemRectMin().y + ImGui::GetStyle().FramePadding.y),
        p.muted.u32(), unit.text.c_str());
  }
  ImGui::SameLine(0, 8);
  ImGui::AlignTextToFramePadding();
  widgets::small_muted_label(max_text);
  widgets::muted_label(description);
  ImGui::Dummy(ImVec2(0, 12));
  ImGui::PopID();
  return moved;
}

}  // namespace quillfen::settings
