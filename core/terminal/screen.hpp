#pragma once
// The terminal's screen model: libvterm's state machine (cursor, pen,
// scrolling regions, modes), fed by our own escape-sequence parser, under a
// grid and a scrollback of our own. libvterm 0.1.4's own screen layer keeps no wrap
// flags, drops them in its scrollback and hides DECCKM, bracketed paste, the
// X10 mouse mode and the mouse encodings, so we take its state callbacks
// directly and watch the mode sequences ourselves. vterm.h stays in the .cpp.
//
// The screen model stands on Debian's libvterm 0.1.4, but only on its parser and state machine
// (`VTermState`: escape sequences, cursor, pen, scrolling regions, the alternate screen switch);
// the grid, the scrollback and the mode flags are ours (core/terminal/screen.cpp). libvterm's
// own screen layer keeps no record of which rows wrapped, drops everything but the cells when a
// line enters its scrollback, and keeps DECCKM, bracketed paste and the mouse encodings to
// itself (0.1.4 has no X10 press-only mouse mode at all). So the state callbacks (putglyph,
// scrollrect, moverect, erase, pen, terminal properties, resize) write into our own cells, a
// glyph put at column 0 right after one that ended at the right margin, with no cursor move in
// between, marks the row above as wrapped, rows carry that flag into the scrollback (5,000
// lines, oldest dropped), and the private modes 1, 9, 1000, 1002, 1003, 1005, 1006 and 2004
// (and a full reset) are followed as the sequences go by. Writing the whole emulator was the
// alternative; the parser and state machine are the large, well-tested part, and these
// callbacks are all the layer needs.
//
// libvterm 0.1.4 is not safe on hostile output, so it never sees the container's bytes: our
// own escape-sequence parser (core/terminal/escape_parser.hpp) reads them, and libvterm is
// handed only what is written again from that parse (text, the controls to run, each complete
// sequence in canonical form within bounds, scroll regions and margins cut to the screen).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::terminal {

struct TermColor {
  enum class Kind : std::uint8_t { Default, Indexed, Rgb };
  Kind kind = Kind::Default;
  std::uint8_t index = 0;            // Indexed
  std::uint8_t r = 0, g = 0, b = 0;  // Rgb
  bool operator==(const TermColor&) const = default;
};

// One cell as the view reads it. `text` is the UTF-8 text (empty for a blank
// cell and for the second column of a double-width character).
struct ScreenCell {
  char text[24] = {};
  std::uint8_t text_len = 0;
  bool wide = false;          // first column of a double-width character
  bool continuation = false;  // second column of one
  bool bold = false, dim = false, italic = false, underline = false, inverse = false;
  TermColor fg, bg;
  std::string_view view() const { return {text, text_len}; }
};

enum class MouseMode : std::uint8_t { None, Press, PressRelease, ButtonMotion, AnyMotion };
enum class MouseEncoding : std::uint8_t { Default, Utf8, Sgr };

class Screen {
 public:
  // Dimensions of 0 become 1.
  Screen(std::uint16_t rows, std::uint16_t cols, std::size_t scrollback_capacity);
  Screen(Screen&&) noexcept;
  Screen& operator=(Screen&&) noexcept;
  ~Screen();

  void feed(std::string_view bytes);
  // Keeps the top of the content; lines pushed off the top go to the scrollback.
  void resize(std::uint16_t rows, std::uint16_t cols);

  // The active grid (the alternate one while the alternate screen is on).
  std::uint16_t rows() const;
  std::uint16_t cols() const;
  bool alternate_screen() const;
  // Scrollback of the active grid; the alternate grid keeps none.
  std::size_t scrollback_lines() const;
  std::size_t scrollback_capacity() const;
  std::size_t view_offset() const;
  void set_view_offset(std::size_t offset);  // clamped to the lines stored

  // Visible row (at the current view offset) and column.
  std::optional<ScreenCell> cell(std::uint16_t visible_row, std::uint16_t col) const;
  bool row_wrapped(std::uint16_t visible_row) const;
  // Appends the texts of columns [first, end) of an absolute row (0 = top of
  // the live screen, -1 = the newest scrollback line): a blank cell or one
  // past the row's stored width gives " ", a wide character's second column
  // nothing. Trailing blanks are left out for the `last` row of a text and
  // for a row that is not wrapped. Returns the row's wrapped flag, none when
  // the row does not exist.
  std::optional<bool> append_row_text(std::int64_t row, std::uint16_t first, std::uint16_t end,
                                      bool last, std::string& out) const;
  // The visible rows as text, trailing blanks of each row dropped.
  std::string plain_text() const;

  std::uint16_t cursor_row() const;
  std::uint16_t cursor_col() const;
  bool cursor_hidden() const;
  bool application_cursor() const;
  bool bracketed_paste() const;
  MouseMode mouse_mode() const;
  MouseEncoding mouse_encoding() const;

  // A scroll region (rows) or the left and right margins (columns):
  // [first, end), end 0 for the whole screen.
  struct Span {
    int first = 0, end = 0;
    bool operator==(const Span&) const = default;
  };

  // Everything handed to libvterm, for the checks that hold it to its
  // bounds: each write before libvterm reads it, and each resize once
  // libvterm has made it (no bytes; `shift` is how many rows the cursor was
  // moved up with the lines pushed into the scrollback). With the screen's
  // size and libvterm's own cursor at that moment, as libvterm holds it
  // (cursor_row() and cursor_col() keep theirs on the screen), and the
  // scroll region and margins the model holds libvterm to once it has read
  // the write (the margins whether or not their mode is on).
  struct VtWrite {
    std::string_view bytes;
    std::uint16_t rows, cols;
    int cursor_row, cursor_col;
    bool resize = false;
    int shift = 0;
    Span region, margins;
  };
  void set_vt_tap(std::function<void(const VtWrite&)> tap);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen::terminal
