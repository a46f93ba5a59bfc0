#pragma once
// JSON reading of outside text (answers of API servers, plugin output,
// annotations): nesting refused past a limit far beyond what a real object
// holds, and errors that say where reading stopped and why, never what the
// text held there (a Secret's value must not reach a log or an error text).
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::bounded_json {

// Arrays and objects nested this deep are refused. Real objects (CRD schemas
// included) stay below a few dozen levels; the recursive writers (JSON dump,
// YAML) are safe far beyond this.
inline constexpr std::size_t kMaxDepth = 512;

// The byte offset of the first '[' or '{' (outside strings) that opens level
// `max_depth` + 1; nothing when the text nests no deeper than `max_depth`.
std::optional<std::size_t> too_deep_at(std::string_view text, std::size_t max_depth = kMaxDepth);

// "line <l> column <c>" of a byte offset (line from 1, column in bytes from 1).
std::string position_text(std::string_view text, std::size_t offset);

// Parses `text`, refusing nesting past kMaxDepth. The error reads
// "invalid JSON at line 1 column 12: syntax error while parsing value -
// invalid string: missing closing quote" or "the JSON nests deeper than 512
// levels at line 3 column 7".
std::expected<nlohmann::json, std::string> parse(std::string_view text);

}  // namespace quillfen::bounded_json
