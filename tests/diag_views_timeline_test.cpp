// The timeline: bar and hit geometry of its marks, the hit test that puts
// bars before rollouts, highlight by object, select-then-open clicks, the
// detail's mark, the window and presets, and whole frames drawn headless.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdlib>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/timeline_items.hpp"
#include "app/diag_views/timeline_view.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/memory.hpp"
#include "tests/diag_views_frame.hpp"
#include "tests/scoped_env.hpp"
#include "tests/settings_env.hpp"

using namespace quillfen;
using namespace quillfen::diag_views;
using diag_logic::TimelineEntry;
using diag_logic::TimelineMark;

namespace {

TimelineEntry entry(std::string lane, std::string object, std::string at, std::uint64_t count = 1,
                    std::string severity = "warning") {
  TimelineEntry e;
  e.context = "kind-demo";
  e.namespace_ = "shop";
  e.at = std::move(at);
  e.lane = std::move(lane);
  e.severity = std::move(severity);
  e.object = std::move(object);
  e.title = e.object + " changed";
  e.count = count;
  return e;
}

TimelineMark mark(const TimelineEntry* e, float x, std::int64_t total = 1) {
  return TimelineMark{{e}, total, x};
}

}  // namespace

TEST(TimelineItems, BarSizes) {
  // A lane whose largest mark has one occurrence draws every bar full height.
  EXPECT_FLOAT_EQ(bar_height(1, 1), 38);
  // Otherwise the smallest bars are 0.18 of it, the largest full.
  EXPECT_FLOAT_EQ(bar_height(1, 1000), 0.18f * 38);
  EXPECT_FLOAT_EQ(bar_height(1000, 1000), 38);
  EXPECT_NEAR(bar_height(9, 99), 38 * std::log(10.0) / std::log(100.0), 1e-4);
  struct Case {
    std::int64_t n;
    bool crowded;
    float half;
  } cases[] = {{1, false, 3}, {5, true, 3}, {5, false, 7}, {12, false, 9}, {12345, false, 19.5f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(bar_half_width(c.n, c.crowded), c.half) << c.n;
}

TEST(TimelineItems, CrowdedLanesAndRolloutRoom) {
  const TimelineEntry e = entry("restart", "Pod/web-1", "2026-12-17T10:00:00Z", 5);
  std::vector<TimelineMark> sixteen, seventeen;
  for (int i = 0; i < 17; ++i) {
    if (i < 16) sixteen.push_back(mark(&e, 20.0f * i, 5));
    seventeen.push_back(mark(&e, 20.0f * i, 5));
  }
  auto items = timeline_items(sixteen, {}, {}, ImVec2(0, 0), 96, 600);
  for (const auto& it : items) {
    EXPECT_TRUE(it.flag);  // counts written
    EXPECT_FLOAT_EQ(it.max.x - it.min.x, 14);
  }
  items = timeline_items(seventeen, {}, {}, ImVec2(0, 0), 96, 600);
  for (const auto& it : items) {
    EXPECT_FALSE(it.flag);
    EXPECT_FLOAT_EQ(it.max.x - it.min.x, 6);
  }
  // Rollouts: a label needs 56 points to the next rollout (or the plot's end).
  const TimelineEntry r = entry("rollout", "Deployment/web", "2026-12-17T10:00:00Z");
  std::vector<TimelineMark> rollouts{mark(&r, 0), mark(&r, 55), mark(&r, 111), mark(&r, 545)};
  items = timeline_items({}, {}, rollouts, ImVec2(10, 20), 106, 600);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_FALSE(items[0].flag);
  EXPECT_TRUE(items[1].flag);
  EXPECT_TRUE(items[2].flag);
  EXPECT_FALSE(items[3].flag);  // 55 points left to the plot's end
  EXPECT_FLOAT_EQ(items[0].centre().y, 20 + kRolloutLine);
  EXPECT_FLOAT_EQ(items[2].hit_max.x, 106 + 111 - 4 + 160);  // the gap is capped at 160
}

TEST(TimelineItems, BarsWinOverRolloutsAndHighlightFollowsOwners) {
  const TimelineEntry rollout = entry("rollout", "Deployment/web", "2026-12-17T10:00:00Z");
  const TimelineEntry warning = entry("event", "Pod/web-7d9f8b6c4-x2x4z", "2026-12-17T10:00:00Z");
  const TimelineEntry other = entry("restart", "Pod/db-0", "2026-12-17T10:00:00Z");
  std::vector<TimelineMark> restarts{mark(&other, 300)};
  std::vector<TimelineMark> warnings{mark(&warning, 100)};
  std::vector<TimelineMark> rollouts{mark(&rollout, 98)};
  // A chart at y 0: the rollout's hit rect (y 94..110) overlaps the warning
  // bar's (up to y 90) only when grown; put the pointer where both hold.
  auto items = timeline_items(restarts, warnings, rollouts, ImVec2(0, 0), 0, 600);
  ASSERT_EQ(items.size(), 3u);
  items[2].hit_min.y = 80;  // let the rollout's rect reach into the warning lane
  const ImVec2 both(100, 85);
  ASSERT_TRUE(hit(items[1], both) && hit(items[2], both));
  // Bars come before rollouts in the list, so the first hit is the bar.
  EXPECT_EQ(hovered_item(items, both), 1u);
  // From a rollout, a later bar that holds the pointer replaces it.
  const std::vector<TimelineItem> rollout_first{items[2], items[1], items[0]};
  EXPECT_EQ(item_under_pointer(rollout_first, 0, both), 1u);
  EXPECT_EQ(item_under_pointer(items, 2, both), 2u);
  EXPECT_EQ(hovered_item(items, ImVec2(100, 108)), 2u);
  EXPECT_FALSE(hovered_item(items, ImVec2(500, 10)));
  // Edges count as inside.
  EXPECT_TRUE(hit(items[0], items[0].hit_min) && hit(items[0], items[0].hit_max));

  // Hovering the warning of a Deployment's pod highlights the rollout too,
  // not the other pod.
  const TimelineKey key = timeline_key(warning);
  EXPECT_TRUE(item_highlighted(items[1], key));
  EXPECT_TRUE(item_highlighted(items[2], key));
  EXPECT_FALSE(item_highlighted(items[0], key));
}

TEST(TimelineItems, DetailDescribesTheLatestSelectedMarkByInstant) {
  // 09:30 at −01:00 is 10:30 UTC: later than 10:00Z although its text sorts first.
  const TimelineEntry early = entry("restart", "Pod/web-1", "2026-12-17T10:00:00Z");
  const TimelineEntry late = entry("restart", "Pod/web-1", "2026-12-17T09:30:00-01:00");
  const TimelineEntry other = entry("restart", "Pod/db-0", "2026-12-17T11:00:00Z");
  std::vector<TimelineMark> restarts{mark(&early, 10), mark(&late, 50), mark(&other, 90)};
  const auto items = timeline_items(restarts, {}, {}, ImVec2(0, 0), 0, 600);
  EXPECT_EQ(described_item(items, std::nullopt, timeline_key(early)), 1u);
  EXPECT_EQ(described_item(items, 2u, timeline_key(early)), 2u);  // hover wins
  EXPECT_FALSE(described_item(items, std::nullopt, std::nullopt));
  EXPECT_FALSE(described_item(items, std::nullopt, TimelineKey{"kind-demo", "shop", "Pod/gone"}));
  // Equal instants: the later item wins.
  const TimelineEntry same = entry("restart", "Pod/web-1", "2026-12-17T10:00:00.000+00:00");
  std::vector<TimelineMark> tied{mark(&early, 10), mark(&same, 50)};
  EXPECT_EQ(described_item(timeline_items(tied, {}, {}, ImVec2(0, 0), 0, 600), std::nullopt,
                           timeline_key(early)),
            1u);
}

TEST(TimelineItems, MarksShareSlotsByRoundedPositionAndRaiseToTheLatestInstant) {
  // 600 points over 600 s: one point a second.
  const std::int64_t start = *diag_text::stamp_ms("2026-12-17T10:00:00Z");
  const TimelineEntry a = entry("restart", "Pod/a", "2026-12-17T10:00:20Z");       // x 20: slot 1
  const TimelineEntry b = entry("restart", "Pod/b", "2026-12-17T10:00:22Z");       // x 22: slot 2
  const TimelineEntry c = entry("restart", "Pod/c", "2026-12-17T09:00:26-01:00");  // x 26: slot 2
  std::vector<const TimelineEntry*> in{&a, &b, &c};
  auto marks = diag_logic::timeline_marks(in, start, start + 600'000, 600);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_FLOAT_EQ(marks[0].x, 20);
  ASSERT_EQ(marks[1].entries.size(), 2u);
  // c is later by instant though its text sorts first: it raises the mark.
  EXPECT_FLOAT_EQ(marks[1].x, 26);
  EXPECT_EQ(diag_logic::mark_entry(marks[1]), &c);
}

TEST(TimelineClicks, SelectThenOpenEscapeAndBackground) {
  ui::memory().remove("diag-timeline-selected");
  const TimelineEntry pod = entry("restart", "Pod/web-1", "2026-12-17T10:00:00Z");
  const TimelineEntry bare = entry("event", "web-2", "2026-12-17T10:00:00Z");
  std::vector<TimelineMark> restarts{mark(&pod, 10)}, warnings{mark(&bare, 10)};
  const auto items = timeline_items(restarts, warnings, {}, ImVec2(0, 0), 0, 600);
  std::vector<DiagAction> actions;
  timeline_click(items, 0u, actions);  // first click selects
  EXPECT_EQ(timeline_selection(), timeline_key(pod));
  EXPECT_TRUE(actions.empty());
  timeline_click(items, 0u, actions);  // each further click opens once
  timeline_click(items, 0u, actions);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0], (DiagAction{DiagActionKind::Open, {"kind-demo", "Pod", "web-1", "shop"}}));
  EXPECT_EQ(timeline_selection(), timeline_key(pod));
  // Another mark replaces the selection; an object without a kind opens nothing.
  timeline_click(items, 1u, actions);
  timeline_click(items, 1u, actions);
  EXPECT_EQ(actions.size(), 2u);
  EXPECT_EQ(timeline_selection(), timeline_key(bare));
  timeline_click(items, std::nullopt, actions);  // the background clears
  EXPECT_FALSE(timeline_selection());
}

TEST(TimelineWindow, EndsAtGenerationOrNowAndPresetsApplyOnce) {
  const quillfen::testing::CaptureMode capture_mode;  // presets act only in capture mode
  diag_logic::MergedTimeline t;
  t.generated_at = "2026-12-17T12:00:00+00:00";
  const std::int64_t end = *diag_text::stamp_ms(t.generated_at);
  EXPECT_EQ(timeline_window(t, 86400, 5), (TimeRange{end - 86'400'000, end}));
  t.generated_at = "yesterday";
  EXPECT_EQ(timeline_window(t, 3600, 5'000'000), (TimeRange{5'000'000 - 3'600'000, 5'000'000}));

  t.entries = {entry("restart", "Pod/api-1", "2026-12-17T10:00:00Z"),
               entry("restart", "Pod/web-1", "2026-12-17T10:00:00Z"),
               entry("restart", "Pod/web-2", "2026-12-17T10:00:00Z")};
  ui::memory().remove("diag-timeline-selected");
  const std::string id = zoom_id("diag-timeline-zoom", 86400);
  store_zoom(id, std::nullopt);
  quillfen::testing::ScopedEnv zoom_preset("QUILLFEN_DIAG_ZOOM", "0.25");
  quillfen::testing::ScopedEnv select_preset("QUILLFEN_DIAG_SELECT", "web");
  apply_timeline_presets(t, id, 0, 86'400'000);
  EXPECT_EQ(stored_zoom(id), (ZoomRange{64'800'000, 86'400'000}));
  EXPECT_EQ(timeline_selection(), timeline_key(t.entries[1]));  // the first match in delivery order
  // Once per run: clearing and presetting again changes nothing.
  ui::memory().remove("diag-timeline-selected");
  store_zoom(id, std::nullopt);
  apply_timeline_presets(t, id, 0, 86'400'000);
  EXPECT_FALSE(stored_zoom(id));
  EXPECT_FALSE(timeline_selection());
}

namespace {
struct TimelineFrame : quillfen::testing::DiagViewFrame {
  std::string draw() { return DiagViewFrame::draw(DiagViewKind::Timeline); }
};
}  // namespace

TEST(TimelineFrames, PartialErrorsShowBeforeTheEmptyNote) {
  TimelineFrame f;
  f.data.window_seconds = 86400;
  f.data.history.timeline.generated_at = "2026-12-17T12:00:00+00:00";
  f.data.history.timeline.errors = {"kind-demo: events unavailable (forbidden)"};
  const std::string text = f.draw();
  const auto error = text.find("Partial collection: kind-demo: events unavailable (forbidden)");
  const auto empty = text.find("No rollout, restart or warning in the last 24 h.");
  ASSERT_NE(error, std::string::npos) << text;
  ASSERT_NE(empty, std::string::npos) << text;
  EXPECT_LT(error, empty);
  EXPECT_EQ(text.find("Hover a mark"), std::string::npos);   // no chart, no detail
  EXPECT_NE(text.find("Wheel to zoom"), std::string::npos);  // the hint row is there
}

TEST(TimelineFrames, SelectionShowsItsLatestMarkAndTheClusterCount) {
  TimelineFrame f;
  f.data.window_seconds = 3600;
  auto& t = f.data.history.timeline;
  t.generated_at = "2026-12-17T12:00:00+00:00";
  t.entries = {entry("restart", "Pod/web-1", "2026-12-17T11:50:00Z", 3, "critical"),
               entry("rollout", "Deployment/web", "2026-12-17T11:40:00Z"),
               entry("restart", "Pod/web-1", "not a time")};
  t.sources[diag_logic::entry_key(t.entries[1])] = diag_logic::EntrySource::Cluster;
  ui::memory().insert("diag-timeline-selected", timeline_key(t.entries[0]));
  const std::string text = f.draw();
  EXPECT_NE(text.find("1 entry comes from the history kept in the cluster"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Pod/web-1"), std::string::npos) << text;
  EXPECT_NE(text.find("3 occurrences"), std::string::npos) << text;
  EXPECT_NE(text.find("Selected: click again to open it"), std::string::npos) << text;
  // Zoomed to the first half of the hour the selected object has no mark.
  store_zoom(zoom_id("diag-timeline-zoom", 3600),
             ZoomRange{static_cast<double>(*diag_text::stamp_ms("2026-12-17T11:00:00Z")),
                       static_cast<double>(*diag_text::stamp_ms("2026-12-17T11:30:00Z"))});
  EXPECT_NE(f.draw().find("Hover a mark for the detail."), std::string::npos);
  store_zoom(zoom_id("diag-timeline-zoom", 3600), std::nullopt);
  ui::memory().remove("diag-timeline-selected");
}

// A loaded timeline keeps its marks between frames: a new version of the
// data, or a new zoom, must show what they hold, not what was kept.
TEST(TimelineFrames, KeptMarksFollowEachNewVersionAndZoom) {
  TimelineFrame f;
  f.data.window_seconds = 3600;
  f.data.version = 5;
  auto& t = f.data.history.timeline;
  t.generated_at = "2026-12-17T12:00:00+00:00";
  t.entries = {entry("restart", "Pod/web-1", "2026-12-17T11:50:00Z", 3, "critical"),
               entry("event", "Pod/db-0", "2026-12-17T11:10:00Z")};
  ui::memory().insert("diag-timeline-selected", timeline_key(t.entries[0]));
  EXPECT_NE(f.draw().find("3 occurrences"), std::string::npos);
  EXPECT_NE(f.draw().find("3 occurrences"), std::string::npos);  // from the kept marks

  // The next load: same object, more occurrences, a new version (written in
  // place, so only the version tells).
  t.entries[0] = entry("restart", "Pod/web-1", "2026-12-17T11:55:00Z", 7, "critical");
  f.data.version = 6;
  const std::string reloaded = f.draw();
  EXPECT_NE(reloaded.find("7 occurrences"), std::string::npos) << reloaded;
  EXPECT_EQ(reloaded.find("3 occurrences"), std::string::npos) << reloaded;

  // Zoomed to the first half of the hour the mark is out of view.
  const std::string zoom = zoom_id("diag-timeline-zoom", 3600);
  store_zoom(zoom, ZoomRange{static_cast<double>(*diag_text::stamp_ms("2026-12-17T11:00:00Z")),
                             static_cast<double>(*diag_text::stamp_ms("2026-12-17T11:30:00Z"))});
  EXPECT_NE(f.draw().find("Hover a mark for the detail."), std::string::npos);
  store_zoom(zoom, std::nullopt);
  EXPECT_NE(f.draw().find("7 occurrences"), std::string::npos);
  ui::memory().remove("diag-timeline-selected");
}

// The history of a load arrives after its first part; the data's version
// must change with it, or a view keeping marks by version shows the old ones.
TEST(TimelineFrames, TheLaterHistoryOfALoadGivesTheDataANewVersion) {
  // A profile of its own: the state starts the local history and its collector, which must not
  // write into the profile of whoever runs the tests (every test process on the machine shares it).
  const quillfen::testing::TempProfile profile;
  auto s = app_diagnostics::diag_env_settings([] {});
  s.data.panel_data.emplace();
  const std::uint64_t before = s.data.panel_data->version = ++s.data.data_version;
  auto history = std::make_unique<diag_data::PanelHistory>();
  history->timeline.entries = {entry("restart", "Pod/web-1", "2026-12-17T11:50:00Z")};
  s.data.channel->send(diag_data::HistoryMessage{std::move(history), nullptr, s.data.generation});
  app_diagnostics::load_body(s);
  ASSERT_EQ(s.data.panel_data->history.timeline.entries.size(), 1u);
  EXPECT_NE(s.data.panel_data->version, before);
}
