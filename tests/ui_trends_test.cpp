// Trend cells and the shared formatters they use.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <limits>

#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/trend_cells.hpp"
#include "ui_context.hpp"

using namespace quillfen;
using i18n::Language;
using widgets::TrendStats;

TEST(DiagText, CpuBytesAndPercentForms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Cpu {
    std::optional<double> m;
    std::string want;
  };
  // The unit is chosen before rounding, so 999.5 stays in the small unit and prints "1000m". From
  // 1000 up the value is divided by 1000, with one decimal below 10000: 9999 gives "10.0 vCPU",
  // 10000 gives "10 vCPU". Ties go to the even number, so 12.5 becomes 12 and 15.5 becomes 16.
  // Only an exact zero loses its unit; 0.4 keeps it.
  for (const auto& c : std::vector<Cpu>{{std::nullopt, "—"},
                                        {0.0, "0"},
                                        {0.4, "0m"},
                                        {250, "250m"},
                                        {999.5, "1000m"},
                                        {1500, "1.5 vCPU"},
                                        {9999, "10.0 vCPU"},
                                        {10000, "10 vCPU"},
                                        {12500, "12 vCPU"},
                                        {15500, "16 vCPU"}})
    EXPECT_EQ(diag_text::cpu_text(c.m), c.want);
  // The dash stands for an absent value only; a NaN is present and is printed as a number.
  EXPECT_EQ(diag_text::cpu_text(nan), "nan vCPU");

  struct Bytes {
    std::optional<double> b;
    std::string want;
  };
  // Here too the unit comes before the rounding: 1048575 is one byte short of 1 Mi and prints
  // "1024 Ki". The decimal goes at 100 Ki, negative values are not scaled, and Pi is the largest
  // unit, so 1024^6 stays "1024 Pi".
  for (const auto& c : std::vector<Bytes>{{std::nullopt, "—"},
                                          {0.0, "0"},
                                          {512, "512 B"},
                                          {1023, "1023 B"},
                                          {1024, "1.0 Ki"},
                                          {1536, "1.5 Ki"},
                                          {102400, "100 Ki"},
                                          {1048575, "1024 Ki"},
                                          {1048576, "1.0 Mi"},
                                          {150.0 * 1048576, "150 Mi"},
                                          {-2048, "-2048 B"},
                                          {std::pow(1024.0, 6), "1024 Pi"}})
    EXPECT_EQ(diag_text::bytes_text(c.b), c.want);

  struct Pct {
    double f;
    std::string want;
  };
  // The sign follows the rounded figure: 0.004 is 0.4 percent, which rounds to a bare zero. A half
  // goes up here, 0.005 giving "+1 %", unlike the ties in cpu_text. The minus is the typographic
  // sign, not the ASCII hyphen, so the expected strings must keep it.
  for (const auto& c : std::vector<Pct>{{0.123, "+12 %"},
                                        {-0.123, "−12 %"},
                                        {0.004, "0 %"},
                                        {-0.004, "0 %"},
                                        {0.005, "+1 %"},
                                        {-0.5, "−50 %"},
                                        {nan, "0 %"}})
    EXPECT_EQ(diag_text::signed_percent_text(c.f), c.want) << c.f;
}

namespace {

// The two changes differ so that a cell showing the wrong one fails. The days stay set even when
// forecast is 0, which lets the cases prove that they are then ignored.
TrendStats growing(double days, std::uint8_t forecast = 1) {
  TrendStats t;
  t.forecast = forecast;
  t.days_to_limit = days;
  t.slope_bytes_per_day = 2 * 1048576.0;
  t.day_count = 9;
  t.memory_change = 0.1;
  t.cpu_change = 0.3;
  return t;
}

}  // namespace

TEST(TrendCells, CellTextsAndColours) {
  palette::apply_theme(palette::ThemeMode::Dark);
  const auto& p = palette::current_palette();
  const auto cell = [](std::optional<TrendStats> f, bool memory) {
    return widgets::trend_cell(Language::En, f, memory);
  };
  EXPECT_EQ(cell(std::nullopt, true), std::make_pair(std::string("—"), p.muted));
  // The red test uses the unrounded days.
  EXPECT_EQ(cell(growing(13.6), true),
            std::make_pair(std::string("+2.0 Mi/day · limit in 14 d"), p.red));
  // The bound for red is exclusive: 13.6 days is red and 14 is amber, though 13.6 also prints as
  // 14 d.
  EXPECT_EQ(cell(growing(14), true).second, p.amber);
  // Growing without a time to reach: only the rate, never the change.
  EXPECT_EQ(cell(growing(3, 0), true), std::make_pair(std::string("+2.0 Mi/day"), p.amber));
  // The CPU cell always shows the change, whatever the memory does.
  EXPECT_EQ(cell(growing(3), false), std::make_pair(std::string("+30 %"), p.amber));

  TrendStats flat;
  flat.cpu_change = 0.25;
  // This prints as +25 % like the CPU change, yet stays below the amber bound of 0.25, because the
  // colour looks at the unrounded value.
  flat.memory_change = 0.249;
  EXPECT_EQ(cell(flat, false).second, p.amber);
  EXPECT_EQ(cell(flat, true), std::make_pair(std::string("+25 %"), p.text));
  // A large fall keeps the plain colour: the bound applies to the signed change, not to its size.
  flat.memory_change = -0.5;
  EXPECT_EQ(cell(flat, true), std::make_pair(std::string("−50 %"), p.text));
  // Stats without a change are worded differently from missing stats, which give the dash.
  flat.cpu_change.reset();
  EXPECT_EQ(cell(flat, false), std::make_pair(std::string("under two weeks"), p.muted));

  // The colours follow the theme of the moment.
  palette::apply_theme(palette::ThemeMode::Light);
  EXPECT_EQ(cell(std::nullopt, true).second, palette::palette_for(1).muted);
  // The theme outlives this test, so the dark one is put back for whatever runs next.
  palette::apply_theme(palette::ThemeMode::Dark);
}

TEST(TrendCells, FiguresAndGrowthTexts) {
  EXPECT_EQ(widgets::trend_figure(Language::En, "CPU", 1500, 0.3, false),
            "CPU p95 1.5 vCPU (+30 %)");
  // The figure and its change can be missing independently, each with its own placeholder.
  EXPECT_EQ(widgets::trend_figure(Language::En, "Memory", std::nullopt, std::nullopt, true),
            "Memory p95 — (under two weeks)");

  const auto text = [](const TrendStats& f, bool node) {
    return widgets::trend_growth_text(Language::En, f, node);
  };
  EXPECT_FALSE(text(TrendStats{}, false).has_value());
  // The second member is true here, with no days left, and false for 20.4 days or without a
  // forecast. The last argument swaps "its limit" for "allocatable".
  EXPECT_EQ(text(growing(0), true),
            std::make_pair(std::string("memory growing ~2.0 Mi/day over 9 days, at this rate it "
                                       "is already at allocatable"),
                           true));
  EXPECT_TRUE(
      text(growing(0.5), false)->first.ends_with(", at this rate it is already at its limit"));
  EXPECT_EQ(text(growing(20.4), false),
            std::make_pair(std::string("memory growing ~2.0 Mi/day over 9 days, at this rate it "
                                       "reaches its limit in 20 days"),
                           false));
  // With forecast 0 the sentence ends after the rate, and the 5 days neither appear nor raise the
  // flag.
  EXPECT_EQ(text(growing(5, 0), true),
            std::make_pair(std::string("memory growing ~2.0 Mi/day over 9 days"), false));
  EXPECT_NE(widgets::trend_growth_text(Language::De, growing(3), true)->first,
            text(growing(3), true)->first);
}

// The row wraps in a narrow window and the notice draws one line per entry.
TEST(TrendCells, RowAndNoticeDraw) {
  quillfen::testing::HeadlessGui gui(ImVec2(2400, 600));
  float wide_height = 0, narrow_height = 0, notice_height = 0;
  // The same window is drawn at both widths, one full frame each. The notice height is overwritten
  // in the second pass, so the check below sees the narrow one.
  for (float width : {2300.0f, 200.0f}) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 500));
    ImGui::Begin("trends");
    const float y0 = ImGui::GetCursorPosY();
    widgets::trend_row(Language::En, growing(3), false);
    (width > 1000 ? wide_height : narrow_height) = ImGui::GetCursorPosY() - y0;
    const float y1 = ImGui::GetCursorPosY();
    // Two outdated names and one error make the three entries that the notice height is checked
    // against.
    const std::vector<std::string> outdated{"prod", "stage"}, errors{"bridge: timed out"};
    widgets::trends_outdated_notice(Language::En, outdated, errors);
    notice_height = ImGui::GetCursorPosY() - y1;
    ImGui::End();
    ImGui::Render();
  }
  // A row wrapped to only two lines would be about twice as high and fail; the factor still leaves
  // slack below four.
  EXPECT_GT(narrow_height, wide_height * 2.5f);  // four lines against one
  EXPECT_GT(notice_height, 3 * 11.0f);
}
