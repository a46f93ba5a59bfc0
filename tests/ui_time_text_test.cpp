// The views' date and time texts: lenient stamp reading, the shown date and
// time, the age text.
#include "app/ui/time_text.hpp"

#include <gtest/gtest.h>

using namespace quillfen;
using namespace quillfen::time_text;
using L = i18n::Language;

TEST(TimeText, ParseTable) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // The parser under test supplies this base, so the rows built on it check only differences from
  // it. The two 1970 rows are the ones that pin absolute seconds.
  const std::int64_t feb29 = *parse_timestamp("2024-02-29T12:00:00Z");
  const Case cases[] = {
      {"1970-01-01T00:00:00", 0},
      {"1970-01-02T00:00:00Z", 86400},
      {"2024-02-29T12:00:00.123456Z", feb29},
      // Offsets are applied: 12:00 at +05:30 is 06:30 UTC.
      {"2024-02-29T12:00:00.123456+05:30", feb29 - 19800},
      {"2024-02-29T12:00:00-01:00", feb29 + 3600},
      {"2024-01-01T00:00:0", std::nullopt},
      {"2024-01-0xT00:00:00Z", std::nullopt},
      {"2024/01/01 00:00:00", *parse_timestamp("2024-01-01T00:00:00Z")},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timestamp(c.text), c.want) << c.text;
  // The sign takes one of the four year places, so "+024" reads as the year 24.
  EXPECT_EQ(*parse_timestamp("+024-01-01T00:00:00Z"), *parse_timestamp("0024-01-01T00:00:00Z"));
  // A readable stamp is laid out anew; an unreadable or empty one comes back unchanged.
  EXPECT_EQ(format_timestamp("2024-05-01T10:20:30Z"), "2024-05-01 10:20:30");
  EXPECT_EQ(format_timestamp("yesterday"), "yesterday");
  EXPECT_EQ(format_timestamp(""), "");
}

TEST(TimeText, AgeText) {
  const std::int64_t t0 = *parse_timestamp("2024-01-01T00:00:00Z");
  const std::string stamp = "2024-01-01T00:00:00Z";
  struct Case {
    std::int64_t d;
    const char* want;
  };
  // Each unit holds until two of the next are full, and the count is cut, not rounded: 7199 s is
  // 119.98 minutes and shows "119min". A stamp 30 s ahead counts as age zero.
  const Case cases[] = {{-30, "0s"},  {119, "119s"},   {120, "2min"}, {7199, "119min"},
                        {7200, "2h"}, {172799, "47h"}, {172800, "2d"}};
  for (const auto& c : cases) EXPECT_EQ(age_text(L::En, stamp, t0 + c.d), c.want) << c.d;
  EXPECT_EQ(age_text(L::En, "soon", t0), "-");
  EXPECT_EQ(age_text(L::Fr, stamp, t0 + 172800), "2 j");
}
