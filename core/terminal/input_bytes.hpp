#pragma once
// What the terminal sends the shell for keys, pastes and mouse reports, in
// the byte sequences of xterm-256color. Pure functions: the tab's input
// rules pick the events, these give the bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/terminal/screen.hpp"

namespace quillfen::terminal {

enum class MouseReportKind : std::uint8_t { Press, Release, Drag, Motion, WheelUp, WheelDown };

struct Modifiers {
  bool shift = false, alt = false, ctrl = false;
};

// Row and column are 0-based cells of the live screen; buttons: left 0,
// middle 1, right 2. Nothing when the mode does not report the event or the
// encoding cannot carry the position.
std::optional<std::string> mouse_report(MouseMode mode, MouseEncoding encoding,
                                        MouseReportKind kind, std::uint8_t button,
                                        std::uint16_t row, std::uint16_t col, Modifiers mods);

enum class TermKey : std::uint8_t {
  Up,
  Down,
  Right,
  Left,
  Home,
  End,
  Enter,
  Backspace,
  Tab,
  Escape,
  Insert,
  Delete,
  PageUp,
  PageDown,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  Letter,  // A to Z, with `letter`
  Space,
  Backslash,
  OpenBracket,
  CloseBracket,
  Other,  // digits, other punctuation, F13 and above: nothing from the key press
};

// The bytes of one key press; empty when the key sends nothing itself
// (printable characters arrive as text input).
std::string key_bytes(TermKey key, char letter, Modifiers mods, bool application_cursor);

// A paste: CR LF and lone LF become CR; in bracketed paste mode the text is
// framed by ESC [ 200 ~ and ESC [ 201 ~, and an end marker inside the text is
// removed first, so pasted text cannot end the bracket early and run as
// typed commands.
std::string paste_bytes(std::string_view text, bool bracketed_paste);

}  // namespace quillfen::terminal
