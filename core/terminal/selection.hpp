#pragma once
// Rows of the screen and its scrollback as text, and the selection: by
// character, word or line, in absolute rows (0 = top of the live screen,
// -1 = newest scrollback line), kept over the same text while new output
// scrolls it, cleared when that can no longer be known.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/terminal/screen.hpp"

namespace quillfen::terminal {

struct CellPos {
  std::int64_t row = 0;
  std::uint16_t col = 0;
  bool operator==(const CellPos&) const = default;
};

// Row first, then column.
inline bool before(const CellPos& a, const CellPos& b) {
  return a.row < b.row || (a.row == b.row && a.col < b.col);
}

enum class SelectionKind : std::uint8_t { Char, Word, Line };

struct TerminalSelection {
  CellPos start, end;    // both included, start never after end
  CellPos anchor, head;  // where the gesture began, where the pointer is
  SelectionKind kind = SelectionKind::Char;
  bool operator==(const TerminalSelection&) const = default;
  bool contains(std::int64_t row, std::uint16_t col) const {
    const CellPos p{row, col};
    return !before(p, start) && !before(end, p);
  }
};

// Absolute row -> (cell texts, wrapped flag).
using CollectedRows = std::map<std::int64_t, std::pair<std::vector<std::string>, bool>>;

std::vector<std::string> row_cell_texts(const Screen& screen, std::uint16_t visible_row,
                                        std::uint16_t first_col, std::uint16_t end_col);
// Adds the rows of [first, last] that exist; the view offset is left as it was.
void collect_rows(Screen& screen, std::int64_t first, std::int64_t last, CollectedRows& rows);
std::string range_text(const CollectedRows& rows, CellPos start, CellPos end);
// 0 white space, 1 word, 2 other.
int char_class(std::string_view cell_text);
TerminalSelection expand_selection(Screen& screen, CellPos anchor, CellPos head,
                                   SelectionKind kind);
// The selected text (rows collected, then the range's text).
std::string selection_text(Screen& screen, const TerminalSelection& selection);
// Feeds the chunks in order; returns the selection to keep.
std::optional<TerminalSelection> feed_output(Screen& screen,
                                             std::optional<TerminalSelection> selection,
                                             const std::vector<std::string>& chunks);

}  // namespace quillfen::terminal
