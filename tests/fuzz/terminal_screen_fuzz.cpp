// The terminal's screen model fed a container's output: escape streams in
// pieces, with resizes, selections, scrollback and the mode flags read
// between the pieces. Nothing may crash or hang, the cursor stays on the
// screen, every cell holds valid UTF-8, and every write handed to libvterm
// keeps the promises of tests/fuzz/terminal_screen_check.hpp (libvterm's
// own parser reads it as ours does, canonical, within the bounds; a copy of
// libvterm fed the same keeps its cursor where the screen's has it and on
// the screen, its scroll region and margins inside the screen and equal to
// the model's, and is asked to repeat only a character that takes room), so
// a way around the guard fails here even when libvterm happens to survive it.
#include <algorithm>
#include <string>
#include <string_view>

#include "core/terminal/screen.hpp"
#include "core/terminal/selection.hpp"
#include "tests/fuzz/fuzz_target.hpp"
#include "tests/fuzz/terminal_screen_check.hpp"

namespace {

using namespace quillfen::terminal;

// Reads the whole visible screen, as the view does.
void read_screen(Screen& s) {
  QUILLFEN_FUZZ_CHECK(s.cursor_row() < s.rows());
  QUILLFEN_FUZZ_CHECK(s.cursor_col() < s.cols());
  QUILLFEN_FUZZ_CHECK(s.view_offset() <= s.scrollback_lines());
  // The plain text reads every cell.
  QUILLFEN_FUZZ_CHECK(quillfen::fuzz::valid_utf8(s.plain_text()));
  for (std::uint16_t r = 0; r < s.rows(); ++r) (void)s.row_wrapped(r);
  (void)s.application_cursor();
  (void)s.bracketed_paste();
  (void)s.mouse_mode();
  (void)s.mouse_encoding();
  (void)s.cursor_hidden();
}

}  // namespace

// The input is a list of steps: a byte says what to do, the bytes after it
// how (a piece of output, a size, a selection).
QUILLFEN_FUZZ_TARGET(terminal_screen) {
  if (size < 3) return 0;
  const int rows = 1 + data[0] % 40, cols = 1 + data[1] % 100;
  Screen s(static_cast<std::uint16_t>(rows), static_cast<std::uint16_t>(cols), data[2] % 64);
  check::VtChecker checker(rows, cols);
  s.set_vt_tap([&](const Screen::VtWrite& w) {
    const std::string broken = checker.check(w);
    if (!broken.empty()) quillfen::fuzz::broken(broken.c_str());
  });
  std::size_t i = 3;
  auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
  std::optional<TerminalSelection> selection;
  while (i < size) {
    const std::uint8_t op = next();
    switch (op % 8) {
      case 5: {  // resize
        const auto rows = static_cast<std::uint16_t>(next() % 45);
        const auto cols = static_cast<std::uint16_t>(next() % 110);
        s.resize(rows, cols);
        break;
      }
      case 6: {  // scroll the view back and select
        s.set_view_offset(next());
        const CellPos a{static_cast<std::int64_t>(next() % 80) - 40, next()};
        const CellPos b{static_cast<std::int64_t>(next() % 80) - 40, next()};
        const auto kind = static_cast<SelectionKind>(next() % 3);
        selection = expand_selection(s, a, b, kind);
        QUILLFEN_FUZZ_CHECK(!before(selection->end, selection->start));
        QUILLFEN_FUZZ_CHECK(quillfen::fuzz::valid_utf8(selection_text(s, *selection)));
        break;
      }
      case 7:
        read_screen(s);
        break;
      default: {  // a piece of output, up to 255 bytes, while a selection is kept
        const std::size_t n = std::min<std::size_t>(next(), size - i);
        std::vector<std::string> chunks{std::string(reinterpret_cast<const char*>(data + i), n)};
        i += n;
        selection = feed_output(s, selection, chunks);
        break;
      }
    }
  }
  read_screen(s);
  return 0;
}
