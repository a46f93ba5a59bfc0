#include "app/ui/confirm.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/ui/fonts.hpp"
#include "app/ui/input.hpp"
#include "app/ui/modal.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::widgets {

ConfirmOutcome confirm_modal(std::optional<ConfirmRequest>& slot) {
  if (!slot) return ConfirmOutcome::Pending;
  const ConfirmRequest req = *slot;
  const auto& p = palette::current_palette();
  const std::string id = req.id.value_or("confirm-modal");
  ConfirmOutcome outcome = ConfirmOutcome::Pending;
  if (ui::no_modifiers() &&
      (ui::consume_key(ImGuiKey_Enter) || ui::consume_key(ImGuiKey_KeyPadEnter)))
    outcome = ConfirmOutcome::Confirmed;

  bool close = false;
  ui::ModalStyle style;
  // At least 340 and at most 520 points of content.
  ImFont* msg_font = fonts::body();
  const float msg_w =
      msg_font->CalcTextSizeA(msg_font->FontSize, FLT_MAX, 0, req.message.c_str()).x;
  ImFont* title_font = fonts::heading();
  const float title_w =
      title_font->CalcTextSizeA(title_font->FontSize, FLT_MAX, 0, req.title.c_str()).x;
  style.width = std::clamp(std::max(msg_w, title_w), 340.0f, 520.0f) + style.padding.x * 2;
  ui::begin_modal(id, style, &close);
  widgets::text(req.title, fonts::heading(), ImGui::GetColorU32(ImGuiCol_Text));
  ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
  widgets::text(req.message, fonts::body(), p.muted.u32());
  ImGui::Dummy(ImVec2(0, 14 - ImGui::GetStyle().ItemSpacing.y));
  if (req.danger) ImGui::PushStyleColor(ImGuiCol_Text, p.red.vec4());
  const bool yes = ImGui::Button((req.confirm_label + "##confirm").c_str());
  if (req.danger) ImGui::PopStyleColor();
  ImGui::SameLine();
  const bool no = ImGui::Button((req.cancel_label + "##cancel").c_str());
  ui::end_modal();

  if (yes) outcome = ConfirmOutcome::Confirmed;
  if (no) outcome = ConfirmOutcome::Cancelled;  // wins over Enter in the same frame
  if (outcome == ConfirmOutcome::Pending && close) outcome = ConfirmOutcome::Cancelled;
  if (outcome != ConfirmOutcome::Pending) slot.reset();
  return outcome;
}

}  // namespace quillfen::widgets
