#include "core/terminal/screen.hpp"

#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "core/terminal/escape_parser.hpp"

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

struct Screen::Impl final : EscapeParser::Sink {
  // Freed with the model it belongs to, so that a screen moved over another
  // (a new session in the same tab) frees the one it replaces.
  ~Impl() {
    if (vt) vterm_free(vt);
  }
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

  // libvterm 0.1.4 ignores SGR 2 (dim): the glyphs written after the
  // sequence that turned it on get it (sgr() below).
  bool dim = false;
  int chain_row = 0, chain_col = 0;

  // What reaches libvterm. 0.1.4 breaks on much that a program may print:
  // it writes past its argument array on a CSI sequence of more than 16
  // arguments, repeats for ever a REP of a character of no width (or none),
  // moves its cursor off the left edge on the C1 controls and on a
  // double-width line of a screen one column wide, keeps a scroll region or
  // left margin that lies below or right of a smaller screen (and then
  // moves memory by a negative size), and its parser reads a control, DEL
  // or byte past 0x7F after ESC as part of the escape. So
  // none of the container's bytes reaches it as they came: our parser reads
  // them, and libvterm gets only what is written here from that parse, the
  // text, the controls to run and each sequence in its one canonical form,
  // within the bounds. libvterm's parser is therefore always at rest between
  // two writes: no string, sequence or character of it is ever open.
  EscapeParser parser;
  std::string out;  // written, not handed on yet
  // What REP repeats is the last character libvterm printed as text: the
  // last of a piece of text, a combining mark that follows where the
  // cursor has not moved since joined to it (after a move, the mark is a
  // character of its own, of no width). Resets, saved cursors, the screen
  // switches and resizes keep it; DECALN's fill and REP itself put glyphs
  // without touching it. So REP goes on only when libvterm's last glyph of
  // text took room: its width is that of the last glyph put while libvterm
  // read text, which is every write but DECALN's and REP's own.
  int repeat_width = 0;
  bool reading_text = true;
  int resize_shift = 0;  // rows the cursor moved up in the last resize
  // The scroll region and the left and right margins as libvterm holds
  // them.
  Span region, margins;
  std::function<void(const Screen::VtWrite&)> tap;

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
    if (s.reading_text) s.repeat_width = info->width;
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
    s.resize_shift = delta ? drop : 0;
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

  // --- the way to libvterm ------------------------------------------------

  void report(std::string_view bytes, bool resize) {
    if (!tap) return;
    VTermPos at;
    vterm_state_get_cursorpos(state, &at);
    tap({bytes, static_cast<std::uint16_t>(main.rows), static_cast<std::uint16_t>(main.cols),
         at.row, at.col, resize, resize ? resize_shift : 0, region, margins});
  }

  void flush() {
    if (out.empty()) return;
    report(out, false);
    vterm_input_write(vt, out.data(), out.size());
    out.clear();
  }

  // Hands on what `out` holds as a write of its own that is no text.
  void flush_apart() {
    reading_text = false;
    flush();
    reading_text = true;
  }

  void text(std::string_view utf8) override {
    out.append(utf8);
    if (out.size() >= 1 << 16) flush();
  }

  void execute(char control) override { out.push_back(control); }

  void esc(const EscSequence& e) override {
    if (e.intermediate_count > 0) {
      // libvterm opens a sequence on these whatever comes between.
      if (e.final == '[' || e.final == ']' || e.final == 'P') return;
      if (e.intermediate_count == 1 && e.intermediates[0] == '#') {
        if (e.final == '8') {  // DECALN
          flush();
          encode(out, e);
          return flush_apart();
        }
        // A double-width or double-height line holds half the columns:
        // one column holds none, and libvterm's cursor would leave it.
        if ((e.final == '3' || e.final == '4' || e.final == '6') && main.cols < 2) return;
      }
      encode(out, e);
      return;
    }
    if (e.final == '\\') return;  // a string's end: libvterm has none open
    encode(out, e);
    if (e.final == 'c') {  // full reset
      reset_modes();
      region = margins = {};
      flush();
      dim = false;
    } else if (e.final == '8') {  // saved cursor restored
      flush();
      clamp_cursor();
    }
  }

  void csi(const CsiSequence& c) override {
    if (c.plain()) {
      switch (c.final) {
        case 'b':
          return repeat(c);
        case 'r':
          return put_span('r', region = span_of(c, main.rows));
        case 's':
          return put_span('s', margins = span_of(c, main.cols));
        case 'm':
          return sgr(c);
        default:
          break;
      }
    }
    encode(out, c);
    if (c.leader == '?' && c.intermediate_count == 0 && (c.final == 'h' || c.final == 'l')) {
      for (int i = 0; i < c.count; ++i)
        if (c.args[i] != CsiSequence::kMissing) private_mode(c.args[i], c.final == 'h');
      // The alternate screen's modes restore a saved cursor.
      flush();
      clamp_cursor();
    } else if (c.leader == 0 && c.intermediate_count == 1 && c.intermediates[0] == '!' &&
               c.final == 'p') {  // soft reset
      app_cursor = false;
    }
  }

  // REP repeats the last character of text (repeat_width above), which the
  // text written before it may be.
  void repeat(const CsiSequence& c) {
    flush();
    if (repeat_width < 1) return;
    encode(out, c);
    flush_apart();
  }

  // A scroll region or margins of a sequence, on a screen of `size` rows or
  // columns: cut to the screen, none when that leaves fewer than two (the
  // least a DEC terminal takes) or the whole screen, as libvterm takes an
  // invalid one.
  static Span span_of(const CsiSequence& c, int size) {
    Span s{std::max(c.arg(0, 1), 1) - 1, c.count >= 2 ? c.arg(1, size) : size};
    return fit(s, size);
  }
  static Span fit(Span s, int size) {
    s.end = std::min(s.end, size);
    if (s.end - s.first < 2 || (s.first == 0 && s.end == size)) return {};
    return s;
  }
  void put_span(char final, Span s) {
    CsiSequence c;
    c.final = final;
    if (s.end > 0) {
      c.count = 2;
      c.args[0] = s.first + 1;
      c.args[1] = s.end;
    }
    encode(out, c);
  }

  // SGR as xterm reads it: a direct or indexed colour with a number past
  // 255 is left out (libvterm would take its low byte), the rest applies.
  // libvterm 0.1.4 ignores SGR 2 (dim), so its intensity is followed here
  // and the glyphs written after the sequence get it.
  void sgr(const CsiSequence& c) {
    bool colours = false, dims = dim;
    for (int i = 0; i < c.count; ++i) {
      const std::int32_t v = c.args[i];
      colours = colours || v == 38 || v == 48 || v == 58;
      dims = dims || v == 2;
    }
    if (!colours && !dims) return encode(out, c);  // the common case: nothing to leave out
    CsiSequence kept = c;
    kept.count = 0;
    kept.sub = 0;
    bool d = dim;
    int last_kept = -2;
    for (int i = 0; i < c.count;) {
      int j = i;  // [i, j]: one attribute with its sub-parameters
      while (j + 1 < c.count && (c.sub >> j & 1)) ++j;
      const int v = c.arg(i, 0);
      bool bad = false;
      if (v == 38 || v == 48 || v == 58) {
        const int kind = c.arg(i + 1, -1);
        if (j == i && (kind == 2 || kind == 5)) j = std::min(c.count - 1, i + (kind == 2 ? 4 : 2));
        if (kind == 2 || kind == 5)
          for (int k = i + 2; k <= j; ++k) bad = bad || c.arg(k, 0) > 255;
      } else if (v == 0 || v == 1 || v == 22) {
        d = false;
      } else if (v == 2) {
        d = true;
      }
      for (int k = i; k <= j && !bad; ++k) {
        if (kept.count > 0 && last_kept == k - 1 && (c.sub >> (k - 1) & 1))
          kept.sub |= static_cast<std::uint16_t>(1u << (kept.count - 1));
        kept.args[kept.count++] = c.args[k];
        last_kept = k;
      }
      i = j + 1;
    }
    if (kept.count == 0) return;
    encode(out, kept);
    if (d != dim) {
      flush();
      dim = d;
    }
  }

  // A saved cursor restored after the screen got smaller lies outside it:
  // bring it back to the nearest cell before anything is written there.
  // libvterm keeps the cursor on the screen after every sequence it runs,
  // so one move does for both coordinates.
  void clamp_cursor() {
    VTermPos pos;
    vterm_state_get_cursorpos(state, &pos);
    if (pos.row >= main.rows)
      out += "\x1b[" + std::to_string(pos.row - main.rows + 1) + "A";
    else if (pos.col >= main.cols)
      out += "\x1b[" + std::to_string(pos.col - main.cols + 1) + "D";
    flush();
  }

  // A screen one column wide holds no double-width line: before a resize
  // to one column, the lines that are go back to single width, as setting
  // the left and right margin mode makes them. It is turned off again at
  // once: a line can be double only while that mode is off.
  void single_width_lines(int new_cols) {
    if (new_cols > 1) return;
    for (int row = 0; row < main.rows; ++row) {
      if (!vterm_state_get_lineinfo(state, row)->doublewidth) continue;
      out += "\x1b[?69h\x1b[?69l";
      flush();
      return;
    }
  }

  // Before a resize, the scroll region and the margins are set again as
  // they fit the new screen (each on its own: one that still fits stays,
  // one that no longer does becomes the whole screen), and the cursor goes
  // back where it was. Setting them moves the cursor home, to the region's
  // corner in origin mode: the move back starts from where that is.
  void refit(int new_rows, int new_cols) {
    if (region.end == 0 && margins.end == 0) return;
    VTermPos was, home;
    vterm_state_get_cursorpos(state, &was);
    region = region.end > new_rows ? Span{} : fit(region, new_rows);
    margins = margins.end > new_cols ? Span{} : fit(margins, new_cols);
    put_span('r', region);
    put_span('s', margins);
    out += "\x1b[H";
    flush();
    vterm_state_get_cursorpos(state, &home);
    if (was.row != home.row || was.col != home.col) {
      CsiSequence cup;
      cup.final = 'H';
      cup.count = 2;
      cup.args[0] = std::max(1, was.row - home.row + 1);
      cup.args[1] = std::max(1, was.col - home.col + 1);
      encode(out, cup);
      flush();
    }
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
Screen::~Screen() = default;

void Screen::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  impl_->parser.feed(bytes, *impl_);
  impl_->flush();
}

void Screen::set_vt_tap(std::function<void(const VtWrite&)> tap) {
  impl_->tap = std::move(tap);
}

void Screen::resize(std::uint16_t rows, std::uint16_t cols) {
  const int r = std::max<int>(1, rows), c = std::max<int>(1, cols);
  if (r == impl_->main.rows && c == impl_->main.cols) return;
  // libvterm is brought to what the new size holds before it takes it, so
  // that no sequence ever runs with its scroll region or margins off the
  // screen (libvterm cuts a region's bottom and the right margin to a
  // smaller screen but leaves their top and left where they were): the
  // region and margins are set again as they fit, then, for one column, the
  // lines go single, with the margins in force for that moment already the
  // new screen's. Neither waits for the resize: on a double-width line of a
  // screen one column wide, every CSI sequence puts libvterm's cursor at
  // column -1.
  impl_->refit(r, c);
  impl_->single_width_lines(c);
  vterm_set_size(impl_->vt, r, c);
  impl_->report({}, true);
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
