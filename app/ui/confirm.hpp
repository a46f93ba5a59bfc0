#pragma once
// The one modal question of the interface: a title, a message and two
// buttons. A view keeps a slot with an optional request and calls the modal
// every frame until it answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::widgets {

struct ConfirmRequest {
  std::string title, message, confirm_label, cancel_label;
  bool danger = false;
  std::optional<std::string> id;  // "confirm-modal" when absent
};

enum class ConfirmOutcome { Confirmed, Cancelled, Pending };

ConfirmOutcome confirm_modal(std::optional<ConfirmRequest>& slot);

// The card inside the modal: the title (15 points, strong), the message (13
// points, muted) and the buttons. `answer` is 2 while the question is open;
// the buttons set it.
void confirm_modal_card(const ConfirmRequest& request, std::uint8_t& answer);
// The buttons from the card's right edge: confirm rightmost (its text red
// for a dangerous question), cancel to its left. A click on confirm sets
// `answer` to 0, on cancel to 1.
void confirm_modal_buttons(std::string_view confirm, std::string_view cancel, bool danger, std::uint8_t& answer);

}  // namespace quillfen::widgets

namespace quillfen::window {
using widgets::ConfirmOutcome;
using widgets::ConfirmRequest;
}  // namespace quillfen::window
