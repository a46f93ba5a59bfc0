// Date and time texts of the views.
#include "app/ui/time_text.hpp"

#include <fmt/format.h>

#include <array>

namespace quillfen::time_text {

namespace {

// A signed decimal field as the standard integer reader takes it: an
// optional sign, then digits only.
std::optional<std::int64_t> read_field(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

bool inside_utf8_char(std::string_view text, std::size_t pos) {
  return pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = ((m + 9) % 12 + 12) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Seconds east of UTC of the zone after the seconds field (and an optional
// fraction): "Z" or none is 0, "+05:30" is 19800. A zone that does not read
// counts as UTC.
std::int64_t zone_offset(std::string_view rest) {
  std::size_t i = 0;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  }
  rest.remove_prefix(i);
  if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') return 0;
  auto h = read_field(rest.substr(1, 2));
  auto m = read_field(rest.substr(4, 2));
  if (!h || !m || *h < 0 || *m < 0) return 0;
  const std::int64_t off = *h * 3600 + *m * 60;
  return rest[0] == '-' ? -off : off;
}

}  // namespace

std::optional<std::int64_t> parse_timestamp(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  struct Range {
    std::size_t start, len;
  };
  constexpr std::array<Range, 6> ranges = {{{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}}};
  std::array<std::int64_t, 6> v{};
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto [start, len] = ranges[i];
    if (inside_utf8_char(text, start) || inside_utf8_char(text, start + len)) return std::nullopt;
    auto f = read_field(text.substr(start, len));
    if (!f) return std::nullopt;
    v[i] = *f;
  }
  const std::int64_t days = days_from_civil(v[0], v[1], v[2]);
  return days * 86400 + v[3] * 3600 + v[4] * 60 + v[5] - zone_offset(text.substr(19));
}

std::string format_timestamp(std::string_view text) {
  if (!parse_timestamp(text)) return std::string(text);
  return fmt::format("{} {}", text.substr(0, 10), text.substr(11, 8));
}

std::string age_text(i18n::Language language, std::string_view stamp, std::int64_t now) {
  auto created = parse_timestamp(stamp);
  if (!created) return "-";
  const std::int64_t d = now - *created;
  const std::int64_t s = d < 0 ? 0 : d;
  std::string_view key;
  std::int64_t count = 0;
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
