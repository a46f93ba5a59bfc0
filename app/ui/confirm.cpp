/*
 * Draws a yes-or-no question as a modal and turns keys and clicks into one outcome. The caller
 * calls `confirm_modal` each frame with its slot; the modal measures the texts, draws the card,
 * and the card's buttons report back through `answer`. Once there is an outcome the slot is
 * emptied, so it is returned for one frame and later calls give Pending without drawing.
 */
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
  // A copy, so that the texts stay valid whatever becomes of the slot while the card is drawn.
  const ConfirmRequest req = *slot;
  const std::string id = req.id.value_or("confirm-modal");
  ConfirmOutcome outcome = ConfirmOutcome::Pending;
  if (ui::no_modifiers() &&
      (ui::consume_key(ImGuiKey_Enter) || ui::consume_key(ImGuiKey_KeyPadEnter)))
    outcome = ConfirmOutcome::Confirmed;

  bool close = false;
  ui::ModalStyle style;
  // At least 340 and at most 520 points of content.
  ImFont* msg_font = fonts::body();
  // No wrap width is given, so this is the width of the message's longest line.
  const float msg_w =
      msg_font->CalcTextSizeA(msg_font->FontSize, FLT_MAX, 0, req.message.c_str()).x;
  ImFont* title_font = fonts::heading();
  const float title_w =
      title_font->CalcTextSizeA(title_font->FontSize, FLT_MAX, 0, req.title.c_str()).x;
  // A 400-point message under a 200-point title gives 400, plus the padding on both sides.
  style.width = std::clamp(std::max(msg_w, title_w), 340.0f, 520.0f) + style.padding.x * 2;
  ui::begin_modal(id, style, &close);
  // 2 means no click; the buttons write only 0 or 1, so it has to be set before the card is drawn.
  std::uint8_t answer = 2;
  confirm_modal_card(req, answer);
  ui::end_modal();

  if (answer == 0) outcome = ConfirmOutcome::Confirmed;
  if (answer == 1) outcome = ConfirmOutcome::Cancelled;  // wins over Enter in the same frame
  // The modal's own close request counts only when neither Enter nor a button has answered.
  if (outcome == ConfirmOutcome::Pending && close) outcome = ConfirmOutcome::Cancelled;
  if (outcome != ConfirmOutcome::Pending) slot.reset();
  return outcome;
}

void confirm_modal_card(const ConfirmRequest& req, std::uint8_t& answer) {
  widgets::text(req.title, fonts::heading(), ImGui::GetColorU32(ImGuiCol_Text));
  ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
  widgets::text(req.message, fonts::body(), palette::current_palette().muted.u32());
  ImGui::Dummy(ImVec2(0, 14 - ImGui::GetStyle().ItemSpacing.y));
  confirm_modal_buttons(req.confirm_label, req.cancel_label, req.danger, answer);
}

void confirm_modal_buttons(std::string_view confirm, std::string_view cancel, bool danger, std::uint8_t& answer) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // ImGui hides what follows "##" but counts it in the ID, so the two buttons stay distinct even
  // with equal labels.
  const std::string confirm_id = std::string(confirm) + "##confirm", cancel_id = std::string(cancel) + "##cancel";
  auto width_of = [&](const std::string& label) {
    // `true` leaves the "##" part out of the measure; the width is then that of the button as
    // drawn.
    return ImGui::CalcTextSize(label.c_str(), nullptr, true).x + style.FramePadding.x * 2;
  };
  RightToLeft row(style.ItemSpacing.x);
  row.place(width_of(confirm_id));
  if (danger) ImGui::PushStyleColor(ImGuiCol_Text, palette::current_palette().red.vec4());
  const bool yes = ImGui::Button(confirm_id.c_str());
  // Popped before cancel is drawn, so that only the confirm text is red.
  if (danger) ImGui::PopStyleColor();
  row.place(width_of(cancel_id));
  const bool no = ImGui::Button(cancel_id.c_str());
  if (yes) answer = 0;
  if (no) answer = 1;
}

}  // namespace quillfen::widgets
