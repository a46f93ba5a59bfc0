/*
 * Turns mouse events, key presses and pasted text into the bytes a terminal program reads. The
 * three public functions share no state: the terminal's current modes come in as arguments on each
 * call, so the caller must pass values that are up to date. An event with nothing to send gives
 * nullopt from the mouse function and an empty string from the key function.
 */
#include "core/terminal/input_bytes.hpp"

#include <fmt/format.h>

namespace quillfen::terminal {

namespace {

// Handles only values below 0x800, which fit in two bytes; the caller's position limit keeps
// coordinates in that range. For example, 233 (0xE9) becomes 0xC3 0xA9.
void put_coordinate_utf8(std::uint32_t v, std::string& out) {
  if (v < 0x80) {
    out.push_back(static_cast<char>(v));
  } else {
    out.push_back(static_cast<char>(0xC0 | (v >> 6)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  }
}

}  // namespace

std::optional<std::string> mouse_report(MouseMode mode, MouseEncoding encoding,
                                        MouseReportKind kind, std::uint8_t button,
                                        std::uint16_t row, std::uint16_t col, Modifiers mods) {
  if (mode == MouseMode::None) return std::nullopt;
  // Compares modes by enumerator value, so MouseMode has to stay ordered from fewest to most
  // events reported.
  const auto at_least = [&](MouseMode m) { return mode >= m; };
  std::uint32_t code = 0;
  switch (kind) {
    case MouseReportKind::Press:
      code = button;
      break;
    case MouseReportKind::WheelUp:
      code = 64;
      break;
    case MouseReportKind::WheelDown:
      code = 65;
      break;
    case MouseReportKind::Release:
      if (!at_least(MouseMode::PressRelease)) return std::nullopt;
      // Only the SGR form can say which button was released, since its final letter marks the
      // release; the other two use 3 for any button.
      code = encoding == MouseEncoding::Sgr ? button : 3;
      break;
    case MouseReportKind::Drag:
      if (!at_least(MouseMode::ButtonMotion)) return std::nullopt;
      code = 32u + button;
      break;
    case MouseReportKind::Motion:
      if (mode != MouseMode::AnyMotion) return std::nullopt;
      // 32 marks movement and 3 means no button is held.
      code = 35;
      break;
  }
  // Modifiers add to the code as bits: dragging the right button with Shift and Ctrl gives 32 + 2
  // + 4 + 16 = 54. Press mode leaves them out.
  if (mode != MouseMode::Press) {
    if (mods.shift) code += 4;
    if (mods.alt) code += 8;
    if (mods.ctrl) code += 16;
  }
  switch (encoding) {
    case MouseEncoding::Default: {
      // Each value must fit in one byte after its offset: 32 + 223 and 33 + 222 both give 255.
      if (code > 223 || col > 222 || row > 222) return std::nullopt;
      std::string out = "\x1b[M";
      out.push_back(static_cast<char>(32 + code));
      out.push_back(static_cast<char>(33 + col));
      out.push_back(static_cast<char>(33 + row));
      return out;
    }
    case MouseEncoding::Utf8: {
      // 33 + 2014 is 2047, the largest value two UTF-8 bytes can hold.
      if (col > 2014 || row > 2014) return std::nullopt;
      std::string out = "\x1b[M";
      put_coordinate_utf8(32 + code, out);
      put_coordinate_utf8(33u + col, out);
      put_coordinate_utf8(33u + row, out);
      return out;
    }
    case MouseEncoding::Sgr:
      // Decimal numbers need no upper limit on the position; cells become 1-based here.
      return fmt::format("\x1b[<{};{};{}{}", code, col + 1, row + 1,
                         kind == MouseReportKind::Release ? 'm' : 'M');
  }
  return std::nullopt;
}

std::string key_bytes(TermKey key, char letter, Modifiers mods, bool application_cursor) {
  // Ctrl together with Alt skips this table and is treated like the plain key below.
  if (mods.ctrl && !mods.alt) {
    switch (key) {
      case TermKey::Letter:
        // Setting bit 0x20 folds case for the test; the result keeps the low five bits, so 'c' and
        // 'C' both give 3.
        if ((letter | 0x20) >= 'a' && (letter | 0x20) <= 'z')
          return std::string(1, static_cast<char>((letter & ~0x20) & 0x1F));
        return {};
      case TermKey::Space:
        // Built by length, because a "\0" literal would convert to an empty string.
        return std::string(1, '\0');
      case TermKey::Backslash:
        return "\x1c";
      case TermKey::OpenBracket:
        return "\x1b";
      case TermKey::CloseBracket:
        return "\x1d";
      default:
        break;
    }
  }
  // Application cursor mode changes the prefix of the arrows, Home and End only.
  const char* cursor = application_cursor ? "\x1bO" : "\x1b[";
  switch (key) {
    case TermKey::Up:
      return std::string(cursor) + "A";
    case TermKey::Down:
      return std::string(cursor) + "B";
    case TermKey::Right:
      return std::string(cursor) + "C";
    case TermKey::Left:
      return std::string(cursor) + "D";
    case TermKey::Home:
      return std::string(cursor) + "H";
    case TermKey::End:
      return std::string(cursor) + "F";
    case TermKey::Enter:
      return "\r";
    case TermKey::Backspace:
      return "\x7f";
    case TermKey::Tab:
      return mods.shift ? "\x1b[Z" : "\t";
    case TermKey::Escape:
      return "\x1b";
    case TermKey::Insert:
      return "\x1b[2~";
    case TermKey::Delete:
      return "\x1b[3~";
    case TermKey::PageUp:
      return "\x1b[5~";
    case TermKey::PageDown:
      return "\x1b[6~";
    case TermKey::F1:
      return "\x1bOP";
    case TermKey::F2:
      return "\x1bOQ";
    case TermKey::F3:
      return "\x1bOR";
    case TermKey::F4:
      return "\x1bOS";
    case TermKey::F5:
      return "\x1b[15~";
    case TermKey::F6:
      return "\x1b[17~";
    case TermKey::F7:
      return "\x1b[18~";
    case TermKey::F8:
      return "\x1b[19~";
    case TermKey::F9:
      return "\x1b[20~";
    case TermKey::F10:
      return "\x1b[21~";
    case TermKey::F11:
      return "\x1b[23~";
    case TermKey::F12:
      return "\x1b[24~";
    default:
      return {};
  }
}

std::string paste_bytes(std::string_view text, bool bracketed_paste) {
  std::string out;
  // Leaves room for the two six-byte paste markers.
  out.reserve(text.size() + 12);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back('\r');
      ++i;
    } else if (text[i] == '\n') {
      out.push_back('\r');
    } else {
      out.push_back(text[i]);
    }
  }
  if (!bracketed_paste) return out;
  // Removing one marker can join the bytes around it into another.
  static constexpr std::string_view kEnd = "\x1b[201~";
  // The search resumes five bytes back because a six-byte marker formed by the join must start
  // before the cut. With ESC [ 2 0 ahead of a removed marker and 1 ~ after it, the cut is at 4 and
  // the search restarts at 0.
  for (auto p = out.find(kEnd); p != std::string::npos; p = out.find(kEnd, p >= 5 ? p - 5 : 0))
    out.erase(p, kEnd.size());
  return "\x1b[200~" + out + std::string(kEnd);
}

}  // namespace quillfen::terminal
