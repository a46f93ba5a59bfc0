/*
 * Works out which cells a selection covers, produces its text, and keeps it attached to its
 * content while new output scrolls the screen. Rows are absolute here: 0 is the top of the live
 * screen, negative rows lie in the scrollback, and both ends of a selection are included.
 * Expansion and the before-and-after comparison work on rows copied out through the view offset,
 * while copying the final text reads rows directly. Output has to be fed through the tracking
 * function, because it needs the screen's state from both sides of the feed.
 */
#include "core/terminal/selection.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

namespace quillfen::terminal {

namespace {

// Decodes just the leading character, so a cell holding further combining characters is classed by
// its base. The shifts test the lead byte's length marker: E3 80 80 matches the three-byte form
// and gives 0x3000. Empty text gives 0, and a truncated sequence or an unusable lead byte gives
// 0xFFFD.
char32_t first_char(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  const unsigned char c = b(0);
  if (c < 0x80) return c;
  if ((c >> 5) == 6 && s.size() >= 2) return ((c & 0x1F) << 6) | (b(1) & 0x3F);
  if ((c >> 4) == 14 && s.size() >= 3)
    return ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  if ((c >> 3) == 30 && s.size() >= 4)
    return ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  return 0xFFFD;
}

bool white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Unicode letters and digits beyond ASCII come from the C library's
// UTF-8 character classes (the process locale may well be "C").
bool alphanumeric(char32_t c) {
  // Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 0x61.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  // Created once and kept for later calls. If the locale can't be had, no character beyond ASCII
  // counts as alphanumeric, and words are then split by ASCII rules.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!utf8) return false;
  return iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

// A borrowed look at one collected row: the pointer goes into the map's entry, so it must not
// outlive it. Null cells mean the row was not collected, and such a row also reads as not wrapped.
struct Row {
  const std::vector<std::string>* cells = nullptr;
  bool wrapped = false;
};

Row row_of(const CollectedRows& rows, std::int64_t r) {
  auto it = rows.find(r);
  if (it == rows.end()) return {};
  return {&it->second.first, it->second.second};
}

}  // namespace

// One string per column, so an index into the result is a column number. Only the second column of
// a wide character yields an empty string; blank or unavailable cells yield a space. The code that
// widens selections over wide characters relies on that difference.
std::vector<std::string> row_cell_texts(const Screen& screen, std::uint16_t visible_row,
                                        std::uint16_t first_col, std::uint16_t end_col) {
  std::vector<std::string> out;
  if (end_col > first_col) out.reserve(end_col - first_col);
  for (std::uint32_t c = first_col; c < end_col; ++c) {
    auto cell = screen.cell(visible_row, static_cast<std::uint16_t>(c));
    if (!cell)
      out.emplace_back(" ");
    else if (cell->continuation)
      out.emplace_back();
    else if (cell->text_len == 0)
      out.emplace_back(" ");
    else
      out.emplace_back(cell->view());
  }
  return out;
}

// Copies rows first to last, both included and clamped to what exists, in screenfuls. With offset
// o, absolute row r shows at visible row r + o. For 24 rows, 100 scrollback lines and a range of
// -30 to 5, offset 30 yields rows -30 to -7, then offset 6 yields -6 to 5.
void collect_rows(Screen& screen, std::int64_t first, std::int64_t last, CollectedRows& rows) {
  const std::size_t remembered = screen.view_offset();
  const std::int64_t R = screen.rows(), S = static_cast<std::int64_t>(screen.scrollback_lines());
  const auto C = screen.cols();
  std::int64_t i = std::max(first, -S);
  const std::int64_t stop = std::min(last, R - 1);
  while (i <= stop) {
    const std::int64_t o = i < 0 ? -i : 0;
    screen.set_view_offset(static_cast<std::size_t>(o));
    const std::int64_t upto = std::min(R - 1 - o, stop);
    for (std::int64_t r = i; r <= upto; ++r) {
      const auto v = static_cast<std::uint16_t>(r + o);
      rows[r] = {row_cell_texts(screen, v, 0, C), screen.row_wrapped(v)};
    }
    i = upto + 1;
  }
  // The view offset is the user's scroll position, borrowed by the loop above, so it has to be put
  // back.
  screen.set_view_offset(remembered);
}

// Joins the range into text. A wrapped row runs straight into the next with its trailing blanks
// kept, since they are part of the same logical line; other rows are trimmed and end in a line
// feed, except the last. A row that was not collected contributes an empty line.
std::string range_text(const CollectedRows& rows, CellPos start, CellPos end) {
  std::string out;
  if (end.row < start.row || (end.row == start.row && end.col < start.col)) return out;
  for (std::int64_t r = start.row; r <= end.row; ++r) {
    const Row row = row_of(rows, r);
    const std::size_t n = row.cells ? row.cells->size() : 0;
    const std::size_t from = r == start.row ? std::min<std::size_t>(start.col, n) : 0;
    const std::size_t to = r == end.row ? std::min<std::size_t>(end.col + 1u, n) : n;
    std::string piece;
    for (std::size_t c = from; c < to; ++c) piece += (*row.cells)[c];
    if (!row.cells || r == end.row || !row.wrapped) {
      while (!piece.empty() && piece.back() == ' ') piece.pop_back();
      out += piece;
      if (r != end.row) out.push_back('\n');
    } else {
      out += piece;
    }
  }
  return out;
}

// Classes are 0 for white space, 1 for word characters and 2 for the rest; a word selection grows
// while the class stays the same. Empty text is a wide character's second column and counts as 1,
// so a word of wide letters is not cut at every other column. The listed punctuation keeps paths,
// addresses and options in one piece.
int char_class(std::string_view cell_text) {
  if (cell_text.empty()) return 1;
  const char32_t c = first_char(cell_text);
  if (white_space(c)) return 0;
  if (alphanumeric(c)) return 1;
  if (c < 0x80 &&
      std::string_view("_-./~:@%+=?&#").find(static_cast<char>(c)) != std::string_view::npos)
    return 1;
  return 2;
}

TerminalSelection expand_selection(Screen& screen, CellPos anchor, CellPos head,
                                   SelectionKind kind) {
  // Word and line selections may grow past their ends, so 64 rows of context are collected on each
  // side. That is also the limit on how far a long wrapped line is followed.
  const std::int64_t m = kind == SelectionKind::Char ? 0 : 64;
  CollectedRows rows;
  collect_rows(screen, anchor.row - m, anchor.row + m, rows);
  collect_rows(screen, head.row - m, head.row + m, rows);
  CellPos start = anchor, end = head;
  if (before(head, anchor)) std::swap(start, end);
  const int C = screen.cols();
  auto present = [&](std::int64_t r) { return rows.contains(r); };
  auto wrapped = [&](std::int64_t r) { return row_of(rows, r).wrapped; };

  // A row's flag says that it continues below, so going up tests the row above, while going down
  // tests the current end row.
  if (kind == SelectionKind::Line) {
    while (present(start.row - 1) && wrapped(start.row - 1)) --start.row;
    while (wrapped(end.row) && present(end.row + 1)) ++end.row;
    start.col = 0;
    end.col = static_cast<std::uint16_t>(std::max(0, C - 1));
    return {start, end, anchor, head, kind};
  }

  auto text_at = [&](const CellPos& p) -> const std::string& {
    return (*row_of(rows, p.row).cells)[p.col];
  };
  auto inside = [&](const CellPos& p) {
    const Row row = row_of(rows, p.row);
    return row.cells && p.col < row.cells->size();
  };

  // Each end grows outward by the class of its own cell, so the two may differ. From column 0 the
  // search goes on at the last cell of the row above, provided that row wrapped.
  if (kind == SelectionKind::Word) {
    if (inside(start)) {
      const int cls = char_class(text_at(start));
      for (;;) {
        CellPos prev = start;
        if (prev.col > 0) {
          --prev.col;
        } else {
          const Row above = row_of(rows, start.row - 1);
          if (!above.cells || !above.wrapped || above.cells->empty()) break;
          prev = {start.row - 1, static_cast<std::uint16_t>(above.cells->size() - 1)};
        }
        if (!inside(prev) || char_class(text_at(prev)) != cls) break;
        start = prev;
      }
    }
    if (inside(end)) {
      const int cls = char_class(text_at(end));
      for (;;) {
        CellPos next = end;
        // The cells can't be null here: the end was checked to be inside before the loop, and so
        // was each position it moved to.
        const Row row = row_of(rows, end.row);
        if (end.col + 1u < row.cells->size()) {
          ++next.col;
        } else {
          if (!row.wrapped || !present(end.row + 1)) break;
          next = {end.row + 1, 0};
        }
        if (!inside(next) || char_class(text_at(next)) != cls) break;
        end = next;
      }
    }
  }

  // A double-width character is taken whole.
  if (start.col > 0 && inside(start) && text_at(start).empty()) --start.col;
  if (end.col + 1 < C) {
    const CellPos right{end.row, static_cast<std::uint16_t>(end.col + 1)};
    if (inside(right) && text_at(right).empty()) ++end.col;
  }
  return {start, end, anchor, head, kind};
}

// The same text as collecting the rows and taking the range's text, read
// straight from the cells: a selection across the whole scrollback would
// otherwise make a string per cell.
std::string selection_text(Screen& screen, const TerminalSelection& selection) {
  const CellPos start = selection.start, end = selection.end;
  std::string out;
  if (before(end, start)) return out;
  const std::size_t n = screen.cols();
  // Room for a row's cells of one byte and its line feed: most text fits.
  const auto rows = static_cast<std::size_t>(end.row - start.row + 1);
  // The reservation is capped at 64 MiB; longer text still works by growing the string.
  out.reserve(std::min<std::size_t>(rows * (n + 1), std::size_t{64} << 20));
  for (std::int64_t r = start.row; r <= end.row; ++r) {
    const std::size_t from = r == start.row ? std::min<std::size_t>(start.col, n) : 0;
    const std::size_t to = r == end.row ? std::min<std::size_t>(end.col + 1u, n) : n;
    // Trimming stops at this mark, so it can't eat into text from earlier rows.
    const std::size_t mark = out.size();
    const auto wrapped =
        screen.append_row_text(r, static_cast<std::uint16_t>(from),
                               static_cast<std::uint16_t>(std::max(from, to)), r == end.row, out);
    if (!wrapped || r == end.row || !*wrapped) {
      while (out.size() > mark && out.back() == ' ') out.pop_back();
      if (r != end.row) out.push_back('\n');
    }
  }
  return out;
}

// Feeds the chunks whatever the selection, then returns it moved up with its content, or nothing
// when its text changed or its movement can't be determined.
std::optional<TerminalSelection> feed_output(Screen& screen,
                                             std::optional<TerminalSelection> selection,
                                             const std::vector<std::string>& chunks) {
  if (!selection) {
    for (const auto& chunk : chunks) screen.feed(chunk);
    return std::nullopt;
  }
  const auto S0 = static_cast<std::int64_t>(screen.scrollback_lines());
  const auto K = static_cast<std::int64_t>(screen.scrollback_capacity());
  const bool alt_before = screen.alternate_screen();
  // Below capacity, stored lines only shift, so just the part on the live screen is compared, and
  // nothing if the selection lies wholly in the scrollback. At capacity the line count no longer
  // reveals scrolling, so the whole selection is compared in place.
  std::optional<std::pair<CellPos, CellPos>> compared;
  if (S0 != K) {
    if (selection->end.row >= 0)
      compared = {selection->start.row < 0 ? CellPos{0, 0} : selection->start, selection->end};
  } else {
    compared = {selection->start, selection->end};
  }
  auto text_of = [&](CellPos a, CellPos b) {
    CollectedRows rows;
    collect_rows(screen, a.row, b.row, rows);
    return range_text(rows, a, b);
  };
  std::string before_text;
  if (compared) before_text = text_of(compared->first, compared->second);

  for (const auto& chunk : chunks) screen.feed(chunk);

  const auto S1 = static_cast<std::int64_t>(screen.scrollback_lines());
  // Reaching capacity during the feed hides how far the content moved: from 4,990 of 5,000 lines,
  // 30 new ones raise the count by only 10. A shrunken scrollback or a switched grid leaves no
  // usable shift either.
  if (S1 < S0 || screen.alternate_screen() != alt_before || (S0 < K && S1 == K))
    return std::nullopt;
  // Lines added to the scrollback equal the rows the content moved up: after 3 new lines, row 5 is
  // row 2. At capacity this is 0.
  const std::int64_t d = S1 - S0;
  if (compared) {
    CellPos a = compared->first, b = compared->second;
    a.row -= d;
    b.row -= d;
    if (text_of(a, b) != before_text) return std::nullopt;
  }
  // The oldest stored row is -S1. A start at or below the old limit -S0 passes, as -S0 - d equals
  // -S1; one above it is dropped.
  if (selection->start.row - d < -S1) return std::nullopt;
  selection->start.row -= d;
  selection->end.row -= d;
  selection->anchor.row -= d;
  selection->head.row -= d;
  return selection;
}

}  // namespace quillfen::terminal
