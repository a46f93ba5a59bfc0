// The objects tab's dialogs, hosted by the shell after the docking area: the
// shared confirmation modal for a delete or a restart, and the scale dialog.
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/i18n.hpp"
#include "app/objects/objects_tab.hpp"
#include "app/ui/confirm.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/modal.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::objects {

namespace {

float gap(float points) {
  return std::max(0.0f, points - ImGui::GetStyle().ItemSpacing.y);
}

// Whether the text typed into the field `id` is a number below 0. The
// toolkit reads one past the 32-bit range ("-99999999999") as 0, so the
// text itself is looked at, not only what it gave.
bool typed_below_zero(ImGuiID id) {
  const ImGuiInputTextState* state = ImGui::GetInputTextState(id);
  if (!state) return false;
  int i = 0;
  while (i < state->CurLenW && state->TextW[i] == ' ') ++i;
  if (i >= state->CurLenW || state->TextW[i] != '-') return false;
  for (++i; i < state->CurLenW && state->TextW[i] >= '0' && state->TextW[i] <= '9'; ++i)
    if (state->TextW[i] != '0') return true;
  return false;
}

}  // namespace

ScaleAnswer scale_dialog_body(i18n::Language l, const std::optional<std::string>& namespace_,
                              const std::string& name, std::int32_t current,
                              std::int32_t& new_count, bool& negative_typed) {
  const auto& p = palette::current_palette();
  const auto tr = [&](std::string_view key) { return std::string(i18n::tr(l, key)); };
  const std::int32_t upper = scale_upper_bound(current);
  ScaleAnswer answer = ScaleAnswer::Open;
  ImGui::PushID("scale-dialog-body");
  widgets::draw_image(widgets::kind_icon("Deployment"), ImVec2(24, 24));
  ImGui::SameLine(0, 8);
  ImGui::AlignTextToFramePadding();
  widgets::text(tr("scaleDeployment"), fonts::heading(), ImGui::GetColorU32(ImGuiCol_Text), false);
  ImGui::Dummy(ImVec2(0, gap(8)));
  widgets::text(name, fonts::body(), ImGui::GetColorU32(ImGuiCol_Text));
  widgets::text(fmt::format("{}: {}", tr("namespace"), namespace_.value_or("-")), fonts::body(),
                p.muted.u32());
  widgets::text(fmt::format("{}: {}", tr("currentReplicas"), current), fonts::body(),
                p.muted.u32());
  ImGui::Dummy(ImVec2(0, gap(12)));
  widgets::text(fmt::format("{}:", tr("newReplicaCount")), fonts::body(),
                ImGui::GetColorU32(ImGuiCol_Text));
  auto minus = widgets::icon_image(widgets::Icon::MinusCircle);
  minus.tint = p.text;
  if (minus.button("decrease", tr("decrease"))) {
    new_count = std::max(0, new_count - 1);
    negative_typed = false;
  }
  ImGui::SameLine(0, 6);
  ImGui::SetNextItemWidth(100);
  // The typed value reaches us unclamped, so that a negative one can be
  // told from a 0: clamped, "-2" would scale every pod away. Drags stay
  // within the range by themselves.
  std::int32_t typed = new_count;
  if (ImGui::DragInt("##count", &typed, 0.1f, 0, upper, "%d"))
    negative_typed = typed < 0 || typed_below_zero(ImGui::GetItemID());
  new_count = std::clamp(typed, 0, upper);
  ImGui::SameLine(0, 6);
  auto plus = widgets::icon_image(widgets::Icon::PlusCircle);
  plus.tint = p.text;
  if (plus.button("increase", tr("increase"))) {
    new_count = std::min(upper, new_count + 1);
    negative_typed = false;
  }
  if (negative_typed) {
    ImGui::SameLine(0, 8);
    widgets::text(tr("objectsScaleNegative"), fonts::body(), p.red.u32(), false);
  } else if (new_count == 0 && current >= 1) {
    ImGui::SameLine(0, 8);
    widgets::text(tr("objectsScaleToZero"), fonts::body(), p.amber.u32(), false);
  }
  ImGui::Dummy(ImVec2(0, gap(14)));
  if (widgets::button(tr("cancel"), "cancel").clicked) answer = ScaleAnswer::Cancel;
  ImGui::SameLine();
  // Scaling to the count it already has would change nothing.
  const bool offered = new_count != current && !negative_typed;
  ImGui::BeginDisabled(!offered);
  if (widgets::button(tr("scale"), "scale").clicked && offered) answer = ScaleAnswer::Confirm;
  ImGui::EndDisabled();
  ImGui::PopID();
  return answer;
}

void ObjectsTab::draw_dialogs(i18n::Language l) {
  if (list_.confirm && list_.confirm->kind == PendingConfirm::Kind::Scale) {
    PendingConfirm& c = *list_.confirm;
    bool close = false;
    ui::ModalStyle style;
    style.width = 380 + style.padding.x * 2;
    ui::begin_modal("scale-dialog", style, &close);
    ScaleAnswer answer = scale_dialog_body(l, c.target.namespace_, c.target.name, c.current,
                                           c.count, c.negative_typed);
    ui::end_modal();
    if (answer == ScaleAnswer::Open && close) answer = ScaleAnswer::Cancel;
    if (answer == ScaleAnswer::Cancel) list_.confirm.reset();
    if (answer == ScaleAnswer::Confirm) confirm_pending();
    return;
  }
  if (!list_.confirm_dialog) return;
  switch (widgets::confirm_modal(list_.confirm_dialog)) {
    case widgets::ConfirmOutcome::Confirmed:
      confirm_pending();
      break;
    case widgets::ConfirmOutcome::Cancelled:
      list_.confirm.reset();
      break;
    case widgets::ConfirmOutcome::Pending:
      break;
  }
}

}  // namespace quillfen::objects
