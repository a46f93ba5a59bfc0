#pragma once
// RFC 3339 time stamps as the Kubernetes API writes them.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::k8s_time {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// Parses "2024-05-01T10:00:00Z", "2024-05-01T10:00:00.25+02:00" and the like
// (the 'T' and 'Z' may be lower case). Nothing for any other text.
std::optional<Instant> parse_rfc3339(std::string_view text);

enum class Offset { Z, Zero };  // "...Z" or "...+00:00"

// UTC text with seconds; a fraction only when the sub-second part is not
// zero, with 3, 6 or 9 digits (the fewest that show every digit).
std::string format_rfc3339(Instant t, Offset offset = Offset::Z);

}  // namespace quillfen::k8s_time
