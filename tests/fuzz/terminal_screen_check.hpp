#pragma once
// Holds what the screen model hands libvterm to its promises. Each write is
// read twice, by libvterm's own parser (a terminal of its own with parser
// callbacks only) and by ours, and must give the same events with both at
// rest at its end; written again from our parse it must give the same bytes;
// and what it says must keep the bounds: text of well-formed UTF-8 without
// C1 controls, no strings, a scroll region or margins inside the screen of
// that moment.
//
// A second libvterm, a copy of the screen's own, is handed the same writes
// and resizes, event by event: its cursor must be where the screen's
// libvterm has its own at every write and resize, and on the screen after
// every event; and a REP must repeat a character that takes room (else
// libvterm repeats for ever). Which character libvterm repeats is the one it
// last put while it read text, whatever fills or repeats put after it; each
// REP the copy runs must put that character again.
//
// The copy's scroll region and left and right margins are read back from it
// (libvterm answers DECRQSS for both, and a string changes nothing else; a
// query by CSI would, since after every CSI libvterm pulls its cursor onto
// the line's width): they must lie inside the screen after every sequence
// it runs and after every resize, and after each write and resize be the
// ones the screen model holds. libvterm tells the margins in force only: the
// model's while the margin mode is on (followed here from the writes), the
// whole screen while it is off. The model's own must lie inside the screen
// too, whenever libvterm is handed anything.
#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/terminal/escape_parser.hpp"
#include "core/terminal/screen.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace quillfen::terminal::check {

inline std::string control_event(unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "X%02x", c);
  return buf;
}

inline void add_text(std::vector<std::string>& events, std::string_view t) {
  if (!events.empty() && events.back()[0] == 'T')
    events.back().append(t);
  else
    events.push_back("T" + std::string(t));
}

inline std::string csi_event(std::string_view leader, std::string_view args,
                             std::string_view intermediates, char final) {
  return "C" + std::string(leader) + "|" + std::string(args) + "|" + std::string(intermediates) +
         final;
}

// Our parse, as events and as the sequences themselves.
struct OurEvents final : EscapeParser::Sink {
  std::vector<std::string> events;
  std::string again;  // the events written again
  std::vector<std::size_t> ends;  // where each event's bytes end in `again`
  std::vector<CsiSequence> csis;
  std::vector<bool> rep;  // per event: a REP

  void text(std::string_view t) override {
    const bool joined = !events.empty() && events.back()[0] == 'T';
    add_text(events, t);
    again.append(t);
    if (joined) {
      ends.back() = again.size();
    } else {
      ends.push_back(again.size());
      rep.push_back(false);
    }
  }
  void execute(char c) override {
    again.push_back(c);
    add(control_event(static_cast<unsigned char>(c)));
  }
  void esc(const EscSequence& e) override {
    encode(again, e);
    // libvterm runs ESC and a final of 0x40-0x5F as the C1 control.
    if (e.intermediate_count == 0 && e.final >= 0x40 && e.final <= 0x5F)
      add(control_event(static_cast<unsigned char>(e.final + 0x40)));
    else
      add("E" + std::string(e.intermediates, e.intermediate_count) + e.final);
  }
  void csi(const CsiSequence& c) override {
    encode(again, c);
    std::string args;
    for (int i = 0; i < c.count; ++i) {
      args += c.args[i] == CsiSequence::kMissing ? "-" : std::to_string(c.args[i]);
      if (i + 1 < c.count) args += c.sub >> i & 1 ? ":" : ";";
    }
    add(csi_event(c.leader ? std::string_view(&c.leader, 1) : "", args,
                  std::string_view(c.intermediates, c.intermediate_count), c.final),
        c.plain() && c.final == 'b');
    csis.push_back(c);
  }

 private:
  void add(std::string event, bool is_rep = false) {
    events.push_back(std::move(event));
    ends.push_back(again.size());
    rep.push_back(is_rep);
  }
};

class VtChecker {
 public:
  // `rows` and `cols`: the size the screen model was made with.
  VtChecker(int rows, int cols) : vt_(vterm_new(24, 80)), copy_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    static const VTermParserCallbacks callbacks = {&on_text, &on_control, &on_escape, &on_csi,
                                                   &on_osc,  &on_dcs,     nullptr};
    vterm_parser_set_callbacks(vt_, &callbacks, this);
    // As the screen model sets up its own: every line attribute kept.
    vterm_set_utf8(copy_, 1);
    copy_state_ = vterm_obtain_state(copy_);
    static VTermStateCallbacks state_callbacks = [] {
      VTermStateCallbacks c{};
      c.putglyph = &on_putglyph;
      c.resize = &on_resize;
      c.setlineinfo = &on_setlineinfo;
      c.scrollrect = &on_scrollrect;  // without one libvterm calls the move and erase ones
      return c;
    }();
    vterm_state_set_callbacks(copy_state_, &state_callbacks, this);
    vterm_state_reset(copy_state_, 1);
  }
  ~VtChecker() {
    vterm_free(vt_);
    vterm_free(copy_);
  }
  VtChecker(const VtChecker&) = delete;
  VtChecker& operator=(const VtChecker&) = delete;

  // Empty when the write keeps every promise, else the first it breaks.
  // After a broken one the copy no longer follows: nothing more is checked.
  std::string check(const Screen::VtWrite& w) {
    if (lost_) return {};
    std::string broken = check_write(w);
    lost_ = !broken.empty();
    return broken;
  }

 private:
  std::string check_write(const Screen::VtWrite& w) {
    if (auto broken = held_inside(w); !broken.empty()) return broken;
    if (w.resize) {
      shift_ = w.shift;
      vterm_set_size(copy_, w.rows, w.cols);
      shift_ = 0;
      if (auto broken = cursor_agrees(w); !broken.empty()) return broken;
      return spans_agree(w);
    }
    const bool back = restored_off_;  // this write must bring the cursor back first
    if (auto broken = cursor_agrees(w, back); !broken.empty()) return broken;
    restored_off_ = false;
    theirs_.clear();
    vterm_input_write(vt_, w.bytes.data(), w.bytes.size());
    EscapeParser parser;
    OurEvents ours;
    parser.feed(w.bytes, ours);
    if (!parser.ground()) return "a sequence or character is left open";
    if (ours.again != w.bytes) return "not in canonical form";
    if (ours.events != theirs_) return "libvterm's parser reads it otherwise";
    for (const auto& e : ours.events) {
      if (e[0] != 'T') continue;
      if (!valid_text(std::string_view(e).substr(1))) return "text that is no printable UTF-8";
    }
    for (const auto& c : ours.csis) {
      if (!c.plain()) continue;
      if (c.final == 'r' && !inside(c, w.rows)) return "a scroll region outside the screen";
      if (c.final == 's' && !inside(c, w.cols)) return "margins outside the screen";
    }
    for (std::size_t i = 0; i < ours.events.size(); ++i) {
      if (ours.rep[i] && repeat_width_ < 1) return "REP of a character of no width";
      const std::size_t from = i == 0 ? 0 : ours.ends[i - 1];
      reading_text_ = ours.events[i][0] == 'T';
      repeating_ = ours.rep[i];
      vterm_input_write(copy_, w.bytes.data() + from, ours.ends[i] - from);
      reading_text_ = repeating_ = false;
      if (repeated_other_) return "REP put another character than the last one printed";
      // Only a sequence can change the region or the margins.
      if (ours.events[i][0] == 'C' || ours.events[i][0] == 'E') {
        follow_margin_mode(ours.events[i]);
        if (auto broken = spans_inside(w.rows, w.cols); !broken.empty()) return broken;
      }
      if (on_screen(w.rows, w.cols)) continue;
      if (!back && i + 1 == ours.events.size() && restores(ours.events[i])) {
        restored_off_ = true;
        continue;
      }
      return "libvterm's cursor off the screen";
    }
    return spans_agree(w);
  }

  // The scroll region and margins in force in the copy, read back from it:
  // 1-based, the far end included.
  struct Spans {
    int top = 0, bottom = 0, left = 0, right = 0;
  };
  std::optional<Spans> copy_spans() {
    char answer[256];
    while (vterm_output_read(copy_, answer, sizeof answer) > 0) {
    }
    static constexpr std::string_view kAsk = "\x1bP$qr\x1b\\\x1bP$qs\x1b\\";
    vterm_input_write(copy_, kAsk.data(), kAsk.size());
    const std::size_t n = vterm_output_read(copy_, answer, sizeof answer - 1);
    answer[n] = 0;
    Spans s;
    if (std::sscanf(answer, "\x1bP1$r%d;%dr\x1b\\\x1bP1$r%d;%ds", &s.top, &s.bottom, &s.left,
                    &s.right) != 4)
      return std::nullopt;
    return s;
  }

  // The copy's region and margins, inside the screen.
  std::string spans_inside(int rows, int cols, Spans* read = nullptr) {
    const auto s = copy_spans();
    if (!s) return "libvterm does not tell its scroll region and margins";
    // The whole screen, or at least two rows or columns of it.
    const auto inside = [](int first, int last, int size) {
      return (first == 1 && last == size) || (1 <= first && first < last && last <= size);
    };
    if (!inside(s->top, s->bottom, rows)) return "libvterm's scroll region outside the screen";
    if (!inside(s->left, s->right, cols)) return "libvterm's margins outside the screen";
    if (read) *read = *s;
    return {};
  }

  // What the model holds lies inside the screen of the moment.
  static std::string held_inside(const Screen::VtWrite& w) {
    const auto inside = [](Screen::Span s, int size) {
      return s.end == 0 || (s.first >= 0 && s.first < s.end && s.end <= size);
    };
    if (!inside(w.region, w.rows)) return "the model holds a scroll region outside the screen";
    if (!inside(w.margins, w.cols)) return "the model holds margins outside the screen";
    return {};
  }

  // After a write or a resize: the copy's region and margins inside the
  // screen and the ones the model holds.
  std::string spans_agree(const Screen::VtWrite& w) {
    Spans s;
    if (auto broken = spans_inside(w.rows, w.cols, &s); !broken.empty()) return broken;
    const auto same = [](Screen::Span held, int size, int first, int last) {
      return held.end == 0 ? first == 1 && last == size
                           : first == held.first + 1 && last == held.end;
    };
    if (!same(w.region, w.rows, s.top, s.bottom))
      return "libvterm's scroll region is not the one the model holds";
    if (!same(margin_mode_ ? w.margins : Screen::Span{}, w.cols, s.left, s.right))
      return margin_mode_ ? "libvterm's margins are not the ones the model holds"
                          : "libvterm has margins in force with their mode off";
    return {};
  }

  // The left and right margin mode (DECLRMM, private mode 69), which a full
  // reset turns off. libvterm takes each argument of a mode sequence,
  // sub-parameters too, as a mode of its own.
  void follow_margin_mode(const std::string& event) {
    if (event == "Ec") {
      margin_mode_ = false;
      return;
    }
    if (event.rfind("C?|", 0) != 0 || event.size() < 5 || event[event.size() - 2] != '|') return;
    const char final = event.back();
    if (final != 'h' && final != 'l') return;
    const std::string_view args(event.data() + 3, event.size() - 5);
    for (std::size_t at = 0; at <= args.size();) {
      const std::size_t end = std::min(args.find_first_of(";:", at), args.size());
      if (args.substr(at, end - at) == "69") margin_mode_ = final == 'h';
      at = end + 1;
    }
  }

  // A cursor restored after the screen got smaller than when it was saved
  // lies outside it, as libvterm puts it back: allowed only at the end of a
  // write, when the next one starts by bringing it back.
  static bool restores(const std::string& event) {
    return event == "E8" ||
           (event.rfind("C?|", 0) == 0 && (event.back() == 'h' || event.back() == 'l'));
  }

  // The copy's cursor is the screen's libvterm's, on the screen (but for a
  // restored one).
  std::string cursor_agrees(const Screen::VtWrite& w, bool restored = false) {
    VTermPos at;
    vterm_state_get_cursorpos(copy_state_, &at);
    if (at.row != w.cursor_row || at.col != w.cursor_col)
      return "libvterm's cursor is not where a copy of it fed the same has it";
    return restored || on_screen(w.rows, w.cols) ? "" : "libvterm's cursor off the screen";
  }
  bool on_screen(int rows, int cols) const {
    VTermPos at;
    vterm_state_get_cursorpos(copy_state_, &at);
    return at.row >= 0 && at.row < rows && at.col >= 0 && at.col < cols;
  }

  // Whole UTF-8 characters, none a C1 control (our parse has left out the
  // C0 ones and DEL: they are events of their own).
  static bool valid_text(std::string_view s) {
    if (!fuzz::valid_utf8(s)) return false;
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
      if (s[i] == '\xC2' && static_cast<unsigned char>(s[i + 1]) < 0xA0) return false;
    return true;
  }

  // Either no arguments (the whole screen) or 1 <= top < bottom <= size.
  static bool inside(const CsiSequence& c, int size) {
    if (c.count == 1 && c.args[0] == CsiSequence::kMissing) return true;
    return c.count == 2 && c.args[0] >= 1 && c.args[0] < c.args[1] && c.args[1] <= size &&
           !(c.args[0] == 1 && c.args[1] == size);
  }

  static VtChecker& self(void* user) { return *static_cast<VtChecker*>(user); }
  static int on_putglyph(VTermGlyphInfo* info, VTermPos, void* user) {
    auto& c = self(user);
    std::u32string chars;
    for (const std::uint32_t* ch = info->chars; *ch != 0; ++ch)
      chars.push_back(static_cast<char32_t>(*ch));
    if (c.reading_text_) {
      c.repeat_width_ = info->width;
      c.repeat_chars_ = std::move(chars);
    } else if (c.repeating_) {
      c.repeated_other_ =
          c.repeated_other_ || info->width != c.repeat_width_ || chars != c.repeat_chars_;
    }
    return 1;
  }
  static int on_resize(int, int, VTermPos* delta, void* user) {
    delta->row -= self(user).shift_;
    return 1;
  }
  static int on_setlineinfo(int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; }
  static int on_scrollrect(VTermRect, int, int, void*) { return 1; }
  static int on_text(const char* bytes, std::size_t len, void* user) {
    std::size_t n = 0;
    while (n < len && static_cast<unsigned char>(bytes[n]) >= 0x20 && bytes[n] != 0x7F) ++n;
    add_text(self(user).theirs_, std::string_view(bytes, n));
    return static_cast<int>(n);
  }
  static int on_control(unsigned char c, void* user) {
    self(user).theirs_.push_back(control_event(c));
    return 1;
  }
  static int on_escape(const char* bytes, std::size_t len, void* user) {
    self(user).theirs_.push_back("E" + std::string(bytes, len));
    return 1;
  }
  static int on_csi(const char* leader, const long args[], int argcount, const char* intermed,
                    char command, void* user) {
    std::string a;
    for (int i = 0; i < argcount; ++i) {
      a += CSI_ARG_IS_MISSING(args[i]) ? "-" : std::to_string(CSI_ARG(args[i]));
      if (i + 1 < argcount) a += CSI_ARG_HAS_MORE(args[i]) ? ":" : ";";
    }
    self(user).theirs_.push_back(
        csi_event(leader ? leader : "", a, intermed ? intermed : "", command));
    return 1;
  }
  static int on_osc(const char*, std::size_t, void* user) {
    self(user).theirs_.push_back("O");
    return 1;
  }
  static int on_dcs(const char*, std::size_t, void* user) {
    self(user).theirs_.push_back("D");
    return 1;
  }

  VTerm* vt_;
  std::vector<std::string> theirs_;
  VTerm* copy_;
  VTermState* copy_state_ = nullptr;
  bool reading_text_ = false;
  // The last character the copy put while reading text.
  int repeat_width_ = 0;
  std::u32string repeat_chars_;
  bool repeating_ = false, repeated_other_ = false;
  int shift_ = 0;         // of the resize being made
  bool margin_mode_ = false;
  bool restored_off_ = false;
  bool lost_ = false;
};

}  // namespace quillfen::terminal::check
