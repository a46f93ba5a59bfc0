/*
 * Draws two pieces of the lists: a row whose whole rectangle reacts to the mouse, and the arrow of
 * a section. The row runs the caller's content first, measures it, then tests the mouse and paints
 * the hover fill behind. The arrow is only painted and takes no input.
 */
#include "app/diag_views/labels.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app/ui/palette.hpp"

namespace quillfen::diag_views {

widgets::Response clickable_row(std::string_view id, const std::function<void()>& content) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Two channels: the content on top, the hover fill placed behind it once
  // the row's size is known.
  ImDrawListSplitter split;
  split.Split(draw, 2);
  split.SetCurrentChannel(draw, 1);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(0, 2));
  content();
  ImGui::Dummy(ImVec2(0, 2));
  ImGui::EndGroup();
  // The height is known only now, from the group just closed; the width is the full available one,
  // however narrow the content.
  const ImRect bb(start, ImVec2(start.x + width, ImGui::GetItemRectMax().y));
  const ImGuiID gid = ImGui::GetID(id.data(), id.data() + id.size());
  widgets::Response r;
  // False when the row is clipped away: the response then stays unclicked, but the channels must
  // still be merged below.
  if (ImGui::ItemAdd(bb, gid)) {
    bool held = false;
    r.clicked = ImGui::ButtonBehavior(bb, gid, &r.hovered, &held, ImGuiButtonFlags_MouseButtonLeft);
    if (!r.hovered) r.hovered = ImGui::IsItemHovered();
  }
  split.SetCurrentChannel(draw, 0);
  if (r.hovered) {
    draw->AddRectFilled(bb.Min, bb.Max, palette::current_palette().bg2.u32());
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  split.Merge(draw);
  return r;
}

void paint_chevron(bool open) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(10, 10));
  const ImVec2 c(pos.x + 5, pos.y + 5);
  const ImU32 colour = palette::current_palette().muted.u32();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (open)
    draw->AddTriangleFilled(ImVec2(c.x - 4, c.y - 2), ImVec2(c.x + 4, c.y - 2), ImVec2(c.x, c.y + 3),
                            colour);
  else
    draw->AddTriangleFilled(ImVec2(c.x - 2, c.y - 4), ImVec2(c.x + 3, c.y), ImVec2(c.x - 2, c.y + 4),
                            colour);
}

}  // namespace quillfen::diag_views
