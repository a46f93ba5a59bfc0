#pragma once
// Strict JSON reading for documents whose exact form matters: the settings file
// and the answers of the history bridge.
//
// `parse` reads a whole text into a tree that keeps every object member in
// document order, duplicates included, and the place of every value, so the
// decoders below can name the first problem and where reading stopped. The
// reader refuses a leading byte-order mark, nesting of 128 levels and more, and
// anything but white space after the value.
//
// The decoders turn a tree into plain records. Their messages read like this:
//   missing field `x` at line 3 column 1
//   duplicate field `x` at line 2 column 6
//   invalid type: string "a", expected u32 at line 1 column 9
//   invalid value: integer `-1`, expected u32 at line 1 column 7
//   invalid length 2, expected struct Rec with 3 elements at line 1 column 9
// A record may be given as an object (keys in any order, unknown keys skipped)
// or as an array of its field values in declaration order.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::strict_json {

// Line (from 1) and column (bytes into the line; 0 before its first byte).
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Error {
  std::string message;
  Position position;
  // "<message> at line <l> column <c>"
  std::string text() const;
};

using Status = std::expected<void, Error>;

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

struct Member;

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // Kind::Unsigned: an integer from 0 up
  std::int64_t signed_value = 0;     // Kind::Signed: a negative integer
  double float_value = 0;            // Kind::Float: fraction, exponent or too large an integer
  std::string string;                // Kind::String, escapes decoded
  std::vector<Value> items;          // Kind::Array
  std::vector<Member> members;       // Kind::Object, document order, duplicates kept
  Position before;                   // where reading stood before the value's first byte
  Position after;                    // where reading stood after its last byte

  // The first member named `key`, or null (also when this is no object).
  const Value* find(std::string_view key) const;
};

struct Member {
  std::string key;
  Position key_after;  // after the key and the white space behind it
  Value value;
};

struct Document {
  Value root;
  // Text after the value. Reported only once the value has been decoded, so a
  // problem inside the value is named first.
  std::optional<Error> trailing;
};

// Reads one JSON value; syntax errors fail here.
std::expected<Document, Error> parse(std::string_view text);
// As `parse`, and text after the value fails too.
std::expected<Value, Error> parse_value(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text);

// What a value is, for messages: `null`, "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string describe(const Value& value);
// "invalid type: <describe>, expected <expected>", placed after a scalar and
// before an array or object (as reading stands when the type is seen).
Error invalid_type(const Value& value, std::string_view expected);
// "invalid value: <describe>, expected <expected>", placed after the value.
Error invalid_value(const Value& value, std::string_view expected);
// Any other message about a value, placed after it.
Error error_at(const Value& value, std::string message);

Status read(const Value& value, bool& out);
Status read(const Value& value, std::string& out);
Status read(const Value& value, std::uint64_t& out);
Status read(const Value& value, std::uint32_t& out);
Status read(const Value& value, std::uint16_t& out);
Status read(const Value& value, std::int64_t& out);
Status read(const Value& value, std::int32_t& out);
Status read(const Value& value, double& out);

// A record type R is read by a `Status read_json(const Value&, R&)` found
// next to R (argument-dependent lookup), usually a call of `read_record`.
template <class T>
requires requires(const Value& v, T& t) {
  { read_json(v, t) } -> std::same_as<Status>;
}
Status read(const Value& value, T& out) {
  return read_json(value, out);
}

// null gives nothing; anything else is read as T.
template <class T>
Status read(const Value& value, std::optional<T>& out) {
  if (value.kind == Kind::Null) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto status = read(value, inner); !status) return status;
  out = std::move(inner);
  return {};
}

template <class T>
Status read(const Value& value, std::vector<T>& out) {
  if (value.kind != Kind::Array) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> result;
  result.reserve(value.items.size());
  for (const Value& item : value.items) {
    T element{};
    if (auto status = read(item, element); !status) return status;
    result.push_back(std::move(element));
  }
  out = std::move(result);
  return {};
}

// What a record field does when the document leaves it out.
enum class Absent : std::uint8_t {
  Required,         // "missing field" in the object form, "invalid length" in the array form
  Default,          // keeps the value the record had, in both forms
  DefaultInObject,  // keeps it when the key is missing; the array form must hold the value
};

template <class T>
struct Field {
  std::string_view name;
  Status (*decode)(const Value&, T&);
  Absent absent = Absent::Required;
};

template <class>
struct member_traits;
template <class C, class M>
struct member_traits<M C::*> {
  using owner = C;
};

// A field read into the data member `Member` with the `read` for its type:
//   strict_json::field<&Rec::count>("count", Absent::Default)
template <auto Member>
constexpr Field<typename member_traits<decltype(Member)>::owner> field(
    std::string_view name, Absent absent = Absent::Required) {
  using Owner = typename member_traits<decltype(Member)>::owner;
  return {name,
          [](const Value& value, Owner& owner) -> Status { return read(value, owner.*Member); },
          absent};
}

namespace detail {
Error duplicate_field(const Member& member);
Error missing_field(const Value& object, std::string_view name);
Error invalid_length(const Value& array, std::string_view type_name, std::size_t field_count);
Error trailing_element(const Value& array, std::size_t index);
}  // namespace detail

// Reads a record into `out`, whose values stand for the defaults. `fields` is
// any range of elements with `name`, `decode` and `absent` (such as Field<T>),
// in declaration order; `type_name` names the record in messages
// ("struct <type_name>").
template <class T, class Fields>
Status read_record(const Value& value, std::string_view type_name, const Fields& fields, T& out) {
  if (value.kind == Kind::Object) {
    std::vector<char> seen(std::size(fields), 0);
    for (const Member& member : value.members) {
      std::size_t index = 0;
      for (const auto& f : fields) {
        if (f.name == member.key) break;
        ++index;
      }
      if (index == seen.size()) continue;  // unknown keys are skipped
      if (seen[index]) return std::unexpected(detail::duplicate_field(member));
      seen[index] = 1;
      if (auto status = std::data(fields)[index].decode(member.value, out); !status) return status;
    }
    std::size_t index = 0;
    for (const auto& f : fields) {
      if (!seen[index++] && f.absent == Absent::Required)
        return std::unexpected(detail::missing_field(value, f.name));
    }
    return {};
  }
  if (value.kind == Kind::Array) {
    std::size_t index = 0;
    for (const auto& f : fields) {
      if (index < value.items.size()) {
        if (auto status = f.decode(value.items[index], out); !status) return status;
      } else if (f.absent != Absent::Default) {
        return std::unexpected(detail::invalid_length(value, type_name, std::size(fields)));
      }
      ++index;
    }
    if (value.items.size() > index) return std::unexpected(detail::trailing_element(value, index));
    return {};
  }
  return std::unexpected(invalid_type(value, "struct " + std::string(type_name)));
}

// Parses `text` and reads it into `initial` (the defaults), then checks that
// nothing follows the value. The error is the message with its position.
template <class T>
std::expected<T, std::string> decode(std::string_view text, T initial = T{}) {
  auto document = parse(text);
  if (!document) return std::unexpected(document.error().text());
  if (auto status = read(document->root, initial); !status)
    return std::unexpected(status.error().text());
  if (document->trailing) return std::unexpected(document->trailing->text());
  return initial;
}

}  // namespace quillfen::strict_json
