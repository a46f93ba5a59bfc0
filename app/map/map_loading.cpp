#include "app/map/map_loading.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::graph {

void loading_row(std::string_view message) {
  ImGui::Dummy(ImVec2(0, 24));
  const float x = ImGui::GetCursorPosX();
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(x + std::max(0.0f, (avail - 18) / 2));
  widgets::spinner(18);
  ImGui::PushFont(fonts::body());
  const float w = ImGui::CalcTextSize(message.data(), message.data() + message.size()).x;
  ImGui::PopFont();
  ImGui::SetCursorPosX(x + std::max(0.0f, (avail - w) / 2));
  widgets::text(message, fonts::body(), palette::current_palette().muted.u32(), false);
}

}  // namespace quillfen::graph
