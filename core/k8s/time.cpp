/*
 * Reads RFC 3339 texts into instants and epoch counts, and writes them back as text. The strict
 * path runs through parse, which checks the whole text and reports a time outside the nanosecond
 * range separately, so each public reader decides whether that means nothing or the nearest bound.
 * parse_seconds_by_position is a lenient path of its own: it takes numbers from fixed columns and
 * computes whole seconds in plain integers, without going through Instant. Writing goes through
 * wall_text, which gives date and time without a zone, and the callers append the suffix.
 */
#include "core/k8s/time.hpp"

#include <fmt/format.h>

namespace quillfen::k8s_time {
namespace {

// Reads exactly n ASCII digits at pos; out changes only on success. The callers ask for at most
// four, so the int cannot overflow.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

enum class Range { Inside, Before, After };

// The instant means something only when range is Inside; otherwise it stays zero.
struct Parsed {
  Range range = Range::Inside;
  Instant instant{};
};

std::optional<Parsed> parse(std::string_view s);

}  // namespace

Instant earliest_instant() {
  using namespace std::chrono;
  // Rounded up because the minimum falls partway through a day whose midnight lies below the
  // range; from here on, floor to days is representable.
  return ceil<days>(Instant::min());
}

Instant latest_instant() {
  return Instant::max();
}

std::optional<Instant> parse_rfc3339(std::string_view s) {
  auto p = parse(s);
  if (!p || p->range != Range::Inside) return std::nullopt;
  return p->instant;
}

// Only malformed text gives nothing here; a well-formed time outside the range is held at the
// nearer end.
std::optional<Instant> parse_rfc3339_held(std::string_view s) {
  auto p = parse(s);
  if (!p) return std::nullopt;
  if (p->range == Range::Before) return earliest_instant();
  if (p->range == Range::After) return latest_instant();
  return p->instant;
}

std::optional<std::int64_t> parse_epoch_ms(std::string_view text) {
  auto t = parse_rfc3339(text);
  if (!t) return std::nullopt;
  // Floor keeps times before 1970 ordered: half a millisecond before the epoch is -1, where
  // truncation would give 0.
  return std::chrono::floor<std::chrono::milliseconds>(*t).time_since_epoch().count();
}

namespace {

// A signed decimal field as the standard integer reader takes it: an
// optional sign, then digits only.
std::optional<std::int64_t> signed_field(std::string_view text) {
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
    // No overflow check is needed, as the callers pass four characters at most.
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

bool inside_utf8_char(std::string_view text, std::size_t pos) {
  // UTF-8 continuation bytes have the form 10xxxxxx; a position at the end of the text is not
  // inside a character.
  return pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80;
}

// Division in C++ truncates toward zero, so -1 / 400 is 0; the correction makes it -1, which keeps
// yoe in 0..399 for years before 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date; months and days out
// of their ranges count on (month 13 is the next year's January).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01, y becomes 1969,
  // era 4, yoe 369, mp 10, doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = ((m + 9) % 12 + 12) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Seconds east of UTC of the zone after the seconds field (and an optional
// fraction): "Z" or none is 0, "+05:30" is 19800; a zone that does not read
// counts as UTC.
std::int64_t zone_offset(std::string_view rest) {
  std::size_t i = 0;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  }
  rest.remove_prefix(i);
  if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') return 0;
  auto h = signed_field(rest.substr(1, 2));
  auto m = signed_field(rest.substr(4, 2));
  // signed_field accepts a sign of its own, so a text such as "+-5:00" gets this far and is turned
  // away here.
  if (!h || !m || *h < 0 || *m < 0) return 0;
  const std::int64_t off = *h * 3600 + *m * 60;
  return rest[0] == '-' ? -off : off;
}

}  // namespace

std::optional<std::int64_t> parse_seconds_by_position(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  struct Field {
    std::size_t start, len;
  };
  constexpr Field fields[] = {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}};
  std::int64_t v[6] = {};
  for (std::size_t i = 0; i < 6; ++i) {
    const auto [start, len] = fields[i];
    // A field that starts or ends in the middle of a multi-byte character is refused.
    if (inside_utf8_char(text, start) || inside_utf8_char(text, start + len)) return std::nullopt;
    auto f = signed_field(text.substr(start, len));
    if (!f) return std::nullopt;
    v[i] = *f;
  }
  const std::int64_t days = days_from_civil(v[0], v[1], v[2]);
  // Separators are not looked at and fields are not range-checked: second 60 runs into the next
  // minute. The fraction is dropped. 1970-01-01T05:30:00+05:30 gives 18000 + 1800 - 19800 = 0.
  return days * 86400 + v[3] * 3600 + v[4] * 60 + v[5] - zone_offset(text.substr(19));
}

namespace {

std::optional<Parsed> parse(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, sec;
  // The length test must precede the direct indexing; the short-circuit keeps s[4] to s[16] within
  // the text.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  // Second 60 is allowed for leap seconds and becomes the first second of the next minute.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t n = 0;
    std::int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are consumed but dropped, not rounded; ".5" gives 500,000,000.
      if (n < 9) {
        nanos += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
      ++n;
    }
    if (n == 0) return std::nullopt;
  }
  // A zone is required here, unlike in zone_offset.
  if (pos >= s.size()) return std::nullopt;
  int offset_minutes = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // The sign comes from the character, since zero hours carry none: "-00:30" is -30.
    offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // Whole seconds first, in a type that holds every year of four digits;
  // only a time inside the range becomes nanoseconds.
  const sys_seconds secs = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} -
                           minutes{offset_minutes};
  // Both bounds are rounded inward, so they stay representable. The last second is only partly
  // inside the range, which is why its nanoseconds are compared too.
  const auto first = ceil<seconds>(earliest_instant());
  const auto last = floor<seconds>(latest_instant());
  if (secs < first) return Parsed{Range::Before, {}};
  if (secs > last || (secs == last && nanoseconds{nanos} > latest_instant() - last))
    return Parsed{Range::After, {}};
  return Parsed{Range::Inside, Instant{secs} + nanoseconds{nanos}};
}

}  // namespace

namespace {

// Date, time and the fraction (3, 6 or 9 digits, none when zero) of `t`.
std::string wall_text(Instant t) {
  using namespace std::chrono;
  // Below the first whole day, floor<days> would leave the range.
  t = std::max(t, earliest_instant());
  // Floor, not truncation, keeps in_day non-negative for times before 1970.
  const auto day_point = floor<days>(t);
  const year_month_day ymd{day_point};
  const auto in_day = t - day_point;
  const auto secs = floor<seconds>(in_day);
  const hh_mm_ss<seconds> hms{secs};
  const auto frac = (in_day - secs).count();
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (frac != 0) {
    // The shortest of the three widths that loses nothing: 500,000,000 is ".500", 1,500,000 is
    // ".001500" and 1,500 is ".000001500".
    if (frac % 1'000'000 == 0) {
      out += fmt::format(".{:03}", frac / 1'000'000);
    } else if (frac % 1000 == 0) {
      out += fmt::format(".{:06}", frac / 1000);
    } else {
      out += fmt::format(".{:09}", frac);
    }
  }
  return out;
}

}  // namespace

std::string format_rfc3339(Instant t, Offset offset) {
  std::string out = wall_text(t);
  out += offset == Offset::Z ? "Z" : "+00:00";
  return out;
}

std::string format_rfc3339_at(Instant t, std::chrono::seconds utc_offset) {
  using namespace std::chrono;
  // Leftover seconds are dropped from both the shift and the suffix, so the two agree: 19,830 s is
  // +05:30.
  const std::int64_t minutes_east = utc_offset.count() / 60;
  const std::int64_t magnitude = minutes_east < 0 ? -minutes_east : minutes_east;
  // The shift saturates at the range's ends rather than wrapping.
  const auto shift = duration_cast<nanoseconds>(minutes{minutes_east});
  // The bound is moved by the shift before comparing, because t + shift could itself overflow.
  Instant wall = t;
  if (shift.count() > 0)
    wall = t > latest_instant() - shift ? latest_instant() : t + shift;
  else if (shift.count() < 0)
    wall = t < earliest_instant() - shift ? earliest_instant() : t + shift;
  return fmt::format("{}{}{:02}:{:02}", wall_text(wall), minutes_east < 0 ? '-' : '+',
                     magnitude / 60, magnitude % 60);
}

std::string format_epoch_seconds(std::int64_t epoch_seconds, Offset offset) {
  using namespace std::chrono;
  const auto first = ceil<seconds>(earliest_instant()).time_since_epoch().count();
  const auto last = floor<seconds>(latest_instant()).time_since_epoch().count();
  // Checked before the conversion to nanoseconds, which would overflow; callers get an empty text
  // for such a time.
  if (epoch_seconds < first || epoch_seconds > last) return {};
  return format_rfc3339(Instant{seconds{epoch_seconds}}, offset);
}

std::string now_rfc3339(Offset offset) {
  using namespace std::chrono;
  return format_rfc3339(time_point_cast<nanoseconds>(system_clock::now()), offset);
}

std::int64_t epoch_seconds(Instant t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

}  // namespace quillfen::k8s_time
