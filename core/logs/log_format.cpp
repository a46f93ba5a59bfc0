#include "core/logs/log_format.hpp"
#include "core/logs/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace quillfen::log_format {

namespace {

// The expressions are constants: one that does not compile is a broken
// build, so the program stops with the expression's name.
const RE2& compiled(const char* text, const char* what) {
  auto* re = new RE2(text, RE2::Quiet);  // lives until the process ends
  if (!re->ok()) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
  return *re;
}

std::string value_text(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

constexpr std::array<std::string_view, 5> kLevelKeys = {"level", "lvl", "severity", "loglevel",
                                                        "log.level"};
constexpr std::array<std::string_view, 4> kMessageKeys = {"msg", "message", "Message", "log"};
constexpr std::array<std::string_view, 9> kHiddenKeys = {
    "ts", "lvl", "time", "level", "severity", "loglevel", "log.level", "timestamp", "@timestamp"};

bool starts_object(std::string_view text) {
  auto p = text.find_first_not_of(" \t\r\n\f\v");
  return p != std::string_view::npos && text[p] == '{';
}

// A JSON object whose members are all strings, numbers, booleans or null:
// the shape of nearly every structured log line. Read here without building
// a document (the document costs four times the rest of the line's work);
// anything else, or anything this reader is unsure of, returns nothing and
// the line goes to the full parser, whose reading this one matches.
struct FlatMember {
  std::string key;
  std::string text;  // a string's value, or the JSON text of a scalar
};

class FlatObjectReader {
 public:
  explicit FlatObjectReader(std::string_view s) : s_(s) {}

  std::optional<std::vector<FlatMember>> read() {
    std::vector<FlatMember> members;
    members.reserve(8);
    skip_space();
    if (!take('{')) return std::nullopt;
    skip_space();
    if (take('}')) return finish(std::move(members));
    for (;;) {
      FlatMember m;
      skip_space();
      if (!string_value(m.key)) return std::nullopt;
      skip_space();
      if (!take(':')) return std::nullopt;
      skip_space();
      if (!scalar(m.text)) return std::nullopt;
      members.push_back(std::move(m));
      skip_space();
      if (take(',')) continue;
      if (take('}')) return finish(std::move(members));
      return std::nullopt;
    }
  }

 private:
  std::optional<std::vector<FlatMember>> finish(std::vector<FlatMember> members) {
    skip_space();
    if (i_ != s_.size()) return std::nullopt;
    // The document keeps its keys in byte order, the last of equal keys.
    // Their places are sorted (equal keys keep their order), by insertion
    // for the handful of members of nearly every line, and each member
    // moves once.
    const std::size_t n = members.size();
    std::array<std::size_t, 16> few;
    std::vector<std::size_t> many;
    std::size_t* order = few.data();
    if (n <= few.size()) {
      for (std::size_t k = 0; k < n; ++k) {
        std::size_t j = k;
        for (; j > 0 && members[k].key < members[order[j - 1]].key; --j) order[j] = order[j - 1];
        order[j] = k;
      }
    } else {
      many.resize(n);
      for (std::size_t k = 0; k < n; ++k) many[k] = k;
      std::stable_sort(many.begin(), many.end(),
                       [&](std::size_t a, std::size_t b) { return members[a].key < members[b].key; });
      order = many.data();
    }
    std::vector<FlatMember> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      FlatMember& m = members[order[k]];
      if (!out.empty() && out.back().key == m.key)
        out.back() = std::move(m);
      else
        out.push_back(std::move(m));
    }
    return out;
  }

  void skip_space() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool literal(std::string_view word, std::string& out) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    out = word;
    return true;
  }

  bool scalar(std::string& out) {
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '"') return string_value(out);
    if (c == 't') return literal("true", out);
    if (c == 'f') return literal("false", out);
    if (c == 'n') return literal("null", out);
    return number(out);
  }

  // Integers of up to 18 digits read as they stand; other numbers take
  // the full parser's text of them.
  bool number(std::string& out) {
    std::size_t start = i_;
    take('-');
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '0') {
      ++i_;
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      return false;
    }
    bool integer = true;
    if (take('.')) {
      integer = false;
      std::size_t d = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      if (i_ == d) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integer = false;
      ++i_;
      if (!take('+')) take('-');
      std::size_t d = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      if (i_ == d) return false;
    }
    std::string_view text = s_.substr(start, i_ - start);
    std::size_t digits = text.size() - (text.front() == '-' ? 1 : 0);
    if (integer && digits <= 18 && text != "-0") {
      out = text;
      return true;
    }
    if (!integer) {
      // Read as the full parser reads it (to the nearest double), written as
      // it writes doubles.
      double v = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec == std::errc() && end == text.data() + text.size()) {
        // The writer the document's dump uses for a finite double, without
        // the document, its output adapter and its locale lookup.
        char buf[64];
        out.assign(buf, nlohmann::detail::to_chars(buf, buf + sizeof buf, v));
        return true;
      }
    }
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return false;
    out = j.dump();
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(std::uint32_t& v) {
    if (i_ + 4 > s_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex(s_[i_ + k]);
      if (h < 0) return false;
      v = v << 4 | static_cast<std::uint32_t>(h);
    }
    i_ += 4;
    return true;
  }
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  // A valid UTF-8 sequence of more than one byte at i_, copied.
  bool utf8_sequence(std::string& out) {
    auto b0 = static_cast<unsigned char>(s_[i_]);
    std::size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i_ + len > s_.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s_[i_ + k]) & 0xC0) != 0x80) return false;
    auto b1 = static_cast<unsigned char>(s_[i_ + 1]);
    if (len == 2 && b0 < 0xC2) return false;
    if (len == 3 && ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 >= 0xA0))) return false;
    if (len == 4 && ((b0 == 0xF0 && b1 < 0x90) || b0 > 0xF4 || (b0 == 0xF4 && b1 >= 0x90)))
      return false;
    out.append(s_.substr(i_, len));
    i_ += len;
    return true;
  }

  bool string_value(std::string& out) {
    if (!take('"')) return false;
    out.clear();
    for (;;) {
      std::size_t run = i_;
      while (run < s_.size()) {
        auto c = static_cast<unsigned char>(s_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(s_.substr(i_, run - i_));
      i_ = run;
      if (i_ >= s_.size()) return false;
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!utf8_sequence(out)) return false;
        continue;
      }
      // An escape.
      ++i_;
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low half alone
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!take('\\') || !take('u') || !hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Level, message, fields and request of a JSON object's members, given as
// (key, text of the value) in the document's key order.
template <class Members, class KeyOf, class TextOf>
void object_facts(LineFacts& facts, Members& members, KeyOf key_of, TextOf text_of) {
  auto find = [&](std::string_view key) -> typename Members::value_type* {
    for (auto& m : members)
      if (key_of(m) == key) return &m;
    return nullptr;
  };
  for (auto key : kLevelKeys) {
    if (auto* m = find(key)) {
      facts.level = level_from_word(text_of(*m));
      break;
    }
  }
  std::optional<std::string_view> message_key;
  for (auto key : kMessageKeys) {
    if (auto* m = find(key)) {
      facts.message = std::move(text_of(*m));  // never a field
      message_key = key;
      break;
    }
  }
  std::vector<Field> fields;
  fields.reserve(members.size());
  for (auto& m : members)
    if (is_extra_json_key(key_of(m), message_key))
      fields.emplace_back(std::move(key_of(m)), std::move(text_of(m)));
  facts.fields = std::move(fields);
  if (facts.message) facts.http = parse_http_request(*facts.message);
}

}  // namespace

std::string_view level_label(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERR";
    case LogLevel::Warn:
      return "WRN";
    case LogLevel::Info:
      return "INF";
    case LogLevel::Debug:
      return "DBG";
  }
  return "";
}

// RE2's \d, \s and \b are ASCII; the Unicode forms are spelt out so that a
// digit or space of another script reads as it would in a Unicode engine.
const RE2& klog_pattern() {
  static const RE2& re =
      compiled(R"(^([IWEF])\p{Nd}{4} \p{Nd}{2}:\p{Nd}{2}:\p{Nd}{2})", "klog pattern");
  return re;
}

const RE2& level_pattern() {
  static const RE2& re = compiled(
      R"((?i)(?:^|[\s\p{Z}\[\(|:]|level=|lvl=|severity=)(error|err|fatal|critical|crit|panic|warn|warning|info|notice|debug|trace)(?:$|[\s\p{Z}\]\):|,]))",
      "level pattern");
  return re;
}

const RE2& request_pattern() {
  // The trailing word boundary of the status: end of text or a character
  // that is no letter, digit, mark or underscore.
  static const RE2& re = compiled(
      R"re("(GET|POST|PUT|PATCH|DELETE|HEAD|OPTIONS|CONNECT|TRACE) ([^\s\p{Z}]+) HTTP/[0-9.]+" (\p{Nd}{3})(?:$|[^\p{L}\p{N}\p{M}_]))re",
      "request pattern");
  return re;
}

std::optional<LogLevel> level_from_word(std::string_view word) {
  if (word.empty() || word.size() > 8) return std::nullopt;
  char buf[8];
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view w(buf, word.size());
  for (std::string_view e :
       {"e", "f", "err", "crit", "error", "fatal", "panic", "emerg", "alert", "critical"})
    if (w == e) return LogLevel::Error;
  for (std::string_view e : {"w", "warn", "warning"})
    if (w == e) return LogLevel::Warn;
  for (std::string_view e : {"i", "info", "notice"})
    if (w == e) return LogLevel::Info;
  for (std::string_view e : {"d", "t", "debug", "trace", "verbose"})
    if (w == e) return LogLevel::Debug;
  return std::nullopt;
}

namespace {

constexpr std::array<std::string_view, 9> kMethods = {"GET",    "POST",    "PUT",     "PATCH", "DELETE",
                                                      "HEAD",   "OPTIONS", "CONNECT", "TRACE"};

HttpFacts facts_of(std::string_view text, std::size_t method, std::size_t method_end,
                   std::size_t path, std::size_t path_end, std::size_t status) {
  HttpFacts f;
  f.method = std::string(text.substr(method, method_end - method));
  f.path = std::string(text.substr(path, path_end - path));
  f.method_range = {method, method_end};
  f.status_range = {status, status + 3};
  return f;
}

// The request expression read by hand for ASCII text: a match starts at a
// quote, and from a given quote the expression can match in one way only
// (no method is the start of another, the path runs to the first space,
// the version to the quote), so the first quote that matches is the
// expression's leftmost match. Where the answer hangs on a byte outside
// ASCII (a space, digit or letter of another script), the expression
// decides: nullopt.
enum class Hand { Match, NoMatch, Unsure };

Hand request_by_hand(std::string_view text, std::optional<HttpFacts>& out) {
  const std::size_t n = text.size();
  auto ascii = [&](std::size_t i) { return static_cast<unsigned char>(text[i]) < 0x80; };
  auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  for (std::size_t q = text.find('"'); q != std::string_view::npos; q = text.find('"', q + 1)) {
    const std::size_t m = q + 1;
    std::size_t m_end = 0;
    for (auto method : kMethods)
      if (text.substr(m, method.size()) == method && m + method.size() < n &&
          text[m + method.size()] == ' ') {
        m_end = m + method.size();
        break;
      }
    if (m_end == 0) continue;
    const std::size_t p = m_end + 1;
    std::size_t p_end = p;
    bool unsure = false;
    while (p_end < n) {
      char c = text[p_end];
      if (!ascii(p_end)) {
        unsure = true;
        break;
      }
      if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') break;
      ++p_end;
    }
    if (unsure) return Hand::Unsure;
    if (p_end == p || text.substr(p_end, 6) != " HTTP/") continue;
    std::size_t v = p_end + 6, v_end = v;
    while (v_end < n && (digit(v_end) || text[v_end] == '.')) ++v_end;
    if (v_end == v || text.substr(v_end, 2) != "\" ") continue;
    const std::size_t st = v_end + 2;
    bool three = true;
    for (std::size_t k = st; k < st + 3; ++k) {
      if (k >= n) {
        three = false;
        break;
      }
      if (!ascii(k)) return Hand::Unsure;
      if (!digit(k)) {
        three = false;
        break;
      }
    }
    if (!three) continue;
    const std::size_t after = st + 3;
    if (after < n) {
      if (!ascii(after)) return Hand::Unsure;
      char c = text[after];
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(after) || c == '_') continue;
    }
    out = facts_of(text, m, m_end, p, p_end, st);
    return Hand::Match;
  }
  return Hand::NoMatch;
}

// Whether the text holds " HTTP/", which every request line does: looked
// for from its 'H', which few lines hold, rather than from every blank.
bool holds_http_version(std::string_view text) {
  for (std::size_t h = text.find('H', 1); h != std::string_view::npos; h = text.find('H', h + 1))
    if (text[h - 1] == ' ' && text.substr(h, 5) == "HTTP/") return true;
  return false;
}

}  // namespace

std::optional<HttpFacts> parse_http_request_by_expression(std::string_view text) {
  if (!holds_http_version(text)) return std::nullopt;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[4];
  if (!request_pattern().Match(input, 0, input.size(), RE2::UNANCHORED, groups, 4))
    return std::nullopt;
  auto offset = [&](const re2::StringPiece& g) {
    return static_cast<std::size_t>(g.data() - text.data());
  };
  HttpFacts f = facts_of(text, offset(groups[1]), offset(groups[1]) + groups[1].size(),
                         offset(groups[2]), offset(groups[2]) + groups[2].size(),
                         offset(groups[3]));
  f.status_range.second = offset(groups[3]) + groups[3].size();
  // The digits may be of another script; their values are read one by one.
  unsigned status = 0;
  std::size_t digits = 0;
  std::string_view s(groups[3].data(), groups[3].size());
  for (char c : s)
    if (c >= '0' && c <= '9') {
      status = status * 10 + static_cast<unsigned>(c - '0');
      ++digits;
    }
  if (digits != 3) return std::nullopt;  // digits of another script carry no status
  f.status = static_cast<std::uint16_t>(status);
  return f;
}

namespace {

// A klog head read by hand: its letter, four digits, a space and a time of
// day. Before the first byte outside ASCII every place is known, so a
// letter, space or colon that is not there refuses; a byte outside ASCII
// where a digit goes may be a digit of another script: the expression
// decides.
Hand klog_by_hand(std::string_view text) {
  static constexpr std::string_view kShape = "L#### ##:##:##";
  // A digit outside ASCII takes more than one byte: a shorter text cannot match.
  if (text.size() < kShape.size()) return Hand::NoMatch;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = text[i];
    const bool ascii = static_cast<unsigned char>(c) < 0x80;
    switch (kShape[i]) {
      case 'L':
        if (c != 'I' && c != 'W' && c != 'E' && c != 'F') return Hand::NoMatch;
        break;
      case '#':
        if (!ascii) return Hand::Unsure;
        if (c < '0' || c > '9') return Hand::NoMatch;
        break;
      default:
        if (c != kShape[i]) return Hand::NoMatch;
    }
  }
  return Hand::Match;
}

}  // namespace

bool is_klog_line(std::string_view text) {
  switch (klog_by_hand(text)) {
    case Hand::Match:
      return true;
    case Hand::NoMatch:
      return false;
    case Hand::Unsure:
      break;
  }
  return is_klog_line_by_expression(text);
}

bool is_klog_line_by_expression(std::string_view text) {
  re2::StringPiece input(text.data(), text.size());
  return klog_pattern().Match(input, 0, input.size(), RE2::ANCHOR_START, nullptr, 0);
}

namespace {

constexpr std::array<std::string_view, 12> kLevelWords = {
    "error", "err", "fatal", "critical", "crit", "panic",
    "warn",  "warning", "info", "notice", "debug", "trace"};

bool same_ascii_letters(std::string_view text, std::size_t at, std::string_view lower) {
  if (at + lower.size() > text.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// In ASCII the expression's white space and separators are these.
constexpr bool space_or_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Whether a level word may start with this byte (any case).
bool may_start_level_word(char c) {
  switch (c | 0x20) {
    case 'e': case 'f': case 'c': case 'p': case 'w': case 'i': case 'n': case 'd': case 't':
      return true;
    default:
      return false;
  }
}

// The first level word (in the expression's order) that stands at `at` and
// ends where the expression lets it end.
std::optional<std::string_view> level_word_at(std::string_view text, std::size_t at) {
  if (at >= text.size() || !may_start_level_word(text[at])) return std::nullopt;
  // Words of another first letter cannot stand here; those of this one keep
  // the expression's order.
  const char first = static_cast<char>(text[at] | 0x20);
  for (std::string_view word : kLevelWords) {
    if (word[0] != first || !same_ascii_letters(text, at, word)) continue;
    const std::size_t end = at + word.size();
    if (end == text.size()) return text.substr(at, word.size());
    const char c = text[end];
    if (space_or_separator(c) || c == ']' || c == ')' || c == ':' || c == '|' || c == ',')
      return text.substr(at, word.size());
  }
  return std::nullopt;
}

// The level expression's leftmost match read by hand for ASCII text: from
// each start in turn, its ways in to a word in the expression's order (the
// start of the text, a space or opening mark, "level=", "lvl=",
// "severity=", letters in any case), and at the first word found the
// expression's first word that ends well. Only ASCII: a space of another
// script, or a letter that folds to an ASCII one, is the expression's to
// judge.
// What a byte may begin for the level scan: a way in before a word (white
// space or an opening mark), or the first letter of a key.
enum : std::uint8_t { kNothing = 0, kBeforeWord = 1, kKeyLetter = 2 };
constexpr std::array<std::uint8_t, 256> kLevelScan = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c = 0;; ++c) {
    if (space_or_separator(static_cast<char>(c)) || c == '[' || c == '(' || c == '|' || c == ':')
      t[c] = kBeforeWord;
    else if ((c | 0x20) == 'l' || (c | 0x20) == 's')
      t[c] = kKeyLetter;
    if (c == 255) break;
  }
  return t;
}();

std::optional<std::string_view> level_word_by_hand(std::string_view text) {
  if (auto w = level_word_at(text, 0)) return w;
  const std::size_t n = text.size();
  for (std::size_t i = 0;; ++i) {
    while (i < n && kLevelScan[static_cast<unsigned char>(text[i])] == kNothing) ++i;
    if (i >= n) return std::nullopt;
    if (kLevelScan[static_cast<unsigned char>(text[i])] == kBeforeWord) {
      if (auto w = level_word_at(text, i + 1)) return w;
      continue;  // a key starts with a letter
    }
    for (std::string_view key : {std::string_view("level="), std::string_view("lvl="),
                                 std::string_view("severity=")})
      if (same_ascii_letters(text, i, key))
        if (auto w = level_word_at(text, i + key.size())) return w;
  }
}

std::optional<std::pair<std::size_t, std::size_t>> span_in(std::string_view text,
                                                           std::optional<std::string_view> w) {
  if (!w) return std::nullopt;
  return std::pair{static_cast<std::size_t>(w->data() - text.data()), w->size()};
}

std::optional<std::string_view> level_word(std::string_view text) {
  if (logs::ascii_run(text) == text.size()) return level_word_by_hand(text);
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[2];
  if (!level_pattern().Match(input, 0, input.size(), RE2::UNANCHORED, groups, 2))
    return std::nullopt;
  return std::string_view(groups[1].data(), groups[1].size());
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> level_word_span(std::string_view text) {
  return span_in(text, level_word(text));
}

std::optional<std::pair<std::size_t, std::size_t>> level_word_span_by_expression(
    std::string_view text) {
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[2];
  if (!level_pattern().Match(input, 0, input.size(), RE2::UNANCHORED, groups, 2))
    return std::nullopt;
  return span_in(text, std::string_view(groups[1].data(), groups[1].size()));
}

std::optional<HttpFacts> parse_http_request(std::string_view text) {
  // Cheap refusal first: every request line holds " HTTP/".
  if (!holds_http_version(text)) return std::nullopt;
  std::optional<HttpFacts> out;
  switch (request_by_hand(text, out)) {
    case Hand::Match: {
      std::string_view d = text.substr(out->status_range.first, 3);
      out->status = static_cast<std::uint16_t>((d[0] - '0') * 100 + (d[1] - '0') * 10 + (d[2] - '0'));
      return out;
    }
    case Hand::NoMatch:
      return std::nullopt;
    case Hand::Unsure:
      break;
  }
  return parse_http_request_by_expression(text);
}

bool is_extra_json_key(std::string_view key, std::optional<std::string_view> message_key) {
  if (message_key && key == *message_key) return false;
  for (auto k : kHiddenKeys)
    if (key == k) return false;
  return true;
}

namespace {

LineFacts detect(std::string_view text, bool flat_reader) {
  LineFacts facts;
  if (starts_object(text)) {
    if (auto members = flat_reader ? FlatObjectReader(text).read() : std::nullopt) {
      object_facts(
          facts, *members, [](FlatMember& m) -> std::string& { return m.key; },
          [](FlatMember& m) -> std::string& { return m.text; });
      return facts;
    }
    // nlohmann's object keeps its keys in byte order, as the fields want.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_discarded() && j.is_object()) {
      std::vector<std::pair<std::string, std::string>> members;
      members.reserve(j.size());
      for (auto it = j.begin(); it != j.end(); ++it)
        members.emplace_back(it.key(), value_text(it.value()));
      object_facts(
          facts, members, [](auto& m) -> std::string& { return m.first; },
          [](auto& m) -> std::string& { return m.second; });
      return facts;
    }
  }
  facts.http = parse_http_request(text);
  if (is_klog_line(text)) {
    facts.level = level_from_word(text.substr(0, 1));  // the head's letter
  } else if (auto word = level_word(text)) {
    facts.level = level_from_word(*word);
  } else if (facts.http) {
    if (facts.http->status >= 500 && facts.http->status <= 599)
      facts.level = LogLevel::Error;
    else if (facts.http->status >= 400 && facts.http->status <= 499)
      facts.level = LogLevel::Warn;
  }
  return facts;
}

}  // namespace

LineFacts detect_log_level(std::string_view text) {
  return detect(text, true);
}

LineFacts detect_log_level_by_document(std::string_view text) {
  return detect(text, false);
}

}  // namespace quillfen::log_format
