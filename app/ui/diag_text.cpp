/*
 * Turns raw numbers, time stamps and state names into the short texts of the diagnostic views, and
 * works out the ticks of time axes. Ages and windows pick a unit by size and go through the
 * translations; CPU and byte amounts are formatted the same in every language. Clock times go
 * through `local_clock`, which may have no answer for a time, so the callers here check for that
 * or pass on an empty text. Nothing is kept between calls.
 */
#include "app/ui/diag_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "app/ui/local_clock.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::diag_text {

namespace {

// A float to an integer, saturating at the 64-bit limits; NaN gives 0.
std::int64_t to_i64(double v) {
  // Casting NaN or an out-of-range double to an integer is undefined, so these are settled first.
  // The bound is 2^63, the double nearest to the largest 64-bit value, which itself has no exact
  // double; hence `>=`.
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::string count_text(i18n::Language language, std::string_view key, std::int64_t count) {
  return i18n::tr_args(language, key, {{"count", fmt::format("{}", count)}});
}

// Characters (Unicode scalar values) of UTF-8 text: every byte that does not
// continue a sequence starts one.
bool starts_char(unsigned char c) { return (c & 0xC0) != 0x80; }

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += starts_char(c);
  return n;
}

// Byte offset of the character with index `chars`.
std::size_t byte_of_char(std::string_view s, std::size_t chars) {
  // An index at or past the last character's end gives the size, so the result always fits
  // `substr`. In "a…b", index 2 is byte 4, as the ellipsis takes three bytes.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (starts_char(static_cast<unsigned char>(s[i]))) {
      if (seen == chars) return i;
      ++seen;
    }
  }
  return s.size();
}

constexpr std::size_t kMaxTicks = 10000;

// Each unit is 1024 of the one before. The loops that pick a unit stop at index 5, the last one
// here.
constexpr const char* kUnits[] = {"B", "Ki", "Mi", "Gi", "Ti", "Pi"};

}  // namespace

std::optional<std::int64_t> stamp_ms(std::string_view stamp) {
  return k8s_time::parse_epoch_ms(stamp);
}

// Seconds are rounded and never negative; the larger units are cut off, so 3599 s is 59 minutes
// and 90 s is 1 minute.
std::string duration_text(i18n::Language language, double s) {
  if (s < 60) return count_text(language, "diagAgeSeconds", std::max<std::int64_t>(0, to_i64(std::round(s))));
  if (s < 3600) return count_text(language, "diagAgeMinutes", to_i64(s / 60));
  if (s < 86400) return count_text(language, "diagAgeHours", to_i64(s / 3600));
  return count_text(language, "diagAgeDays", to_i64(s / 86400));
}

// Rounds in both units, unlike `duration_text`: 172799 s is 48 hours, one second more is 2 days.
std::string window_text(i18n::Language language, std::int64_t s) {
  if (s <= 172799)
    return count_text(language, "diagTimelineWindowHours", to_i64(std::round(s / 3600.0)));
  return count_text(language, "diagAgeDays", to_i64(std::round(s / 86400.0)));
}

std::string relative_age(i18n::Language language, const std::optional<std::string>& stamp,
                         std::int64_t now_ms) {
  // No stamp gives a dash, one that does not parse is shown as it was written, and one ahead of
  // `now_ms` counts as just now.
  if (!stamp) return "—";
  auto at = stamp_ms(*stamp);
  if (!at) return *stamp;
  // Subtracted as doubles, since the difference of two far-apart 64-bit times could overflow.
  const double age = (static_cast<double>(now_ms) - static_cast<double>(*at)) / 1000.0;
  if (age < 0) return i18n::tr_owned(language, "diagJustNow");
  const std::string text = duration_text(language, age);
  return i18n::tr_args(language, "diagRelativeAgo", {{"age", text}});
}

std::string day_label(i18n::Language language, std::int64_t day, std::int64_t today) {
  // The difference is taken without overflow: far-apart days are dates.
  if (day == today) return i18n::tr_owned(language, "diagDayToday");
  // The smallest day has no day before it: `today - 1` would overflow.
  if (today > std::numeric_limits<std::int64_t>::min() && day == today - 1)
    return i18n::tr_owned(language, "diagDayYesterday");
  // Years 0..9999 only: "%Y" writes four digits.
  if (day < -719528 || day > 2932896) return {};
  using namespace std::chrono;
  const year_month_day ymd{sys_days{days{day}}};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

namespace {

// Millicores below 1000 as whole millicores, else cores; with `tenths`, an
// amount below 10 that is not within 0.05 of a whole number keeps one
// decimal ("0.3m"), so a sidecar's few millicores do not all read "0m".
std::string millicores_text(double m, bool tenths) {
  if (tenths && m < 10 && std::fabs(m - std::round(m)) > 0.05) return fmt::format("{:.1f}m", m);
  if (m < 1000) return fmt::format("{:.0f}m", std::round(m));
  const double cores = m / 1000;
  // The number of decimals is chosen before rounding: 9999 gives 10.0 vCPU.
  return cores >= 10 ? fmt::format("{:.0f} vCPU", cores) : fmt::format("{:.1f} vCPU", cores);
}

}  // namespace

// Zero carries no unit here, while `format_millicores` writes "0m"; small amounts are rounded to
// whole millicores, so 2.7 gives "3m" here and "2.7m" there.
std::string cpu_text(std::optional<double> m) {
  if (!m) return "—";
  if (*m == 0) return "0";
  return millicores_text(*m, false);
}

std::string format_millicores(std::optional<double> m) {
  if (!m) return "—";
  if (*m == 0) return "0m";
  return millicores_text(*m, true);
}

// One decimal only for scaled values below 100: 1536 gives "1.5 Ki", 102400 gives "100 Ki" and 512
// gives "512 B". Past the last unit the number just grows.
std::string bytes_text(std::optional<double> b) {
  if (!b) return "—";
  if (*b == 0) return "0";
  double v = *b;
  int unit = 0;
  while (v >= 1024 && unit < 5) {
    v /= 1024;
    ++unit;
  }
  return unit > 0 && v < 100 ? fmt::format("{:.1f} {}", v, kUnits[unit])
                             : fmt::format("{:.0f} {}", v, kUnits[unit]);
}

std::string cpu_pair_text(double used, double total) {
  if (total >= 1000) {
    auto one = [](double v) {
      v /= 1000;
      return v < 10 ? fmt::format("{:.1f}", v) : fmt::format("{:.0f}", v);
    };
    return fmt::format("{} / {} vCPU", one(used), one(total));
  }
  return fmt::format("{:.0f} / {:.0f} m", std::round(used), std::round(total));
}

std::string bytes_pair_text(double used, double total) {
  // Written as a negation so that a NaN total ends here too, in plain bytes.
  if (!(total >= 1024)) return fmt::format("{:.0f} / {:.0f} {}", used, total, kUnits[0]);
  int unit = 1;
  double scale = 1024;
  // The total alone sets the scale: 536870912 of 4294967296 gives "0.5 / 4.0 Gi".
  while (unit < 5 && total / scale >= 1024) {
    scale *= 1024;
    ++unit;
  }
  auto one = [&](double v) {
    v /= scale;
    return v < 100 ? fmt::format("{:.1f}", v) : fmt::format("{:.0f}", v);
  };
  return fmt::format("{} / {} {}", one(used), one(total), kUnits[unit]);
}

std::string signed_percent_text(double fraction) {
  // Rounded before the sign is chosen, so -0.004 reads "0 %" and not a signed zero; -0.25 reads
  // "−25 %", with a real minus sign.
  const double p = std::round(fraction * 100);
  if (p > 0) return fmt::format("+{:.0f} %", p);
  if (p < 0) return fmt::format("\u2212{:.0f} %", -p);
  return "0 %";
}

// Writes no NUL: the returned length is the only mark of the text's end. It is 0 when the time
// cannot be broken down, and a text longer than `capacity` is cut.
std::size_t time_label_to(char* out, std::size_t capacity, std::int64_t ms,
                          std::int64_t resolution_ms) {
  // The finer the resolution, the more of the clock is shown: seconds below a minute, the time
  // alone below 3 hours, day and time below a day, then the day alone.
  const char* pattern = resolution_ms < 60000      ? "%H:%M:%S"
                        : resolution_ms < 10800000 ? "%H:%M"
                        : resolution_ms < 86400000 ? "%d/%m %H:%M"
                                                   : "%d/%m";
  const auto tm = local_clock::broken_down(ms);
  if (!tm || capacity == 0) return 0;
  // strftime needs room for its NUL; the caller's buffer gets none.
  char buf[64];
  const std::size_t n = std::min(std::strftime(buf, sizeof buf, pattern, &*tm), capacity);
  std::memcpy(out, buf, n);
  return n;
}

std::string time_label(std::int64_t ms, std::int64_t resolution_ms) {
  char buf[64];
  return std::string(buf, time_label_to(buf, sizeof buf, ms, resolution_ms));
}

std::string clock_label(std::int64_t ms) { return local_clock::text(ms, "%H:%M"); }

std::string datetime_label(std::int64_t ms) { return local_clock::text(ms, "%Y-%m-%d %H:%M"); }

std::string unrecorded_restarts_text(i18n::Language language, std::int64_t count,
                                     std::int64_t from_ms, std::int64_t to_ms) {
  // Restarts counted since a pod made days ago: the day is said.
  const bool one_day =
      local_clock::text(from_ms, "%Y-%m-%d") == local_clock::text(to_ms, "%Y-%m-%d");
  // Both ends take the same form, so a range across midnight shows the date twice rather than on
  // one side.
  const std::string from = one_day ? clock_label(from_ms) : datetime_label(from_ms);
  const std::string to = one_day ? clock_label(to_ms) : datetime_label(to_ms);
  return i18n::tr_plural(language, "diagRestartsUnrecorded", count, {{"from", from}, {"to", to}});
}

std::string format_local_datetime(i18n::Language language, std::int64_t now_ms,
                                  const std::optional<std::string>& stamp) {
  const auto at = stamp ? stamp_ms(*stamp) : std::nullopt;
  if (!at) return "—";
  const std::string local = local_clock::text(*at, "%Y-%m-%d %H:%M:%S");
  if (local.empty()) return "—";
  return local + ", " + relative_age(language, stamp, now_ms);
}

// Taken at the given moment, since daylight saving changes the offset within a year. 0 when the
// time cannot be broken down.
std::int64_t local_offset_ms(std::int64_t ms) {
  auto tm = local_clock::broken_down(ms);
  return tm ? static_cast<std::int64_t>(tm->tm_gmtoff) * 1000 : 0;
}

AxisTicks time_axis_step(std::int64_t start, std::int64_t end, std::uint64_t wanted,
                         std::int64_t offset) {
  AxisTicks out;
  time_axis_step(start, end, wanted, offset, out);
  return out;
}

// Picks the smallest step that fits `wanted` times into the window, then lists its multiples in
// local time. Clearing `out` keeps the vector's memory, so a caller drawing each frame can reuse
// it.
void time_axis_step(std::int64_t start, std::int64_t end, std::uint64_t wanted,
                    std::int64_t offset, AxisTicks& out) {
  static constexpr std::int64_t kLadder[] = {
      1000,     2000,     5000,     10000,    15000,     30000,     60000,
      120000,   300000,   600000,   900000,   1800000,   3600000,   7200000,
      10800000, 21600000, 43200000, 86400000, 172800000, 604800000, 1209600000};
  wanted = std::max<std::uint64_t>(wanted, 1);
  // 128-bit differences: a window given from the far ends of the range
  // must not wrap into a small or negative span.
  const __int128 span = static_cast<__int128>(end) - start;
  // Thirty days, for windows too long for every step of the ladder.
  std::int64_t step = 2592000000;
  for (std::int64_t s : kLadder) {
    // Counts whole steps, so both ends may add a tick: 6 hours with 6 wanted takes the 1-hour step
    // (30 minutes would give 12) and has 7 ticks when it starts on the hour.
    const __int128 n = span / s;
    if (n <= static_cast<__int128>(wanted)) {
      step = s;
      break;
    }
  }
  out.step_ms = step;
  out.ticks.clear();
  // Multiples are counted in local time and shifted back, so daily ticks fall on local midnight.
  // The one offset serves the whole window.
  const __int128 shifted = static_cast<__int128>(start) + offset;
  __int128 q = shifted / step;
  // Division rounds toward zero, but the tick at or before the start is needed. For -1500 and a
  // step of 1000, q goes from -1 to -2; with no offset t is -2000, before the start, and moves up
  // to -1000.
  if (shifted % step != 0 && shifted < 0) --q;
  __int128 t = q * step - offset;
  if (t < start) t += step;
  // A window far longer than the ladder's last step would ask for billions of
  // ticks; no axis can draw more than a few thousand.
  for (; t <= end && out.ticks.size() < kMaxTicks; t += step)
    out.ticks.push_back(static_cast<std::int64_t>(t));
}

// The names must match exactly, case included; anything else reads as unknown.
std::string band_state_text(i18n::Language language, std::string_view state) {
  std::string_view key = "diagBandsStateUnknown";
  if (state == "Ready") key = "diagBandsStateReady";
  else if (state == "Failed") key = "diagBandsStateFailed";
  else if (state == "Pending") key = "diagBandsStatePending";
  else if (state == "Waiting") key = "diagBandsStateWaiting";
  else if (state == "NotReady") key = "diagBandsStateNotReady";
  else if (state == "Succeeded") key = "diagBandsStateSucceeded";
  return i18n::tr_owned(language, key);
}

// The budget counts characters, the ellipsis among them, and an even budget gives the spare one to
// the head: "abcdefghij" in 6 becomes "abc…ij". Below 3 there is no room for both ends and the
// text comes back whole, longer than the budget.
std::string ellipsize_middle(std::string_view text, std::uint64_t budget) {
  const std::size_t count = char_count(text);
  if (budget < 3 || budget >= count) return std::string(text);
  const std::size_t tail = (budget - 1) / 2;
  const std::size_t head = budget - tail - 1;
  std::string out(text.substr(0, byte_of_char(text, head)));
  out += "…";
  out += text.substr(byte_of_char(text, count - tail));
  return out;
}

// Only a to z make words, so upper-case letters separate like digits do: "Web-app2" gives "eb" and
// "app". Lower-case the text first to keep whole words.
std::vector<std::string> split_lowercase_words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') {
      word.push_back(c);
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  // A word that runs to the end of the text has no separator to close it.
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

}  // namespace quillfen::diag_text
