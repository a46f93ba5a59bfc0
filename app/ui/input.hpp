#pragma once
// Key presses of the frame, with a way to take one out of the input so that
// no widget drawn later in the frame sees it.
#include <imgui.h>

namespace quillfen::ui {

// Native key codes of the window (GLFW's) for the keys the shortcuts use.
inline constexpr int kKeyK = 75;
inline constexpr int kKeyComma = 44;

// The Command modifier: Ctrl here, Cmd on macOS.
bool command_held();
bool no_modifiers();

// A focused terminal takes every key: it claims the keyboard in each frame
// it holds it, and while it does no press reaches the shortcuts or another
// view through the functions below (they run before the terminal draws,
// so the claim of the frame before counts). The terminal reads the keys
// from the toolkit itself.
void claim_keyboard_for_terminal();
// The terminal drawn without the keyboard gives it back at once (a window
// over it drawn later in the frame has the keys).
void release_keyboard();
bool keyboard_claimed();

// Pressed in this frame (not a repeat), by toolkit key or native key code.
bool key_pressed(ImGuiKey key);
bool native_key_pressed(int code);
// Takes the press out of the input; true when there was one.
bool consume_key(ImGuiKey key);
bool consume_native_key(int code);

}  // namespace quillfen::ui
