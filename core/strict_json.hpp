#pragma once
// Strict JSON reading for documents whose exact form matters: the settings file
// and the answers of the history bridge.
//
// `parse` checks a whole text in one pass and keeps it as a flat list of
// tokens (no owned copy per value): every object member in document order,
// duplicates included, and the place of every value, so the decoders below can
// name the first problem and where reading stopped. The reader refuses a
// leading byte-order mark, nesting of 128 levels and more, and anything but
// white space after the value.
//
// The decoders turn the document into plain records. Their messages read like
// this:
//   missing field `x` at line 3 column 1
//   duplicate field `x` at line 2 column 6
//   invalid type: string "a", expected u32 at line 1 column 9
//   invalid value: integer `-1`, expected u32 at line 1 column 7
//   invalid length 2, expected struct Rec with 3 elements at line 1 column 9
// A record may be given as an object (keys in any order, unknown keys skipped)
// or as an array of its field values in declaration order.
//
// `strict_json`: strict JSON reader (order, duplicates, positions, depth) and record decoders
// with exact messages.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

namespace detail {
// The read document as a flat list of tokens in document order: each value,
// and for an object each key followed by its value. Strings stay in the text
// and are decoded when asked for; nothing is stored per skipped value but its
// tokens.
struct Token {
  Kind kind;
  bool escaped = false;     // a string (or key) holding escapes
  std::uint32_t begin = 0;  // offset of the first byte
  std::uint32_t end = 0;    // offset after the last byte
  std::uint32_t next = 0;   // index of the token after this value (and its contents)
  union {
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value;
    double float_value;
    std::uint64_t count;  // elements of an array, members of an object
  };
};

struct Tape {
  std::string owned;  // the text, when the document keeps its own copy
  std::string_view text;
  std::vector<Token> tokens;
  std::vector<std::uint32_t> newlines;  // offsets of the line feeds, ascending
  Position position_of(std::size_t offset) const;
};
}  // namespace detail

class Member;

// A value of a read document: a light view that stays valid while its
// Document lives.
class Value {
 public:
  Value() = default;

  Kind kind() const { return token().kind; }
  bool boolean() const { return token().unsigned_value != 0; }
  std::uint64_t unsigned_value() const { return token().unsigned_value; }  // Kind::Unsigned
  std::int64_t signed_value() const { return token().signed_value; }       // Kind::Signed (< 0)
  double float_value() const { return token().float_value; }               // Kind::Float
  std::string string() const;  // Kind::String, escapes decoded
  std::size_t size() const;    // elements of an array, members of an object, else 0

  // Where reading stood before the value's first byte, and after its last.
  Position before() const { return tape_->position_of(token().begin); }
  Position after() const { return tape_->position_of(token().end); }

  // The first member named `key` (nothing also when this is no object).
  std::optional<Value> find(std::string_view key) const;

  template <class Item>
  class Range;
  Range<Value> items() const;     // the elements of an array, in order
  Range<Member> members() const;  // the members of an object, in order, duplicates kept

 private:
  friend class Member;
  friend struct Document;
  template <class Item>
  friend class Range;
  Value(const detail::Tape* tape, std::uint32_t index) : tape_(tape), index_(index) {}
  const detail::Token& token() const { return tape_->tokens[index_]; }

  const detail::Tape* tape_ = nullptr;
  std::uint32_t index_ = 0;
};

class Member {
 public:
  std::string key() const;
  bool key_is(std::string_view name) const;
  Value value() const { return Value(tape_, index_ + 1); }
  // Where reading stood after the key and the white space behind it.
  Position key_after() const;

 private:
  template <class Item>
  friend class Value::Range;
  Member(const detail::Tape* tape, std::uint32_t index) : tape_(tape), index_(index) {}
  const detail::Tape* tape_;
  std::uint32_t index_;  // the key's token
};

template <class Item>
class Value::Range {
 public:
  class iterator {
   public:
    Item operator*() const { return Item(tape_, index_); }
    iterator& operator++() {
      // An element is one value; a member is its key and its value.
      index_ = std::is_same_v<Item, Member> ? tape_->tokens[index_ + 1].next
                                            : tape_->tokens[index_].next;
      return *this;
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }

   private:
    friend class Range;
    iterator(const detail::Tape* tape, std::uint32_t index) : tape_(tape), index_(index) {}
    const detail::Tape* tape_;
    std::uint32_t index_;
  };
  iterator begin() const { return iterator(tape_, first_); }
  iterator end() const { return iterator(tape_, last_); }

 private:
  friend class Value;
  Range(const detail::Tape* tape, std::uint32_t first, std::uint32_t last)
      : tape_(tape), first_(first), last_(last) {}
  const detail::Tape* tape_;
  std::uint32_t first_, last_;
};

inline Value::Range<Value> Value::items() const {
  bool array = kind() == Kind::Array;
  return Range<Value>(tape_, index_ + 1, array ? token().next : index_ + 1);
}
inline Value::Range<Member> Value::members() const {
  bool object = kind() == Kind::Object;
  return Range<Member>(tape_, index_ + 1, object ? token().next : index_ + 1);
}

// A read document. Its values are views into it: keep it while using them.
struct Document {
  Value root;
  // Text after the value. Reported only once the value has been decoded, so a
  // problem inside the value is named first.
  std::optional<Error> trailing;

  Document() = default;
  explicit Document(std::unique_ptr<detail::Tape> tape)
      : root(tape.get(), 0), tape_(std::move(tape)) {}

 private:
  std::unique_ptr<detail::Tape> tape_;
};

// Reads one JSON value (keeping a copy of the text); syntax errors fail here.
std::expected<Document, Error> parse(std::string_view text);
// As `parse`, and text after the value fails too.
std::expected<Document, Error> parse_value(std::string_view text);
// As `parse`, without a copy: `text` must outlive the document.
std::expected<Document, Error> parse_borrowed(std::string_view text);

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
  if (value.kind() == Kind::Null) {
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
  if (value.kind() != Kind::Array) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> result;
  result.reserve(value.size());
  for (Value item : value.items()) {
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
Error trailing_element(const Value& extra);
}  // namespace detail

// Reads a record into `out`, whose values stand for the defaults. `fields` is
// any array of elements with `name`, `decode` and `absent` (such as Field<T>),
// in declaration order; `type_name` names the record in messages
// ("struct <type_name>").
template <class T, class Fields>
Status read_record(const Value& value, std::string_view type_name, const Fields& fields, T& out) {
  constexpr std::size_t kMaxFields = 64;
  static_assert(sizeof(Fields) / sizeof(std::declval<const Fields&>()[0]) <= kMaxFields);
  if (value.kind() == Kind::Object) {
    bool seen[kMaxFields] = {};
    for (Member member : value.members()) {
      std::size_t index = 0;
      for (const auto& f : fields) {
        if (member.key_is(f.name)) break;
        ++index;
      }
      if (index == std::size(fields)) continue;  // unknown keys are skipped
      if (seen[index]) return std::unexpected(detail::duplicate_field(member));
      seen[index] = true;
      if (auto status = fields[index].decode(member.value(), out); !status) return status;
    }
    std::size_t index = 0;
    for (const auto& f : fields) {
      if (!seen[index++] && f.absent == Absent::Required)
        return std::unexpected(detail::missing_field(value, f.name));
    }
    return {};
  }
  if (value.kind() == Kind::Array) {
    auto items = value.items();
    auto item = items.begin();
    for (const auto& f : fields) {
      if (item != items.end()) {
        if (auto status = f.decode(*item, out); !status) return status;
        ++item;
      } else if (f.absent != Absent::Default) {
        return std::unexpected(detail::invalid_length(value, type_name, std::size(fields)));
      }
    }
    if (item != items.end()) return std::unexpected(detail::trailing_element(*item));
    return {};
  }
  return std::unexpected(invalid_type(value, "struct " + std::string(type_name)));
}

// Parses `text` and reads it into `initial` (the defaults), then checks that
// nothing follows the value. The error is the message with its position.
template <class T>
std::expected<T, std::string> decode(std::string_view text, T initial = T{}) {
  auto document = parse_borrowed(text);
  if (!document) return std::unexpected(document.error().text());
  if (auto status = read(document->root, initial); !status)
    return std::unexpected(status.error().text());
  if (document->trailing) return std::unexpected(document->trailing->text());
  return initial;
}

}  // namespace quillfen::strict_json
