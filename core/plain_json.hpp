#pragma once
// A scanner of JSON text of the plainest form, for the quick readers of
// large lists that a full reader backs: strings of ASCII without escapes or
// control bytes, literals, numbers of a narrow grammar and nesting under a
// limit. It takes nothing outside that form (every call says false), so a
// quick reader built on it gives up there and its full reader decides; what
// it does take, any JSON reader takes the same. No state beyond the text.
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

namespace quillfen::plain_json {

class Scanner {
 public:
  // Numbers taken when skipping a value: unsigned integers alone, or also
  // a sign and a fraction (never an exponent, nor more than 18 digits before
  // the point: any reader reads those the same).
  enum class Numbers : std::uint8_t { Unsigned, Decimal };

  Scanner(const char* at, const char* end, int max_depth, Numbers numbers)
      : at_(at), end_(end), max_depth_(max_depth), numbers_(numbers) {}

  const char* at() const { return at_; }
  bool at_end() {
    spaces();
    return at_ == end_;
  }

  // An object: `member(key)` reads the value of each member.
  template <class Member>
  bool object(Member&& member) {
    if (!take('{') || ++depth_ > max_depth_) return false;
    if (!take('}')) {
      do {
        std::string_view key;
        if (!text(key) || !take(':') || !member(key)) return false;
      } while (take(','));
      if (!take('}')) return false;
    }
    --depth_;
    return true;
  }

  template <class Item>
  bool array(Item&& item) {
    if (!take('[') || ++depth_ > max_depth_) return false;
    if (!take(']')) {
      do {
        if (!item()) return false;
      } while (take(','));
      if (!take(']')) return false;
    }
    --depth_;
    return true;
  }

  // Any value, checked and passed over: the same as reading it through
  // object() and array(), without a call per member (most of a large
  // text's bytes are in values no reader wants).
  bool skip() {
    spaces();
    if (at_ == end_) return false;
    if (*at_ != '{' && *at_ != '[') return scalar();
    std::uint64_t objects = 0;  // bit i: the container i levels in is an object
    int level = 0;
    for (;;) {
      // At a value, past spaces.
      bool closed = false;
      if (*at_ == '{' || *at_ == '[') {
        const bool object = *at_ == '{';
        if (++depth_ > max_depth_ || level >= 64) return false;
        ++at_;
        objects =
            object ? objects | (std::uint64_t{1} << level) : objects & ~(std::uint64_t{1} << level);
        ++level;
        if (take(object ? '}' : ']')) {
          --depth_;
          --level;
          closed = true;
        } else if (object && !key()) {
          return false;
        }
      } else if (!scalar()) {
        return false;
      } else {
        closed = true;
      }
      // After a value: the next one in its container, or the container's end.
      while (closed) {
        if (level == 0) return true;
        const bool object = (objects >> (level - 1)) & 1;
        if (take(',')) {
          if (object && !key()) return false;
          closed = false;
        } else if (take(object ? '}' : ']')) {
          --depth_;
          --level;
        } else {
          return false;
        }
      }
      spaces();
      if (at_ == end_) return false;
    }
  }

  // A string's text (a view into the text: there is nothing to unescape).
  [[gnu::always_inline]] bool text(std::string_view& out) {
    if (!take('"')) return false;
    const char* begin = at_;
    if (!to_quote()) return false;
    out = std::string_view(begin, static_cast<std::size_t>(at_ - begin));
    ++at_;
    return true;
  }

  [[gnu::always_inline]] bool unsigned_integer(std::uint64_t& out) {
    spaces();
    if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
    std::uint64_t v = 0;
    if (*at_ == '0') {
      ++at_;
    } else {
      // Nineteen digits never pass 64 bits; a twentieth may.
      int digits = 0;
      for (; at_ != end_ && digit(*at_); ++at_) {
        const auto d = static_cast<std::uint64_t>(*at_ - '0');
        if (++digits > 19 && v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
        v = v * 10 + d;
      }
    }
    // A fraction, an exponent, or digits after a leading zero: not plain.
    return !number_goes_on() && (out = v, true);
  }

  // The word that starts here; what follows is for the caller to take.
  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - at_) < w.size() || std::string_view(at_, w.size()) != w)
      return false;
    at_ += w.size();
    return true;
  }

  // The plain form mostly has no spaces between its tokens: the common case
  // costs a test.
  [[gnu::always_inline]] void spaces() {
    if (at_ != end_ && static_cast<unsigned char>(*at_) > ' ') return;
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }
  [[gnu::always_inline]] bool next_is(char c) {
    spaces();
    return at_ != end_ && *at_ == c;
  }
  [[gnu::always_inline]] bool take(char c) {
    if (!next_is(c)) return false;
    ++at_;
    return true;
  }

  // Whether two short texts (a key and a name) are the same, without a call.
  [[gnu::always_inline]] static bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  bool number_goes_on() const {
    return at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E' || digit(*at_));
  }

  // A member's name and colon, passed over.
  bool key() {
    std::string_view ignored;
    return text(ignored) && take(':');
  }
  // A value other than an object or an array, at its first byte.
  bool scalar() {
    switch (*at_) {
      case '"':
        return skip_text();
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        if (numbers_ == Numbers::Unsigned) {
          std::uint64_t ignored;
          return unsigned_integer(ignored);
        }
        return decimal();
    }
  }

  bool skip_text() {
    ++at_;
    if (!to_quote()) return false;
    ++at_;
    return true;
  }

  // To the string's closing quote; false at an escape, a byte outside
  // printable ASCII, or the text's end. Eight bytes at a time while none of
  // them is one of those: most of a large list's bytes are in its strings.
  [[gnu::always_inline]] bool to_quote() {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const auto has_zero = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
    while (end_ - at_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, at_, 8);
      const std::uint64_t stop = has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')) |
                                 ((w - ones * 0x20) & ~w & highs) | (w & highs);
      if (stop) {
        // The lowest flag marks the first such byte (the tests flag a byte
        // wrongly only above one they rightly flag).
        at_ += std::countr_zero(stop) / 8;
        return *at_ == '"';
      }
      at_ += 8;
    }
    for (; at_ != end_; ++at_) {
      const auto b = static_cast<unsigned char>(*at_);
      if (b == '"') return true;
      if (b == '\\' || b < 0x20 || b >= 0x80) return false;
    }
    return false;
  }

  // -?(0|[1-9][0-9]{0,17})(.[0-9]+)?, followed by no digit, point or exponent.
  bool decimal() {
    if (*at_ == '-') ++at_;
    if (at_ == end_ || !digit(*at_)) return false;
    if (*at_ == '0') {
      ++at_;
    } else {
      int digits = 0;
      for (; at_ != end_ && digit(*at_); ++at_)
        if (++digits > 18) return false;
    }
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      if (at_ == end_ || !digit(*at_)) return false;
      while (at_ != end_ && digit(*at_)) ++at_;
    }
    return !number_goes_on();
  }

  const char* at_;
  const char* end_;
  int depth_ = 0;
  int max_depth_;
  Numbers numbers_;
};

}  // namespace quillfen::plain_json
