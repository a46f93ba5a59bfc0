// Output a program in a container can print that the screen model must
// survive: sequences libvterm 0.1.4 crashes or hangs on, and sizes that
// leave its scroll region or saved cursor outside the screen. Each stream is
// fed whole and a byte at a time; after it the screen still shows output.
#include <gtest/gtest.h>

#include <string>

#include "core/terminal/screen.hpp"

namespace quillfen::terminal {
namespace {

std::string many(std::string_view part, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += part;
  return out;
}

// Feeds the stream whole into one model and a byte at a time into another.
template <typename Check>
void both_ways(std::uint16_t rows, std::uint16_t cols, const std::string& bytes, Check check) {
  Screen whole(rows, cols, 100);
  whole.feed(bytes);
  check(whole);
  Screen pieces(rows, cols, 100);
  for (char c : bytes) pieces.feed(std::string_view(&c, 1));
  check(pieces);
}

TEST(TerminalHostile, SequencesThatBreakTheParserAreMendedOrDropped) {
  const struct {
    const char* what;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"16 sub-parameters", "\x1b[" + many(":", 16) + "mok", "ok"},
      {"20 empty parameters", "\x1b[" + many(";", 20) + "mok", "ok"},
      {"17 cursor arguments", "\x1b[" + many("1:", 16) + "1Hok", "ok"},
      {"cut off by ESC", "\x1b[" + many(";", 30) + "\x1b[mok", "ok"},
      {"cut off by CAN", "\x1b[" + many("1;", 30) + "\x18ok", "ok"},
      {"thousands of digits", "\x1b[" + many("1", 5000) + "mok", "ok"},
      {"REP before any glyph", "\x1b[bok", "ok"},
      {"REP with a count before any glyph", "\x1b[5b\x1b[2;3H\x1b[b\x1b[Hok", "ok"},
      {"REP before any glyph, a line feed inside", "\x1b[\nbok", "\nok"},
      {"REP after a glyph repeats it", "a\x1b[3bz", "aaaaz"},
      {"REP after a glyph in the same chunk as others", "\x1b[1mx\x1b[2b", "xxx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    both_ways(4, 20, c.bytes, [&](const Screen& s) {
      EXPECT_EQ(s.plain_text(), c.text);
    });
  }
}

TEST(TerminalHostile, OnlyArgumentsPastTheSixteenthAreDropped) {
  // 1, then 22 (bold off) fourteen times, 4 (underline), 7 (inverse): the
  // seventeenth argument goes, the first sixteen apply.
  both_ways(2, 10, "\x1b[1" + many(";22", 14) + ";4;7mx", [](const Screen& s) {
    const auto cell = s.cell(0, 0);
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->bold);
    EXPECT_TRUE(cell->underline);
    EXPECT_FALSE(cell->inverse);
  });
  // Sixteen arguments pass whole: the last one counts.
  both_ways(2, 10, "\x1b[1" + many(";22", 14) + ";7mx", [](const Screen& s) {
    EXPECT_TRUE(s.cell(0, 0)->inverse);
  });
}

TEST(TerminalHostile, RegionAndMarginsBelowASmallerScreen) {
  {  // region 6;20, then four rows, then output that scrolls.
    Screen s(24, 80, 100);
    s.feed("\x1b[6;20r\x1b[2;3Hab");
    s.resize(4, 80);
    EXPECT_EQ(s.cursor_row(), 1);
    EXPECT_EQ(s.cursor_col(), 4);
    s.feed("cd\r\n\n\n\n\nend");
    EXPECT_EQ(s.cursor_row(), 3);
    EXPECT_NE(s.plain_text().find("end"), std::string::npos);
    EXPECT_GE(s.scrollback_lines(), 2u);  // the whole screen scrolls now
  }
  {  // left margin 30 of a 20-column screen: the screen scrolls whole.
    Screen s(3, 80, 100);
    s.feed("\x1b[?69h\x1b[30;60s");
    s.resize(3, 20);
    s.feed("\x1b[3;1Ha\r\nb");
    EXPECT_EQ(s.plain_text(), "\na\nb");
    EXPECT_EQ(s.scrollback_lines(), 1u);
  }
  {  // a region still inside the smaller screen stays.
    Screen s(10, 20, 100);
    s.feed("\x1b[2;9r\x1b[9;1Hlast");
    s.resize(8, 20);
    s.feed("\x1b[1;1Htop\x1b[8;1H\n");
    EXPECT_EQ(s.plain_text().substr(0, 3), "top");
  }
}

TEST(TerminalHostile, SavedCursorOutsideASmallerScreen) {
  for (const std::string restore : {"\x1b" "8", "\x1b[?1049l"}) {
    SCOPED_TRACE(restore.size());
    Screen s(24, 80, 100);
    s.feed(restore.size() == 2 ? "\x1b[20;70H\x1b" "7" : "\x1b[20;70H\x1b[?1049h");
    s.resize(10, 40);
    s.feed(restore);
    EXPECT_EQ(s.cursor_row(), 9);
    EXPECT_EQ(s.cursor_col(), 39);
    s.feed("X");
    ASSERT_TRUE(s.cell(9, 39));
    EXPECT_EQ(s.cell(9, 39)->view(), "X");
    // Shrinking again pushes the rows above the cursor to the scrollback.
    const auto before = s.scrollback_lines();
    s.resize(3, 10);
    EXPECT_EQ(s.scrollback_lines(), before + 7);
    EXPECT_EQ(s.cursor_row(), 2);
  }
}

TEST(TerminalHostile, WhatIsNoCodePointShowsTheReplacementMark) {
  // The old five- and six-byte forms (U+200000, U+4000000) and U+110000.
  both_ways(2, 10, "\xf8\x88\x80\x80\x80\xfc\x84\x80\x80\x80\x80\xf4\x90\x80\x80" "a",
            [](const Screen& s) {
              for (std::uint16_t c = 0; c < 3; ++c) EXPECT_EQ(s.cell(0, c)->view(), "\uFFFD");
              EXPECT_EQ(s.cell(0, 3)->view(), "a");
            });
}

}  // namespace
}  // namespace quillfen::terminal
