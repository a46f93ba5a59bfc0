// The shared formatters of durations, ages, clock times, amounts and names,
// under a fixed time zone.
#include "app/ui/diag_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

using namespace quillfen;
using namespace quillfen::diag_text;
using i18n::Language;

namespace {

// The expected strings below are English literals, so every formatter that takes a language gets
// this one, apart from the single Japanese call.
constexpr auto kTextEn = Language::En;

// A zone with a non-whole-hour offset and no daylight saving: +05:30.
class DiagTextClock : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv points into the environment, which setenv may overwrite, so the old value is copied
    // before TZ changes.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    // POSIX writes the offset as what must be added to local time to reach UTC, so the minus sign
    // means east: IST-5:30 is UTC+05:30.
    setenv("TZ", "IST-5:30", 1);
    // The C library keeps its parsed zone until tzset reads the variable again.
    tzset();
  }
  // Puts back the earlier zone so that later tests in the same process don't run at +05:30.
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // Empty when TZ was not set at all, which differs from TZ set to an empty string; TearDown then
  // removes the variable.
  std::optional<std::string> saved_;
};

// Milliseconds since the epoch, unlike the day numbers and the second counts used in other tests
// here.
constexpr std::int64_t kNoon = 1704110400000;  // 2024-01-01T12:00:00Z

}  // namespace

TEST(DiagText, DurationAndWindow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The unit is chosen before rounding: 59.5 is still under a minute and reads "60s". Larger units
  // round down, so 119 s is "1min". Negative input reads as zero, and 1e300 stops at the largest
  // 64-bit integer.
  const std::vector<std::pair<double, std::string>> durations = {
      {-5, "0s"},     {0, "0s"},     {59.4, "59s"},   {59.5, "60s"},
      {60, "1min"},   {119, "1min"}, {3599, "59min"}, {3600, "1h"},
      {86399, "23h"}, {86400, "1d"}, {nan, "0d"},     {1e300, "9223372036854775807d"}};
  for (const auto& [s, want] : durations) EXPECT_EQ(duration_text(kTextEn, s), want) << s;
  // Windows round to the nearest hour, so 5400 s (1.5 h) is "2 h". Days start only at 172800 s;
  // one second less still reads "48 h".
  const std::vector<std::pair<std::int64_t, std::string>> windows = {
      {3600, "1 h"},    {5400, "2 h"},  {86400, "24 h"},
      {172799, "48 h"}, {172800, "2d"}, {7776000, "90d"}};
  for (const auto& [s, want] : windows) EXPECT_EQ(window_text(kTextEn, s), want) << s;
  // Words come from the language's table.
  EXPECT_NE(duration_text(Language::Ja, 30), "30s");
}

TEST(DiagText, RelativeAgeAndDays) {
  const std::int64_t now = kNoon;
  // No stamp gives a dash and unreadable text comes back unchanged. One second in the future is
  // "just now", while the same instant is already "0s ago".
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "—"},
      {"yesterday", "yesterday"},
      {"2024-01-01T12:00:01Z", "just now"},
      {"2024-01-01T12:00:00Z", "0s ago"},
      {"2024-01-01T11:55:00Z", "5min ago"},
      // The offset counts: 13:55 at +02:00 is 11:55 UTC.
      {"2024-01-01T13:55:00+02:00", "5min ago"},
      {"2024-01-01T11:59:59.600Z", "0s ago"},
      {"2023-12-29T12:00:00Z", "3d ago"},
  };
  for (const auto& [stamp, want] : cases)
    EXPECT_EQ(relative_age(kTextEn, stamp, now), want) << stamp.value_or("(none)");

  // Days since the epoch: 19723 * 86400 s is the midnight before kNoon.
  const std::int64_t today = 19723;  // 2024-01-01
  EXPECT_EQ(day_label(kTextEn, today, today), "Today");
  EXPECT_EQ(day_label(kTextEn, today - 1, today), "Yesterday");
  EXPECT_EQ(day_label(kTextEn, today + 1, today), "2024-01-02");
  EXPECT_EQ(day_label(kTextEn, today - 2, today), "2023-12-30");
  EXPECT_EQ(day_label(kTextEn, 0, today), "1970-01-01");
  EXPECT_EQ(day_label(kTextEn, std::numeric_limits<std::int64_t>::min(), today), "");
  // Taking one day from the smallest today would overflow, yet day 5 must still get its plain
  // date.
  EXPECT_EQ(day_label(kTextEn, 5, std::numeric_limits<std::int64_t>::min()), "1970-01-06");
}

TEST(DiagText, AmountsAndPairs) {
  // Plain bytes read "B" in every language.
  const std::vector<std::pair<std::optional<double>, std::string>> bytes = {
      {std::nullopt, "—"}, {0.0, "0"},           {1, "1 B"},         {1023, "1023 B"},
      {1024, "1.0 Ki"},    {1048575, "1024 Ki"}, {1048576, "1.0 Mi"}};
  for (const auto& [b, want] : bytes) EXPECT_EQ(bytes_text(b), want);
  // The total picks the unit for both numbers: 250 reads "250" against 500, but "0.2" against
  // 4000. The exact ties 0.25 and 12.5 go to the even digit, giving 0.2 and 12.
  const std::vector<std::tuple<double, double, std::string>> cpu = {{250, 500, "250 / 500 m"},
                                                                    {1500, 4000, "1.5 / 4.0 vCPU"},
                                                                    {250, 4000, "0.2 / 4.0 vCPU"},
                                                                    {12500, 16000, "12 / 16 vCPU"},
                                                                    {0.4, 999, "0 / 999 m"}};
  for (const auto& [u, t, want] : cpu) EXPECT_EQ(cpu_pair_text(u, t), want);
  const double gi = 1073741824.0, mi = 1048576.0;
  // Here too the total decides: 2 Gi against 1023 Mi is shown as 2048 Mi. Pi is the last unit, so
  // 1024^7 bytes becomes 1024 * 1024 Pi.
  const std::vector<std::tuple<double, double, std::string>> pairs = {
      {0.5 * gi, 2 * gi, "0.5 / 2.0 Gi"},
      {300, 1000, "300 / 1000 B"},
      {200 * mi, 300 * mi, "200 / 300 Mi"},
      {2 * gi, 1023 * mi, "2048 / 1023 Mi"},
      {0, std::pow(1024.0, 7), "0.0 / 1048576 Pi"}};
  for (const auto& [u, t, want] : pairs) EXPECT_EQ(bytes_pair_text(u, t), want);
}

TEST_F(DiagTextClock, ClockTextsFollowTheZoneAndResolution) {
  // 12:00 UTC is 17:30 at +05:30.
  const std::vector<std::pair<std::int64_t, std::string>> labels = {
      {1000, "17:30:00"},        {59999, "17:30:00"},       {60000, "17:30"},   {10799999, "17:30"},
      {10800000, "01/01 17:30"}, {86399999, "01/01 17:30"}, {86400000, "01/01"}};
  for (const auto& [res, want] : labels) EXPECT_EQ(time_label(kNoon, res), want) << res;
  EXPECT_EQ(clock_label(kNoon), "17:30");
  // 19:00 UTC is past local midnight, so the date moves on too.
  EXPECT_EQ(datetime_label(kNoon + 7 * 3600000), "2024-01-02 00:30");
  // One millisecond before the epoch belongs to the minute 05:29; rounding toward zero would show
  // 05:30.
  EXPECT_EQ(datetime_label(-1), "1970-01-01 05:29");
  EXPECT_EQ(local_offset_ms(kNoon), 19800000);
  // Outside the calendar: empty, never a crash.
  EXPECT_EQ(clock_label(std::numeric_limits<std::int64_t>::max()), "");
  EXPECT_EQ(datetime_label(std::numeric_limits<std::int64_t>::min()), "");
}

TEST(DiagText, TimeAxisSteps) {
  const std::int64_t start = kNoon + 17000;  // 12:00:17
  // Ten minutes, five ticks wanted: two-minute steps on whole minutes.
  auto ten = time_axis_step(start, start + 600000, 5, 0);
  EXPECT_EQ(ten.step_ms, 120000);
  ASSERT_EQ(ten.ticks.size(), 5u);
  // The first whole two-minute mark after 12:00:17 is 12:02; the fifth, 12:10, still lies before
  // the end at 12:10:17.
  EXPECT_EQ(ten.ticks.front(), kNoon + 120000);
  // Ninety days fit no step of the ladder: 30 days.
  EXPECT_EQ(time_axis_step(start, start + 90LL * 86400000, 5, 0).step_ms, 2592000000);
  // Wanted 0 counts as 1; a one-hour window then needs the hour step.
  EXPECT_EQ(time_axis_step(kNoon, kNoon + 3600000, 0, 0).step_ms, 3600000);
  // Daily ticks fall on local midnight: +05:30 puts it at 18:30 UTC.
  auto days = time_axis_step(kNoon, kNoon + 3 * 86400000LL, 3, 19800000);
  EXPECT_EQ(days.step_ms, 86400000);
  EXPECT_EQ(days.ticks.front(), kNoon + 6 * 3600000 + 1800000);
  // A tick exactly at the start is kept; a reversed window has no ticks.
  EXPECT_EQ(time_axis_step(kNoon, kNoon + 60000, 1, 0).ticks.front(), kNoon);
  // No whole second lies between .500 and .900.
  EXPECT_TRUE(time_axis_step(kNoon + 500, kNoon + 900, 1, 0).ticks.empty());
  EXPECT_TRUE(time_axis_step(kNoon, kNoon - 1000000, 4, 0).ticks.empty());
  // Negative times round down, not toward zero.
  auto before = time_axis_step(-1500, 500, 2, 0);
  EXPECT_EQ(before.step_ms, 1000);
  // -1000 is the first whole second at or after -1500.
  EXPECT_EQ(before.ticks, (std::vector<std::int64_t>{-1000, 0}));
  // The far ends of the range do not wrap.
  auto wide = time_axis_step(std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max(), 1, 0);
  EXPECT_EQ(wide.step_ms, 2592000000);
  // The tick count is capped; 30-day steps over the full 64-bit range would need about seven
  // billion.
  EXPECT_EQ(wide.ticks.size(), 10000u);
}

TEST(DiagText, StatesNamesAndWords) {
  // Matching is case-sensitive: "ready" is treated like any unknown word.
  const std::vector<std::pair<std::string, std::string>> states = {
      {"Ready", "Ready"},
      {"Failed", "failed"},
      {"Pending", "waiting to start"},
      {"Waiting", "blocked"},
      {"NotReady", "running, not ready"},
      {"Succeeded", "finished"},
      {"ready", "not observed"},
      {"unknown", "not observed"},
      {"", "not observed"}};
  for (const auto& [word, want] : states) EXPECT_EQ(band_state_text(kTextEn, word), want) << word;

  // The ellipsis counts toward the budget and the odd character goes to the front: 10 is 5 + 1 +
  // 4. Below 3 there is no room for both ends, so the text stays whole.
  const std::vector<std::tuple<std::string, std::uint64_t, std::string>> cuts = {
      {"abcdefghijkl", 10, "abcde…ijkl"},
      {"abcdefghijkl", 12, "abcdefghijkl"},
      {"abcdefghijkl", 2, "abcdefghijkl"},
      {"abcdefghijkl", 3, "a…l"},
      // Characters, not bytes.
      {"ééééééé", 5, "éé…éé"},
  };
  for (const auto& [text, budget, want] : cuts) EXPECT_EQ(ellipsize_middle(text, budget), want);

  EXPECT_EQ(split_lowercase_words("prod-eu2west"),
            (std::vector<std::string>{"prod", "eu", "west"}));
  // Capitals and non-ASCII letters separate words and are dropped, so "Kind" leaves "ind".
  EXPECT_EQ(split_lowercase_words("Kind_ÄxY"), (std::vector<std::string>{"ind", "x"}));
  EXPECT_TRUE(split_lowercase_words("42-ÉÉ").empty());
}
