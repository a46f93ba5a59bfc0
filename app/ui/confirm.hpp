#pragma once
// The one modal question of the interface: a title, a message and two
// buttons. A view keeps a slot with an optional request and calls the modal
// every frame until it answers.
#include <optional>
#include <string>

namespace quillfen::widgets {

struct ConfirmRequest {
  std::string title, message, confirm_label, cancel_label;
  bool danger = false;
  std::optional<std::string> id;  // "confirm-modal" when absent
};

enum class ConfirmOutcome { Confirmed, Cancelled, Pending };

ConfirmOutcome confirm_modal(std::optional<ConfirmRequest>& slot);

}  // namespace quillfen::widgets

namespace quillfen::window {
using widgets::ConfirmOutcome;
using widgets::ConfirmRequest;
}  // namespace quillfen::window
