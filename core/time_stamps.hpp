#pragma once
// RFC 3339 time stamps as the Kubernetes API writes them.
//
// `k8s_time`: the one RFC 3339 reader and writer: parse to an instant (offsets, any fraction,
// 'T', 't' or a space), write with Z or +00:00 and the fewest fraction digits (digits put into a
// fixed buffer from the day count, no formatting library: a 30-day series read writes 43,200 of
// them), or at a local offset (`format_rfc3339_at`: the log file's stamps), epoch seconds both
// ways (`format_epoch_seconds`, `epoch_seconds`), epoch milliseconds (`parse_epoch_ms`),
// `now_rfc3339`, and the lenient reading by byte position the views show stamps with
// (`parse_seconds_by_position`); the history's answer times, the log rotation's first record and
// every view's time use it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::k8s_time {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// The instants an Instant holds whole days of: 1677-09-22T00:00:00Z to
// 2262-04-11T23:47:16.854775807Z (64-bit nanoseconds).
Instant earliest_instant();
Instant latest_instant();

// Parses "2024-05-01T10:00:00Z", "2024-05-01T10:00:00.25+02:00" and the like
// (the 'T' and 'Z' may be lower case, and a space may stand for the 'T', as
// RFC 3339 allows). Nothing for any other text, and
// nothing for a time outside earliest_instant()..latest_instant(): such a
// time is never wrapped into the range.
std::optional<Instant> parse_rfc3339(std::string_view text);

// As parse_rfc3339, but a well-formed time outside the range is held at the
// nearer bound (an expiry in the year 3000 is latest_instant(): never
// reached).
std::optional<Instant> parse_rfc3339_held(std::string_view text);

// Epoch milliseconds of a time parse_rfc3339 reads (rounded towards the
// past), or nothing.
std::optional<std::int64_t> parse_epoch_ms(std::string_view text);

// Whole seconds since the epoch of a stamp read by byte position alone, for
// texts shown as the cluster sent them even when they are odd: the six fields
// where RFC 3339 puts them (each an optional sign, then digits), whatever
// stands between them, the calendar not checked; the offset after the seconds
// and an optional fraction is applied when it reads as "+hh:mm" or "-hh:mm",
// any other zone counts as UTC. Nothing when a field does not read.
std::optional<std::int64_t> parse_seconds_by_position(std::string_view text);

enum class Offset { Z, Zero };  // "...Z" or "...+00:00"

// UTC text with seconds; a fraction only when the sub-second part is not
// zero, with 3, 6 or 9 digits (the fewest that show every digit). An instant
// before earliest_instant() is written as that bound.
std::string format_rfc3339(Instant t, Offset offset = Offset::Z);

// The wall time of `t` at `utc_offset` east of UTC, written as
// format_rfc3339 does but ending in the offset ("+01:00", "-05:00", "+00:00";
// never "Z"); the offset is cut to whole minutes.
std::string format_rfc3339_at(Instant t, std::chrono::seconds utc_offset);

// Whole seconds since the epoch as format_rfc3339 writes them; empty for a
// second outside earliest_instant()..latest_instant().
std::string format_epoch_seconds(std::int64_t epoch_seconds, Offset offset = Offset::Z);

// The current time, written as format_rfc3339 does.
std::string now_rfc3339(Offset offset = Offset::Z);

// Whole seconds since the epoch of an instant, rounded towards the past.
std::int64_t epoch_seconds(Instant t);

}  // namespace quillfen::k8s_time
