// The screen model: our grid, wrap flags and scrollback over libvterm's
// state machine, the modes it watches, and the selection rules over it.
#include <gtest/gtest.h>

#include "core/terminal/selection.hpp"

namespace quillfen::terminal {
namespace {

std::string row_text(const Screen& s, std::uint16_t v) {
  std::string out;
  for (const auto& t : row_cell_texts(s, v, 0, s.cols())) out += t;
  return out;
}

TEST(TerminalScreen, FreshModelAndZeroSizes) {
  Screen s(24, 80, 5000);
  EXPECT_EQ(s.rows(), 24);
  EXPECT_EQ(s.cols(), 80);
  EXPECT_EQ(s.scrollback_capacity(), 5000u);
  EXPECT_EQ(s.scrollback_lines(), 0u);
  Screen z(0, 0, 10);
  EXPECT_EQ(z.rows(), 1);
  EXPECT_EQ(z.cols(), 1);
}

TEST(TerminalScreen, WrapFlagsOnScreenAndInScrollback) {
  Screen s(4, 4, 100);
  // "abcd" fills the row and "ef" wraps; "gh" follows an explicit line break.
  s.feed("abcdef\r\ngh\r\nij");
  EXPECT_EQ(row_text(s, 0), "abcd");
  EXPECT_TRUE(s.row_wrapped(0));
  EXPECT_FALSE(s.row_wrapped(1));
  // A row filled exactly and then broken by CR LF is not wrapped.
  Screen t(3, 4, 100);
  t.feed("abcd\r\nef");
  EXPECT_FALSE(t.row_wrapped(0));
  // Scrolling keeps the flag with the line it belongs to.
  s.feed("\r\nklmnopq\r\n");
  ASSERT_EQ(s.scrollback_lines(), 3u);
  s.set_view_offset(3);
  EXPECT_EQ(row_text(s, 0), "abcd");
  EXPECT_TRUE(s.row_wrapped(0));
  EXPECT_FALSE(s.row_wrapped(1));
  EXPECT_EQ(s.view_offset(), 3u);
  s.set_view_offset(99);
  EXPECT_EQ(s.view_offset(), 3u);  // clamped to the lines stored
}

TEST(TerminalScreen, ScrollbackDropsOldestAtCapacity) {
  Screen s(2, 10, 3);
  for (int i = 0; i < 8; ++i) s.feed(std::to_string(i) + "\r\n");
  EXPECT_EQ(s.scrollback_lines(), 3u);
  s.set_view_offset(3);
  EXPECT_EQ(row_text(s, 0).substr(0, 1), "4");
}

TEST(TerminalScreen, ModesFromSequences) {
  const struct {
    std::string bytes;
    bool app_cursor, bracketed;
    MouseMode mouse;
    MouseEncoding encoding;
  } cases[] = {
      {"", false, false, MouseMode::None, MouseEncoding::Default},
      {"\x1b[?1h", true, false, MouseMode::None, MouseEncoding::Default},
      {"\x1b[?1h\x1b[?1l", false, false, MouseMode::None, MouseEncoding::Default},
      {"\x1b[?2004h", false, true, MouseMode::None, MouseEncoding::Default},
      {"\x1b[?9h", false, false, MouseMode::Press, MouseEncoding::Default},
      {"\x1b[?1000h\x1b[?1006h", false, false, MouseMode::PressRelease, MouseEncoding::Sgr},
      {"\x1b[?1002;1005h", false, false, MouseMode::ButtonMotion, MouseEncoding::Utf8},
      {"\x1b[?1003h\x1b[?1003l", false, false, MouseMode::None, MouseEncoding::Default},
      // Resetting a mode that is not the current one leaves the current one.
      {"\x1b[?1003h\x1b[?1000l", false, false, MouseMode::AnyMotion, MouseEncoding::Default},
      // A sequence split across chunks, and a full reset.
      {"\x1b[?1h\x1b[?2004h\x1b"
       "c",
       false, false, MouseMode::None, MouseEncoding::Default},
      // Inside an OSC string nothing counts.
      {"\x1b]0;[?1h\x07", false, false, MouseMode::None, MouseEncoding::Default},
  };
  for (const auto& c : cases) {
    Screen s(5, 20, 10);
    for (char ch : c.bytes) s.feed(std::string_view(&ch, 1));  // byte by byte
    EXPECT_EQ(s.application_cursor(), c.app_cursor) << c.bytes;
    EXPECT_EQ(s.bracketed_paste(), c.bracketed) << c.bytes;
    EXPECT_EQ(s.mouse_mode(), c.mouse) << c.bytes;
    EXPECT_EQ(s.mouse_encoding(), c.encoding) << c.bytes;
  }
}

TEST(TerminalScreen, ColoursAttributesWideAndCursor) {
  Screen s(3, 10, 10);
  s.feed("\x1b[1;31mR\x1b[38;5;200mX\x1b[38;2;1;2;3mY\x1b[0;7mI\x1b[0m\xe4\xb8\xad.");
  auto c = [&](int col) { return *s.cell(0, static_cast<std::uint16_t>(col)); };
  EXPECT_EQ(c(0).fg, (TermColor{TermColor::Kind::Indexed, 1}));
  EXPECT_TRUE(c(0).bold);
  EXPECT_EQ(c(1).fg, (TermColor{TermColor::Kind::Indexed, 200}));
  EXPECT_EQ(c(2).fg, (TermColor{TermColor::Kind::Rgb, 0, 1, 2, 3}));
  EXPECT_TRUE(c(3).inverse);
  EXPECT_FALSE(c(3).bold);
  EXPECT_EQ(c(4).view(), "\xe4\xb8\xad");
  EXPECT_TRUE(c(4).wide);
  EXPECT_TRUE(c(5).continuation);
  EXPECT_EQ(c(6).view(), ".");
  EXPECT_EQ(s.cursor_col(), 7);
  EXPECT_FALSE(s.cursor_hidden());
  s.feed("\x1b[?25l");
  EXPECT_TRUE(s.cursor_hidden());
}

TEST(TerminalScreen, DimFollowsTheIntensitySequences) {
  Screen s(2, 20, 10);
  // 38;5;2 and 48;2;2;2;2 name colours, not dim; bold and dim exclude each other.
  const std::string bytes =
      "a\x1b[2mb\x1b[22mc\x1b[1;2md\x1b[38;5;2me\x1b[2;1mf\x1b[2m\x1b[48;2;2;2;2mg\x1b[mh";
  for (bool split : {false, true}) {
    Screen t(2, 20, 10);
    if (split)
      for (char ch : bytes) t.feed(std::string_view(&ch, 1));
    else
      t.feed(bytes);
    const struct {
      int col;
      bool dim, bold;
    } cells[] = {{0, false, false}, {1, true, false}, {2, false, false}, {3, true, false},
                 {4, true, false},  {5, false, true}, {6, true, false},  {7, false, false}};
    for (const auto& c : cells) {
      auto cell = *t.cell(0, static_cast<std::uint16_t>(c.col));
      EXPECT_EQ(cell.dim, c.dim) << c.col << " split " << split;
      EXPECT_EQ(cell.bold, c.bold) << c.col << " split " << split;
    }
  }
}

TEST(TerminalScreen, AlternateScreenKeepsNoScrollback) {
  Screen s(2, 5, 10);
  s.feed("a\r\nb\r\nc");
  ASSERT_EQ(s.scrollback_lines(), 1u);
  s.feed("\x1b[?1049h");
  EXPECT_TRUE(s.alternate_screen());
  EXPECT_EQ(s.scrollback_lines(), 0u);
  s.feed("x\r\ny\r\nz");
  EXPECT_EQ(s.scrollback_lines(), 0u);
  s.feed("\x1b[?1049l");
  EXPECT_EQ(s.scrollback_lines(), 1u);
  EXPECT_EQ(row_text(s, 1).substr(0, 1), "c");
}

TEST(TerminalScreen, ResizeKeepsLinesAroundTheCursor) {
  Screen s(4, 10, 10);
  s.feed("1\r\n2\r\n3\r\n4");
  s.resize(2, 8);
  EXPECT_EQ(s.rows(), 2);
  EXPECT_EQ(s.cols(), 8);
  EXPECT_EQ(row_text(s, 1).substr(0, 1), "4");
  EXPECT_EQ(s.scrollback_lines(), 2u);
}

TEST(TerminalSelection, RangeTextTrimsAndJoinsSoftWraps) {
  Screen s(4, 6, 10);
  s.feed("ab\r\nabcdefgh\r\nxyz");
  CollectedRows rows;
  collect_rows(s, 0, 3, rows);
  EXPECT_EQ(range_text(rows, {0, 0}, {0, 5}), "ab");
  EXPECT_EQ(range_text(rows, {1, 0}, {3, 5}), "abcdefgh\nxyz");
  EXPECT_EQ(range_text(rows, {1, 2}, {1, 1}), "");  // reversed
  EXPECT_EQ(range_text(rows, {2, 0}, {1, 0}), "");
  EXPECT_EQ(range_text(rows, {0, 1}, {1, 1}), "b\nab");
  // Rows missing from the map count as empty lines.
  EXPECT_EQ(range_text(rows, {3, 0}, {5, 2}), "xyz\n\n");
}

TEST(TerminalSelection, CollectRowsReachesScrollbackAndRestoresOffset) {
  Screen s(2, 4, 10);
  s.feed("l1\r\nl2\r\nl3\r\nl4\r\nl5");
  s.set_view_offset(1);
  CollectedRows rows;
  collect_rows(s, -10, 10, rows);
  EXPECT_EQ(rows.size(), 5u);  // -3..1
  EXPECT_EQ(rows.begin()->first, -3);
  EXPECT_EQ(s.view_offset(), 1u);
  EXPECT_EQ(range_text(rows, {-3, 0}, {1, 3}), "l1\nl2\nl3\nl4\nl5");
}

TEST(TerminalSelection, CharClasses) {
  const struct {
    std::string text;
    int cls;
  } cases[] = {{"", 1},
               {" ", 0},
               {"\t", 0},
               {"\xc2\xa0", 0},
               {"a", 1},
               {"Z", 1},
               {"7", 1},
               {"_", 1},
               {"/", 1},
               {":", 1},
               {"(", 2},
               {",", 2},
               {"\xc3\xa9", 1},
               {"\xe4\xb8\xad", 1},
               {"\xe2\x94\x80", 2}};
  for (const auto& c : cases) EXPECT_EQ(char_class(c.text), c.cls) << c.text;
}

TEST(TerminalSelection, WordLineAndWideExpansion) {
  Screen s(4, 30, 10);
  s.feed("see /var/log/app.log:12 ((x))\r\n");
  auto word = [&](std::uint16_t col) {
    auto sel = expand_selection(s, {0, col}, {0, col}, SelectionKind::Word);
    return selection_text(s, sel);
  };
  EXPECT_EQ(word(8), "/var/log/app.log:12");
  EXPECT_EQ(word(24), "((");
  Screen b(2, 12, 10);
  b.feed("ab   cd");
  auto gap = expand_selection(b, {0, 3}, {0, 3}, SelectionKind::Word);
  EXPECT_EQ(gap.start.col, 2);
  EXPECT_EQ(gap.end.col, 4);

  // A word over a soft wrap, and a line selection from its second half.
  Screen w(3, 5, 10);
  w.feed("xx abcdefg yy");
  auto across = expand_selection(w, {1, 1}, {1, 1}, SelectionKind::Word);
  EXPECT_EQ(selection_text(w, across), "abcdefg");
  auto line = expand_selection(w, {1, 2}, {1, 2}, SelectionKind::Line);
  EXPECT_EQ(line.start, (CellPos{0, 0}));
  EXPECT_EQ(line.end, (CellPos{2, 4}));

  // A drag starting on the right half of a wide character takes it whole.
  Screen d(2, 10, 10);
  d.feed(
      "a\xe4\xb8\xad"
      "b");
  auto wide = expand_selection(d, {0, 2}, {0, 2}, SelectionKind::Char);
  EXPECT_EQ(wide.start.col, 1);
  EXPECT_EQ(selection_text(d, wide), "\xe4\xb8\xad");
  auto left_half = expand_selection(d, {0, 1}, {0, 1}, SelectionKind::Char);
  EXPECT_EQ(left_half.end.col, 2);
  // Head before anchor: ordered, anchor and head kept.
  auto back = expand_selection(d, {0, 3}, {0, 0}, SelectionKind::Char);
  EXPECT_EQ(back.start, (CellPos{0, 0}));
  EXPECT_EQ(back.anchor, (CellPos{0, 3}));
}

// The selection's text read straight from the cells is the text of the
// collected rows, for ranges over the scrollback, wraps and wide characters.
TEST(TerminalSelection, SelectionTextMatchesTheCollectedRows) {
  Screen s(4, 8, 50);
  s.feed("short\r\nwrapped over two rows\r\n\xe4\xb8\xad\xe6\x96\x87 wide  \r\n");
  s.resize(4, 10);  // scrollback lines narrower than the screen
  s.feed("tail\r\nx");
  const auto S = static_cast<std::int64_t>(s.scrollback_lines());
  ASSERT_GT(S, 2);
  for (std::int64_t r1 = -S - 1; r1 <= 4; ++r1)
    for (std::int64_t r2 = r1 - 1; r2 <= 4; ++r2)
      for (std::uint16_t c1 : {0, 3, 9, 12})
        for (std::uint16_t c2 : {0, 2, 9, 15}) {
          TerminalSelection sel{{r1, c1}, {r2, c2}, {r1, c1}, {r2, c2}, SelectionKind::Char};
          CollectedRows rows;
          collect_rows(s, r1, r2, rows);
          EXPECT_EQ(selection_text(s, sel), range_text(rows, sel.start, sel.end))
              << r1 << ":" << c1 << " " << r2 << ":" << c2;
        }
}

TerminalSelection select(Screen& s, CellPos a, CellPos b) {
  return expand_selection(s, a, b, SelectionKind::Char);
}

TEST(TerminalSelection, FeedOutputKeepsOrClears) {
  {  // one line scrolls off while the scrollback is not full: moved up.
    Screen s(3, 10, 100);
    s.feed("one\r\ntwo\r\nthree");
    auto kept = feed_output(s, select(s, {1, 0}, {1, 2}), {"\r\nfour"});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->start.row, 0);
    EXPECT_EQ(selection_text(s, *kept), "two");
  }
  {  // the selected text on the live screen changes: cleared.
    Screen s(3, 10, 100);
    s.feed("one\r\ntwo");
    EXPECT_FALSE(feed_output(s, select(s, {1, 0}, {1, 2}), {"\rTWO"}));
  }
  {  // no output that touches it: kept as it was.
    Screen s(3, 10, 100);
    s.feed("one\r\ntwo");
    auto sel = select(s, {0, 0}, {0, 2});
    EXPECT_EQ(feed_output(s, sel, {"!"}), sel);
  }
  {  // the alternate screen comes on: cleared.
    Screen s(3, 10, 100);
    s.feed("one");
    EXPECT_FALSE(feed_output(s, select(s, {0, 0}, {0, 2}), {"\x1b[?1049h"}));
  }
  {  // wholly in the scrollback: not compared, moved up.
    Screen s(2, 10, 100);
    s.feed("a\r\nb\r\nc");
    auto kept = feed_output(s, select(s, {-1, 0}, {-1, 0}), {"\r\nd"});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->start.row, -2);
    EXPECT_EQ(selection_text(s, *kept), "a");
  }
  {  // the scrollback fills up: the shift is no longer known.
    Screen s(2, 10, 2);
    s.feed("a\r\nb\r\nc");
    EXPECT_FALSE(feed_output(s, select(s, {0, 0}, {0, 0}), {"\r\nd"}));
  }
  {  // full scrollback: survives while the text at its place is unchanged.
    Screen s(2, 10, 1);
    s.feed("x\r\nx\r\nx");
    auto sel = select(s, {1, 0}, {1, 0});
    EXPECT_EQ(feed_output(s, sel, {"\r\nx"}), sel);
    EXPECT_FALSE(feed_output(s, sel, {"\r\ny"}));
  }
}

}  // namespace
}  // namespace quillfen::terminal
