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

// Pressed in this frame (not a repeat), by toolkit key or native key code.
bool key_pressed(ImGuiKey key);
bool native_key_pressed(int code);
// Takes the press out of the input; true when there was one.
bool consume_key(ImGuiKey key);
bool consume_native_key(int code);

}  // namespace quillfen::ui
