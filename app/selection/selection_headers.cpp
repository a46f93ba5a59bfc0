/*
 * Draws the column titles of the contexts table and the header row of each context's group in the
 * namespaces picker. The group header gets its numbers from the scope through context_counts and
 * never changes the scope: a button press is only appended to the caller's actions, so the counts
 * stay true for the rest of the frame.
 */
#include "app/selection/selection_headers.hpp"

#include <imgui.h>

#include "app/ui/context_identity.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::objects_selection {

void contexts_header_cell(std::string_view key, i18n::Language l) {
  if (key.empty()) return;
  widgets::one_line_text(i18n::tr(l, key), fonts::small(), palette::current_palette().muted.u32(), true);
}

// One entry adds at most 1 to each number, so chosen never exceeds total. Three listed namespaces
// with one selected give (1, 3); a selected pair that is no longer listed adds nothing, and a
// context with no entries gives (0, 0).
std::pair<std::size_t, std::size_t> context_counts(const SelectionScope& scope, const std::string& context) {
  std::size_t chosen = 0, total = 0;
  for (const auto& e : scope.namespaces) {
    if (e.context != context) continue;
    ++total;
    chosen += scope.selected.contains({e.context, e.name});
  }
  return {chosen, total};
}

std::string context_count_line(i18n::Language l, std::size_t chosen, std::size_t total) {
  return std::to_string(chosen) + " / " + std::to_string(total) + " " + std::string(i18n::tr(l, "namespaces"));
}

void context_group_header(const std::string& context, const SelectionScope& scope, i18n::Language l,
                          NamespaceActions& actions) {
  const auto& p = palette::current_palette();
  const auto [chosen, total] = context_counts(scope, context);
  // The items differ in height, so the row's top is kept and each later item sets its own offset
  // from it: 2 for the name, 4 for the count line, 0 for the buttons.
  const float y = ImGui::GetCursorPosY();
  context_identity::context_identicon(context, 20);
  ImGui::SameLine(0, 6);
  ImGui::SetCursorPosY(y + 2);
  widgets::text(context, fonts::strong(), p.text.u32(), false);
  ImGui::SameLine(0, 8);
  ImGui::SetCursorPosY(y + 4);
  widgets::text(context_count_line(l, chosen, total), fonts::small(), p.muted.u32(), false);
  ImGui::SameLine();
  widgets::RightToLeft rtl(ImGui::GetStyle().ItemSpacing.x);
  // A button's place must be known before it is drawn, so its width is worked out from the text
  // plus the frame padding on both sides.
  auto width = [](const std::string& t) {
    return ImGui::CalcTextSize(t.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  };
  const std::string deselect(i18n::tr(l, "deselect")), all(i18n::tr(l, "selectAll"));
  rtl.place(width(deselect));
  ImGui::SetCursorPosY(y);
  if (widgets::button(deselect, "deselect").clicked) actions.context_actions.emplace_back(context, false);
  ImGui::SameLine();
  rtl.place(width(all));
  ImGui::SetCursorPosY(y);
  if (widgets::button(all, "select-all").clicked) actions.context_actions.emplace_back(context, true);
}

}  // namespace quillfen::objects_selection
