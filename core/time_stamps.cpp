/*
 * Converts between time stamp text and nanosecond instants in both directions with its own
 * calendar arithmetic, without a locale or a formatting library. Strict reading goes through
 * parse, which separates malformed text from a well-formed time that does not fit 64-bit
 * nanoseconds; its callers then refuse such a time or hold it at a bound. The reading by position
 * shares none of that checking and works on plain integers. Writers split a time into a day count
 * and a second of the day, and put_wall turns these into characters in a stack buffer. Nothing
 * here keeps state between calls.
 */
#include "core/time_stamps.hpp"

#include <algorithm>
#include <array>

namespace quillfen::k8s_time {
namespace {

// Reads exactly n ASCII digits and checks the length itself, so callers may pass a position past
// the end. On failure out is left untouched.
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

// The instant means something only when range is Inside; otherwise it stays at the epoch, so
// callers must look at range first. Malformed text is an empty optional instead.
struct Parsed {
  Range range = Range::Inside;
  Instant instant{};
};

std::optional<Parsed> parse(std::string_view s);

}  // namespace

Instant earliest_instant() {
  using namespace std::chrono;
  // The smallest 64-bit count falls partway through 1677-09-21. Rounding up to a whole day keeps
  // the start of every accepted day representable, which the day split in wall_text needs.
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
  // Floor, not truncation, so times before 1970 round the same way as later ones: one nanosecond
  // before the epoch gives -1, not 0.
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
    // There is no overflow check: callers pass fields of two or four characters, so the value
    // stays small.
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

bool inside_utf8_char(std::string_view text, std::size_t pos) {
  // A continuation byte has the form 10xxxxxx, so a position on one would cut a character in two.
  // A position at or past the end counts as a boundary.
  return pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80;
}

// Division rounded down for negative values too, so that what is left over is never negative for a
// positive divisor: -1 / 86400 gives -1, leaving second 86399 of the day before.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date; months and days out
// of their ranges count on (month 13 is the next year's January).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = ((m + 9) % 12 + 12) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is
  // 719468, and subtracting that constant makes the result 0.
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
  // signed_field accepts a sign of its own, so text such as "+-5:30" gets this far and has to be
  // turned away here.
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
    if (inside_utf8_char(text, start) || inside_utf8_char(text, start + len)) return std::nullopt;
    auto f = signed_field(text.substr(start, len));
    if (!f) return std::nullopt;
    v[i] = *f;
  }
  const std::int64_t days = days_from_civil(v[0], v[1], v[2]);
  // Local time minus its offset gives UTC: "2024-05-01T10:00:00+02:00" is day 19844, or
  // 1714521600, plus 36000 minus 7200, giving 1714550400.
  return days * 86400 + v[3] * 3600 + v[4] * 60 + v[5] - zone_offset(text.substr(19));
}

namespace {

std::optional<Parsed> parse(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, sec;
  // The size test has to come before the separators are indexed; the short-circuit order
  // guarantees that s[4] to s[16] exist.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  // ok() rejects dates such as 2023-02-29. Second 60 is let through for leap seconds and carries
  // over in the sum below, so 23:59:60 becomes 00:00:00 of the next day.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t n = 0;
    std::int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are consumed but dropped without rounding. For ".25" the sum is
      // 200,000,000 + 50,000,000.
      if (n < 9) {
        nanos += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
      ++n;
    }
    if (n == 0) return std::nullopt;
  }
  // The zone is mandatory here, unlike in the reading by position.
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
  const auto first = ceil<seconds>(earliest_instant());
  const auto last = floor<seconds>(latest_instant());
  if (secs < first) return Parsed{Range::Before, {}};
  // The last second is only partly representable, so its fraction decides: .854775807 still fits,
  // .854775808 does not.
  if (secs > last || (secs == last && nanoseconds{nanos} > latest_instant() - last))
    return Parsed{Range::After, {}};
  return Parsed{Range::Inside, Instant{secs} + nanoseconds{nanos}};
}

}  // namespace

namespace {

// Longest wall text: "2262-04-11T23:47:16.854775807" (29 characters).
using WallText = std::array<char, 32>;

// The civil date of a day count since 1970-01-01 (proleptic Gregorian).
struct CivilDate {
  std::int64_t year;
  unsigned month, day;
};
CivilDate civil_from_days(std::int64_t days) {
  days += 719468;  // from 0000-03-01, so a leap day ends its year
  const std::int64_t era = floor_div(days, 146097);
  // The floored era keeps this between 0 and 146096 even for days before the epoch, so the cast to
  // unsigned loses nothing.
  const auto doe = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing by 365. Day 0 gives doe 135080, and (135080 - 92 + 3 -
  // 0) / 365 is 369; with era 4 and the January correction the year is 1970.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Writes `v` as exactly `n` digits ending just before `end`.
void put_digits(char* end, std::uint64_t v, int n) {
  // Fills from the right, so short values get leading zeros and digits beyond n would be lost.
  for (int i = 0; i < n; ++i) {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

// Date and time (the year of an Instant always has four digits) and the
// fraction of `nanos` (3, 6 or 9 digits, none when zero); the length written.
std::size_t put_wall(WallText& out, std::int64_t days, std::int64_t second_of_day,
                     std::int64_t nanos) {
  const CivilDate date = civil_from_days(days);
  char* p = out.data();
  put_digits(p + 4, static_cast<std::uint64_t>(date.year), 4);
  p[4] = '-';
  put_digits(p + 7, date.month, 2);
  p[7] = '-';
  put_digits(p + 10, date.day, 2);
  p[10] = 'T';
  put_digits(p + 13, static_cast<std::uint64_t>(second_of_day / 3600), 2);
  p[13] = ':';
  put_digits(p + 16, static_cast<std::uint64_t>(second_of_day / 60 % 60), 2);
  p[16] = ':';
  put_digits(p + 19, static_cast<std::uint64_t>(second_of_day % 60), 2);
  std::size_t n = 19;
  if (nanos != 0) {
    int digits = 9;
    auto frac = static_cast<std::uint64_t>(nanos);
    // Picks the shortest group of three that loses nothing: 250,000,000 becomes ".250", while
    // 250,000 becomes ".000250".
    if (frac % 1'000'000 == 0) {
      digits = 3;
      frac /= 1'000'000;
    } else if (frac % 1000 == 0) {
      digits = 6;
      frac /= 1000;
    }
    p[n] = '.';
    n += 1 + static_cast<std::size_t>(digits);
    put_digits(p + n, frac, digits);
  }
  return n;
}

// The wall text of `t`; below the first whole day, `t` is that day's start.
std::size_t wall_text(WallText& out, Instant t) {
  // Without this bound, the start of the partial first day would lie below the 64-bit minimum and
  // the multiplication below would overflow.
  t = std::max(t, earliest_instant());
  constexpr std::int64_t kNanosPerDay = 86'400'000'000'000;
  const std::int64_t count = t.time_since_epoch().count();
  const std::int64_t days = floor_div(count, kNanosPerDay);
  const std::int64_t in_day = count - days * kNanosPerDay;
  return put_wall(out, days, in_day / 1'000'000'000, in_day % 1'000'000'000);
}

std::string_view offset_text(Offset offset) {
  return offset == Offset::Z ? "Z" : "+00:00";
}

// The buffer has no terminator and is filled only up to n, so the length must come along with it.
std::string joined(const WallText& wall, std::size_t n, std::string_view tail) {
  std::string out;
  out.reserve(n + tail.size());
  out.append(wall.data(), n);
  out += tail;
  return out;
}

}  // namespace

std::string format_rfc3339(Instant t, Offset offset) {
  WallText wall;
  const std::size_t n = wall_text(wall, t);
  return joined(wall, n, offset_text(offset));
}

std::string format_rfc3339_at(Instant t, std::chrono::seconds utc_offset) {
  using namespace std::chrono;
  // Division cuts towards zero, and the sign is taken from the result: -90 seconds is written
  // "-00:01", -30 seconds "+00:00".
  const std::int64_t minutes_east = utc_offset.count() / 60;
  const std::int64_t magnitude = minutes_east < 0 ? -minutes_east : minutes_east;
  // The shift saturates at the range's ends rather than wrapping.
  const auto shift = duration_cast<nanoseconds>(minutes{minutes_east});
  Instant wall_time = t;
  // The shift is moved to the bound's side of each comparison, so t + shift is computed only once
  // it is known to fit.
  if (shift.count() > 0)
    wall_time = t > latest_instant() - shift ? latest_instant() : t + shift;
  else if (shift.count() < 0)
    wall_time = t < earliest_instant() - shift ? earliest_instant() : t + shift;
  WallText wall;
  const std::size_t n = wall_text(wall, wall_time);
  // Hours in at least two digits (more for an offset of 100 hours or over).
  std::string zone(1, minutes_east < 0 ? '-' : '+');
  const std::int64_t hours_east = magnitude / 60;
  if (hours_east < 10) zone += '0';
  zone += std::to_string(hours_east);
  char mm[3] = {':', '0', '0'};
  put_digits(mm + 3, static_cast<std::uint64_t>(magnitude % 60), 2);
  // The length is explicit because mm holds three characters and no terminator.
  zone.append(mm, sizeof mm);
  return joined(wall, n, zone);
}

std::string format_epoch_seconds(std::int64_t epoch_seconds, Offset offset) {
  using namespace std::chrono;
  const auto first = ceil<seconds>(earliest_instant()).time_since_epoch().count();
  const auto last = floor<seconds>(latest_instant()).time_since_epoch().count();
  if (epoch_seconds < first || epoch_seconds > last) return {};
  // With the floored day, -1 gives day -1 and second 86399, written 1969-12-31T23:59:59.
  const std::int64_t days = floor_div(epoch_seconds, 86400);
  WallText wall;
  const std::size_t n = put_wall(wall, days, epoch_seconds - days * 86400, 0);
  return joined(wall, n, offset_text(offset));
}

std::string now_rfc3339(Offset offset) {
  using namespace std::chrono;
  // The system clock's tick may differ from a nanosecond, so the cast is what makes the value an
  // Instant on any standard library.
  return format_rfc3339(time_point_cast<nanoseconds>(system_clock::now()), offset);
}

std::int64_t epoch_seconds(Instant t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

}  // namespace quillfen::k8s_time
