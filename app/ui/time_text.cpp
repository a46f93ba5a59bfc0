// Date and time texts of the views.
#include "app/ui/time_text.hpp"

#include <fmt/format.h>

#include "core/time_stamps.hpp"

namespace quillfen::time_text {

std::optional<std::int64_t> parse_timestamp(std::string_view text) {
  return k8s_time::parse_seconds_by_position(text);
}

std::string format_timestamp(std::string_view text) {
  // The cuts below need a text of at least 11 characters, since substr throws past the end. The
  // clock is copied as written: "2024-05-01T10:20:30+02:00" gives "2024-05-01 10:20:30", with the
  // offset dropped.
  if (!parse_timestamp(text)) return std::string(text);
  return fmt::format("{} {}", text.substr(0, 10), text.substr(11, 8));
}

std::string age_text(i18n::Language language, std::string_view stamp, std::int64_t now) {
  auto created = parse_timestamp(stamp);
  if (!created) return "-";
  const std::int64_t d = now - *created;
  // A stamp ahead of now counts as 0 seconds old.
  const std::int64_t s = d < 0 ? 0 : d;
  std::string_view key;
  std::int64_t count = 0;
  // Each unit runs to two of the next: 119 stays seconds, 120 is 2 minutes, 7200 is 2 hours,
  // 172799 is 47 hours and 172800 is 2 days.
  if (d < 120) {
    key = "diagAgeSeconds", count = s;
  } else if (d < 7200) {
    key = "diagAgeMinutes", count = s / 60;
  } else if (d > 172799) {
    key = "diagAgeDays", count = s / 86400;
  } else {
    key = "diagAgeHours", count = s / 3600;
  }
  const std::string number = std::to_string(count);
  return i18n::tr_args(language, key, {{"count", number}});
}

}  // namespace quillfen::time_text
