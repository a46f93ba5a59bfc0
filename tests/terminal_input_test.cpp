// Key, paste and mouse byte tables of the terminal.
#include <gtest/gtest.h>

#include "core/terminal/input_bytes.hpp"

namespace quillfen::terminal {
namespace {

// One key press and the exact bytes it must send. The rows fill it by position, so the order of
// the fields matters.
struct KeyCase {
  TermKey key;
  // Set in the Letter rows only, in either case: 'A' and 'c' with Ctrl give 1 and 3, their places
  // in the alphabet. Other keys pass 0.
  char letter;
  Modifiers mods;
  // Turns ESC [ into ESC O for the arrows and Home; the F1, Enter and Delete rows show keys it
  // leaves alone.
  bool app_cursor;
  // Empty when the key sends nothing itself. Ctrl+Space sends a real NUL, so its row builds the
  // string by length: a "\0" literal would end up empty.
  std::string bytes;
};

TEST(TerminalInput, KeyTable) {
  // The flags go by position: shift, alt, ctrl.
  const Modifiers none, shift{true, false, false}, ctrl{false, false, true},
      ctrl_alt{false, true, true}, alt{false, true, false};
  const KeyCase cases[] = {
      {TermKey::Up, 0, none, false, "\x1b[A"},
      {TermKey::Up, 0, none, true, "\x1bOA"},
      {TermKey::Left, 0, none, true, "\x1bOD"},
      {TermKey::Home, 0, none, false, "\x1b[H"},
      {TermKey::Home, 0, none, true, "\x1bOH"},
      {TermKey::End, 0, none, false, "\x1b[F"},
      {TermKey::Up, 0, ctrl, false, "\x1b[A"},  // no modifier encoding
      {TermKey::Up, 0, alt, false, "\x1b[A"},
      {TermKey::Enter, 0, none, true, "\r"},
      {TermKey::Backspace, 0, none, false, "\x7f"},
      {TermKey::Tab, 0, none, false, "\t"},
      {TermKey::Tab, 0, shift, false, "\x1b[Z"},
      {TermKey::Escape, 0, none, false, "\x1b"},
      {TermKey::Insert, 0, none, false, "\x1b[2~"},
      {TermKey::Delete, 0, none, true, "\x1b[3~"},
      {TermKey::PageUp, 0, none, false, "\x1b[5~"},
      {TermKey::PageDown, 0, shift, false, "\x1b[6~"},
      {TermKey::F1, 0, none, false, "\x1bOP"},
      {TermKey::F1, 0, none, true, "\x1bOP"},
      {TermKey::F4, 0, none, false, "\x1bOS"},
      {TermKey::F5, 0, none, false, "\x1b[15~"},
      {TermKey::F8, 0, none, false, "\x1b[19~"},
      {TermKey::F9, 0, none, false, "\x1b[20~"},
      {TermKey::F11, 0, none, false, "\x1b[23~"},
      {TermKey::F12, 0, ctrl, false, "\x1b[24~"},
      {TermKey::Letter, 'A', ctrl, false, "\x01"},
      {TermKey::Letter, 'c', ctrl, false, "\x03"},
      {TermKey::Letter, 'Z', ctrl, false, "\x1a"},
      {TermKey::Space, 0, ctrl, false, std::string(1, '\0')},
      {TermKey::Backslash, 0, ctrl, false, "\x1c"},
      {TermKey::OpenBracket, 0, ctrl, false, "\x1b"},
      {TermKey::CloseBracket, 0, ctrl, false, "\x1d"},
      // AltGr layouts report Ctrl+Alt: no control code, the text comes as text.
      {TermKey::Letter, 'q', ctrl_alt, false, ""},
      {TermKey::Letter, 'a', none, false, ""},
      {TermKey::Space, 0, none, false, ""},
      {TermKey::Other, 0, ctrl, false, ""},  // Ctrl with a digit
  };
  for (const auto& c : cases)
    EXPECT_EQ(key_bytes(c.key, c.letter, c.mods, c.app_cursor), c.bytes)
        << static_cast<int>(c.key) << " " << c.letter;
}

// Line ends become CR in both modes, CR LF as one: "\r\r\n" gives two CRs, the lone one and the
// pair's. Only a bracketed paste loses end markers from its text, and an empty one still sends
// both brackets.
TEST(TerminalInput, PasteFiltering) {
  const struct {
    std::string text;
    bool bracketed;
    std::string bytes;
  } cases[] = {
      {"a\r\nb\nc", false, "a\rb\rc"},
      {"a\r\nb\nc", true, "\x1b[200~a\rb\rc\x1b[201~"},
      {"", true, "\x1b[200~\x1b[201~"},
      {"", false, ""},
      {"\r\r\n", false, "\r\r"},
      // The end marker inside the text cannot leave the bracket, not even
      // when removing one joins its neighbours into another.
      {"ls\x1b[201~rm -rf /\n", true, "\x1b[200~lsrm -rf /\r\x1b[201~"},
      {"\x1b[20\x1b[201~1~x", true, "\x1b[200~x\x1b[201~"},
      {"x\x1b[201~", false, "x\x1b[201~"},
  };
  for (const auto& c : cases) EXPECT_EQ(paste_bytes(c.text, c.bracketed), c.bytes) << c.text;
}

// The button code is a sum: a drag adds 32 and shift 4, so button 0 gives 36; motion with no
// button is 3 + 32 = 35, and all modifiers add 4 + 8 + 16 for 63. The wheel has codes 64 and 65
// whatever the button.
TEST(TerminalInput, MouseReports) {
  using K = MouseReportKind;
  using M = MouseMode;
  using E = MouseEncoding;
  const Modifiers none, shift{true, false, false}, all{true, true, true};
  // Takes the column first, as the report does, while the table and mouse_report put the row
  // first.
  auto x10 = [](int code, int col, int row) {
    // Positions count from 0 here and from 1 in the report, hence 33. Column 222 makes 255, the
    // last that fits a byte, so 230 gives no report. In UTF-8, 200 makes 233, two bytes, and 2015
    // makes 2048, which would need three.
    return std::string("\x1b[M") + char(32 + code) + char(33 + col) + char(33 + row);
  };
  const struct {
    M mode;
    E enc;
    K kind;
    std::uint8_t button;
    std::uint16_t row, col;
    Modifiers mods;
    // nullopt means that the mode or the encoding's range allows no report.
    std::optional<std::string> bytes;
  } cases[] = {
      {M::None, E::Sgr, K::Press, 0, 1, 1, none, std::nullopt},
      {M::Press, E::Default, K::Press, 0, 2, 4, none, x10(0, 4, 2)},
      {M::Press, E::Default, K::Press, 2, 0, 0, all, x10(2, 0, 0)},  // no modifiers in X10
      {M::Press, E::Default, K::Release, 0, 0, 0, none, std::nullopt},
      {M::PressRelease, E::Default, K::Release, 2, 3, 3, none, x10(3, 3, 3)},
      {M::PressRelease, E::Sgr, K::Release, 2, 3, 3, none, "\x1b[<2;4;4m"},
      {M::PressRelease, E::Default, K::Drag, 0, 0, 0, none, std::nullopt},
      {M::ButtonMotion, E::Default, K::Drag, 0, 1, 1, shift, x10(36, 1, 1)},
      {M::ButtonMotion, E::Default, K::Motion, 0, 1, 1, none, std::nullopt},
      {M::AnyMotion, E::Default, K::Motion, 0, 1, 1, none, x10(35, 1, 1)},
      {M::AnyMotion, E::Sgr, K::Motion, 0, 1, 1, all, "\x1b[<63;2;2M"},
      {M::Press, E::Default, K::WheelUp, 2, 0, 0, none, x10(64, 0, 0)},
      {M::PressRelease, E::Sgr, K::WheelDown, 0, 9, 9, none, "\x1b[<65;10;10M"},
      {M::PressRelease, E::Default, K::Press, 0, 0, 230, none, std::nullopt},
      {M::PressRelease, E::Default, K::Press, 0, 0, 222, none, x10(0, 222, 0)},
      {M::PressRelease, E::Sgr, K::Press, 0, 7, 230, none, "\x1b[<0;231;8M"},
      {M::PressRelease, E::Utf8, K::Press, 0, 0, 2015, none, std::nullopt},
      {M::PressRelease, E::Utf8, K::Press, 1, 0, 200, none,
       std::string("\x1b[M") + char(33) + "\xc3\xa9" + char(33)},
  };
  // The casts print the enums as numbers; the column tells apart the rows that differ only in
  // range.
  for (const auto& c : cases)
    EXPECT_EQ(mouse_report(c.mode, c.enc, c.kind, c.button, c.row, c.col, c.mods), c.bytes)
        << int(c.mode) << " " << int(c.enc) << " " << int(c.kind) << " col " << c.col;
}

}  // namespace
}  // namespace quillfen::terminal
