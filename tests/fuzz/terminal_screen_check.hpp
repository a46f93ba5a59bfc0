#pragma once
// Holds what the screen model hands libvterm to its promises. Each write is
// read twice, by libvterm's own parser (a terminal of its own with parser
// callbacks only) and by ours, and must give the same events with both at
// rest at its end; written again from our parse it must give the same bytes;
// and what it says must keep the bounds: text of well-formed UTF-8 without
// C1 controls, no strings, a scroll region or margins inside the screen of
// that moment, REP only first in a write that follows a glyph of some width.
#include <vterm.h>

#include <cstdio>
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
  std::vector<CsiSequence> csis;
  std::vector<std::size_t> reps;  // the events that are REP

  void text(std::string_view t) override {
    add_text(events, t);
    again.append(t);
  }
  void execute(char c) override {
    events.push_back(control_event(static_cast<unsigned char>(c)));
    again.push_back(c);
  }
  void esc(const EscSequence& e) override {
    encode(again, e);
    // libvterm runs ESC and a final of 0x40-0x5F as the C1 control.
    if (e.intermediate_count == 0 && e.final >= 0x40 && e.final <= 0x5F)
      events.push_back(control_event(static_cast<unsigned char>(e.final + 0x40)));
    else
      events.push_back("E" + std::string(e.intermediates, e.intermediate_count) + e.final);
  }
  void csi(const CsiSequence& c) override {
    encode(again, c);
    std::string args;
    for (int i = 0; i < c.count; ++i) {
      args += c.args[i] == CsiSequence::kMissing ? "-" : std::to_string(c.args[i]);
      if (i + 1 < c.count) args += c.sub >> i & 1 ? ":" : ";";
    }
    if (c.plain() && c.final == 'b') reps.push_back(events.size());
    events.push_back(csi_event(c.leader ? std::string_view(&c.leader, 1) : "", args,
                               std::string_view(c.intermediates, c.intermediate_count), c.final));
    csis.push_back(c);
  }
};

class VtChecker {
 public:
  VtChecker() : vt_(vterm_new(24, 80)) {
    vterm_set_utf8(vt_, 1);
    static const VTermParserCallbacks callbacks = {&on_text, &on_control, &on_escape, &on_csi,
                                                   &on_osc,  &on_dcs,     nullptr};
    vterm_parser_set_callbacks(vt_, &callbacks, this);
  }
  ~VtChecker() { vterm_free(vt_); }
  VtChecker(const VtChecker&) = delete;
  VtChecker& operator=(const VtChecker&) = delete;

  // Empty when the write keeps every promise, else the first it breaks.
  std::string check(const Screen::VtWrite& w) {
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
    if (!ours.reps.empty() && (ours.reps.size() > 1 || ours.reps[0] != 0 || w.glyph_width < 1))
      return "REP after no glyph";
    return {};
  }

 private:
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
};

}  // namespace quillfen::terminal::check
