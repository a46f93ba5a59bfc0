#pragma once
// The window's entry: start-up (app/main.cpp) calls run_window once the
// settings are loaded and the single-instance guard is taken, and returns its
// result as the program's exit code.

namespace quillfen::window {

struct WindowStart {
  // Capture mode: presets from QUILLFEN_* variables, screenshot, then close.
  bool capture_mode = false;
};

int run_window(const WindowStart& start);

}  // namespace quillfen::window
