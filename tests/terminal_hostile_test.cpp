// Output a program in a container can print that the screen model must
// survive: sequences libvterm 0.1.4 crashes or hangs on, and sizes that
// leave its scroll region or saved cursor outside the screen. Each stream is
// fed whole and a byte at a time; after it the screen still shows output.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/terminal/screen.hpp"
#include "tests/fuzz/terminal_screen_check.hpp"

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

// A piece of output, or a new size when `rows` is not 0.
struct Step {
  std::string bytes;
  std::uint16_t rows = 0, cols = 0;
};

struct Stream {
  std::string what;
  std::uint16_t rows, cols;
  std::vector<Step> steps;
};

// Ways around a guard that follows the raw bytes: a control, DEL, an
// intermediate or a byte past 0x7F between ESC and "[" (libvterm stays in
// the escape), REP after a glyph of no width, the C1 controls, and resizes
// under a scroll region, margins or an open string.
std::vector<Stream> walk_arounds() {
  const std::string colons16 = many(":", 16);
  std::vector<Stream> out = {
      {"ESC CR, 16 sub-parameters", 24, 80, {{"$ \x1b\r[" + colons16 + "m"}}},
      {"ESC BEL, 16 sub-parameters", 24, 80, {{"\x1b\a[" + colons16 + "m"}}},
      {"ESC DEL, 16 sub-parameters", 24, 80, {{"\x1b\x7f[" + colons16 + "m"}}},
      {"ESC NUL, 19 sub-parameters", 24, 80, {{std::string("\x1b\0[", 3) + many(":", 19) + "m"}}},
      {"ESC SP, 20 arguments", 24, 80, {{"\x1b [" + many(";", 20) + "m"}}},
      {"ESC CR, region 6;20, 4 rows, line feeds",
       24,
       80,
       {{"\x1b\r[6;20r"}, {"", 4, 80}, {many("\n", 10)}}},
      {"region 30;40 and margins 100;140, narrower, lower, line feeds",
       50,
       160,
       {{"\x1b[30;40r\x1b[100;140s"}, {"", 50, 90}, {"", 20, 90}, {many("x\n", 30)}}},
      {"margins, region, lower, narrower, line feeds",
       50,
       160,
       {{"\x1b[?69h\x1b[100;140s\x1b[30;40r"}, {"", 20, 160}, {"", 20, 90}, {many("x\n", 30)}}},
      {"region 6;20, an open OSC, 4 rows, line feeds",
       24,
       80,
       {{"\x1b[6;20r\x1b]0;title"}, {"", 4, 80}, {many("\n", 10)}, {"\x07" + many("\n", 10)}}},
      {"region 6;20, an OSC cancelled, 4 rows, line feeds",
       24,
       80,
       {{"\x1b[6;20r\x1b]0;title\x18"}, {"", 4, 80}, {many("\n", 10)}}},
      {"region 6;20, an open DCS, 4 rows, line feeds",
       24,
       80,
       {{"\x1b[6;20r\x1bPq#0;2;0;0;0"},
        {"", 4, 80},
        {many("\n", 10)},
        {"\x1b\\" + many("\n", 10)}}},
      {"region 6;20, an open APC, 4 rows, line feeds",
       24,
       80,
       {{"\x1b[6;20r\x1b_Gf=24"}, {"", 4, 80}, {many("\n", 10)}, {"\x1b\\" + many("\n", 10)}}},
      {"REP after a combining mark alone", 24, 80, {{"\xcc\x81\x1b[b"}}},
      {"REP after a mark on a new line", 24, 80, {{"a\r\n\xcc\x81\x1b[3b"}}},
      {"REP after a C1 control", 24, 80, {{"\xc2\x85\x1b[b"}}},
      // DECALN fills the screen with glyphs, but REP repeats the last text.
      {"DECALN, REP", 4, 20, {{"\x1b#8\x1b[b"}}},
      {"a line feed, a zero-width space, DECALN, REP", 4, 20, {{"\n\xe2\x80\x8b\x1b#8\x1b[b"}}},
      {"a mark after the cursor moved, DECALN, REP", 4, 20, {{"a\r\n\xcc\x81\x1b#8\x1b[5b"}}},
      {"a mark after a full reset, DECALN, REP", 4, 20, {{"a\x1b" "c\xcc\x81\x1b#8\x1b[b"}}},
      {"a mark after the last column, DECALN, REP",
       4,
       20,
       {{many("a", 20) + "\xcc\x81\x1b#8\x1b[b"}}},
      {"a mark alone, DECALN in another piece, REP", 4, 20, {{"\r\n\xcc\x81"}, {"\x1b#8"}, {"\x1b[b"}}},
      {"C1 controls move no cursor", 24, 80, {{many("\xc2\x85", 90) + "\t\x1b[5@\x1b[5P"}}},
      {"thousands of tabs", 24, 80, {{"\x1b[65535I\x1b[99999999999Z"}}},
  };
  // ESC x [ b before any glyph: libvterm would repeat nothing for ever.
  for (const char x : {'\0', '\b', '\n', '\r', '\a', '\x7f', '\x80', '\x9a', '\xc3', '\xff'}) {
    char name[32];
    std::snprintf(name, sizeof name, "ESC 0x%02x [ b", static_cast<unsigned char>(x));
    out.push_back({name, 24, 80, {{std::string("\x1b") + x + "[b"}}});
  }
  return out;
}

// Plays a stream whole or a byte at a time, then ends any sequence left open
// (CAN) and writes a line that must show.
void play(Screen& s, const Stream& stream, bool bytewise) {
  for (const Step& step : stream.steps) {
    if (step.rows > 0) {
      s.resize(step.rows, step.cols);
    } else if (!bytewise) {
      s.feed(step.bytes);
    } else {
      for (char c : step.bytes) s.feed(std::string_view(&c, 1));
    }
  }
  s.feed("\x18\r\nok");
}

// Runs `body` in a child process given 10 s: its exit code, or 128 and the
// signal that ended it (SIGALRM for a hang).
int in_child(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TerminalHostile, WaysAroundTheGuardEndWithTheScreenAlive) {
  for (const Stream& stream : walk_arounds()) {
    for (const bool bytewise : {false, true}) {
      SCOPED_TRACE(stream.what + (bytewise ? ", a byte at a time" : ", whole"));
      const int code = in_child([&] {
        Screen s(stream.rows, stream.cols, 100);
        play(s, stream, bytewise);
        const bool shows = s.plain_text().find("ok") != std::string::npos;
        return shows && s.cursor_row() < s.rows() && s.cursor_col() == 2 ? 0 : 1;
      });
      EXPECT_EQ(code, 0) << "1: the last line does not show; 128 + signal: ended by it";
    }
  }
}

TEST(TerminalHostile, LibvtermGetsOnlyWhatTheGuardWrote) {
  // libvterm's own parser reads each write as ours does, within the bounds,
  // and a copy of libvterm fed the same keeps its cursor on the screen and
  // repeats only what takes room.
  for (const Stream& stream : walk_arounds()) {
    for (const bool bytewise : {false, true}) {
      SCOPED_TRACE(stream.what + (bytewise ? ", a byte at a time" : ", whole"));
      const int code = in_child([&] {
        check::VtChecker checker(stream.rows, stream.cols);
        int broken = 0;
        Screen s(stream.rows, stream.cols, 100);
        s.set_vt_tap([&](const Screen::VtWrite& w) {
          if (auto b = checker.check(w); !b.empty()) {
            std::fprintf(stderr, "%s\n", b.c_str());
            ++broken;
          }
        });
        play(s, stream, bytewise);
        return broken == 0 ? 0 : 1;
      });
      EXPECT_EQ(code, 0) << "1: a promise broken (above); 128 + signal: ended by it";
    }
  }
}

TEST(TerminalHostile, OutputIsReadAsTheStandardsParserReadsIt) {
  const struct {
    const char* what;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"a control inside CSI runs there", "a\x1b[2\nCb", "a\n   b"},
      {"a control inside an escape runs there", "a\x1b\nDb", "a\n\n b"},
      {"controls inside OSC do not run", "a\x1b]0;t\nx\x07" "b", "ab"},
      {"CAN abandons a sequence", "\x1b[1\x18" "Cb", "Cb"},
      {"SUB abandons a string",
       "\x1b]0;t\x1a"
       "b",
       "b"},
      {"ESC starts a new sequence", "\x1b[1\x1b[Cb", " b"},
      {"a private marker after arguments", "\x1b[1?Cb", "b"},
      {"a parameter after an intermediate", "\x1b[ 1Cb", "b"},
      {"DCS data is dropped", "\x1bPq#0;2;0;0;0#0!10~\x1b\\b", "b"},
      {"SOS, PM and APC data is dropped", "\x1bXs\x1b\\\x1b^p\x1b\\\x1b_a\x07\nb\x1b\\c", "c"},
      {"three intermediates", "\x1b(((Bb", "b"},
      {"a byte past 0x7F ends an escape", "\x1b\xc3\xa9", "\xc3\xa9"},
      {"C1 controls written in UTF-8 are no text",
       "a\xc2\x85\xc2\x9b"
       "b",
       "ab"},
      {"a character cut short",
       "a\xe4\xb8"
       "b\xe4\xb8\xad",
       "a\uFFFD"
       "b\xe4\xb8\xad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    both_ways(4, 20, c.bytes, [&](const Screen& s) { EXPECT_EQ(s.plain_text(), c.text); });
  }
}

TEST(TerminalHostile, ColoursPastTheirRangeAreIgnored) {
  // As xterm: the colour goes, the attributes beside it apply.
  const struct {
    const char* what;
    std::string sgr;
    TermColor fg;
    bool bold;
  } cases[] = {
      {"direct", "\x1b[38;2;300;300;300m", {TermColor::Kind::Indexed, 1}, false},
      {"direct, then bold", "\x1b[38;2;10;300;10;1m", {TermColor::Kind::Indexed, 1}, true},
      {"direct, sub-parameters", "\x1b[38:2:300:0:0m", {TermColor::Kind::Indexed, 1}, false},
      {"indexed", "\x1b[1;38;5;300m", {TermColor::Kind::Indexed, 1}, true},
      {"in range", "\x1b[38;2;255;0;7m", {TermColor::Kind::Rgb, 0, 255, 0, 7}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    both_ways(2, 10, "\x1b[31m" + c.sgr + "x", [&](const Screen& s) {
      const auto cell = s.cell(0, 0);
      ASSERT_TRUE(cell);
      EXPECT_EQ(cell->fg, c.fg);
      EXPECT_EQ(cell->bold, c.bold);
    });
  }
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
      // libvterm repeats the last character it printed, kept through resets,
      // saved cursors and screen switches, a combining mark added to it
      // while the cursor has not moved on; DECALN's fill is no text.
      {"REP after DECALN repeats the text before it", "a\x1b#8\x1b[H\x1b[3b",
       "aaa" + many("E", 17) + many("\n" + many("E", 20), 3)},
      {"REP after a full reset", "a\x1b" "c\x1b[3b", "aaa"},
      {"REP after a soft reset", "a\x1b[!p\x1b[3b", "aaaa"},
      {"REP after a restored cursor, of the last printed", "a\x1b" "7b\x1b" "8\x1b[2b", "abb"},
      {"REP on the alternate screen", "a\x1b[?1049h\x1b[2b", " aa"},
      {"REP of a mark added in place", "a\xcc\x81\x1b[2b", many("a\xcc\x81", 3)},
      {"REP of a mark added once the cursor is back", "ab\x1b[D\x1b[C\xcc\x81\x1b[b",
       "ab\xcc\x81" "b\xcc\x81"},
      {"REP of a double-width character, over four columns", "\xe4\xb8\xad\x1b[4b",
       many("\xe4\xb8\xad", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    both_ways(4, 20, c.bytes, [&](const Screen& s) { EXPECT_EQ(s.plain_text(), c.text); });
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
  both_ways(2, 10, "\x1b[1" + many(";22", 14) + ";7mx",
            [](const Screen& s) { EXPECT_TRUE(s.cell(0, 0)->inverse); });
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
}

TEST(TerminalHostile, RegionOrMarginsThatLeaveTheScreenBecomeTheWholeScreen) {
  // After the resize, line feeds on the bottom row: a region or margins
  // that still fit keep the top row in place; the whole screen scrolls it
  // into the scrollback.
  const struct {
    const char* what;
    std::uint16_t rows, cols;
    std::string set;
    std::uint16_t new_rows, new_cols;
    bool whole;
  } cases[] = {
      {"region 2;9 of 10 rows, 8 rows: its bottom left", 10, 40, "\x1b[2;9r", 8, 40, true},
      {"region 6;20 of 24 rows, 4 rows: all of it left", 24, 40, "\x1b[6;20r", 4, 40, true},
      {"region 2;7 of 10 rows, 8 rows: inside", 10, 40, "\x1b[2;7r", 8, 40, false},
      {"region 2;9 of 10 rows, narrower: inside", 10, 40, "\x1b[2;9r", 10, 30, false},
      {"margins 30;60 of 80 columns, 50 columns: the right one left", 6, 80,
       "\x1b[?69h\x1b[30;60s", 6, 50, true},
      {"margins 30;60 of 80 columns, 20 columns: both left", 6, 80, "\x1b[?69h\x1b[30;60s", 6,
       20, true},
      {"margins 10;40 of 80 columns, 50 columns: inside", 6, 80, "\x1b[?69h\x1b[10;40s", 6, 50,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s(c.rows, c.cols, 100);
    s.feed(c.set + "\x1b[1;1Htop");
    s.resize(c.new_rows, c.new_cols);
    s.feed("\x1b[" + std::to_string(c.new_rows) + ";1H\n\n\n");
    EXPECT_EQ(s.scrollback_lines(), c.whole ? 3u : 0u);
    EXPECT_EQ(s.plain_text().substr(0, 3) == "top", !c.whole);
  }
}

TEST(TerminalHostile, DoubleWidthLinesOnOneColumn) {
  // A double-width line holds half the columns: on a screen of one, none.
  // It stays single, and the cursor on the screen.
  const struct {
    const char* what;
    std::uint16_t rows, cols;
    std::string line;
  } cases[] = {
      {"DECDWL", 1, 1, "\x1b#6"},
      {"DECDHL top", 3, 1, "\x1b#3"},
      {"DECDHL bottom", 3, 1, "\x1b#4"},
      {"DECDWL, then one column", 3, 2, "\x1b#6"},
      {"DECDHL on two rows, then one column", 3, 4, "\x1b#3\n\x1b#4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s(c.rows, c.cols, 100);
    check::VtChecker checker(c.rows, c.cols);  // follows libvterm's own cursor
    std::vector<std::string> broken;
    s.set_vt_tap([&](const Screen::VtWrite& w) {
      if (auto b = checker.check(w); !b.empty()) broken.push_back(b);
    });
    s.feed(c.line);
    s.resize(c.rows, 1);
    s.feed("\x1b[Hx");
    EXPECT_EQ(broken, std::vector<std::string>{});
    ASSERT_TRUE(s.cell(0, 0));
    EXPECT_EQ(s.cell(0, 0)->view(), "x");
  }
}

TEST(TerminalHostile, OneColumnTakesItsLinesSingleWithTheRegionAndMarginsInside) {
  // A resize to one column under a double-width line, with a scroll region
  // or margins the new screen leaves: the lines go back to single width
  // while what libvterm holds lies inside the screen, and the region and
  // margins end as the whole screen (line feeds on the bottom row scroll
  // every row into the scrollback).
  const struct {
    const char* what;
    std::uint16_t rows, cols;
    std::string set;
    std::uint16_t new_rows;
  } cases[] = {
      {"margins 3;5, their mode off", 3, 6, "\x1b[?69h\x1b[3;5s\x1b[?69l", 3},
      {"margins 2;6, their mode off", 3, 6, "\x1b[?69h\x1b[2;6s\x1b[?69l", 3},
      {"region 2;4, two rows", 4, 6, "\x1b[2;4r", 2},
      {"region 3;4 and margins 3;5, two rows", 4, 6, "\x1b[3;4r\x1b[?69h\x1b[3;5s\x1b[?69l", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s(c.rows, c.cols, 100);
    check::VtChecker checker(c.rows, c.cols);
    std::vector<std::string> broken;
    s.set_vt_tap([&](const Screen::VtWrite& w) {
      if (auto b = checker.check(w); !b.empty()) broken.push_back(b);
    });
    s.feed(c.set + "\x1b[H\x1b#6");
    s.resize(c.new_rows, 1);
    s.feed("\x1b[Hx\x1b[" + std::to_string(c.new_rows) + ";1H" + many("\n", c.new_rows));
    EXPECT_EQ(broken, std::vector<std::string>{});
    EXPECT_EQ(s.scrollback_lines(), c.new_rows);
    std::string top;
    EXPECT_TRUE(s.append_row_text(-c.new_rows, 0, 1, true, top));
    EXPECT_EQ(top, "x");
  }
}

TEST(TerminalHostile, SavedCursorOutsideASmallerScreen) {
  for (const std::string restore : {"\x1b"
                                    "8",
                                    "\x1b[?1049l"}) {
    SCOPED_TRACE(restore.size());
    Screen s(24, 80, 100);
    s.feed(restore.size() == 2 ? "\x1b[20;70H\x1b"
                                 "7"
                               : "\x1b[20;70H\x1b[?1049h");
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
  both_ways(2, 10,
            "\xf8\x88\x80\x80\x80\xfc\x84\x80\x80\x80\x80\xf4\x90\x80\x80"
            "a",
            [](const Screen& s) {
              for (std::uint16_t c = 0; c < 3; ++c) EXPECT_EQ(s.cell(0, c)->view(), "\uFFFD");
              EXPECT_EQ(s.cell(0, 3)->view(), "a");
            });
}

}  // namespace
}  // namespace quillfen::terminal
