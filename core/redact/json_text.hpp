#pragma once
// A JSON text read for where its values are, not only what they hold: every
// value with the bytes it spans, every string with its decoded text and,
// where it holds escapes, which bytes of the text each decoded byte came
// from. The scrub masks a value inside a JSON text by replacing those bytes
// alone, so that everything else (the order of keys, blanks, escapes, 1e3
// and 1.50) stays as it was written.
//
// Only texts the JSON reader (core/bounded_json) accepts are given here; a
// text this reader does not follow is refused (nothing), never guessed at.
//
// Internal to core/redact.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/redact/forms.hpp"

namespace quillfen::redact::json_text {

enum class Type : std::uint8_t { kNull, kBoolean, kNumber, kString, kArray, kObject };

struct Node {
  Type type = Type::kNull;
  std::size_t begin = 0, end = 0;       // the bytes of the value (a string's with its quotes)
  std::vector<std::size_t> children;    // an array's elements, an object's values (nodes)
  std::vector<std::string> keys;        // an object's keys, decoded, one a value
  std::vector<std::size_t> key_begins;  // where each key's opening quote is
  bool escaped = false;                 // a string holding a backslash escape
};

struct Text {
  std::string_view source;
  std::vector<Node> nodes;  // the first is the whole text's value
  bool duplicate_keys = false;

  // A string node's decoded text.
  std::string decoded(const Node& node) const;
  // Edits of a string node's decoded text as edits of the source: each
  // spans the bytes its decoded bytes came from (a whole escape at least),
  // its text written as the inside of a JSON string.
  std::vector<forms::Edit> in_source(const Node& node, const std::vector<forms::Edit>& edits) const;
};

// The text read, or nothing when it is no JSON this reader follows.
std::optional<Text> read(std::string_view source);

}  // namespace quillfen::redact::json_text
