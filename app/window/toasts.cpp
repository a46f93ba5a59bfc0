/*
 * Times out short notices and draws those that remain as a column of cards 400 units wide. The
 * caller owns the vector: expire_toasts erases from it, while toast_stack only reads it and
 * reports a clicked card by its index. That index holds only until the vector changes, so it has
 * to be used before the next expiry pass.
 */
#include "app/window/toasts.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"

namespace quillfen::window {

std::chrono::steady_clock::duration toast_lifetime(ToastKind kind) {
  return kind == ToastKind::Error ? std::chrono::seconds(12) : std::chrono::seconds(5);
}

std::optional<std::chrono::steady_clock::duration> expire_toasts(
    std::vector<Toast>& toasts, std::chrono::steady_clock::time_point now) {
  // A toast stamped later than `now` counts as brand new instead of having a negative age.
  auto age = [&](const Toast& t) {
    return std::max(now - t.created, std::chrono::steady_clock::duration::zero());
  };
  std::erase_if(toasts, [&](const Toast& t) { return age(t) >= t.lifetime; });
  if (toasts.empty()) return std::nullopt;
  // Survivors aged 2 of 5 seconds and 10 of 12 have 3 and 2 seconds left, so 2 seconds is
  // returned.
  auto next = std::chrono::steady_clock::duration::max();
  for (const auto& t : toasts)
    next =
        std::min(next, std::max(t.lifetime - age(t), std::chrono::steady_clock::duration::zero()));
  return next;
}

std::optional<std::size_t> toast_stack(const std::vector<Toast>& toasts) {
  const auto& p = palette::current_palette();
  std::optional<std::size_t> dismissed;
  auto* dl = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < toasts.size(); ++i) {
    const Toast& t = toasts[i];
    const palette::Color outline = t.kind == ToastKind::Success   ? p.green
                                   : t.kind == ToastKind::Warning ? p.amber
                                   : t.kind == ToastKind::Error   ? p.red
                                                                  : p.muted;
    const float inner = 400 - 12 * 2;
    ImGui::PushFont(fonts::body());
    // 400 less the padding is 376, and less the icon's 14 and a gap of 8 it is 354. The text is
    // measured with the font and width it is drawn with, so the card height fits.
    const float text_w = inner - 14 - 8;
    const ImVec2 ts = ImGui::CalcTextSize(t.text.c_str(), nullptr, false, text_w);
    const float h = std::max(ts.y, 14.0f) + 16;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 max(pos.x + 400, pos.y + h);
    dl->AddRectFilled(pos, max, p.bg2.u32(), 6);
    dl->AddRect(pos, max, outline.u32(), 6, 0, 1);
    ImGui::SetCursorScreenPos(ImVec2(pos.x + 12, pos.y + 8));
    // The wrap position is relative to the window, whereas `pos` is in screen coordinates.
    ImGui::PushTextWrapPos(pos.x + 12 + text_w - ImGui::GetWindowPos().x);
    ImGui::PushStyleColor(ImGuiCol_Text, p.text.vec4());
    ImGui::TextUnformatted(t.text.c_str());
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
    ImGui::SetCursorScreenPos(ImVec2(max.x - 12 - 14, pos.y + 8));
    // The index keeps the cards' equal "close" ids apart.
    ImGui::PushID(static_cast<int>(i));
    if (widgets::icon_image(widgets::Icon::Close).button("close", "")) dismissed = i;
    ImGui::PopID();
    ImGui::SetCursorScreenPos(ImVec2(pos.x, max.y));
    ImGui::Dummy(ImVec2(400, 6));
  }
  return dismissed;
}

}  // namespace quillfen::window
