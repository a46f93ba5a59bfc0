// The rule check pieces: the rule engine's message read back as words, the
// status of a failing object, the Diagnostics menu's entries, and the checks
// view drawn without a window from a scans answer.
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_model/view_inputs.hpp"
#include "app/diag_views/check_slots.hpp"
#include "app/diag_views/checks_rows.hpp"
#include "app/ui/diag_text.hpp"
#include "core/time_stamps.hpp"
#include "tests/ui_context.hpp"
#include "tests/settings_env.hpp"

using namespace quillfen;
using checks::CheckMessageParts;

TEST(DiagLogicChecks, MessagesReadBackAsWords) {
  struct Case {
    std::string message;
    std::optional<CheckMessageParts> parts;
  };
  for (const auto& c : std::vector<Case>{
           {"replicas SUP_OR_EQUAL 2 but got 1", CheckMessageParts{"replicas", "1", "\u2265 2"}},
           {"image NOT_INCLUDE :latest but got  nginx:latest ", CheckMessageParts{"image", "nginx:latest", "\u220c :latest"}},
           // Split at the last " but got ": the first stays in the value.
           {"note EQUAL a but got b but got c", CheckMessageParts{"note", "c", "= a but got b"}},
           {"limits REGEX but got none", CheckMessageParts{"limits", "none", "~"}},
           {"name STARTS_WITH web- but got api", CheckMessageParts{"name", "api", "starts with web-"}},
           {"replicas is too low", std::nullopt},
           {"replicas LIKE 2 but got 1", std::nullopt},
           {"replicas sup_or_equal 2 but got 1", std::nullopt},
           {"replicas but got 1", std::nullopt},
           {" SUP 2 but got 1", std::nullopt},
       })
    EXPECT_EQ(checks::parse_check_message(c.message), c.parts) << c.message;

  const auto en = i18n::Language::En;
  EXPECT_EQ(checks::message_text(en, "replicas SUP_OR_EQUAL 2 but got 1"),
            "replicas was 1, the rule wants \u2265 2");
  EXPECT_EQ(checks::message_text(en, "replicas LIKE 2 but got 1"), "replicas LIKE 2 but got 1");
  EXPECT_EQ(checks::message_text(en, ""), "");
}

TEST(DiagLogicChecks, StatusOfAFailingOrRecoveredObject) {
  const auto en = i18n::Language::En;
  const std::int64_t now = *diag_text::stamp_ms("2024-05-01T12:00:00Z");
  FailingObject o;
  o.current = true;
  o.since_at = "2024-05-01T10:00:00Z";
  o.since_exact = true;
  EXPECT_EQ(checks::status_text(en, o, now),
            "failing for 2h, since " + diag_text::datetime_label(*diag_text::stamp_ms(o.since_at)));
  o.since_exact = false;
  EXPECT_TRUE(checks::status_text(en, o, now).starts_with("failing since before "));
  o.current = false;
  o.last_failure_at = "2024-05-01T09:00:00Z";
  o.failures = 4;
  EXPECT_EQ(checks::status_text(en, o, now), "recovered, last failed 3h ago (4 failures)");
}

TEST(DiagLogicChecks, MenuEntriesInViewOrder) {
  using dock_tab::DiagViewKind;
  using dock_tab::DockTab;
  const auto items = checks::diagnostics_menu_items(i18n::Language::En, {"Panel", "S", "T", "B", "Z", "E"});
  const std::vector<std::pair<std::string, DockTab>> expected{
      {"Panel", DockTab::diagnostics()},
      {"S", DockTab::diag_view(DiagViewKind::Saturation)},
      {"T", DockTab::diag_view(DiagViewKind::Timeline)},
      {"B", DockTab::diag_view(DiagViewKind::State)},
      {"Z", DockTab::diag_view(DiagViewKind::Sizing)},
      {"E", DockTab::diag_view(DiagViewKind::Events)},
      {"Checks over time", DockTab::diag_view(DiagViewKind::Checks)}};
  EXPECT_EQ(items, expected);
}

TEST(DiagLogicChecks, TheViewDrawsItsRowsWithoutAWindow) {
  // A profile of its own: the state starts the local history and its collector, which must not
  // write into the profile of whoever runs the tests (every test process on the machine shares it).
  const quillfen::testing::TempProfile profile;
  auto state = app_diagnostics::diag_env_settings([] {});
  state.contexts_override = std::vector<std::string>{"prod", "old"};
  const diag_views::DiagScope scope{};
  diag_views::ViewInputs in;
  in.kind = dock_tab::DiagViewKind::Checks;
  in.state = &state;
  in.scope = &scope;

  quillfen::testing::HeadlessGui toolkit;
  auto frame = [&] {
    ImGui::NewFrame();
    ImGui::Begin("checks");
    diag_views::diagnostics_tab_ui(in);
    ImGui::End();
    ImGui::Render();
  };
  // The first frame asks for the checks window's scans.
  frame();
  ASSERT_TRUE(state.data.scans.request.has_value());
  EXPECT_EQ(state.data.scans.request->window_seconds, state.checks_window_seconds);
  EXPECT_EQ(state.data.scans.request->contexts, (std::vector<std::string>{"prod", "old"}));

  // An answer for it: one failing and one recovered object, a context too
  // old to serve checks.
  ScanHistory scans;
  scans.context = "prod";
  scans.cycles = 1440;
  RuleHistory rule;
  rule.name = "replicas";
  rule.object_type = "Deployment";
  rule.failed_cycles = 30;
  FailingObject now;
  now.namespace_ = "shop";
  now.name = "web";
  now.current = true;
  now.since_exact = true;
  now.since_at = "2024-05-01T10:00:00Z";
  now.message = "replicas SUP_OR_EQUAL 2 but got 1";
  FailingObject before = now;
  before.current = false;
  before.name = "";
  rule.objects = {now, before};
  scans.rules = {rule};
  diag_data::ScanLoad load;
  load.histories = {scans};
  load.outdated = {"old"};
  ASSERT_TRUE(diag_data::slot_receive(state.data.scans, *state.data.scans.request, load));
  for (int i = 0; i < 2; ++i) frame();
  EXPECT_FALSE(state.data.scans.loading);
}

// The slot strip under each rule: the slot grid from the buckets, the
// columns on screen with their gaps and merges, the hover texts and fills.
namespace check_slot_cases {

using namespace quillfen::checks;

std::int64_t ms(const char* text) {
  return *k8s_time::parse_epoch_ms(text);
}

TEST(CheckSlots, WidthsAndTheGrid) {
  for (auto [seconds, width] : {std::pair{0, 60'000}, {30, 60'000}, {60, 60'000}, {300, 300'000}})
    EXPECT_EQ(slot_width_ms(seconds), width) << seconds;

  // A window from 12:00:30 starts with the slot of 12:00; the last slot is
  // the one that starts before the end.
  const auto slots = time_slots(ms("2024-05-01T12:00:30Z"), ms("2024-05-01T12:03:10Z"), 60,
                                std::vector<ScanBucket>{}, std::vector<RuleBucket>{});
  ASSERT_EQ(slots.size(), 4u);
  EXPECT_EQ(slots.front().start_ms, ms("2024-05-01T12:00:00Z"));
  EXPECT_EQ(slots.back().start_ms, ms("2024-05-01T12:03:00Z"));
  for (const auto& s : slots) EXPECT_EQ(s.state, SlotState::None);
  EXPECT_TRUE(time_slots(10, 10, 60, BucketValues{}, BucketValues{}).empty());
}

TEST(CheckSlots, StatesFromTheBuckets) {
  const std::vector<ScanBucket> scans{
      {"2024-05-01T12:00:00Z", 3, 0},
      {"2024-05-01T12:01:00Z", 4, 0},
      {"2024-05-01T12:02:30Z", 9, 0},  // off the grid: nowhere
      {"not a time", 9, 0},
      {"2024-05-01T12:04:00Z", 1, 0},
      {"2024-05-01T12:04:00Z", 5, 0},  // the later one wins
  };
  const std::vector<RuleBucket> rules{
      {"2024-05-01T12:00:00Z", 0, 0},  // no failure: passed with 3
      {"2024-05-01T12:01:00Z", 1, 0},
      {"2024-05-01T12:03:00Z", 2, 0},  // no scan bucket: failed 2 of 2
  };
  const auto slots = time_slots(ms("2024-05-01T12:00:00Z"), ms("2024-05-01T12:05:00Z"), 60, scans, rules);
  const std::vector<CheckSlot> want{
      {ms("2024-05-01T12:00:00Z"), SlotState::Pass, 0, 3}, {ms("2024-05-01T12:01:00Z"), SlotState::Fail, 1, 4},
      {ms("2024-05-01T12:02:00Z"), SlotState::None, 0, 0}, {ms("2024-05-01T12:03:00Z"), SlotState::Fail, 2, 2},
      {ms("2024-05-01T12:04:00Z"), SlotState::Pass, 0, 5},
  };
  EXPECT_EQ(slots, want);
  // Buckets out of order are read by their starts.
  const std::vector<ScanBucket> reversed{{"2024-05-01T12:01:00Z", 7, 0}, {"2024-05-01T12:00:00Z", 2, 0}};
  const auto again = time_slots(ms("2024-05-01T12:00:00Z"), ms("2024-05-01T12:02:00Z"), 60, reversed, {});
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].cycles, 2);
  EXPECT_EQ(again[1].cycles, 7);
}

TEST(CheckSlots, ColumnsClipGapAndHover) {
  // Four slots of 60 s over 240 s and 20 points: 5 points each, gaps of
  // half a point on both sides.
  const auto slots = time_slots(0, 240'000, 60, BucketValues{}, BucketValues{});
  auto cols = slot_columns(slots, 0, 240'000, 60'000, 100, 20);
  ASSERT_EQ(cols.size(), 4u);
  EXPECT_FLOAT_EQ(cols[0].x0, 100.5f);
  EXPECT_FLOAT_EQ(cols[0].x1, 104.5f);
  EXPECT_EQ(hovered_column(cols, 100.5f), std::optional<std::size_t>(0));
  EXPECT_EQ(hovered_column(cols, 104.5f), std::nullopt);  // the gap
  EXPECT_EQ(hovered_column(cols, 105.5f), std::optional<std::size_t>(1));
  EXPECT_EQ(hovered_column(cols, 99.0f), std::nullopt);  // the inset
  EXPECT_EQ(hovered_column(cols, 120.0f), std::nullopt);

  // 4 points wide: no gaps; 4.5 points: drawn 3.5 wide.
  cols = slot_columns(slots, 0, 240'000, 60'000, 0, 16);
  EXPECT_FLOAT_EQ(cols[1].x0, 4.0f);
  EXPECT_FLOAT_EQ(cols[1].x1, 8.0f);
  EXPECT_EQ(hovered_column(cols, 8.0f), std::optional<std::size_t>(2));
  cols = slot_columns(slots, 0, 240'000, 60'000, 0, 18);
  EXPECT_FLOAT_EQ(cols[0].x1 - cols[0].x0, 3.5f);

  // A window starting mid-slot clips the first slot at the area's edge (a
  // half-minute here), the last one at the window's end; both keep gaps.
  const auto late = time_slots(30'000, 150'000, 60, BucketValues{}, BucketValues{});
  cols = slot_columns(late, 30'000, 150'000, 60'000, 0, 120);
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_FLOAT_EQ(cols[0].x0, 0.5f);
  EXPECT_FLOAT_EQ(cols[0].x1, 29.5f);
  EXPECT_FLOAT_EQ(cols[2].x1, 119.5f);
}

// Thirty days of minutes over 300 points: one column a pixel, its counts
// the sums of its slots, its text from its first start to its last end.
TEST(CheckSlots, SlotsNarrowerThanAPixelShareTheirColumn) {
  const std::int64_t start = 1'700'006'400'000, end = start + 30LL * 86'400'000;  // on the minute
  BucketValues scans, rules;
  for (std::int64_t t = start; t < end; t += 60'000) scans.emplace_back(t, 2);
  rules.emplace_back(start + 60'000, 1);
  rules.emplace_back(start + 120'000, 2);
  const auto slots = time_slots(start, end, 60, scans, rules);
  EXPECT_EQ(slots.size(), 43'200u);
  const auto cols = slot_columns(slots, start, end, 60'000, 0, 300);
  ASSERT_GE(cols.size(), 299u);
  ASSERT_LE(cols.size(), 301u);
  std::int64_t cycles = 0;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    cycles += cols[i].cycles;
    if (i > 0) {
      EXPECT_EQ(cols[i].from_ms, cols[i - 1].to_ms);
    }
  }
  EXPECT_EQ(cycles, 43'200 * 2);
  EXPECT_EQ(cols[0].state, SlotState::Fail);
  EXPECT_EQ(cols[0].from_ms, start);
  EXPECT_NEAR(static_cast<double>(cols[0].to_ms - start), 144 * 60'000.0, 60'000.0);
  EXPECT_EQ(cols[0].failed, 3);
  EXPECT_EQ(cols[1].state, SlotState::Pass);
  EXPECT_EQ(cols.back().to_ms, end);

  const std::string from = diag_text::datetime_label(start);
  const std::string to = diag_text::clock_label(cols[0].to_ms);
  EXPECT_EQ(slot_hover_text(i18n::Language::En, cols[0]),
            from + " – " + to + ": failed in 3 of " + std::to_string(cols[0].cycles) + " checks");
  EXPECT_TRUE(slot_hover_text(i18n::Language::En, cols[1])
                  .ends_with(": " + std::to_string(cols[1].cycles) + " checks, all passed"));
  SlotColumn none{0, 1, start, start + 60'000};
  EXPECT_EQ(slot_hover_text(i18n::Language::En, none),
            from + " – " + diag_text::clock_label(start + 60'000) + ": no check recorded");
}

// The grid laid once per history gives each rule the columns the slot
// list gives, merged or not, off-grid and unparsable buckets included.
TEST(CheckSlots, TheSharedGridDrawsWhatTheSlotListDraws) {
  const std::int64_t start = 1'700'006'430'000;  // half a minute into a slot
  BucketValues scans, rules;
  for (std::int64_t t = start - 30'000; t < start + 3 * 86'400'000LL; t += 60'000)
    if ((t / 60'000) % 7 != 0) scans.emplace_back(t, 1 + (t / 60'000) % 3);
  scans.emplace_back(start + 1'234, 50);  // off the grid
  std::sort(scans.begin(), scans.end());
  for (std::int64_t t = start - 30'000; t < start + 3 * 86'400'000LL; t += 60'000 * 13) rules.emplace_back(t, 2);
  for (auto [end, width] : {std::pair{start + 3 * 86'400'000LL, 500.0f}, {start + 600'000, 500.0f},
                            {start + 3 * 86'400'000LL, 5000.0f}}) {
    const auto grid = strip_grid(start, end, 60, scans, 10, width);
    const auto want = slot_columns(time_slots(start, end, 60, scans, rules), start, end, 60'000, 10, width);
    const auto got = rule_columns(grid, rules);
    ASSERT_EQ(got.size(), want.size()) << width;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].from_ms, want[i].from_ms) << i;
      EXPECT_EQ(got[i].to_ms, want[i].to_ms) << i;
      EXPECT_EQ(got[i].state, want[i].state) << i;
      EXPECT_EQ(got[i].failed, want[i].failed) << i;
      EXPECT_EQ(got[i].cycles, want[i].cycles) << i;
      EXPECT_FLOAT_EQ(got[i].x0, want[i].x0) << i;
      EXPECT_FLOAT_EQ(got[i].x1, want[i].x1) << i;
    }
  }
}

TEST(CheckSlots, FillsScaleEveryChannel) {
  const ImU32 green = IM_COL32(0, 200, 100, 255), rule = IM_COL32(200, 40, 40, 255);
  SlotColumn c;
  EXPECT_EQ(column_fill(c, green, rule), std::nullopt);
  c.state = SlotState::Pass;
  EXPECT_EQ(column_fill(c, green, rule), std::optional<ImU32>(IM_COL32(0, 90, 45, 115)));
  c.state = SlotState::Fail;
  c.failed = 1;
  c.cycles = 4;  // 0.45 + 0.55 / 4 = 0.5875
  EXPECT_EQ(column_fill(c, green, rule), std::optional<ImU32>(IM_COL32(118, 24, 24, 150)));
  c.failed = 4;
  EXPECT_EQ(column_fill(c, green, rule), std::optional<ImU32>(rule));
  // Drawn as the colour itself at the scaled opacity.
  EXPECT_EQ(drawn_fill(c, green, rule), std::optional<ImU32>(rule));
  c.failed = 1;
  EXPECT_EQ(drawn_fill(c, green, rule), std::optional<ImU32>(IM_COL32(200, 40, 40, 150)));
  c.state = SlotState::Pass;
  EXPECT_EQ(drawn_fill(c, green, rule), std::optional<ImU32>(IM_COL32(0, 200, 100, 115)));
  c.state = SlotState::None;
  EXPECT_EQ(drawn_fill(c, green, rule), std::nullopt);
  // A colour that is not opaque keeps its own share of opacity too.
  c.state = SlotState::Fail;
  EXPECT_EQ(drawn_fill(c, green, IM_COL32(200, 40, 40, 128)), std::optional<ImU32>(IM_COL32(200, 40, 40, 75)));
}

}  // namespace check_slot_cases

TEST(CheckRules, OrderByFailingNowThenFailedChecksThenName) {
  auto rule = [](std::string name, std::int64_t failed, int current, int recovered) {
    RuleHistory r;
    r.name = std::move(name);
    r.failed_cycles = failed;
    FailingObject o;
    o.current = true;
    for (int i = 0; i < current; ++i) r.objects.push_back(o);
    o.current = false;
    for (int i = 0; i < recovered; ++i) r.objects.push_back(o);
    return r;
  };
  const std::vector<RuleHistory> rules{rule("b", 9, 0, 3), rule("ab", 2, 1, 0), rule("a", 2, 1, 5),
                                       rule("z", 1, 2, 0),  rule("B", 9, 0, 0), rule("b", 9, 0, 1)};
  std::vector<std::string> names;
  std::vector<std::size_t> objects;
  for (const auto* r : quillfen::checks::rule_order(rules)) {
    names.push_back(r->name);
    objects.push_back(r->objects.size());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "ab", "B", "b", "b"}));
  EXPECT_EQ(objects.back(), 1u);  // equal rules keep their order
  EXPECT_EQ(quillfen::checks::failing_now_count(rules[3]), 2u);
  EXPECT_TRUE(quillfen::checks::rule_order({}).empty());
}
