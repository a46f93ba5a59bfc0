/*
 * Splits a terminal's byte stream into text, control characters, escape sequences and CSI
 * sequences for a Sink, and encodes such sequences back into bytes. feed() lets ground_text() take
 * the text between controls and hands the bytes of a sequence to sequence_byte(), which moves the
 * state. Progress is kept in members, so a chunk may end in the middle of a sequence or character.
 * OSC, DCS, SOS, PM and APC strings are consumed without their content reaching the sink. Text
 * views may point into the chunk or into the parser's own buffer, so a sink must copy what it
 * keeps.
 */
#include "core/terminal/escape_parser.hpp"

#include <algorithm>

namespace quillfen::terminal {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Text goes on unchanged, Replace gives one mark for the whole character, Drop gives the sink
// nothing.
enum class Char : std::uint8_t { Text, Replace, Drop };

// What a whole multi-byte character becomes. The old five- and six-byte
// forms, overlong forms, surrogates, U+FFFE, U+FFFF and what lies past
// U+10FFFF show as the replacement mark; the C1 controls are controls, not
// text, and this terminal does not run them.
Char classify(const char* bytes, int n) {
  // Indexed by length: a smaller value would have fitted in fewer bytes. C0 80 gives 0, below
  // 0x80, and is overlong.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
  // The mask keeps the lead byte's value bits: 0x1F for two bytes, 0x0F for three. E2 82 AC gives
  // 2, then 0x82, then 0x20AC.
  char32_t cp = static_cast<unsigned char>(bytes[0]) & (0x7F >> n);
  for (int i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  if (n > 4 || cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
      cp == 0xFFFF)
    return Char::Replace;
  // Only 0x80 to 0x9F can be meant here, as lower values were already turned away as overlong.
  return cp < 0xA0 ? Char::Drop : Char::Text;
}

// 0 means that the byte cannot begin a multi-byte character. Lengths 5 and 6 are still recognised,
// so that a complete old form gives one mark and not one for each byte.
int utf8_length(unsigned char lead) {
  return lead < 0xC0   ? 0
         : lead < 0xE0 ? 2
         : lead < 0xF0 ? 3
         : lead < 0xF8 ? 4
         : lead < 0xFC ? 5
         : lead < 0xFE ? 6
                       : 0;
}

// NUL does nothing; CAN, SUB and ESC steer the parser and are not passed on.
bool executed(unsigned char c) {
  return c != 0x00 && c != 0x18 && c != 0x1A && c != 0x1B;
}

// For values from zero up: encode() leaves out kMissing before calling. Digits are filled in from
// the buffer's end, 137 as 7, 3, 1; twelve places hold any 32-bit value.
void append_number(std::string& out, std::int32_t v) {
  if (v < 10) return out.push_back(static_cast<char>('0' + v));
  char buf[12];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  out.append(p, buf + sizeof buf);
}

}  // namespace

// Compares only the slots in use, since enter_csi() leaves old values in the rest. The limit of 2
// is needed because a count of 3 marks an overflow, not a third character.
bool CsiSequence::operator==(const CsiSequence& o) const {
  return leader == o.leader && count == o.count && sub == o.sub &&
         std::equal(args, args + count, o.args) && intermediate_count == o.intermediate_count &&
         std::equal(intermediates, intermediates + std::min<int>(intermediate_count, 2),
                    o.intermediates) &&
         final == o.final;
}

void EscapeParser::feed(std::string_view bytes, Sink& sink) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    if (state_ == State::Ground) {
      p = ground_text(p, end, sink);
      if (p == end) break;
      const auto c = static_cast<unsigned char>(*p++);  // a C0 control or DEL
      if (c == 0x1B)
        enter_escape();
      else if (c != 0x7F && executed(c))
        sink.execute(static_cast<char>(c));
      continue;
    }
    if (state_ == State::CsiEntry || state_ == State::CsiParam) {
      // The arguments, at one go.
      while (p < end && length_ < kMaxSequence) {
        const auto c = static_cast<unsigned char>(*p);
        // Digits, ':' and ';' lie next to each other in ASCII, so one range covers them.
        if (c < '0' || c > ';') break;
        csi_param(c);
        ++length_;
        ++p;
        // Set with the first argument byte, so that a private marker after it is no longer taken
        // as the leader.
        state_ = State::CsiParam;
      }
      if (p == end) break;
    }
    // Kept because Ground alone does not tell which kind of sequence has just ended.
    const State before = state_;
    sequence_byte(static_cast<unsigned char>(*p), sink);
    // A byte past 0x7F ends an escape sequence and is read again as text.
    if (!(state_ == State::Ground && static_cast<unsigned char>(*p) >= 0x80 &&
          (before == State::Escape || before == State::EscapeIntermediate)))
      ++p;
  }
}

// Printable text up to the next control, in runs as long as the bytes allow.
const char* EscapeParser::ground_text(const char* p, const char* end, Sink& sink) {
  // Start of the text not yet handed over. It must be flushed before anything else goes to the
  // sink, or the order would change.
  const char* run = p;
  auto flush = [&](const char* to) {
    if (to > run) sink.text(std::string_view(run, static_cast<std::size_t>(to - run)));
  };
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (need_ > 0) {  // a character begun in an earlier chunk or an odd form
      flush(p);
      // On false the byte is not consumed. Nothing is pending by then, so the next round reads it
      // as a fresh start and the loop cannot hang.
      if (utf8_byte(c, sink)) ++p;
      run = p;
      continue;
    }
    if (c >= 0x20 && c < 0x7F) {
      ++p;
      continue;
    }
    if (c < 0x80) break;
    // A whole well-formed character inside the chunk stays in the run.
    const int n = utf8_length(c);
    if (n >= 2 && n <= 4 && end - p >= n) {
      bool whole = true;
      for (int i = 1; i < n; ++i)
        whole = whole && (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
      // Marks and dropped characters leave the run here and take the byte-by-byte way below, so
      // that utf8_byte() alone decides what the sink gets for them.
      if (whole && classify(p, n) == Char::Text) {
        p += n;
        continue;
      }
    }
    flush(p);
    // Nothing is pending at this point, so the byte is always consumed and the result needs no
    // test.
    utf8_byte(c, sink);
    run = ++p;
  }
  flush(p);
  return p;
}

// One byte of a character taken byte by byte. False when the byte does not
// continue the character in progress: that one ends as U+FFFD and the byte
// is read anew.
bool EscapeParser::utf8_byte(unsigned char c, Sink& sink) {
  if (need_ > 0) {
    if ((c & 0xC0) == 0x80) {
      pending_[have_++] = static_cast<char>(c);
      if (--need_ == 0) {
        const Char kind = classify(pending_, have_);
        if (kind == Char::Text) sink.text(std::string_view(pending_, have_));
        if (kind == Char::Replace) sink.text(kReplacement);
        have_ = 0;
      }
      return true;
    }
    // One mark for the broken character, however many of its bytes had come: E2 82 41 gives a
    // mark, then "A" when 41 is read again.
    need_ = have_ = 0;
    sink.text(kReplacement);
    return false;
  }
  const int n = utf8_length(c);
  if (n == 0) {
    sink.text(kReplacement);
    return true;
  }
  pending_[0] = static_cast<char>(c);
  have_ = 1;
  need_ = static_cast<std::uint8_t>(n - 1);
  return true;
}

// Also reached from inside a sequence: an ESC breaks off whatever was in progress. The usual end
// of a string, ESC and a backslash, therefore reaches the sink as an escape sequence of its own.
void EscapeParser::enter_escape() {
  esc_ = EscSequence{};
  state_ = State::Escape;
}

void EscapeParser::enter_csi() {
  csi_.leader = 0;
  // There is at least one argument: "ESC [ m" arrives with a single missing one, which differs
  // from a written 0.
  csi_.count = 1;
  csi_.args[0] = CsiSequence::kMissing;
  csi_.sub = 0;
  csi_.intermediate_count = 0;
  index_ = 0;
  // ESC and '[' count towards the length limit.
  length_ = 2;
  state_ = State::CsiEntry;
}

bool EscapeParser::collect(char* into, std::uint8_t& count, unsigned char c) {
  if (count >= 2) {
    count = 3;  // too many: the sequence goes
    return false;
  }
  into[count++] = static_cast<char>(c);
  return true;
}

// For "4:3;1" the arguments become 4, 3, 1 and `sub` becomes 1: bit i is set when a ':' follows
// argument i.
void EscapeParser::csi_param(unsigned char c) {
  if (c == ';' || c == ':') {
    if (index_ < CsiSequence::kMaxArgs && c == ':')
      csi_.sub |= static_cast<std::uint16_t>(1u << index_);
    ++index_;
    if (index_ < CsiSequence::kMaxArgs) csi_.args[index_] = CsiSequence::kMissing;
    return;
  }
  if (index_ >= CsiSequence::kMaxArgs) return;  // past the sixteenth: dropped
  std::int32_t& a = csi_.args[index_];
  // Limited after each digit, so a long number stays at kMaxValue instead of growing until it
  // overflows.
  a = std::min(CsiSequence::kMaxValue, (a == CsiSequence::kMissing ? 0 : a) * 10 + (c - '0'));
}

void EscapeParser::sequence_byte(unsigned char c, Sink& sink) {
  // Comes before the switch, so it holds in every kind of sequence and string.
  if (c == 0x18 || c == 0x1A) {  // CAN, SUB: the sequence is abandoned
    state_ = State::Ground;
    return;
  }
  if (c == 0x1B) {
    enter_escape();
    return;
  }
  const bool control = c < 0x20;
  switch (state_) {
    case State::Ground:
      return;
    case State::Escape:
    case State::EscapeIntermediate:
      if (control) {
        if (executed(c)) sink.execute(static_cast<char>(c));
      } else if (c >= 0x80) {
        state_ = State::Ground;
      } else if (c == 0x7F) {
      } else if (c < 0x30) {
        // The result is not needed: a third intermediate leaves the count at 3, and the sequence
        // is then read to its final byte and dropped there.
        collect(esc_.intermediates, esc_.intermediate_count, c);
        state_ = State::EscapeIntermediate;
      } else if (state_ == State::EscapeIntermediate) {
        // After an intermediate, '[', ']' and 'P' are plain final bytes and open nothing.
        state_ = State::Ground;
        esc_.final = static_cast<char>(c);
        if (esc_.intermediate_count <= 2) sink.esc(esc_);
      } else if (c == '[') {
        enter_csi();
      } else if (c == ']') {
        state_ = State::OscString;
      } else if (c == 'P') {
        state_ = State::DcsEntry;
      } else if (c == 'X' || c == '^' || c == '_') {
        state_ = State::SosPmApcString;
      } else {
        state_ = State::Ground;
        esc_.final = static_cast<char>(c);
        sink.esc(esc_);
      }
      return;
    case State::CsiEntry:
    case State::CsiParam:
    case State::CsiIntermediate:
    case State::CsiIgnore: {
      // A control inside a sequence runs at once and the sequence goes on: "ESC [ 3", a line feed,
      // then "1 m" still gives the argument 31.
      if (control) {
        if (executed(c)) sink.execute(static_cast<char>(c));
        return;
      }
      if (c == 0x7F) return;
      const bool final = c >= 0x40 && c <= 0x7E;
      // A final byte is let through even past the limit, because it has to end the sequence; the
      // test further down then drops it. Ignored sequences are read to their final byte too, or
      // their rest would show as text.
      if (state_ == State::CsiIgnore || (++length_ > EscapeParser::kMaxSequence && !final)) {
        state_ = final ? State::Ground : State::CsiIgnore;
        return;
      }
      if (final) {
        state_ = State::Ground;
        if (length_ > EscapeParser::kMaxSequence) return;
        csi_.count = static_cast<std::uint8_t>(std::min(index_ + 1, CsiSequence::kMaxArgs));
        // Keeps only the bits of separators between two kept arguments. With 16 of them, a ':'
        // after the last had set bit 15, which is cleared here.
        csi_.sub &= static_cast<std::uint16_t>((1u << (csi_.count - 1)) - 1);
        csi_.final = static_cast<char>(c);
        sink.csi(csi_);
      } else if (c >= 0x80) {
        state_ = State::CsiIgnore;
      } else if (c < 0x30) {
        state_ = collect(csi_.intermediates, csi_.intermediate_count, c) ? State::CsiIntermediate
                                                                         : State::CsiIgnore;
      } else if (state_ == State::CsiIntermediate) {
        state_ = State::CsiIgnore;
      } else if (c >= 0x3C) {  // a private marker, only before the arguments
        // In "ESC [ ? 25 h" the '?' becomes the leader. A marker after an argument or a second
        // marker spoils the sequence.
        if (state_ == State::CsiEntry) csi_.leader = static_cast<char>(c);
        state_ = state_ == State::CsiEntry ? State::CsiParam : State::CsiIgnore;
      } else {
        csi_param(c);
        state_ = State::CsiParam;
      }
      return;
    }
    case State::DcsEntry:
    case State::DcsParam:
    case State::DcsIntermediate:
      // Nothing of the DCS header is stored; the states only follow its grammar. Passthrough and
      // ignore both wait for ESC, CAN or SUB.
      if (control || c == 0x7F) return;
      if (c >= 0x40 && c <= 0x7E)
        state_ = State::DcsPassthrough;
      else if (c >= 0x80)
        state_ = State::DcsIgnore;
      else if (c < 0x30)
        state_ = State::DcsIntermediate;
      else if (state_ == State::DcsIntermediate || c == ':' ||
               (c >= 0x3C && state_ == State::DcsParam))
        state_ = State::DcsIgnore;
      else
        state_ = State::DcsParam;
      return;
    case State::OscString:
      if (c == 0x07) state_ = State::Ground;  // BEL ends it, as in xterm
      return;
    case State::DcsPassthrough:
    case State::DcsIgnore:
    case State::SosPmApcString:
      return;
  }
}

void encode(std::string& out, const EscSequence& seq) {
  out.push_back('\x1b');
  out.append(seq.intermediates, std::min<int>(seq.intermediate_count, 2));
  out.push_back(seq.final);
}

// The reverse of the parser: arguments 4 and 3 with `sub` 1 and the final 'm' give "ESC [ 4:3m".
// Values come out as they were stored, so "05" returns as "5".
void encode(std::string& out, const CsiSequence& seq) {
  out.append("\x1b[", 2);
  if (seq.leader) out.push_back(seq.leader);
  for (int i = 0; i < seq.count; ++i) {
    if (i > 0) out.push_back(seq.sub & (1u << (i - 1)) ? ':' : ';');
    // A missing argument writes no digits but keeps its separator, so "ESC [ ;5H" keeps its empty
    // first place.
    if (seq.args[i] != CsiSequence::kMissing) append_number(out, seq.args[i]);
  }
  out.append(seq.intermediates, std::min<int>(seq.intermediate_count, 2));
  out.push_back(seq.final);
}

}  // namespace quillfen::terminal
