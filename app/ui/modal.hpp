#pragma once
// The modal layer: a centred window over a dimmed backdrop that takes the
// input. Modals drawn later in a frame lie above earlier ones; Escape and a
// click on the backdrop ask only the topmost to close.
#include <imgui.h>

#include <string>
#include <string_view>

namespace quillfen::ui {

struct ModalStyle {
  ImVec2 padding{16, 16};
  float rounding = 6;
  float width = 0;  // 0: as wide as the content
  unsigned backdrop_alpha = 100;
};

// Draws the backdrop and begins the modal window. `close_requested` is set
// when the user clicked the backdrop or pressed Escape while this modal is
// the topmost one and no pop-up is open. Always call end_modal() after.
void begin_modal(std::string_view id, const ModalStyle& style, bool* close_requested);
void end_modal();

// Called once at the end of each frame: the modals drawn in it become the
// stack that the next frame's topmost test uses.
void end_modal_frame();
bool modal_is_topmost(std::string_view id);
bool any_modal_open();

}  // namespace quillfen::ui
