#include "core/strict_json.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace quillfen::strict_json {

namespace {

constexpr std::size_t kMaxDepth = 128;  // the 128th nested array or object is refused

// Length of the well-formed UTF-8 sequence that starts at `index`, or 0.
std::size_t utf8_length(std::string_view text, std::size_t index) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[index + k]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  std::uint32_t cp;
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
  if (index + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<Document, Error> run() {
    if (text_.starts_with("\xEF\xBB\xBF")) return fail_peek("unexpected byte-order mark");
    Document document;
    if (auto status = parse_value(document.root, 0); !status)
      return std::unexpected(status.error());
    skip_white_space();
    if (at_end()) return document;
    document.trailing = Error{"trailing characters", peek_position()};
    return document;
  }

 private:
  std::string_view text_;
  std::size_t index_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;

  bool at_end() const { return index_ >= text_.size(); }
  char peek() const { return text_[index_]; }

  void eat() {
    if (text_[index_] == '\n') {
      ++line_;
      line_start_ = index_ + 1;
    }
    ++index_;
  }

  // Where reading stands: after the last byte read.
  Position position() const { return {line_, index_ - line_start_}; }
  // The byte about to be read (or the end).
  Position peek_position() const {
    if (at_end()) return position();
    if (peek() == '\n') return {line_ + 1, 0};
    return {line_, index_ + 1 - line_start_};
  }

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

  Status parse_value(Value& out, std::size_t depth) {
    skip_white_space();
    if (at_end()) return fail("EOF while parsing a value");
    out.before = position();
    Status status;
    switch (peek()) {
      case 'n':
        status = parse_ident("null");
        out.kind = Kind::Null;
        break;
      case 't':
        status = parse_ident("true");
        out.kind = Kind::Bool;
        out.boolean = true;
        break;
      case 'f':
        status = parse_ident("false");
        out.kind = Kind::Bool;
        break;
      case '"':
        eat();
        out.kind = Kind::String;
        status = parse_string(out.string);
        break;
      case '[':
        if (depth + 1 >= kMaxDepth) return fail_peek("recursion limit exceeded");
        eat();
        out.kind = Kind::Array;
        status = parse_array(out, depth + 1);
        break;
      case '{':
        if (depth + 1 >= kMaxDepth) return fail_peek("recursion limit exceeded");
        eat();
        out.kind = Kind::Object;
        status = parse_object(out, depth + 1);
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          status = parse_number(out);
        } else {
          return fail_peek("expected value");
        }
    }
    if (!status) return status;
    out.after = position();
    return {};
  }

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

  Status parse_array(Value& out, std::size_t depth) {
    skip_white_space();
    if (at_end()) return fail_peek("EOF while parsing a list");
    if (peek() == ']') {
      eat();
      return {};
    }
    while (true) {
      out.items.emplace_back();
      if (auto status = parse_value(out.items.back(), depth); !status) return status;
      skip_white_space();
      if (at_end()) return fail_peek("EOF while parsing a list");
      if (peek() == ']') {
        eat();
        return {};
      }
      if (peek() != ',') return fail_peek("expected `,` or `]`");
      eat();
      skip_white_space();
      if (!at_end() && peek() == ']') return fail_peek("trailing comma");
    }
  }

  Status parse_object(Value& out, std::size_t depth) {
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
      eat();
      Member& member = out.members.emplace_back();
      if (auto status = parse_string(member.key); !status) return status;
      skip_white_space();
      member.key_after = position();
      if (at_end()) return fail_peek("EOF while parsing an object");
      if (peek() != ':') return fail_peek("expected `:`");
      eat();
      if (auto status = parse_value(member.value, depth); !status) return status;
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

  static void append_utf8(std::string& out, std::uint32_t cp) {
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

  // After the opening quote; stops after the closing one.
  Status parse_string(std::string& out) {
    while (true) {
      if (at_end()) return fail("EOF while parsing a string");
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        eat();
        return {};
      }
      if (c < 0x20) {
        eat();
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c >= 0x80) {
        std::size_t length = utf8_length(text_, index_);
        if (length == 0) {
          eat();
          return fail("invalid unicode code point");
        }
        out.append(text_.substr(index_, length));
        index_ += length;
        continue;
      }
      eat();
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (at_end()) return fail("EOF while parsing a string");
      char escape = peek();
      eat();
      switch (escape) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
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
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return fail("invalid escape");
      }
    }
  }

  bool digit_next() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

  Status parse_number(Value& out) {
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
      if (digit_next()) return fail_peek("invalid number");
    } else {
      while (digit_next()) {
        auto digit = static_cast<std::uint64_t>(peek() - '0');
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
    if (integral && !overflow) {
      if (!negative) {
        out.kind = Kind::Unsigned;
        out.unsigned_value = significand;
        return {};
      }
      // Zero and magnitudes beyond the signed range are kept as floating point.
      if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
        out.kind = Kind::Signed;
        out.signed_value = significand == (std::uint64_t{1} << 63)
                               ? std::numeric_limits<std::int64_t>::min()
                               : -static_cast<std::int64_t>(significand);
        return {};
      }
    }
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
    out.kind = Kind::Float;
    out.float_value = parsed;
    return {};
  }
};

// Shortest text that reads back as the same double, always with a fraction or
// an exponent ("2.0", "1.5", "1e300").
std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  if (auto e = text.find('e'); e != std::string::npos) {
    std::string exponent = text.substr(e + 1);
    bool minus = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return text.substr(0, e) + "e" + (minus ? "-" : "") + exponent;
  }
  if (text.find_first_of(".ni") == std::string::npos) text += ".0";
  return text;
}

// The text in double quotes with escapes, as a debugger would show it.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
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
  if (value.kind == Kind::Unsigned) {
    if (value.unsigned_value > std::numeric_limits<T>::max())
      return std::unexpected(invalid_value(value, name));
    out = static_cast<T>(value.unsigned_value);
    return {};
  }
  if (value.kind == Kind::Signed) return std::unexpected(invalid_value(value, name));
  return std::unexpected(invalid_type(value, name));
}

template <class T>
Status read_signed(const Value& value, T& out, std::string_view name) {
  if (value.kind == Kind::Unsigned) {
    if (value.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalid_value(value, name));
    out = static_cast<T>(value.unsigned_value);
    return {};
  }
  if (value.kind == Kind::Signed) {
    if (value.signed_value < std::numeric_limits<T>::min())
      return std::unexpected(invalid_value(value, name));
    out = static_cast<T>(value.signed_value);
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

const Value* Value::find(std::string_view key) const {
  for (const Member& member : members) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

std::expected<Document, Error> parse(std::string_view text) {
  return Parser(text).run();
}

std::expected<Value, Error> parse_value(std::string_view text) {
  auto document = parse(text);
  if (!document) return std::unexpected(document.error());
  if (document->trailing) return std::unexpected(*document->trailing);
  return std::move(document->root);
}

std::string describe(const Value& value) {
  switch (value.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return fmt::format("integer `{}`", value.unsigned_value);
    case Kind::Signed:
      return fmt::format("integer `{}`", value.signed_value);
    case Kind::Float:
      return fmt::format("floating point `{}`", float_text(value.float_value));
    case Kind::String:
      return "string " + quoted(value.string);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

Error invalid_type(const Value& value, std::string_view expected) {
  bool container = value.kind == Kind::Array || value.kind == Kind::Object;
  return Error{fmt::format("invalid type: {}, expected {}", describe(value), expected),
               container ? value.before : value.after};
}

Error invalid_value(const Value& value, std::string_view expected) {
  return Error{fmt::format("invalid value: {}, expected {}", describe(value), expected),
               value.after};
}

Error error_at(const Value& value, std::string message) {
  return Error{std::move(message), value.after};
}

Status read(const Value& value, bool& out) {
  if (value.kind != Kind::Bool) return std::unexpected(invalid_type(value, "a boolean"));
  out = value.boolean;
  return {};
}

Status read(const Value& value, std::string& out) {
  if (value.kind != Kind::String) return std::unexpected(invalid_type(value, "a string"));
  out = value.string;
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

Status read(const Value& value, double& out) {
  switch (value.kind) {
    case Kind::Unsigned:
      out = static_cast<double>(value.unsigned_value);
      return {};
    case Kind::Signed:
      out = static_cast<double>(value.signed_value);
      return {};
    case Kind::Float:
      out = value.float_value;
      return {};
    default:
      return std::unexpected(invalid_type(value, "f64"));
  }
}

namespace detail {

Error duplicate_field(const Member& member) {
  return Error{fmt::format("duplicate field `{}`", member.key), member.key_after};
}

Error missing_field(const Value& object, std::string_view name) {
  return Error{fmt::format("missing field `{}`", name), object.after};
}

Error invalid_length(const Value& array, std::string_view type_name, std::size_t field_count) {
  return Error{fmt::format("invalid length {}, expected struct {} with {} elements",
                           array.items.size(), type_name, field_count),
               array.after};
}

Error trailing_element(const Value& array, std::size_t index) {
  // Reading stops at the first byte of the element that is one too many.
  Position at = array.items[index].before;
  return Error{"trailing characters", {at.line, at.column + 1}};
}

}  // namespace detail

}  // namespace quillfen::strict_json
