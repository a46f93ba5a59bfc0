#include "core/terminal/screen.hpp"

#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace quillfen::terminal {

namespace {

constexpr int kCellChars = 4;

enum CellFlag : std::uint8_t {
  kWide = 1,
  kContinuation = 2,
  kBold = 4,
  kItalic = 8,
  kUnderline = 16,
  kInverse = 32,
  kDim = 64,
};

// What the grid and the scrollback keep per cell (28 bytes).
struct Cell {
  char32_t ch[kCellChars] = {};
  std::uint8_t flags = 0;
  TermColor fg, bg;
};

struct Grid {
  int rows = 0, cols = 0;
  std::vector<Cell> cells;
  std::vector<std::uint8_t> wrapped;  // per row: continues on the next row

  void reset(int r, int c) {
    rows = r;
    cols = c;
    cells.assign(static_cast<std::size_t>(r) * c, Cell{});
    wrapped.assign(r, 0);
  }
  Cell& at(int r, int c) { return cells[static_cast<std::size_t>(r) * cols + c]; }
  const Cell& at(int r, int c) const { return cells[static_cast<std::size_t>(r) * cols + c]; }
};

bool blank_cell(const Cell& c) {
  return !(c.flags & kContinuation) && (c.ch[0] == 0 || (c.ch[0] == ' ' && c.ch[1] == 0));
}

struct Line {
  std::vector<Cell> cells;
  std::size_t used = 0;  // cells up to the last one that is not blank
  bool wrapped = false;
};

TermColor color_of(const VTermColor& c, bool foreground) {
  TermColor out;
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return out;
  if (VTERM_COLOR_IS_INDEXED(&c)) {
    out.kind = TermColor::Kind::Indexed;
    out.index = c.indexed.idx;
  } else {
    out.kind = TermColor::Kind::Rgb;
    out.r = c.rgb.red;
    out.g = c.rgb.green;
    out.b = c.rgb.blue;
  }
  return out;
}

std::size_t put_utf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

ScreenCell view_of(const Cell& c) {
  ScreenCell s;
  for (int i = 0; i < kCellChars && c.ch[i] != 0; ++i)
    s.text_len = static_cast<std::uint8_t>(s.text_len + put_utf8(c.ch[i], s.text + s.text_len));
  s.wide = c.flags & kWide;
  s.continuation = c.flags & kContinuation;
  s.bold = c.flags & kBold;
  s.italic = c.flags & kItalic;
  s.underline = c.flags & kUnderline;
  s.inverse = c.flags & kInverse;
  s.dim = c.flags & kDim;
  s.fg = c.fg;
  s.bg = c.bg;
  return s;
}

}  // namespace

struct Screen::Impl {
  VTerm* vt = nullptr;
  VTermState* state = nullptr;
  Grid main, alt;
  bool alt_on = false;
  std::deque<Line> scrollback;
  std::size_t capacity = 0;
  std::size_t offset = 0;

  Cell pen;  // attributes and colours of the next glyph
  bool cursor_visible = true;
  bool app_cursor = false, bracketed = false;
  MouseMode mouse = MouseMode::None;
  MouseEncoding encoding = MouseEncoding::Default;

  // The glyph just written ended at the right margin: if the next glyph
  // lands on column 0 of the row below without a cursor move in between,
  // the terminal wrapped the line itself.
  bool chain = false;

  // libvterm 0.1.4 ignores SGR 2 (dim): the scanner follows it, and the
  // glyphs written after the sequence that changed it get it.
  bool dim = false;
  bool scan_dim = false;  // the intensity at the scanner's place in the bytes
  int chain_row = 0, chain_col = 0;

  // Mode sequences, watched on the raw bytes on their way to libvterm.
  enum class Scan : std::uint8_t { Ground, Esc, Csi, Str, StrEsc };
  Scan scan = Scan::Ground;
  std::string csi;

  // What libvterm 0.1.4 must not see, because it writes past its argument
  // array on a CSI sequence of more than 16 arguments, repeats for ever a
  // REP that comes before any glyph, and keeps a scroll region or left
  // margin below the bottom of a smaller screen and a saved cursor outside
  // it. The scanner holds each escape sequence until it is whole (across
  // chunks too), then passes it as it came or mended; every other byte
  // passes untouched.
  static constexpr int kMaxArgs = 16;
  static constexpr std::size_t kMaxSequence = 512;  // longer ones are swallowed
  bool glyph_seen = false;
  std::string held;           // the sequence in progress, begun in an earlier chunk
  const char* seq = nullptr;  // its start when it began in this chunk
  const char* span = nullptr;  // the chunk's first byte not yet written nor held
  std::size_t seq_len = 0;
  int seps = 0;               // argument separators of the CSI sequence
  bool swallow = false;       // the sequence grew too long: drop it to its end
  int region_top = 0, margin_left = 0;  // as last set (0-based), an upper bound
  bool lr_margins = false;    // left/right margin mode, as last set
  bool refit_pending = false;  // a resize came inside a string sequence

  Grid& grid() { return alt_on ? alt : main; }
  const Grid& grid() const { return alt_on ? alt : main; }

  Cell blank() const {
    Cell c;
    c.bg = pen.bg;
    return c;
  }

  void push_line(const Grid& g, int row) {
    if (capacity == 0) return;
    // At capacity the oldest line gives its storage to the newest.
    Line line;
    if (scrollback.size() == capacity) {
      line = std::move(scrollback.front());
      scrollback.pop_front();
    }
    line.cells.assign(g.cells.begin() + static_cast<std::ptrdiff_t>(row) * g.cols,
                      g.cells.begin() + static_cast<std::ptrdiff_t>(row + 1) * g.cols);
    line.wrapped = g.wrapped[row];
    line.used = line.cells.size();
    while (line.used > 0 && blank_cell(line.cells[line.used - 1])) --line.used;
    scrollback.push_back(std::move(line));
  }

  // A rectangle from libvterm, cut to the grid.
  static VTermRect clip(const Grid& g, VTermRect r) {
    r.start_row = std::clamp(r.start_row, 0, g.rows);
    r.end_row = std::clamp(r.end_row, r.start_row, g.rows);
    r.start_col = std::clamp(r.start_col, 0, g.cols);
    r.end_col = std::clamp(r.end_col, r.start_col, g.cols);
    return r;
  }

  void erase_rect(Grid& g, VTermRect r) {
    const Cell b = blank();
    for (int row = std::max(0, r.start_row); row < std::min(g.rows, r.end_row); ++row) {
      for (int col = std::max(0, r.start_col); col < std::min(g.cols, r.end_col); ++col)
        g.at(row, col) = b;
      if (r.end_col >= g.cols) g.wrapped[row] = 0;
    }
  }

  void move_rect(Grid& g, VTermRect dest, VTermRect src) {
    // Only the columns that lie inside the grid at both ends move.
    int sc = src.start_col, dc = dest.start_col;
    int w = std::min(src.end_col - src.start_col, dest.end_col - dest.start_col);
    if (sc < 0 || dc < 0) {
      const int cut = -std::min(sc, dc);
      sc += cut;
      dc += cut;
      w -= cut;
    }
    w = std::min({w, g.cols - sc, g.cols - dc});
    if (w <= 0) return;
    const int h = src.end_row - src.start_row;
    const bool full = sc == 0 && dc == 0 && w == g.cols;
    auto copy_row = [&](int i) {
      const int sr = src.start_row + i, dr = dest.start_row + i;
      if (sr < 0 || sr >= g.rows || dr < 0 || dr >= g.rows) return;
      std::memmove(&g.at(dr, dc), &g.at(sr, sc), sizeof(Cell) * static_cast<std::size_t>(w));
      if (full) g.wrapped[dr] = g.wrapped[sr];
    };
    if (dest.start_row < src.start_row)
      for (int i = 0; i < h; ++i) copy_row(i);
    else
      for (int i = h - 1; i >= 0; --i) copy_row(i);
  }

  // --- libvterm state callbacks --------------------------------------------

  static Impl& self(void* user) { return *static_cast<Impl*>(user); }

  static int on_putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    auto& s = self(user);
    s.glyph_seen = true;
    Grid& g = s.grid();
    if (pos.row < 0 || pos.row >= g.rows || pos.col < 0 || pos.col >= g.cols) return 1;
    if (s.chain && pos.col == 0) {
      if (pos.row == s.chain_row + 1 && s.chain_row >= 0)
        g.wrapped[s.chain_row] = 1;
      else if (pos.row == 0 && s.chain_row == -1 && !s.alt_on && !s.scrollback.empty())
        s.scrollback.back().wrapped = true;
    }
    const int width = std::clamp(info->width, 1, 2);
    // Overwriting one half of a double-width character blanks the other.
    Cell& target = g.at(pos.row, pos.col);
    if ((target.flags & kContinuation) && pos.col > 0) g.at(pos.row, pos.col - 1) = s.blank();
    const int last = std::min(g.cols - 1, pos.col + width - 1);
    if ((g.at(pos.row, last).flags & kWide) && last + 1 < g.cols)
      g.at(pos.row, last + 1) = s.blank();
    Cell c = s.pen;
    c.flags &= static_cast<std::uint8_t>(~(kWide | kContinuation | kDim));
    if (s.dim) c.flags = static_cast<std::uint8_t>((c.flags | kDim) & ~kBold);  // one or the other
    for (int i = 0; i < kCellChars; ++i) {
      const auto ch = static_cast<char32_t>(info->chars[i]);
      // libvterm decodes the old five- and six-byte forms too: what is no
      // code point shows as the replacement mark.
      c.ch[i] = ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF) ? U'\uFFFD' : ch;
      if (ch == 0) break;
    }
    if (width == 2 && pos.col + 1 < g.cols) {
      c.flags |= kWide;
      Cell cont = c;
      std::fill(std::begin(cont.ch), std::end(cont.ch), 0);
      cont.flags = static_cast<std::uint8_t>((c.flags & ~kWide) | kContinuation);
      g.at(pos.row, pos.col + 1) = cont;
    }
    target = c;
    s.chain = pos.col + width >= g.cols;
    s.chain_row = pos.row;
    s.chain_col = pos.col;
    return 1;
  }

  static int on_movecursor(VTermPos pos, VTermPos, int, void* user) {
    auto& s = self(user);
    if (s.chain && !(pos.row == s.chain_row && pos.col >= s.chain_col)) s.chain = false;
    return 1;
  }

  static int on_scrollrect(VTermRect rect, int downward, int rightward, void* user) {
    auto& s = self(user);
    Grid& g = s.grid();
    rect = clip(g, rect);
    if (rect.start_row == rect.end_row || rect.start_col == rect.end_col) return 1;
    const int h = rect.end_row - rect.start_row, w = rect.end_col - rect.start_col;
    downward = std::clamp(downward, -h, h);
    rightward = std::clamp(rightward, -w, w);
    const bool full_width = rect.start_col == 0 && rect.end_col == g.cols;
    if (downward > 0 && rightward == 0 && rect.start_row == 0 && full_width && !s.alt_on)
      for (int r = 0; r < std::min(downward, h); ++r) s.push_line(g, r);
    if (s.chain && full_width && rightward == 0 && s.chain_row >= rect.start_row &&
        s.chain_row < rect.end_row)
      s.chain_row -= downward;
    if (std::abs(downward) >= h || std::abs(rightward) >= w) {
      s.erase_rect(g, rect);
      return 1;
    }
    VTermRect src = rect, dest = rect, gone = rect;
    if (downward > 0) {
      src.start_row += downward;
      dest.end_row -= downward;
      gone.start_row = dest.end_row;
    } else if (downward < 0) {
      src.end_row += downward;
      dest.start_row -= downward;
      gone.end_row = dest.start_row;
    }
    if (rightward > 0) {
      src.start_col += rightward;
      dest.end_col -= rightward;
    } else if (rightward < 0) {
      src.end_col += rightward;
      dest.start_col -= rightward;
    }
    s.move_rect(g, dest, src);
    if (downward != 0) s.erase_rect(g, gone);
    if (rightward != 0) {
      VTermRect cols = rect;
      if (rightward > 0)
        cols.start_col = rect.end_col - rightward;
      else
        cols.end_col = rect.start_col - rightward;
      // Erasing a column strip must not touch the rows' wrap flags.
      const Cell b = s.blank();
      for (int row = cols.start_row; row < cols.end_row; ++row)
        for (int col = cols.start_col; col < cols.end_col; ++col) g.at(row, col) = b;
    }
    return 1;
  }

  static int on_moverect(VTermRect dest, VTermRect src, void* user) {
    auto& s = self(user);
    s.move_rect(s.grid(), dest, src);
    return 1;
  }

  static int on_erase(VTermRect rect, int, void* user) {
    auto& s = self(user);
    s.erase_rect(s.grid(), rect);
    return 1;
  }

  static int on_initpen(void* user) {
    auto& s = self(user);
    s.pen = Cell{};
    return 1;
  }

  static int on_setpenattr(VTermAttr attr, VTermValue* val, void* user) {
    auto& s = self(user);
    auto flag = [&](std::uint8_t f, bool on) {
      s.pen.flags = static_cast<std::uint8_t>(on ? (s.pen.flags | f) : (s.pen.flags & ~f));
    };
    switch (attr) {
      case VTERM_ATTR_BOLD:
        flag(kBold, val->boolean);
        break;
      case VTERM_ATTR_UNDERLINE:
        flag(kUnderline, val->number != 0);
        break;
      case VTERM_ATTR_ITALIC:
        flag(kItalic, val->boolean);
        break;
      case VTERM_ATTR_REVERSE:
        flag(kInverse, val->boolean);
        break;
      case VTERM_ATTR_FOREGROUND:
        s.pen.fg = color_of(val->color, true);
        break;
      case VTERM_ATTR_BACKGROUND:
        s.pen.bg = color_of(val->color, false);
        break;
      default:
        break;
    }
    return 1;
  }

  static int on_settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto& s = self(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) s.cursor_visible = val->boolean;
    if (prop == VTERM_PROP_ALTSCREEN) {
      const bool on = val->boolean;
      if (on && !s.alt_on) s.alt.reset(s.main.rows, s.main.cols);
      s.alt_on = on;
      s.offset = 0;
      s.chain = false;
    }
    return 1;
  }

  static int on_bell(void*) { return 1; }
  static int on_setlineinfo(int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; }

  static void resize_grid(Grid& g, int rows, int cols) {
    Grid n;
    n.reset(rows, cols);
    for (int r = 0; r < std::min(rows, g.rows); ++r) {
      for (int c = 0; c < std::min(cols, g.cols); ++c) n.at(r, c) = g.at(r, c);
      n.wrapped[r] = cols == g.cols ? g.wrapped[r] : 0;
      // A double-width character cut at the new margin goes.
      if (cols < g.cols && (n.at(r, cols - 1).flags & kWide)) n.at(r, cols - 1) = Cell{};
    }
    g = std::move(n);
  }

  static void shift_up(Grid& g, int n) {
    n = std::min(n, g.rows);
    std::move(g.cells.begin() + static_cast<std::ptrdiff_t>(n) * g.cols, g.cells.end(),
              g.cells.begin());
    std::fill(g.cells.end() - static_cast<std::ptrdiff_t>(n) * g.cols, g.cells.end(), Cell{});
    std::move(g.wrapped.begin() + n, g.wrapped.end(), g.wrapped.begin());
    std::fill(g.wrapped.end() - n, g.wrapped.end(), 0);
  }

  static int on_resize(int rows, int cols, VTermPos* delta, void* user) {
    auto& s = self(user);
    VTermPos cursor;
    vterm_state_get_cursorpos(s.state, &cursor);
    // Shrinking above the cursor pushes the top rows into the scrollback, so
    // the lines around the cursor stay in view.
    const int drop = std::clamp(cursor.row - rows + 1, 0, s.grid().rows);
    if (drop > 0) {
      if (!s.alt_on) {
        for (int r = 0; r < drop; ++r) s.push_line(s.main, r);
        shift_up(s.main, drop);
      } else {
        shift_up(s.alt, drop);
      }
      if (delta) delta->row -= drop;
    }
    resize_grid(s.main, rows, cols);
    resize_grid(s.alt, rows, cols);
    s.chain = false;
    return 1;
  }

  // --- mode sequences -----------------------------------------------------

  void reset_modes() {
    app_cursor = false;
    bracketed = false;
    mouse = MouseMode::None;
    encoding = MouseEncoding::Default;
  }

  void private_mode(int mode, bool set) {
    auto mouse_mode = [&](MouseMode m) {
      if (set)
        mouse = m;
      else if (mouse == m)
        mouse = MouseMode::None;
    };
    auto mouse_encoding = [&](MouseEncoding e) {
      if (set)
        encoding = e;
      else if (encoding == e)
        encoding = MouseEncoding::Default;
    };
    switch (mode) {
      case 1:
        app_cursor = set;
        break;
      case 9:
        mouse_mode(MouseMode::Press);
        break;
      case 1000:
        mouse_mode(MouseMode::PressRelease);
        break;
      case 1002:
        mouse_mode(MouseMode::ButtonMotion);
        break;
      case 1003:
        mouse_mode(MouseMode::AnyMotion);
        break;
      case 1005:
        mouse_encoding(MouseEncoding::Utf8);
        break;
      case 1006:
        mouse_encoding(MouseEncoding::Sgr);
        break;
      case 2004:
        bracketed = set;
        break;
      default:
        break;
    }
  }

  // The intensity an SGR sequence leaves: none when it does not touch it.
  static std::optional<bool> sgr_dim(std::string_view params, bool current) {
    std::vector<std::string_view> tokens;
    for (std::size_t start = 0;;) {
      const auto semi = params.find(';', start);
      tokens.push_back(params.substr(start, semi == std::string_view::npos ? semi : semi - start));
      if (semi == std::string_view::npos) break;
      start = semi + 1;
    }
    bool dim = current;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const std::string_view t = tokens[i];
      if (t.find_first_not_of("0123456789:") != std::string_view::npos) return std::nullopt;
      const std::string_view head = t.substr(0, t.find(':'));
      int v = 0;
      for (char ch : head) v = std::min(v * 10 + (ch - '0'), 10000);
      if ((v == 38 || v == 48 || v == 58) && t.find(':') == std::string_view::npos) {
        // The colour's own numbers follow: 5;n or 2;r;g;b.
        const std::string_view kind = i + 1 < tokens.size() ? tokens[i + 1] : "";
        i += kind == "5" ? 2 : kind == "2" ? 4 : 0;
        continue;
      }
      if (v == 0 || v == 1 || v == 22) dim = false;
      if (v == 2) dim = true;
    }
    return dim;
  }

  // --- the way to libvterm ------------------------------------------------

  void write_vt(const char* p, std::size_t n) {
    if (n > 0) vterm_input_write(vt, p, n);
  }

  // Writes what is held and the chunk's bytes before p.
  void flush_to(const char* p) {
    if (!held.empty()) {
      write_vt(held.data(), held.size());
      held.clear();
    }
    if (p > span) write_vt(span, static_cast<std::size_t>(p - span));
    span = p;
  }

  // The sequence in progress goes on as it came.
  void release() {
    if (!held.empty()) {
      write_vt(held.data(), held.size());
      held.clear();
    }
    seq = nullptr;
  }

  // The sequence in progress, which ends before p, goes on as `with`.
  void replace(const char* p, std::string_view with) {
    if (seq)
      flush_to(seq);
    else
      held.clear();
    write_vt(with.data(), with.size());
    span = p;
    seq = nullptr;
  }

  // The bytes of the sequence in progress up to p.
  std::string sequence_to(const char* p) const {
    if (seq) return std::string(seq, p);
    return held + std::string(span, p);
  }

  // A CSI sequence cut to its first kMaxArgs arguments, or (`keep_args`
  // false) to nothing but the controls inside it, which run all the same.
  static std::string mended_csi(std::string_view raw, bool keep_args) {
    std::string out;
    int seen = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const auto c = static_cast<unsigned char>(raw[i]);
      if (!keep_args) {
        if (c < 0x20 && c != 0x1B) out.push_back(static_cast<char>(c));
        continue;
      }
      if (i >= 2 && c >= 0x30 && c <= 0x3F) {
        if (seen >= kMaxArgs - 1 && (c == ';' || c == ':')) {
          ++seen;
          continue;
        }
        if (seen >= kMaxArgs) continue;
        if (c == ';' || c == ':') ++seen;
      }
      out.push_back(static_cast<char>(c));
    }
    return out;
  }

  // The sequence in progress ends before p (by its final byte or cut off).
  void end_sequence(const char* p) {
    if (seps >= kMaxArgs)
      replace(p, mended_csi(sequence_to(p), true));
    else
      release();
  }

  // A saved cursor restored after the screen got smaller lies outside it:
  // bring it back to the nearest cell before anything is written there.
  // libvterm keeps the cursor on the screen after every sequence it runs,
  // so one move does for both coordinates.
  void clamp_cursor() {
    VTermPos pos;
    vterm_state_get_cursorpos(state, &pos);
    std::string fix;
    if (pos.row >= main.rows)
      fix = "\x1b[" + std::to_string(pos.row - main.rows + 1) + "A";
    else if (pos.col >= main.cols)
      fix = "\x1b[" + std::to_string(pos.col - main.cols + 1) + "D";
    write_vt(fix.data(), fix.size());
  }

  // After a resize, a scroll region or left margin that starts below the
  // new bottom (or right of the new edge) becomes the whole screen, as an
  // invalid one would, and the cursor stays where it was.
  void refit() {
    if (region_top < main.rows && margin_left < main.cols) return;
    if (scan == Scan::Str || scan == Scan::StrEsc) {
      refit_pending = true;  // a string sequence is open: after it
      return;
    }
    refit_pending = false;
    VTermPos pos;
    vterm_state_get_cursorpos(state, &pos);
    std::string fix;
    if (region_top >= main.rows) fix += "\x1b[r";
    if (margin_left >= main.cols) fix += lr_margins ? "\x1b[s" : "\x1b[?69h\x1b[s\x1b[?69l";
    region_top = margin_left = 0;
    fix += "\x1b[H";
    if (pos.row > 0) fix += "\x1b[" + std::to_string(pos.row) + "B";
    if (pos.col > 0) fix += "\x1b[" + std::to_string(pos.col) + "C";
    write_vt(fix.data(), fix.size());
  }

  static int first_number(std::string_view params) {
    int v = 0;
    for (char ch : params) {
      if (ch < '0' || ch > '9') break;
      v = std::min(v * 10 + (ch - '0'), 100000);
    }
    return v;
  }

  // A whole CSI sequence, its final byte just before p.
  void end_csi(char final, const char* p) {
    if (final == 'b' || final == 'r' || final == 's') {
      const bool plain = csi.find_first_not_of("0123456789;:") == std::string::npos;
      if (final == 'b' && plain && !glyph_seen) {
        if (seq) flush_to(seq);  // the glyphs before it may count
        if (!glyph_seen) {
          replace(p, mended_csi(sequence_to(p), false));
          return;
        }
      }
      if (final == 'r' && plain) region_top = std::max(0, first_number(csi) - 1);
      if (final == 's' && plain) margin_left = std::max(0, first_number(csi) - 1);
    }
    end_sequence(p);

    if (final == 'm' && (csi.empty() || csi[0] != '?')) {
      // Without a 2 in it, a sequence cannot turn dim on.
      if (!scan_dim && csi.find('2') == std::string::npos) return;
      if (auto d = sgr_dim(csi, scan_dim); d && *d != scan_dim) {
        scan_dim = *d;
        flush_to(p);
        dim = *d;
      }
      return;
    }
    if (csi == "!" && final == 'p') {  // soft reset
      app_cursor = false;
      return;
    }
    if (csi.empty() || csi[0] != '?' || (final != 'h' && final != 'l')) return;
    int value = 0;
    bool digits = false;
    for (std::size_t i = 1; i <= csi.size(); ++i) {
      const char c = i < csi.size() ? csi[i] : ';';
      if (c >= '0' && c <= '9') {
        if (value < 100000) value = value * 10 + (c - '0');
        digits = true;
      } else if (c == ';') {
        if (digits) {
          private_mode(value, final == 'h');
          if (value == 69) lr_margins = final == 'h';
        }
        value = 0;
        digits = false;
      } else {
        return;  // intermediates: not a mode change
      }
    }
    // The alternate screen's modes restore a saved cursor.
    flush_to(p);
    clamp_cursor();
  }

  void input(std::string_view bytes) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    span = p;
    seq = nullptr;
    while (p < end) {
      switch (scan) {
        case Scan::Ground: {
          const void* esc = std::memchr(p, 0x1B, static_cast<std::size_t>(end - p));
          if (!esc) {
            p = end;
            break;
          }
          seq = static_cast<const char*>(esc);
          p = seq + 1;
          seq_len = 1;
          scan = Scan::Esc;
          break;
        }
        case Scan::Esc: {
          const char c = *p++;
          if (c == '[') {
            csi.clear();
            seps = 0;
            seq_len = 2;
            swallow = false;
            scan = Scan::Csi;
          } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
            release();
            scan = Scan::Str;
          } else if (c == 0x1B) {
            release();
            seq = p - 1;
            seq_len = 1;
          } else {
            release();
            scan = Scan::Ground;
            if (c == 'c') {  // full reset
              reset_modes();
              region_top = margin_left = 0;
              lr_margins = false;
              if (scan_dim) {
                flush_to(p);
                dim = false;
              }
              scan_dim = false;
            } else if (c == '8') {  // saved cursor restored
              flush_to(p);
              clamp_cursor();
            }
          }
          break;
        }
        case Scan::Csi: {
          // The parameters, at one go.
          while (p < end && !swallow) {
            const auto c = static_cast<unsigned char>(*p);
            if (c < 0x30 || c > 0x3F || seq_len >= kMaxSequence) break;
            ++p;
            ++seq_len;
            if (csi.size() < 64) csi.push_back(static_cast<char>(c));
            seps += c == ';' || c == ':';
          }
          if (p == end) break;
          const auto c = static_cast<unsigned char>(*p++);
          if (!swallow && ++seq_len > kMaxSequence) {
            replace(p - 1, {});
            swallow = true;
          }
          if (c >= 0x40 && c <= 0x7E) {
            scan = Scan::Ground;
            if (swallow) {
              span = p;
              swallow = false;
            } else {
              end_csi(static_cast<char>(c), p);
            }
          } else if (c >= 0x20 && c <= 0x3F) {
            if (csi.size() < 64) csi.push_back(static_cast<char>(c));
            if (c == ';' || c == ':') ++seps;
            if (swallow) span = p;
          } else if (c == 0x1B || c == 0x18 || c == 0x1A) {
            if (swallow) {
              span = p - 1;
              swallow = false;
            } else {
              end_sequence(p - 1);
            }
            if (c == 0x1B) {
              seq = p - 1;
              seq_len = 1;
              scan = Scan::Esc;
            } else {
              scan = Scan::Ground;  // cancelled
            }
          } else if (swallow) {
            span = p;
          }
          break;
        }
        case Scan::Str: {
          while (p < end && *p != 0x07 && *p != 0x1B) ++p;
          if (p == end) break;
          if (*p == 0x07) {
            ++p;
            scan = Scan::Ground;
            if (refit_pending) {
              flush_to(p);
              refit();
            }
          } else {
            seq = p;  // the string's end, or a new sequence
            ++p;
            scan = Scan::StrEsc;
          }
          break;
        }
        case Scan::StrEsc: {
          if (*p == '\\') {
            ++p;
            release();
            scan = Scan::Ground;
            if (refit_pending) {
              flush_to(p);
              refit();
            }
          } else {
            seq_len = 1;
            scan = Scan::Esc;
          }
          break;
        }
      }
    }
    // A sequence that is not whole yet waits for the next chunk.
    if (swallow) {
      // nothing of it goes on
    } else if (scan == Scan::Esc || scan == Scan::Csi || scan == Scan::StrEsc) {
      if (seq) {
        flush_to(seq);
        held.assign(seq, end);
      } else {
        held.append(span, end);
      }
    } else {
      flush_to(end);
    }
    span = seq = nullptr;
  }
};

namespace {

const VTermStateCallbacks kCallbacks = {
    &Screen::Impl::on_putglyph,   &Screen::Impl::on_movecursor,  &Screen::Impl::on_scrollrect,
    &Screen::Impl::on_moverect,   &Screen::Impl::on_erase,       &Screen::Impl::on_initpen,
    &Screen::Impl::on_setpenattr, &Screen::Impl::on_settermprop, &Screen::Impl::on_bell,
    &Screen::Impl::on_resize,     &Screen::Impl::on_setlineinfo,
};

}  // namespace

Screen::Screen(std::uint16_t rows, std::uint16_t cols, std::size_t scrollback_capacity)
    : impl_(std::make_unique<Impl>()) {
  const int r = std::max<int>(1, rows), c = std::max<int>(1, cols);
  impl_->capacity = scrollback_capacity;
  impl_->main.reset(r, c);
  impl_->alt.reset(r, c);
  impl_->vt = vterm_new(r, c);
  vterm_set_utf8(impl_->vt, 1);
  impl_->state = vterm_obtain_state(impl_->vt);
  vterm_state_set_callbacks(impl_->state, &kCallbacks, impl_.get());
  vterm_state_reset(impl_->state, 1);
}

Screen::Screen(Screen&&) noexcept = default;
Screen& Screen::operator=(Screen&&) noexcept = default;
Screen::~Screen() {
  if (impl_ && impl_->vt) vterm_free(impl_->vt);
}

void Screen::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  impl_->input(bytes);
}

void Screen::resize(std::uint16_t rows, std::uint16_t cols) {
  const int r = std::max<int>(1, rows), c = std::max<int>(1, cols);
  if (r == impl_->main.rows && c == impl_->main.cols) return;
  vterm_set_size(impl_->vt, r, c);
  impl_->refit();
  set_view_offset(impl_->offset);
}

std::uint16_t Screen::rows() const {
  return static_cast<std::uint16_t>(impl_->grid().rows);
}
std::uint16_t Screen::cols() const {
  return static_cast<std::uint16_t>(impl_->grid().cols);
}
bool Screen::alternate_screen() const {
  return impl_->alt_on;
}
std::size_t Screen::scrollback_lines() const {
  return impl_->alt_on ? 0 : impl_->scrollback.size();
}
std::size_t Screen::scrollback_capacity() const {
  return impl_->capacity;
}
std::size_t Screen::view_offset() const {
  return impl_->offset;
}
void Screen::set_view_offset(std::size_t offset) {
  impl_->offset = std::min(offset, scrollback_lines());
}

std::optional<ScreenCell> Screen::cell(std::uint16_t visible_row, std::uint16_t col) const {
  const auto& g = impl_->grid();
  const long long abs = static_cast<long long>(visible_row) - static_cast<long long>(impl_->offset);
  if (abs >= g.rows || col >= g.cols) return std::nullopt;
  if (abs >= 0) return view_of(g.at(static_cast<int>(abs), col));
  const auto& sb = impl_->scrollback;
  const long long index = static_cast<long long>(sb.size()) + abs;
  if (index < 0 || impl_->alt_on) return std::nullopt;
  const Line& line = sb[static_cast<std::size_t>(index)];
  if (col >= line.cells.size()) return std::nullopt;
  return view_of(line.cells[col]);
}

bool Screen::row_wrapped(std::uint16_t visible_row) const {
  const auto& g = impl_->grid();
  const long long abs = static_cast<long long>(visible_row) - static_cast<long long>(impl_->offset);
  if (abs >= g.rows) return false;
  if (abs >= 0) return g.wrapped[static_cast<std::size_t>(abs)];
  const auto& sb = impl_->scrollback;
  const long long index = static_cast<long long>(sb.size()) + abs;
  if (index < 0 || impl_->alt_on) return false;
  return sb[static_cast<std::size_t>(index)].wrapped;
}

std::optional<bool> Screen::append_row_text(std::int64_t row, std::uint16_t first,
                                            std::uint16_t end, bool last, std::string& out) const {
  const auto& g = impl_->grid();
  const Cell* cells = nullptr;
  std::size_t width = 0;
  std::size_t used = SIZE_MAX;  // known for scrollback lines
  bool wrapped = false;
  if (row >= 0) {
    if (row >= g.rows) return std::nullopt;
    cells = &g.at(static_cast<int>(row), 0);
    width = static_cast<std::size_t>(g.cols);
    wrapped = g.wrapped[static_cast<std::size_t>(row)];
  } else {
    const auto& sb = impl_->scrollback;
    const long long index = static_cast<long long>(scrollback_lines()) + row;
    if (index < 0) return std::nullopt;
    const Line& line = sb[static_cast<std::size_t>(index)];
    cells = line.cells.data();
    width = line.cells.size();
    used = line.used;
    wrapped = line.wrapped;
  }
  // Trailing blanks of an unwrapped or last row are not wanted: skip them
  // here rather than append and drop them.
  std::size_t stop = end;
  if (last || !wrapped) {
    if (used != SIZE_MAX)
      stop = std::min(stop, std::max<std::size_t>(used, first));
    else
      while (stop > first && (stop - 1 >= width || blank_cell(cells[stop - 1]))) --stop;
  }
  char buf[4];
  for (std::size_t c = first; c < stop; ++c) {
    if (c >= width) {
      out.push_back(' ');
      continue;
    }
    const Cell& cell = cells[c];
    if (cell.ch[0] < 0x80 && cell.ch[0] != 0 && cell.ch[1] == 0) {
      out.push_back(static_cast<char>(cell.ch[0]));
    } else if (cell.flags & kContinuation) {
      continue;
    } else if (cell.ch[0] == 0) {
      out.push_back(' ');
    } else {
      for (int i = 0; i < kCellChars && cell.ch[i] != 0; ++i)
        out.append(buf, put_utf8(cell.ch[i], buf));
    }
  }
  return wrapped;
}

std::string Screen::plain_text() const {
  std::string out;
  const auto& g = impl_->grid();
  for (int r = 0; r < g.rows; ++r) {
    std::string row;
    for (int c = 0; c < g.cols; ++c) {
      auto cell = this->cell(static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(c));
      if (!cell) break;
      if (cell->continuation) continue;
      if (cell->text_len == 0)
        row.push_back(' ');
      else
        row.append(cell->view());
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (r > 0) out.push_back('\n');
    out += row;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::uint16_t Screen::cursor_row() const {
  VTermPos p;
  vterm_state_get_cursorpos(impl_->state, &p);
  return static_cast<std::uint16_t>(std::clamp(p.row, 0, impl_->grid().rows - 1));
}
std::uint16_t Screen::cursor_col() const {
  VTermPos p;
  vterm_state_get_cursorpos(impl_->state, &p);
  return static_cast<std::uint16_t>(std::clamp(p.col, 0, impl_->grid().cols - 1));
}
bool Screen::cursor_hidden() const {
  return !impl_->cursor_visible;
}
bool Screen::application_cursor() const {
  return impl_->app_cursor;
}
bool Screen::bracketed_paste() const {
  return impl_->bracketed;
}
MouseMode Screen::mouse_mode() const {
  return impl_->mouse;
}
MouseEncoding Screen::mouse_encoding() const {
  return impl_->encoding;
}

}  // namespace quillfen::terminal
