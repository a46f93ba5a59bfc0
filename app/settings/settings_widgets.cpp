#include "app/settings/settings_widgets.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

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

bool slider_row(std::string_view label, std::string_view value_text, std::uint64_t& value,
                std::uint64_t min, std::uint64_t max, std::uint64_t step, std::string_view min_text,
                std::string_view max_text, std::string_view description) {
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
  std::uint64_t v = value;
  bool moved = false;
  // The row above shows the value: the slider's own number stays empty.
  if (ImGui::SliderScalar("##slider", ImGuiDataType_U64, &v, &min, &max, "",
                          ImGuiSliderFlags_AlwaysClamp)) {
    v = stepped(v, min, max, step);
    if (v != value) {
      value = v;
      moved = true;
    }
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
