/*
 * Formats CPU figures and finds the place of a pinned card. place_pinned_card takes the size ImGui
 * remembers for the window, pinned_card_spot solves each axis on its own, and the result applies
 * to the next window begun, so the call must come before that window's Begin.
 */
#include "app/map/map_card_place.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>

namespace quillfen::graph_card {

std::string cpu_text(double millicores, std::string_view cores_template) {
  char buf[64];
  if (millicores < 1000) {
    std::snprintf(buf, sizeof buf, "%.0fm", millicores);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%.2f", millicores / 1000);
  std::string out(cores_template);
  const std::string_view key = "{value}";
  for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at))
    out.replace(at, key.size(), buf), at += std::string_view(buf).size();
  return out;
}

CardSpot pinned_card_spot(float anchor_x, float anchor_y, float gap_x, float gap_y, float w,
                          float h, float min_x, float min_y, float max_x, float max_y) {
  const auto place = [](float anchor, float gap, float size, float lo, float hi) {
    float at = anchor + gap;
    // Flips only if the far side has room: anchor 90, gap 10, size 30 within 0..100 gives 100,
    // then 50. With room on neither side the card slides back over its anchor.
    if (at + size > hi && anchor - gap - size >= lo) at = anchor - gap - size;
    return std::max(lo, std::min(at, hi - size));
  };
  return {place(anchor_x, gap_x, w, min_x, max_x), place(anchor_y, gap_y, h, min_y, max_y)};
}

void place_pinned_card(const char* name, float anchor_x, float anchor_y, float gap_x,
                       float gap_y, float min_x, float min_y, float max_x, float max_y) {
  ImVec2 size(0, 0);
  if (const ImGuiWindow* last = ImGui::FindWindowByName(name)) size = last->Size;
  const CardSpot at = pinned_card_spot(anchor_x, anchor_y, gap_x, gap_y, size.x, size.y, min_x,
                                       min_y, max_x, max_y);
  ImGui::SetNextWindowPos(ImVec2(at.x, at.y));
}

}  // namespace quillfen::graph_card
