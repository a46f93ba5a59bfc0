#pragma once
// The date and time texts every view shows: an object's time stamp read
// leniently (views show what the cluster sent, even when it is odd), the
// stamp as a local-looking date and time, and the short age text.
//
// `time_text`: the views' date and time texts: `parse_timestamp` (k8s_time's lenient reading by
// byte position, offsets applied), `format_timestamp`, `age_text` ("5min", "3d").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/i18n.hpp"

namespace quillfen::time_text {

// Whole seconds since 1970 of an RFC 3339 stamp, read by byte position;
// the offset after the seconds (Z, +02:00) is applied when it reads.
std::optional<std::int64_t> parse_timestamp(std::string_view text);
// "2024-05-01 10:20:30" for a stamp that reads; any other text unchanged.
std::string format_timestamp(std::string_view text);
// "5min", "3d"...; "-" when the stamp does not read.
std::string age_text(i18n::Language language, std::string_view stamp, std::int64_t now);

}  // namespace quillfen::time_text
