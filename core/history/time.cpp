/*
 * Converts between epoch seconds and RFC 3339 text by pure integer arithmetic, with no time zone
 * database or locale. Writing splits the seconds into a day number and a time of day, then turns
 * the day into a date. Reading walks the text with one shared position, checks the ranges, and
 * only then goes through the day number back to seconds.
 */
#include "core/history/time.hpp"

#include <fmt/format.h>

#include <chrono>

namespace quillfen::history_time {
namespace {

constexpr std::int64_t kMinYear = -262143;
constexpr std::int64_t kMaxYear = 262142;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day falls at its end; January and February belong to
  // the year before.
  y -= m <= 2;
  // Eras are 400 years of 146097 days. Subtracting 399 makes the division round down for negative
  // years: -1 gives era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // For m > 2 the -3 becomes unsigned and the sum wraps round to m - 3. March gives 0 days before
  // it, April (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves day 0 from 0000-03-01 to 1970-01-01. For 2000-03-01, era is 5 and doe 0, giving
  // 730485 - 719468 = 11017.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing by 365. The last one matters only for doe
  // 146096, the final day of an era, which would otherwise land in year 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Day 0 gives yoe 369, doy 306 and mp 10, so January 1 of March-based year 1969; adding 1 for
  // January makes it 1970.
  return {y + (m <= 2), m, d};
}

bool leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Plain division rounds toward zero, which would give negative times a negative time of day. Here
// -1 second is day -1 with 86399 seconds left, 23:59:59.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::string year_text(std::int64_t y) {
  if (y >= 0 && y <= 9999) return fmt::format("{:04}", y);
  return y < 0 ? fmt::format("-{:04}", -y) : fmt::format("+{:04}", y);
}

// Expects nanos below 1000000000, because the widths pad but do not cut. 250000000 gives ".250"
// and 250000 gives ".000250".
std::string fraction_text(std::uint32_t nanos) {
  if (nanos == 0) return {};
  if (nanos % 1000000 == 0) return fmt::format(".{:03}", nanos / 1000000);
  if (nanos % 1000 == 0) return fmt::format(".{:06}", nanos / 1000);
  return fmt::format(".{:09}", nanos);
}

// Reads exactly n decimal digits.
bool digits(std::string_view s, std::size_t& pos, int n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

}  // namespace

std::string time_text_with_fraction(std::int64_t epoch_seconds, std::uint32_t nanos) {
  // Keep the day arithmetic inside a safe range; such dates are far beyond
  // the accepted years anyway.
  constexpr std::int64_t kLimit = 400000LL * 366 * 86400;
  if (epoch_seconds > kLimit || epoch_seconds < -kLimit) return {};
  const std::int64_t days = floor_div(epoch_seconds, 86400);
  const std::int64_t secs = epoch_seconds - days * 86400;
  const Civil c = civil_from_days(days);
  if (c.year < kMinYear || c.year > kMaxYear) return {};
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", year_text(c.year), c.month, c.day,
                     secs / 3600, secs / 60 % 60, secs % 60, fraction_text(nanos));
}

std::string time_text(std::int64_t epoch_seconds) {
  return time_text_with_fraction(epoch_seconds, 0);
}

std::string now_text() {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  // Rounding down keeps the remainder between 0 and 999999999, so it fits the unsigned nanos even
  // for a clock before 1970.
  const std::int64_t secs = floor_div(ns, 1000000000);
  return time_text_with_fraction(secs, static_cast<std::uint32_t>(ns - secs * 1000000000));
}

std::optional<Instant> parse_rfc3339(std::string_view s) {
  std::size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!digits(s, pos, 4, year) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!digits(s, pos, 2, month) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!digits(s, pos, 2, day) || pos >= s.size()) return std::nullopt;
  char sep = s[pos++];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  if (!digits(s, pos, 2, hour) || pos >= s.size() || s[pos++] != ':') return std::nullopt;
  if (!digits(s, pos, 2, minute) || pos >= s.size() || s[pos++] != ':') return std::nullopt;
  if (!digits(s, pos, 2, second)) return std::nullopt;
  // The month is checked first because days_in_month uses it as an array index.
  if (month < 1 || month > 12 || day < 1 ||
      day > static_cast<int>(days_in_month(year, static_cast<unsigned>(month))))
    return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;

  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // The scale reaches 0 after nine digits, so later digits are still consumed but add nothing.
    std::uint32_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  // The offset is mandatory; a time without one names no instant.
  if (pos >= s.size()) return std::nullopt;
  int offset = 0;
  char z = s[pos++];
  if (z == 'Z' || z == 'z') {
    offset = 0;
  } else if (z == '+' || z == '-') {
    int oh, om;
    if (!digits(s, pos, 2, oh) || pos >= s.size() || s[pos++] != ':' || !digits(s, pos, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 3600 + om * 60) * (z == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  // 23:59:60.5 becomes second 59 with nanos 1500000000, which sorts after all of second 59 and
  // before the next minute.
  if (second == 60) {
    second = 59;
    nanos += 1000000000;
  }
  const std::int64_t days =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Local time minus offset is UTC: 1970-01-01T01:00:00+02:00 gives 3600 - 7200 = -3600.
  return Instant{days * 86400 + hour * 3600 + minute * 60 + second - offset, nanos};
}

}  // namespace quillfen::history_time
