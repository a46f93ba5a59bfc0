#pragma once
// Time texts of the history answers: epoch seconds written as RFC 3339 in
// UTC, the answer's generation time, and RFC 3339 read back into instants.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::history_time {

// An instant: whole seconds since the Unix epoch plus nanoseconds. A leap
// second (":60") carries nanos of 1e9 and more on the second before it.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  auto operator<=>(const Instant&) const = default;
};

// "2025-01-31T08:15:00+00:00"; empty when the UTC date falls outside the
// years -262143 to 262142.
std::string time_text(std::int64_t epoch_seconds);

// The current UTC time with the fewest of 0, 3, 6 or 9 fraction digits that
// show its sub-second part exactly, e.g. "2025-01-31T08:15:00.250+00:00".
std::string now_text();
std::string time_text_with_fraction(std::int64_t epoch_seconds, std::uint32_t nanos);

// Parses an RFC 3339 date-time with its offset ("Z", "z" or +hh:mm / -hh:mm,
// "T", "t" or a space between date and time, any fraction of seconds).
std::optional<Instant> parse_rfc3339(std::string_view text);

}  // namespace quillfen::history_time
