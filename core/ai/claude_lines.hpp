#pragma once
// Reading the claude tool's output: one stream-JSON line of a run, and the
// answer of `claude auth status`. Pure and never failing: a line that is
// not understood is Ignore.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/ai/stream.hpp"

namespace quillfen::claude_code {

// What one output line of the tool means.
struct ClaudeLine {
  enum class Kind : std::uint8_t { Text, Done, Error, Ignore, AuthFailed };
  Kind kind = Kind::Ignore;
  std::string text;
  friend bool operator==(const ClaudeLine&, const ClaudeLine&) = default;
};

// One output line: "authentication_failed" -> AuthFailed; a "result" line
// -> Done, or "Claude Code error: {}" when is_error; a "stream_event" ->
// its Anthropic event (its message_stop ignored: the result line ends a
// run).
ClaudeLine parse_stream_line(std::string_view line);
// The same with AuthFailed as the not-signed-in Error.
ai::StreamEvent stream_line_or_error(std::string_view line);

// The given text when present, else the line's "subtype" when a string.
std::optional<std::string> event_subtype(std::optional<std::string> text,
                                         const nlohmann::json& line);
// The first of the two (trimmed) that is not empty, its last 500 characters.
std::string failure_detail(std::string_view primary, std::string_view fallback);
// {"loggedIn": bool, "authMethod"?: string} -> (logged in, method).
std::optional<std::pair<bool, std::string>> parse_auth_status(std::string_view text);

}  // namespace quillfen::claude_code
