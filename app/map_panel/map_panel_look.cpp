/*
 * Maps a health rank to a colour of the current palette and to a text key, and supplies the fade
 * and the toolbar separator that the panel's parts share.
 */
#include "app/map_panel/map_panel_look.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/map/map_model.hpp"

namespace quillfen::graph {

palette::Color health_colour(std::uint8_t rank) {
  const auto& p = palette::current_palette();
  switch (rank) {
    case graph_model::kRankFailed: return p.red;
    case graph_model::kRankWarning: return p.amber;
    case graph_model::kRankUnknown: return p.muted;
    // Ranks other than the three above, unlisted values included, show as ready; health_key falls
    // back the same way, so colour and word agree.
    default: return p.green;
  }
}

const char* health_key(std::uint8_t rank) {
  switch (rank) {
    case graph_model::kRankFailed: return "graphStatusFailed";
    case graph_model::kRankWarning: return "graphStatusWarning";
    case graph_model::kRankUnknown: return "graphStatusUnknown";
    default: return "graphStatusReady";
  }
}

palette::Color faded(palette::Color c, float f) {
  auto ch = [&](std::uint8_t v) {
    // Adding 0.5 makes the truncating cast round: 255 at f = 0.5 gives 128, while 200 at f = 1.5
    // is held at 255.
    return static_cast<std::uint8_t>(std::clamp(v * f + 0.5f, 0.0f, 255.0f));
  };
  return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

void row_separator(widgets::WrapRow& row) {
  row.place(9);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetFrameHeight();
  ImGui::Dummy(ImVec2(9, h));
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x + 4, at.y + 3), ImVec2(at.x + 4, at.y + h - 3),
                                      palette::current_palette().border.u32());
}

}  // namespace quillfen::graph
