#include "app/ui/input.hpp"

#include <cfloat>

namespace quillfen::ui {
namespace {
int claimed_in_frame = -2;

bool pressed_index(int index) {
  if (keyboard_claimed()) return false;
  if (index < 0 || index >= static_cast<int>(IM_ARRAYSIZE(ImGui::GetIO().KeysDownDuration)))
    return false;
  return ImGui::GetIO().KeysDownDuration[index] == 0.0f;
}
bool consume_index(int index) {
  if (!pressed_index(index)) return false;
  // A held key counts its duration up from here: no press, no repeat before
  // the repeat delay, and no new press on the next frame.
  ImGui::GetIO().KeysDownDuration[index] = FLT_MIN;
  return true;
}
}  // namespace

void claim_keyboard_for_terminal() {
  claimed_in_frame = ImGui::GetFrameCount();
}

void release_keyboard() {
  claimed_in_frame = -2;
}

bool keyboard_claimed() {
  const int frame = ImGui::GetFrameCount();
  return claimed_in_frame == frame || claimed_in_frame == frame - 1;
}

bool command_held() {
  const ImGuiIO& io = ImGui::GetIO();
#ifdef __APPLE__
  return io.KeySuper;
#else
  return io.KeyCtrl;
#endif
}

bool no_modifiers() {
  const ImGuiIO& io = ImGui::GetIO();
  return !io.KeyCtrl && !io.KeyShift && !io.KeyAlt && !io.KeySuper;
}

bool key_pressed(ImGuiKey key) {
  return pressed_index(ImGui::GetKeyIndex(key));
}
bool native_key_pressed(int code) {
  return pressed_index(code);
}
bool consume_key(ImGuiKey key) {
  return consume_index(ImGui::GetKeyIndex(key));
}
bool consume_native_key(int code) {
  return consume_index(code);
}

}  // namespace quillfen::ui
