// RFC 3339 time stamps: the range a 64-bit nanosecond clock holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/time_stamps.hpp"

namespace k8s_time = quillfen::k8s_time;
using namespace std::chrono;

// Checks the RFC 3339 readers and writers against fixed texts, at the edges of the 64-bit
// nanosecond range and against the standard calendar. Reading goes through a plain parser that
// refuses what does not fit and a holding one that answers with the nearer bound; the writers
// differ in how they show the zone. Tables pair an input with its expected text, while the widest
// test renders thousands of instants through calendar_text and compares each writer with it.
TEST(K8sTime, ReadsAndWritesInsideTheRange) {
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01t10:00:00.25+02:00", "2024-05-01T08:00:00.250Z"},
      {"1970-01-01T00:00:00.000000001Z", "1970-01-01T00:00:00.000000001Z"},
      {"1677-09-22T00:00:00Z", "1677-09-22T00:00:00Z"},
      {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775807Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
  };
  // The text written back is in UTC: 10:00:00.25 at +02:00 becomes 08:00:00.250Z, with the
  // fraction padded to three digits and the lower-case "t" accepted.
  for (const auto& c : cases) {
    auto t = k8s_time::parse_rfc3339(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(k8s_time::format_rfc3339(*t), c.written) << c.text;
    // Inside the range both readers must agree.
    EXPECT_EQ(k8s_time::parse_rfc3339_held(c.text), t) << c.text;
  }
}

// 3000-01-01 used to read as 1830-11-23: outside the range a time is refused
// by the plain reader and held at the nearer bound by the holding one.
TEST(K8sTime, OutOfRangeTimesAreNeverWrapped) {
  // `late` picks the bound expected from the holding reader. The offset counts: 23:00:00-01:00 on
  // the last day is midnight UTC of the next day and so too late, and 00:00:00+00:01 on the first
  // day is 23:59 UTC of the day before and so too early.
  struct Case {
    const char* text;
    bool late;
  } cases[] = {
      {"3000-01-01T00:00:00Z", true},
      {"9999-12-31T23:59:60Z", true},
      {"2262-04-11T23:47:16.854775808Z", true},
      {"2262-04-11T23:47:17Z", true},
      {"2262-04-11T23:00:00-01:00", true},
      {"1677-09-21T23:59:59.999999999Z", false},
      {"1677-09-22T00:00:00+00:01", false},
      {"0000-01-01T00:00:00Z", false},
      {"1000-06-15T12:00:00Z", false},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(k8s_time::parse_rfc3339(c.text).has_value()) << c.text;
    auto held = k8s_time::parse_rfc3339_held(c.text);
    ASSERT_TRUE(held) << c.text;
    EXPECT_EQ(*held, c.late ? k8s_time::latest_instant() : k8s_time::earliest_instant()) << c.text;
  }
  // Holding applies to real dates alone: February 30 is refused even in a year that would
  // otherwise be held at the bound.
  EXPECT_FALSE(k8s_time::parse_rfc3339_held("3000-02-30T00:00:00Z").has_value());
  EXPECT_FALSE(k8s_time::parse_rfc3339_held("not a time").has_value());
  // Any instant can be written, the first partial day as its bound.
  EXPECT_EQ(k8s_time::format_rfc3339(k8s_time::Instant::min()), "1677-09-22T00:00:00Z");
  // The upper bound is the clock's last nanosecond, while the lower one is a whole day: the clock
  // itself starts at 1677-09-21T00:12:43.145224192Z, and that partial day is left out.
  EXPECT_EQ(k8s_time::format_rfc3339(k8s_time::Instant::max()),
            "2262-04-11T23:47:16.854775807Z");
}

// The history's times: whole seconds written with "+00:00", the fraction in
// the fewest of 3, 6 or 9 digits, and the reader's refusals.
TEST(K8sTime, EpochSecondsTextsAndRefusals) {
  using k8s_time::Offset;
  EXPECT_EQ(k8s_time::format_epoch_seconds(0, Offset::Zero), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(k8s_time::format_epoch_seconds(1738311300, Offset::Zero), "2025-01-31T08:15:00+00:00");
  // One second before the epoch needs division that rounds down; truncation would put it on the
  // wrong day.
  EXPECT_EQ(k8s_time::format_epoch_seconds(-1, Offset::Zero), "1969-12-31T23:59:59+00:00");
  // This many seconds overflows a 64-bit nanosecond count, and the writer answers with empty text
  // instead of a wrapped date.
  EXPECT_EQ(k8s_time::format_epoch_seconds(std::int64_t{1} << 62, Offset::Zero), "");
  const k8s_time::Instant epoch{};
  EXPECT_EQ(k8s_time::format_rfc3339(epoch + milliseconds{250}, Offset::Zero),
            "1970-01-01T00:00:00.250+00:00");
  EXPECT_EQ(k8s_time::format_rfc3339(epoch + microseconds{250}, Offset::Zero),
            "1970-01-01T00:00:00.000250+00:00");
  EXPECT_EQ(k8s_time::format_rfc3339(epoch + nanoseconds{1}, Offset::Zero),
            "1970-01-01T00:00:00.000000001+00:00");
  // A round trip at the epoch, on the leap day 2000-02-29 and in the last second of 2099.
  for (std::int64_t t : {std::int64_t{0}, std::int64_t{951782400}, std::int64_t{4102444799}})
    EXPECT_EQ(k8s_time::epoch_seconds(
                  *k8s_time::parse_rfc3339(k8s_time::format_epoch_seconds(t, Offset::Zero))),
              t);
  // Among these are a day and an hour that do not exist, a missing zone, a point without digits,
  // text after the zone and a one-digit month.
  for (const char* bad : {"", "2025-02-30T00:00:00Z", "2025-01-01T24:00:00Z", "2025-01-01T00:00:00",
                          "2025-01-01T00:00:00.Z", "2025-01-01T00:00:00Zx", "2025-1-01T00:00:00Z"})
    EXPECT_FALSE(k8s_time::parse_rfc3339(bad).has_value()) << bad;
  // 12:00 at -02:30 is 14:30 UTC: 1709164800 for the start of the day plus 52200 seconds.
  EXPECT_EQ(k8s_time::epoch_seconds(*k8s_time::parse_rfc3339("2024-02-29t12:00:00-02:30")),
            1709217000);
  EXPECT_EQ(k8s_time::parse_rfc3339("2024-02-29 12:00:00Z"),
            k8s_time::parse_rfc3339("2024-02-29T12:00:00Z"));
  // Half a second before the epoch rounds down to -1, not towards zero.
  EXPECT_EQ(k8s_time::epoch_seconds(*k8s_time::parse_rfc3339("1969-12-31T23:59:59.5Z")), -1);
}

// Local wall times end in their offset (never "Z"); milliseconds round
// towards the past on both sides of the epoch.
TEST(K8sTime, OffsetTextsAndMilliseconds) {
  // 11:00 UTC, which is noon at the first case's offset of one hour.
  const k8s_time::Instant noon{sys_days{year{2026} / 12 / 14} + hours{11}};
  struct Case {
    seconds offset;
    const char* written;
  } cases[] = {
      {hours{1}, "2026-12-14T12:00:00+01:00"},
      {-hours{5}, "2026-12-14T06:00:00-05:00"},
      {hours{5} + minutes{30}, "2026-12-14T16:30:00+05:30"},
      {seconds{0}, "2026-12-14T11:00:00+00:00"},
      {-(hours{9} + minutes{30} + seconds{59}), "2026-12-14T01:30:00-09:30"},
  };
  // The last case has an offset of 9:30:59 west. Its odd seconds are dropped from the wall time
  // and the suffix alike (11:00 less 9:30 is 01:30:00), so the text still names the same instant.
  for (const auto& c : cases)
    EXPECT_EQ(k8s_time::format_rfc3339_at(noon, c.offset), c.written) << c.written;
  EXPECT_EQ(k8s_time::format_rfc3339_at(noon + microseconds{5}, hours{1}),
            "2026-12-14T12:00:00.000005+01:00");
  // Adding two hours would pass the end of the clock, so the wall time stays at the bound instead
  // of wrapping to a date in the 17th century.
  EXPECT_EQ(k8s_time::format_rfc3339_at(k8s_time::latest_instant(), hours{2}),
            "2262-04-11T23:47:16.854775807+02:00");

  EXPECT_EQ(k8s_time::parse_epoch_ms("1970-01-01T00:00:01.9999Z"), 1999);
  // This is -0.5 ms and becomes -1, just as 1999.9 ms above becomes 1999.
  EXPECT_EQ(k8s_time::parse_epoch_ms("1969-12-31T23:59:59.9995Z"), -1);
  EXPECT_EQ(k8s_time::parse_epoch_ms("1970-01-01T01:00:00+01:00"), 0);
  // Out of range is refused here, not held at a bound.
  EXPECT_FALSE(k8s_time::parse_epoch_ms("3000-01-01T00:00:00Z").has_value());
}

namespace {

// The calendar's own answer for the wall text of `t` (no zone), written from
// the standard library's date types.
std::string calendar_text(k8s_time::Instant t) {
  // floor, not a cast: before the epoch a cast rounds towards zero, which would give the following
  // day and a negative time of day.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> hms{t - day};
  char text[64];
  int n = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
      static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
      static_cast<long long>(hms.seconds().count()));
  const long long frac = hms.subseconds().count();
  // Picks the shortest exact length by divisibility: 250000000 ns gives .250, 10000 ns gives
  // .000010 and 1 ns gives .000000001. A whole second gets no fraction.
  if (frac % 1'000'000'000 != 0) {
    if (frac % 1'000'000 == 0)
      n += std::snprintf(text + n, sizeof text - n, ".%03lld", frac / 1'000'000);
    else if (frac % 1000 == 0)
      n += std::snprintf(text + n, sizeof text - n, ".%06lld", frac / 1000);
    else
      n += std::snprintf(text + n, sizeof text - n, ".%09lld", frac);
  }
  return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace

// Every writer agrees with the calendar: leap days (and the century years
// that have none), year and day boundaries on both sides of the epoch, each
// fraction length, the range's ends, and a spread of instants across it.
TEST(K8sTime, WrittenTextsFollowTheCalendar) {
  using k8s_time::Offset;
  // Picked by hand for the places where a date changes. 1900 and 2100 have no February 29, so the
  // nanosecond before March 1 of 2100 falls on February 28.
  const k8s_time::Instant at[] = {
      sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{59},
      sys_days{year{2000} / 2 / 29},
      sys_days{year{1900} / 2 / 28} + hours{12},
      sys_days{year{1900} / 3 / 1},
      sys_days{year{2100} / 3 / 1} - nanoseconds{1},
      sys_days{year{2025} / 1 / 1} - seconds{1},
      sys_days{year{2025} / 1 / 1},
      sys_days{year{1970} / 1 / 1} - nanoseconds{1},
      sys_days{year{1969} / 12 / 31} + milliseconds{1},
      sys_days{year{1700} / 12 / 31} + hours{23} + microseconds{10},
      sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59} + milliseconds{999},
      sys_days{year{2262} / 4 / 11},
      k8s_time::earliest_instant(),
      k8s_time::latest_instant(),
  };
  std::vector<k8s_time::Instant> instants(std::begin(at), std::end(at));
  // A spread over the whole range with every kind of fraction.
  const auto first =
      static_cast<std::uint64_t>(k8s_time::earliest_instant().time_since_epoch().count());
  // The range is nearly 2^64 ns wide, more than a signed 64-bit count can hold. In unsigned
  // arithmetic the negative start wraps, and the difference still comes out as the true width.
  const auto span =
      static_cast<std::uint64_t>(k8s_time::latest_instant().time_since_epoch().count()) - first;
  const std::uint64_t whole[] = {1, 1000, 1'000'000, 1'000'000'000};
  // A fixed start makes each run test the same instants. It must not be zero, because the shifts
  // and xors below would then yield zero for good.
  std::uint64_t x = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 5000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // The remainder stays below the span, so the last instant is not reached here; the list above
    // contains it.
    std::uint64_t offset = x % span;
    // Rounds down to whole nanoseconds, microseconds, milliseconds or seconds in turn. This sets
    // the fraction's length because the range starts at midnight, so adding a multiple of a
    // millisecond to it leaves a multiple of a millisecond.
    offset -= offset % whole[i % 4];
    // The unsigned sum wraps back, and the cast gives the signed count, negative for instants
    // before 1970.
    instants.push_back(k8s_time::Instant{nanoseconds{static_cast<std::int64_t>(first + offset)}});
  }
  for (const auto& t : instants) {
    const std::string wall = calendar_text(t);
    EXPECT_EQ(k8s_time::format_rfc3339(t), wall + "Z");
    EXPECT_EQ(k8s_time::format_rfc3339(t, Offset::Zero), wall + "+00:00");
    EXPECT_EQ(k8s_time::format_rfc3339_at(t, seconds{0}), wall + "+00:00");
    const auto whole = floor<seconds>(t);
    if (whole >= k8s_time::earliest_instant()) {
      // This writer takes whole seconds, so the expected text is rendered from the rounded
      // instant, not from `wall`, which may have a fraction.
      EXPECT_EQ(k8s_time::format_epoch_seconds(whole.time_since_epoch().count(), Offset::Zero),
                calendar_text(whole) + "+00:00");
    }
  }
  // Literal texts, so that the test does not rest on calendar_text alone.
  EXPECT_EQ(k8s_time::format_epoch_seconds(951782400, Offset::Zero), "2000-02-29T00:00:00+00:00");
  EXPECT_EQ(k8s_time::format_rfc3339(sys_days{year{2100} / 3 / 1} - nanoseconds{1}),
            "2100-02-28T23:59:59.999999999Z");
  // An offset of more than 99 hours is written in full. 123:04 is 5 days, 3 hours and 4 minutes,
  // which leads from the epoch back to December 26, 20:56.
  EXPECT_EQ(k8s_time::format_rfc3339_at(k8s_time::Instant{}, -(hours{123} + minutes{4})),
            "1969-12-26T20:56:00-123:04");
}
