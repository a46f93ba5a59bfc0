/*
 * Checks a JSON text in one forward pass, records it as a flat run of tokens, and later answers
 * questions about values by index into that run. The `parse` functions fill a tape and pass it
 * through `read_tape` to the parser; the resulting document owns the tape, and values and members
 * are just a pointer and an index into it. Tokens hold byte offsets and line feeds go into a side
 * list; the two become line and column when a position is asked for. Escapes are checked during
 * parsing and decoded on demand, so decoding relies on a parse that succeeded. The readers and
 * error builders at the end turn tokens into C++ values or positioned messages.
 */
#include "core/strict_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace quillfen::strict_json {

namespace {

constexpr std::size_t kMaxDepth = 128;  // the 128th nested array or object is refused

// Length of the well-formed UTF-8 sequence that starts at `index`, or 0.
std::size_t utf8_length(std::string_view text, std::size_t index) {
  // `index` must lie inside the text, since the lead byte is read before any length check.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[index + k]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  std::uint32_t cp;
  // C0 and C1 could only begin overlong forms of ASCII, and F5 and above lie beyond U+10FFFF, so
  // these leads fall through to 0 along with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end when a sequence is cut off.
  if (index + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  // Two-byte forms need no test here because the lead range starts at C2. E0 80 80, for example,
  // gives cp 0, which is below 0x800 and is refused.
  bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  // ED A0 80 decodes to 0xD800, a surrogate, and F4 90 80 80 to 0x110000; both pass the lead and
  // continuation tests and are stopped only here.
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

// Reads a whole text onto a tape, checking its syntax as it goes.
class Parser {
 public:
  explicit Parser(detail::Tape& tape) : tape_(tape), text_(tape.text) {}

  // The result has two layers: the outer error means the value itself is malformed, while the
  // inner optional holds a complaint about text behind a good value, which the caller may report
  // later.
  std::expected<std::optional<Error>, Error> run() {
    // Offsets and token indexes are stored in 32 bits, so the size must fit before anything is
    // recorded.
    if (text_.size() >= std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(Error{"document too large", {1, 0}});
    if (text_.starts_with("\xEF\xBB\xBF")) return fail_peek("unexpected byte-order mark");
    if (auto status = parse_value(0); !status) return std::unexpected(status.error());
    skip_white_space();
    if (at_end()) return std::optional<Error>();
    return std::optional<Error>(Error{"trailing characters", peek_position()});
  }

 private:
  detail::Tape& tape_;
  std::string_view text_;
  // Offset of the next byte to read. It only moves forward, which keeps the recorded line feeds in
  // ascending order, as `position_of` needs for its binary search.
  std::size_t index_ = 0;

  bool at_end() const { return index_ >= text_.size(); }
  char peek() const { return text_[index_]; }

  // Consumes one byte, which must exist. Code that moves `index_` directly must be sure it skips
  // no line feed, or later positions would land on the wrong line.
  void eat() {
    if (text_[index_] == '\n') tape_.newlines.push_back(static_cast<std::uint32_t>(index_));
    ++index_;
  }

  // Where reading stands: after the last byte read.
  Position position() const { return tape_.position_of(index_); }
  // The byte about to be read (or the end).
  Position peek_position() const {
    // Gives what `position` would return once the next byte had been eaten. In `[1 x]`, with x
    // next, `position` is column 3 and this is column 4; a line feed counts as column 0 of the
    // following line.
    Position at = position();
    if (at_end()) return at;
    if (peek() == '\n') return {at.line + 1, 0};
    return {at.line, at.column + 1};
  }

  // Blames what has already been read, whereas `fail_peek` blames the byte still ahead. Which one
  // a caller picks, and whether it eats the bad byte first, decides the reported column.
  std::unexpected<Error> fail(std::string message) const {
    return std::unexpected(Error{std::move(message), position()});
  }
  std::unexpected<Error> fail_peek(std::string message) const {
    return std::unexpected(Error{std::move(message), peek_position()});
  }

  void skip_white_space() {
    while (!at_end()) {
      char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      eat();
    }
  }

  // Tokens are reached by index each time because adding one can reallocate the vector and leave
  // older references dangling.
  detail::Token& token(std::uint32_t index) { return tape_.tokens[index]; }

  // Call this before eating the value's first byte, since `begin` is taken from `index_`. A
  // container gets its token before its contents, so the contents directly follow it.
  std::uint32_t emit(Kind kind) {
    auto index = static_cast<std::uint32_t>(tape_.tokens.size());
    detail::Token& t = tape_.tokens.emplace_back();
    t.kind = kind;
    t.begin = static_cast<std::uint32_t>(index_);
    return index;
  }

  // Call this once the contents have been read. For `[1,2]` the array is token 0 and the numbers
  // are 1 and 2, so `next` becomes 3: iteration runs from 1 up to 3, and a reader can step over
  // the whole array at once.
  void close(std::uint32_t index) {
    token(index).end = static_cast<std::uint32_t>(index_);
    token(index).next = static_cast<std::uint32_t>(tape_.tokens.size());
  }

  // `depth` is the number of containers already open. White space is skipped in front of the value
  // but not behind it, so `begin` and `end` enclose exactly the value's own bytes.
  Status parse_value(std::size_t depth) {
    skip_white_space();
    if (at_end()) return fail("EOF while parsing a value");
    std::uint32_t index;
    Status status;
    switch (peek()) {
      case 'n':
        index = emit(Kind::Null);
        status = parse_ident("null");
        break;
      case 't':
        index = emit(Kind::Bool);
        // For `false` nothing is stored: the token starts with 0, and `boolean` tests for
        // non-zero.
        token(index).unsigned_value = 1;
        status = parse_ident("true");
        break;
      case 'f':
        index = emit(Kind::Bool);
        status = parse_ident("false");
        break;
      case '"':
        index = emit(Kind::String);
        eat();
        status = parse_string(index);
        break;
      case '[':
        // The outermost container arrives with depth 0 and the 127th with 126, which passes; the
        // next one makes 128 and is refused before it recurses, which bounds the stack use.
        if (depth + 1 >= kMaxDepth) return fail_peek("recursion limit exceeded");
        index = emit(Kind::Array);
        eat();
        status = parse_array(index, depth + 1);
        break;
      case '{':
        if (depth + 1 >= kMaxDepth) return fail_peek("recursion limit exceeded");
        index = emit(Kind::Object);
        eat();
        status = parse_object(index, depth + 1);
        break;
      default:
        if (peek() != '-' && (peek() < '0' || peek() > '9')) return fail_peek("expected value");
        // The kind is provisional; `parse_number` sets the final one after it has seen the whole
        // number.
        index = emit(Kind::Unsigned);
        status = parse_number(index);
    }
    if (!status) return status;
    close(index);
    return {};
  }

  // The first letter was matched by the caller's switch. A wrong letter is eaten before the
  // failure, so `nulx` is reported at column 4, just after the x.
  Status parse_ident(std::string_view word) {
    eat();
    for (char expected : word.substr(1)) {
      if (at_end()) return fail("EOF while parsing a value");
      char c = peek();
      eat();
      if (c != expected) return fail("expected ident");
    }
    return {};
  }

  // Runs after the opening bracket has been eaten, and `depth` already includes this array. On
  // success the closing bracket is eaten too, so the caller can close the token straight away.
  Status parse_array(std::uint32_t index, std::size_t depth) {
    skip_white_space();
    if (at_end()) return fail_peek("EOF while parsing a list");
    if (peek() == ']') {
      eat();
      return {};
    }
    while (true) {
      if (auto status = parse_value(depth); !status) return status;
      ++token(index).count;
      skip_white_space();
      if (at_end()) return fail_peek("EOF while parsing a list");
      if (peek() == ']') {
        eat();
        return {};
      }
      if (peek() != ',') return fail_peek("expected `,` or `]`");
      eat();
      skip_white_space();
      // If the text ends after the comma, the loop goes round and `parse_value` reports the
      // missing value instead.
      if (!at_end() && peek() == ']') return fail_peek("trailing comma");
    }
  }

  // Follows the same contract as `parse_array`. At the top of the loop white space has already
  // been skipped, both on entry and after a comma.
  Status parse_object(std::uint32_t index, std::size_t depth) {
    skip_white_space();
    if (at_end()) return fail_peek("EOF while parsing an object");
    if (peek() == '}') {
      eat();
      return {};
    }
    while (true) {
      // Here the next byte must start a key.
      if (at_end()) return fail_peek("EOF while parsing a value");
      if (peek() != '"') return fail_peek("key must be a string");
      // The key's token is directly followed by the token of its value; `Member::value` depends on
      // this when it takes the next index. Repeated keys are kept, and it is left to the decoders
      // to object.
      std::uint32_t key = emit(Kind::String);
      eat();
      if (auto status = parse_string(key); !status) return status;
      close(key);
      skip_white_space();
      if (at_end()) return fail_peek("EOF while parsing an object");
      if (peek() != ':') return fail_peek("expected `:`");
      eat();
      if (auto status = parse_value(depth); !status) return status;
      ++token(index).count;
      skip_white_space();
      if (at_end()) return fail_peek("EOF while parsing an object");
      if (peek() == '}') {
        eat();
        return {};
      }
      if (peek() != ',') return fail_peek("expected `,` or `}`");
      eat();
      skip_white_space();
      if (!at_end() && peek() == '}') return fail_peek("trailing comma");
    }
  }

  Status parse_hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      char c = peek();
      eat();
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return fail("invalid escape");
      }
      out = out * 16 + digit;
    }
    return {};
  }

  // After the opening quote; stops after the closing one. Checks the text;
  // its decoding waits until someone asks for it.
  Status parse_string(std::uint32_t index) {
    while (true) {
      // Plain printable ASCII is skipped in one go.
      while (index_ < text_.size()) {
        auto b = static_cast<unsigned char>(text_[index_]);
        // A line feed is below 0x20 and stops this loop, so advancing without `eat` misses no
        // entry in the line list.
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++index_;
      }
      if (at_end()) return fail("EOF while parsing a string");
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        eat();
        return {};
      }
      if (c < 0x20) {
        // Eating first moves the position past the byte, so a raw line feed inside a string is
        // reported at column 0 of the next line.
        eat();
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c >= 0x80) {
        std::size_t length = utf8_length(text_, index_);
        if (length == 0) {
          eat();
          return fail("invalid unicode code point");
        }
        // Every byte of a multi-byte sequence is 0x80 or more, so none can be a line feed and
        // `eat` is not needed.
        index_ += length;
        continue;
      }
      eat();  // the backslash
      // Strings without this mark can be copied or compared straight from the text, with no
      // decoding.
      token(index).escaped = true;
      if (at_end()) return fail("EOF while parsing a string");
      char escape = peek();
      eat();
      switch (escape) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u': {
          std::uint32_t cp;
          if (auto status = parse_hex4(cp); !status) return status;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("invalid unicode code point");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (at_end() || peek() != '\\') return fail("lone leading surrogate in hex escape");
            eat();
            if (at_end() || peek() != 'u') return fail("lone leading surrogate in hex escape");
            eat();
            std::uint32_t low;
            if (auto status = parse_hex4(low); !status) return status;
            if (low < 0xDC00 || low > 0xDFFF) return fail("invalid unicode code point");
          }
          break;
        }
        default:
          return fail("invalid escape");
      }
    }
  }

  bool digit_next() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

  // Walks the number by JSON's grammar while summing its digits. A plain integer that fits is
  // stored from that sum; everything else is converted from the text to a double.
  Status parse_number(std::uint32_t index) {
    std::size_t start = index_;
    bool negative = peek() == '-';
    if (negative) {
      eat();
      if (at_end()) return fail("EOF while parsing a value");
    }
    char first = peek();
    eat();
    if (first < '0' || first > '9') return fail("invalid number");
    bool integral = true;
    bool overflow = false;
    std::uint64_t significand = static_cast<std::uint64_t>(first - '0');
    if (first == '0') {
      // A leading zero must stand alone, so `01` and `-01` are refused while `0`, `0.5` and `0e1`
      // go on.
      if (digit_next()) return fail_peek("invalid number");
    } else {
      while (digit_next()) {
        auto digit = static_cast<std::uint64_t>(peek() - '0');
        // Tested before multiplying, since the product would wrap. With 1844674407370955161 so
        // far, a next digit 5 gives exactly the 64-bit maximum and passes, while 6 sets the flag.
        // The remaining digits are still consumed, but the wrapped sum is no longer used and the
        // number becomes a double.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        significand = significand * 10 + digit;
        eat();
      }
    }
    if (!at_end() && peek() == '.') {
      integral = false;
      eat();
      if (!digit_next())
        return at_end() ? fail_peek("EOF while parsing a value") : fail_peek("invalid number");
      while (digit_next()) eat();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      eat();
      if (!at_end() && (peek() == '+' || peek() == '-')) eat();
      if (at_end()) return fail("EOF while parsing a value");
      char c = peek();
      eat();
      if (c < '0' || c > '9') return fail("invalid number");
      while (digit_next()) eat();
    }
    // Holding a reference is fine here because no token is added before the method returns.
    detail::Token& t = token(index);
    if (integral && !overflow) {
      if (!negative) {
        t.kind = Kind::Unsigned;
        t.unsigned_value = significand;
        return {};
      }
      // Zero and magnitudes beyond the signed range are kept as floating point.
      if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
        t.kind = Kind::Signed;
        t.signed_value = significand == (std::uint64_t{1} << 63)
                             ? std::numeric_limits<std::int64_t>::min()
                             : -static_cast<std::int64_t>(significand);
        return {};
      }
    }
    // Covers the whole number with its minus sign, so the conversion sees the sign as well.
    std::string_view digits = text_.substr(start, index_ - start);
    double parsed = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    if (result.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is refused.
      auto e = digits.find_first_of("eE");
      bool tiny = e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-';
      if (!tiny) return fail("number out of range");
      parsed = negative ? -0.0 : 0.0;
    } else if (result.ec != std::errc() || std::isinf(parsed)) {
      return fail("number out of range");
    }
    t.kind = Kind::Float;
    t.float_value = parsed;
    return {};
  }
};

// Expects a code point up to 0x10FFFF that is not a surrogate. The lead byte takes the top bits
// and each following byte six more: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Does no checking, as `parse_hex4` has already accepted these digits. Setting bit 0x20 folds
// capitals to small letters, so `B` and `b` both give 11.
std::uint32_t hex4(std::string_view text) {
  std::uint32_t value = 0;
  for (char c : text.substr(0, 4)) {
    value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return value;
}

// The text of a string token, escapes decoded (the parser checked them).
std::string string_of(const detail::Tape& tape, const detail::Token& t) {
  // Drops the two quotes. The token must be a closed string: `""` spans two bytes and gives length
  // 0, but a shorter token would make the subtraction wrap.
  std::string_view raw = tape.text.substr(t.begin + 1, t.end - t.begin - 2);
  if (!t.escaped) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out.push_back(raw[i]);
      continue;
    }
    // Cannot run past the end, because the parser insisted on a character after each backslash.
    char escape = raw[++i];
    switch (escape) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        // Here `i` stands on the `u`. Adding 4 moves it to the last digit, and the loop's own step
        // then goes to the next character.
        std::uint32_t cp = hex4(raw.substr(i + 1));
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // From the last digit of the first half, the next backslash is at i + 1, its `u` at i +
          // 2 and its digits from i + 3; adding 6 lands on the last of them.
          std::uint32_t low = hex4(raw.substr(i + 3));
          i += 6;
          // Joins the ten low bits of each half. For D83D DE00 that is 0x10000 + 0xF400 + 0x200,
          // or U+1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        out.push_back(escape);  // '"', '\\', '/'
    }
  }
  return out;
}

std::expected<Document, Error> read_tape(std::unique_ptr<detail::Tape> tape) {
  // A starting guess of one token per 16 bytes; the vector grows when the text is denser.
  tape->tokens.reserve(tape->text.size() / 16 + 4);
  auto trailing = Parser(*tape).run();
  if (!trailing) return std::unexpected(trailing.error());
  // The tape changes hands by pointer and stays where it is on the heap, so the root's pointer to
  // it survives moves of the document.
  Document document(std::move(tape));
  document.trailing = std::move(*trailing);
  return document;
}

// Shortest text that reads back as the same double, always with a fraction or
// an exponent ("2.0", "1.5", "1e300").
std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  if (auto e = text.find('e'); e != std::string::npos) {
    std::string exponent = text.substr(e + 1);
    bool minus = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
    // Strips the padding zeros but keeps at least one digit, so `1e-07` becomes `1e-7`.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return text.substr(0, e) + "e" + (minus ? "-" : "") + exponent;
  }
  // The letters catch `nan` and `inf`, which must not gain a fraction; a bare `2` becomes `2.0`
  // and so reads differently from an integer in messages.
  if (text.find_first_of(".ni") == std::string::npos) text += ".0";
  return text;
}

// The text in double quotes with escapes, as a debugger would show it.
std::string quote_escaped(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Plain `char` may be signed; without this cast the bytes of non-ASCII text could compare as
    // below 0x20 and be escaped instead of copied.
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

template <class T>
Status read_unsigned(const Value& value, T& out, std::string_view name) {
  // `out` is written only on success. The kind decides the complaint: for `u32`, both 4294967296
  // and -1 are invalid values, while `1.0` is an invalid type because it was stored as a double.
  if (value.kind() == Kind::Unsigned) {
    if (value.unsigned_value() > std::numeric_limits<T>::max())
      return std::unexpected(invalid_value(value, name));
    out = static_cast<T>(value.unsigned_value());
    return {};
  }
  if (value.kind() == Kind::Signed) return std::unexpected(invalid_value(value, name));
  return std::unexpected(invalid_type(value, name));
}

template <class T>
Status read_signed(const Value& value, T& out, std::string_view name) {
  // Non-negative integers arrive as unsigned tokens and negative ones as signed, so each branch
  // has one bound to check. For `i32`, 3000000000 fails here and -3000000000 fails in the branch
  // below.
  if (value.kind() == Kind::Unsigned) {
    if (value.unsigned_value() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalid_value(value, name));
    out = static_cast<T>(value.unsigned_value());
    return {};
  }
  if (value.kind() == Kind::Signed) {
    if (value.signed_value() < std::numeric_limits<T>::min())
      return std::unexpected(invalid_value(value, name));
    out = static_cast<T>(value.signed_value());
    return {};
  }
  return std::unexpected(invalid_type(value, name));
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string Error::text() const {
  return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

Position detail::Tape::position_of(std::size_t offset) const {
  // Line feeds before `offset` give the line; the last of them, its start.
  auto before = std::lower_bound(newlines.begin(), newlines.end(), offset);
  auto count = static_cast<std::size_t>(before - newlines.begin());
  std::size_t line_start = count == 0 ? 0 : newlines[count - 1] + 1;
  return {count + 1, offset - line_start};
}

std::string Value::string() const {
  return string_of(*tape_, token());
}

std::size_t Value::size() const {
  Kind k = kind();
  // The count shares its storage with the numeric values, so without the kind test the number 7
  // would claim seven elements.
  return k == Kind::Array || k == Kind::Object ? static_cast<std::size_t>(token().count) : 0;
}

std::optional<Value> Value::find(std::string_view key) const {
  // Scans in document order, so the first of several equal keys wins. Iteration steps over each
  // value by its `next` index, and a value that is no object gives an empty range.
  for (Member member : members()) {
    if (member.key_is(key)) return member.value();
  }
  return std::nullopt;
}

std::string Member::key() const {
  return string_of(*tape_, tape_->tokens[index_]);
}

bool Member::key_is(std::string_view name) const {
  const detail::Token& t = tape_->tokens[index_];
  if (t.escaped) return key() == name;
  return tape_->text.substr(t.begin + 1, t.end - t.begin - 2) == name;
}

Position Member::key_after() const {
  // The tokens do not record where the white space ends, so it is scanned again from the text. For
  // `{"x" :1}` the key ends at offset 4 and the result is column 5, just before the colon.
  std::size_t at = tape_->tokens[index_].end;
  std::string_view text = tape_->text;
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
    ++at;
  return tape_->position_of(at);
}

std::expected<Document, Error> parse(std::string_view text) {
  auto tape = std::make_unique<detail::Tape>();
  tape->owned = std::string(text);
  // The view is taken from the copy already inside the tape. Taking it from a string that is moved
  // afterwards could leave it dangling, since short strings keep their bytes inside the object.
  tape->text = tape->owned;
  return read_tape(std::move(tape));
}

std::expected<Document, Error> parse_borrowed(std::string_view text) {
  auto tape = std::make_unique<detail::Tape>();
  // `owned` stays empty, so later string reads go to the caller's buffer.
  tape->text = text;
  return read_tape(std::move(tape));
}

std::expected<Document, Error> parse_value(std::string_view text) {
  auto document = parse(text);
  if (!document) return std::unexpected(document.error());
  // The first complaint about trailing text becomes the failure, so a document returned from here
  // has `trailing` empty.
  if (document->trailing) return std::unexpected(*document->trailing);
  return document;
}

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return value.boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return fmt::format("integer `{}`", value.unsigned_value());
    case Kind::Signed:
      return fmt::format("integer `{}`", value.signed_value());
    case Kind::Float:
      return fmt::format("floating point `{}`", float_text(value.float_value()));
    case Kind::String:
      // The string is decoded and then escaped anew, so the message shows a uniform spelling,
      // whichever escapes the document used.
      return "string " + quote_escaped(value.string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

Error invalid_type(const Value& value, std::string_view expected) {
  // In `{"a":[1]}` a wrong type for the array is placed at column 5, before its bracket; in
  // `{"a":1}` one for the number is placed at column 6, after it.
  bool container = value.kind() == Kind::Array || value.kind() == Kind::Object;
  return Error{fmt::format("invalid type: {}, expected {}", describe(value), expected),
               container ? value.before() : value.after()};
}

Error invalid_value(const Value& value, std::string_view expected) {
  return Error{fmt::format("invalid value: {}, expected {}", describe(value), expected),
               value.after()};
}

Error error_at(const Value& value, std::string message) {
  return Error{std::move(message), value.after()};
}

Status read(const Value& value, bool& out) {
  // Nothing is converted: `1` and `"true"` are type errors, and `out` keeps its old value then.
  if (value.kind() != Kind::Bool) return std::unexpected(invalid_type(value, "a boolean"));
  out = value.boolean();
  return {};
}

Status read(const Value& value, std::string& out) {
  if (value.kind() != Kind::String) return std::unexpected(invalid_type(value, "a string"));
  out = value.string();
  return {};
}

Status read(const Value& value, std::uint64_t& out) {
  return read_unsigned(value, out, "u64");
}
Status read(const Value& value, std::uint32_t& out) {
  return read_unsigned(value, out, "u32");
}
Status read(const Value& value, std::uint16_t& out) {
  return read_unsigned(value, out, "u16");
}
Status read(const Value& value, std::int64_t& out) {
  return read_signed(value, out, "i64");
}
Status read(const Value& value, std::int32_t& out) {
  return read_signed(value, out, "i32");
}

// Integers are accepted too, so `2` and `2.0` read alike. Those beyond 2^53 may be rounded:
// 9007199254740993 becomes 9007199254740992.
Status read(const Value& value, double& out) {
  switch (value.kind()) {
    case Kind::Unsigned:
      out = static_cast<double>(value.unsigned_value());
      return {};
    case Kind::Signed:
      out = static_cast<double>(value.signed_value());
      return {};
    case Kind::Float:
      out = value.float_value();
      return {};
    default:
      return std::unexpected(invalid_type(value, "f64"));
  }
}

namespace detail {

Error duplicate_field(const Member& member) {
  return Error{fmt::format("duplicate field `{}`", member.key()), member.key_after()};
}

Error missing_field(const Value& object, std::string_view name) {
  // Placed after the closing brace, since only the end of the object proves that the key is
  // absent.
  return Error{fmt::format("missing field `{}`", name), object.after()};
}

Error invalid_length(const Value& array, std::string_view type_name, std::size_t field_count) {
  // The first number is how many elements the array holds, the second how many fields the record
  // has, including those that may be left out.
  return Error{fmt::format("invalid length {}, expected struct {} with {} elements", array.size(),
                           type_name, field_count),
               array.after()};
}

Error trailing_element(const Value& extra) {
  // Reading stops at the first byte of the element that is one too many.
  Position at = extra.before();
  // Adding 1 counts that first byte as read: with two fields and `[1,2,3]`, the 3 is at offset 5
  // and the error names column 6.
  return Error{"trailing characters", {at.line, at.column + 1}};
}

}  // namespace detail

}  // namespace quillfen::strict_json
