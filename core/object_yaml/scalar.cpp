#include "core/object_yaml/scalar.hpp"

#include <array>
#include <cstdint>

namespace quillfen::object_yaml {

namespace {

constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

struct CodePoint {
  char32_t value;
  std::size_t size;
};

// The code point starting at byte `i` (not ASCII); `kNotUtf8` and one byte
// where the bytes there are not one whole, shortest UTF-8 sequence.
CodePoint decode(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const std::size_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return {kNotUtf8, 1};
  char32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return {kNotUtf8, 1};
    cp = (cp << 6) | (d & 0x3F);
  }
  static constexpr std::array<char32_t, 5> kShortest{0, 0, 0x80, 0x800, 0x10000};
  if (cp < kShortest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kNotUtf8, 1};
  return {cp, n};
}

// A character outside ASCII that only an escape keeps: the C1 controls (NEL
// among them: a line break to YAML 1.1), the line and paragraph separators
// (line breaks to YAML 1.1), the byte order mark, and the two non-characters
// readers refuse.
bool needs_escape_above_ascii(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF ||
         cp == 0xFFFE || cp == 0xFFFF || cp == kNotUtf8;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether a plain scalar of `s` (not empty, no line break, tab or control)
// parses as a plain scalar holding exactly `s`.
bool plain_syntax(std::string_view s) {
  const char first = s.front();
  if (first == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (std::string_view(",[]{}#&*!|>'\"%@`").find(first) != std::string_view::npos) return false;
  if ((first == '-' || first == '?' || first == ':') && (s.size() == 1 || s[1] == ' '))
    return false;
  // A document marker where a top-level key starts.
  if ((s.starts_with("---") || s.starts_with("...")) && (s.size() == 3 || s[3] == ' '))
    return false;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if ((s[i] == ':' && s[i + 1] == ' ') || (s[i] == ' ' && s[i + 1] == '#')) return false;
  }
  return true;
}

// The words a YAML 1.1 or 1.2 reader takes for null, a boolean, an infinity
// or NaN, and YAML 1.1's value (`=`) and merge (`<<`) keys, in any case.
bool is_word_of_another_type(std::string_view s) {
  if (s.size() > 5) return false;
  static constexpr std::array<std::string_view, 16> kWords{
      "~",    "null",  "y", "n",  "yes",  "no",    "on",    "off",
      "true", "false", "=", "<<", ".inf", "+.inf", "-.inf", ".nan"};
  std::array<char, 5> lower{};
  for (std::size_t i = 0; i < s.size(); ++i)
    lower[i] = (s[i] >= 'A' && s[i] <= 'Z') ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
  const std::string_view folded(lower.data(), s.size());
  for (auto w : kWords) {
    if (folded == w) return true;
  }
  return false;
}

std::string_view unsigned_part(std::string_view s) {
  return (s.front() == '+' || s.front() == '-') ? s.substr(1) : s;
}

// An integer or a float to some reader: YAML 1.2's forms, YAML 1.1's (digits
// and '_', 0b, 0x, a leading 0 for octal, a float with a '.'), and go-yaml's
// (any of these once every '_' is dropped, 0o and upper-case prefixes).
bool is_number(std::string_view s) {
  const std::string_view t = unsigned_part(s);
  if (t.empty()) return false;
  const std::size_t n = t.size();
  if (n > 2 && t[0] == '0') {
    const char base = static_cast<char>(t[1] | 0x20);
    auto all_digits = [&](auto digit) {
      for (char c : t.substr(2)) {
        if (c != '_' && !digit(c)) return false;
      }
      return true;
    };
    if (base == 'x' &&
        all_digits([](char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }))
      return true;
    if (base == 'o' && all_digits([](char c) { return c >= '0' && c <= '7'; })) return true;
    if (base == 'b' && all_digits([](char c) { return c == '0' || c == '1'; })) return true;
  }
  std::size_t i = 0;
  bool digits = false, body = false, dot = false;
  auto run = [&] {
    for (; i < n && (is_digit(t[i]) || t[i] == '_'); ++i) {
      digits |= is_digit(t[i]);
      body = true;
    }
  };
  run();
  if (i < n && t[i] == '.') {
    dot = true;
    ++i;
    run();
  }
  if (!body) return false;
  if (i == n) return digits || dot;  // "._" is a float to PyYAML
  if (!digits || (t[i] != 'e' && t[i] != 'E')) return false;
  ++i;
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  bool exponent = false;
  for (; i < n && (is_digit(t[i]) || t[i] == '_'); ++i) exponent |= is_digit(t[i]);
  return exponent && i == n;
}

// YAML 1.1's base 60 numbers: 1:20 is 80, 1:20.5 is 80.5.
bool is_sexagesimal(std::string_view s) {
  const std::string_view t = unsigned_part(s);
  const std::size_t n = t.size();
  if (n == 0 || !is_digit(t[0])) return false;
  std::size_t i = 0;
  while (i < n && (is_digit(t[i]) || t[i] == '_')) ++i;
  bool groups = false;
  while (i < n && t[i] == ':') {
    std::size_t end = ++i;
    while (end < n && is_digit(t[end])) ++end;
    const std::size_t len = end - i;
    if (!(len == 1 || (len == 2 && t[i] <= '5'))) return false;
    i = end;
    groups = true;
  }
  if (!groups) return false;
  if (i == n) return t[0] != '0';  // the integer form starts with 1 to 9
  if (t[i] != '.') return false;
  for (++i; i < n && (is_digit(t[i]) || t[i] == '_'); ++i) {
  }
  return i == n;
}

// A date (2026-12-27, or 2026-1-2 to go-yaml), alone or followed by a time:
// YAML 1.1 readers make a date or a time stamp of it.
bool is_time_stamp(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto digits = [&](std::size_t least, std::size_t most) {
    std::size_t count = 0;
    while (i < n && count < most && is_digit(s[i])) ++i, ++count;
    return count >= least;
  };
  if (!digits(4, 4) || i == n || s[i++] != '-' || !digits(1, 2) || i == n || s[i++] != '-' ||
      !digits(1, 2))
    return false;
  if (i == n) return true;
  std::size_t time = i;
  if (s[i] == 'T' || s[i] == 't') {
    ++time;
  } else {
    while (time < n && s[time] == ' ') ++time;
    if (time == i) return false;
  }
  return time < n && is_digit(s[time]);
}

// Whether a reader resolves the plain scalar `s` to anything but a string.
bool resolves_to_another_type(std::string_view s) {
  if (is_word_of_another_type(s)) return true;
  const char first = s.front();
  if (!is_digit(first) && first != '+' && first != '-' && first != '.') return false;
  return is_number(s) || is_sexagesimal(s) || is_time_stamp(s);
}

void append_escape(std::string& out, char32_t cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  const int digits = cp <= 0xFF ? 2 : cp <= 0xFFFF ? 4 : 8;
  out += '\\';
  out += digits == 2 ? 'x' : digits == 4 ? 'u' : 'U';
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

}  // namespace

ScalarStyle scalar_style(std::string_view s, bool key) {
  bool line_feed = false, tab = false, only_line_feeds = true, blank_ends_line = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const CodePoint cp = decode(s, i);
      if (needs_escape_above_ascii(cp.value)) return ScalarStyle::DoubleQuoted;
      only_line_feeds = false;
      i += cp.size;
      continue;
    }
    if (c == '\n') {
      line_feed = true;
      blank_ends_line |= i > 0 && (s[i - 1] == ' ' || s[i - 1] == '\t');
    } else if (c == '\t') {
      tab = true;
      only_line_feeds = false;
    } else if (c < 0x20 || c == 0x7F) {
      return ScalarStyle::DoubleQuoted;  // CR and the other controls
    } else {
      only_line_feeds = false;
    }
    ++i;
  }
  if (line_feed) {
    // A block drops the blanks that end a line in some readers' hands and
    // cannot hold a text of line feeds alone in all of them.
    blank_ends_line |= s.back() == ' ' || s.back() == '\t';
    return key || only_line_feeds || blank_ends_line ? ScalarStyle::DoubleQuoted
                                                     : ScalarStyle::Literal;
  }
  if (s.empty() || tab || !plain_syntax(s) || resolves_to_another_type(s))
    return ScalarStyle::DoubleQuoted;
  return ScalarStyle::Plain;
}

void append_double_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const CodePoint cp = decode(s, i);
      if (cp.value == kNotUtf8) {
        append_escape(out, 0xFFFD);
      } else if (needs_escape_above_ascii(cp.value) || cp.value == 0xA0) {  // as yaml-cpp did
        append_escape(out, cp.value);
      } else {
        out.append(s.substr(i, cp.size));
      }
      i += cp.size;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The short escapes, as pairs of the character and its letter.
    static constexpr std::string_view kShort = "\"\"\\\\\nn\tt\rr\bb\ff";
    const std::size_t at = kShort.find(static_cast<char>(c));
    if (at != std::string_view::npos && at % 2 == 0) {
      out += '\\';
      out += kShort[at + 1];
    } else {
      append_escape(out, c);
    }
    ++i;
  }
  out += '"';
}

void append_literal(std::string& out, std::string_view s, std::size_t indent) {
  out += '|';
  // Readers find a block's indentation from its first line that is not
  // empty: one that starts with a space would be taken for deeper
  // indentation, and libyaml refuses one that starts with a tab.
  if (s.front() == ' ' || s.front() == '\t' || s.front() == '\n') out += '2';
  std::size_t breaks = 0;
  while (breaks < s.size() && s[s.size() - 1 - breaks] == '\n') ++breaks;
  if (breaks == 0) out += '-';  // no final line break
  if (breaks >= 2) out += '+';  // the final empty lines are kept
  // The text's last line break ends its last line; every other one is a
  // line of the block, empty lines left without spaces.
  const std::string_view lines = breaks > 0 ? s.substr(0, s.size() - 1) : s;
  for (std::size_t start = 0;;) {
    const std::size_t end = lines.find('\n', start);
    const std::string_view line = lines.substr(start, end - start);
    out += '\n';
    if (!line.empty()) {
      out.append(indent + 2, ' ');
      out.append(line);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace quillfen::object_yaml
