// The events view's by-reason mode: the Warning events grouped by reason,
// each group a header that opens and closes it, its members listed under
// it; a member opens its object on a click.
#include <imgui.h>

#include <algorithm>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/actions.hpp"
#include "app/diag_views/events_controls.hpp"
#include "app/diag_views/events_view.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::diag_views {

namespace {

using palette::P;

struct RowSense {
  bool clicked = false;
  bool hovered = false;
};

// A full-width row around `content`: 2 points of space above and below, an
// 8-point indent; hovered, it fills with the raised colour behind its
// content and shows a pointing hand. The row stays the last item, so a
// context menu can be attached to it.
template <class Content>
RowSense hover_row(const char* id, Content content) {
  ImGui::PushID(id);
  auto* dl = ImGui::GetWindowDrawList();
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(width, 2));
  ImGui::Indent(8);
  content();
  ImGui::Unindent(8);
  ImGui::Dummy(ImVec2(width, 2));
  ImGui::EndGroup();
  const ImVec2 bottom = ImGui::GetItemRectMax();
  const ImVec2 max(top.x + width, bottom.y);
  RowSense r;
  r.hovered = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(top, max);
  dl->ChannelsSetCurrent(0);
  if (r.hovered) {
    dl->AddRectFilled(top, max, P().bg2.u32());
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    r.clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  }
  dl->ChannelsMerge();
  ImGui::PopID();
  return r;
}

void same_line_label(std::string_view text, ImFont* font, ImU32 colour) {
  ImGui::SameLine();
  widgets::text(text, font, colour, false);
}

void paint_chevron(bool open) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float line = ImGui::GetTextLineHeight();
  ImGui::Dummy(ImVec2(10, std::max(10.0f, line)));
  const ImVec2 c(at.x + 5, at.y + std::max(10.0f, line) / 2);
  auto* dl = ImGui::GetWindowDrawList();
  const ImU32 col = P().muted.u32();
  if (open) dl->AddTriangleFilled(ImVec2(c.x - 4, c.y - 2), ImVec2(c.x + 4, c.y - 2), ImVec2(c.x, c.y + 3), col);
  else dl->AddTriangleFilled(ImVec2(c.x - 2, c.y - 4), ImVec2(c.x - 2, c.y + 4), ImVec2(c.x + 3, c.y), col);
}

}  // namespace

std::string group_counts_text(i18n::Language l, const diag_logic::EventGroup& g) {
  return i18n::tr_plural(l, "diagObjectCount", g.event_count) + ", " +
         i18n::tr_plural(l, "diagOccurrenceCount", g.total);
}

std::string member_counts_text(i18n::Language l, const DiagEventRow& e, std::int64_t now_ms) {
  return i18n::tr_plural(l, "diagOccurrenceCount", e.count) + ", " +
         diag_text::relative_age(l, e.last_seen, now_ms);
}

void group_header_row(bool open, const diag_logic::EventGroup& g, i18n::Language l, std::int64_t now_ms) {
  const auto& p = P();
  paint_chevron(open);
  same_line_label(g.reason, fonts::strong(), p.text.u32());
  same_line_label(group_counts_text(l, g), fonts::small(), p.muted.u32());
  const std::string age = diag_text::relative_age(l, g.latest_seen, now_ms);
  ImGui::PushFont(fonts::small());
  const float w = ImGui::CalcTextSize(age.c_str()).x;
  ImGui::PopFont();
  // At the right end of the room the row has (not of the window, which a
  // section's indent and clip leave wider).
  ImGui::SameLine();
  const float room = ImGui::GetContentRegionAvail().x;
  if (room > w + 8) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room - w - 8);
  widgets::text(age, fonts::small(), p.muted.u32(), false);
}

void group_member_row(const DiagEventRow& e, i18n::Language l, std::int64_t now_ms) {
  const auto& p = P();
  widgets::text(e.object, fonts::get(fonts::Face::Mono, fonts::kBody), p.text.u32(), false);
  if (!e.namespace_.empty()) same_line_label(e.namespace_, fonts::small(), p.muted.u32());
  same_line_label(member_counts_text(l, e, now_ms), fonts::small(), p.muted.u32());
  // One line: every member row has one height, so an open group of
  // thousands of events lays out only the rows in view.
  widgets::one_line_text(one_line(e.message), fonts::small(), p.muted.u32(), true);
}

void event_group_body(const diag_logic::EventGroup& g, i18n::Language l, std::int64_t now_ms,
                      app_diagnostics::DiagnosticsState& panel) {
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(g.events.size()));
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
    const DiagEventRow& e = *g.events[static_cast<std::size_t>(i)];
    ImGui::PushID(i);
    const RowSense r = hover_row("member", [&] { group_member_row(e, l, now_ms); });
    if (auto key = parse_object_ref(e.context, e.namespace_, e.object)) {
      if (r.clicked) panel.pending_actions.push_back(open_action(*key));
      if (r.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("diag-event-member-menu");
      if (ImGui::BeginPopup("diag-event-member-menu")) {
        problem_action_menu(l, panel, *key, true);
        ImGui::EndPopup();
      }
    }
    ImGui::PopID();
  }
}

void events_by_reason(i18n::Language l, std::span<const diag_logic::EventGroup> groups,
                      app_diagnostics::DiagnosticsState& panel, std::int64_t now_ms) {
  if (groups.empty()) {
    widgets::muted_label(i18n::tr(l, "diagNoWarningEvent"));
    return;
  }
  for (const auto& g : groups) {
    const bool open = panel.expanded_event_groups.contains(g.reason);
    ImGui::PushID(g.reason.c_str(), g.reason.c_str() + g.reason.size());
    const RowSense r = hover_row("header", [&] { group_header_row(open, g, l, now_ms); });
    if (r.clicked) {
      if (open) panel.expanded_event_groups.erase(g.reason);
      else panel.expanded_event_groups.insert(g.reason);
    }
    if (open) {
      ImGui::PushID("diag-event-group");
      ImGui::Indent();
      event_group_body(g, l, now_ms, panel);
      ImGui::Unindent();
      ImGui::PopID();
    }
    ImGui::PopID();
  }
}

}  // namespace quillfen::diag_views
