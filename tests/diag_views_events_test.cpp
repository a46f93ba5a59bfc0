// The events view: window, facets, filters, sort, day separators, the cache
// of the derived lists, the header sort, selection clicks and the groups by
// reason, partly drawn in a toolkit context without a window.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/actions.hpp"
#include "app/diag_views/events_controls.hpp"
#include "app/diag_views/events_model.hpp"
#include "app/diag_views/events_view.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/memory.hpp"
#include "tests/scoped_env.hpp"
#include "tests/ui_context.hpp"

using namespace quillfen;
using namespace quillfen::diag_views;
using diagnostics::DiagEventRow;

namespace {

// 2026-12-17T12:00:00Z
constexpr std::int64_t kEventsNow = 1'797'508'800'000;

// The message is built from the object, so a text query that matches an object also matches its
// message. A query such as "of deployment" can match through the message alone.
DiagEventRow ev(std::string object, std::string reason, std::optional<std::string> last,
                std::string type = "Warning", std::int32_t count = 1, std::string ns = "shop") {
  DiagEventRow e;
  e.context = "kind-demo";
  e.namespace_ = std::move(ns);
  e.object = std::move(object);
  e.reason = std::move(reason);
  e.message = "message of " + e.object;
  e.type = std::move(type);
  e.last_seen = std::move(last);
  e.count = count;
  return e;
}

// Reduces rows to their object names in order, so one comparison checks both which rows were kept
// and how they are sorted.
std::vector<std::string> objects_of(std::span<const DiagEventRow* const> rows) {
  std::vector<std::string> out;
  for (auto* e : rows) out.push_back(e->object);
  return out;
}

// A fixed zone five hours behind UTC, so local days differ from UTC days.
class DiagViewsEventsZone : public ::testing::Test {
 protected:
  // The variable is already set here, because env_ is initialised when the fixture is constructed,
  // before SetUp runs. The C library keeps its own copy of the zone, and tzset makes it read TZ
  // again.
  void SetUp() override { tzset(); }
  void TearDown() override {
    // The override has to go before tzset is called. In the other order the library would read
    // EST5 again and keep it for later tests in the process.
    env_.reset();
    tzset();
  }
  // Held by pointer so that TearDown can end the override at a chosen moment, ahead of the
  // fixture's own destruction.
  std::unique_ptr<quillfen::testing::ScopedEnv> env_ = std::make_unique<quillfen::testing::ScopedEnv>("TZ", "EST5");
};

}  // namespace

TEST(DiagViewsEvents, WindowFacetsAndFilters) {
  const std::vector<DiagEventRow> events = {
      ev("Pod/web-1", "BackOff", "2026-12-17T11:50:00Z"),
      ev("Pod/web-2", "Pulled", "2026-12-17T11:40:00Z", "Normal"),
      ev("Deployment/web", "ScalingReplicaSet", "2026-12-17T11:30:00Z", "Normal", 1, "front"),
      ev("/db-0", "BackOff", "2026-12-17T09:00:00Z"),      // outside a one-hour window
      ev("noslash", "Failed", std::nullopt),                // no time: always inside
      ev("Pod/odd", "Failed", std::string("yesterday")),   // unreadable: inside
  };
  // The window is given in seconds and the current time in milliseconds. One hour before noon puts
  // the limit at 11:00Z, so the 09:00Z event drops out while the 11:30Z one stays.
  const auto window = events_in_window(events, 3600, kEventsNow);
  EXPECT_EQ(objects_of(window),
            (std::vector<std::string>{"Pod/web-1", "Pod/web-2", "Deployment/web", "noslash", "Pod/odd"}));
  // Facet values are distinct and sorted. The object without a slash adds no kind of its own,
  // because it counts as a Pod.
  EXPECT_EQ(facet_values(window, EventField::Kind), (std::vector<std::string>{"Deployment", "Pod"}));
  EXPECT_EQ(facet_values(window, EventField::Type), (std::vector<std::string>{"Normal", "Warning"}));
  EXPECT_EQ(facet_values(window, EventField::Namespace), (std::vector<std::string>{"front", "shop"}));
  // Unlike facet_values, this gives one value per event and keeps repeats: the five events in the
  // window have four different reasons, since Failed occurs twice.
  EXPECT_EQ(event_field_values(window, EventField::Reason).size(), 5u);
  EXPECT_EQ(event_kind(events[3]), "Pod");  // nothing before the slash

  struct Case {
    const char* name;
    diag_logic::EventFilter filter;
    std::vector<std::string> want;
  };
  // The arguments are positional: text, types, kinds, namespaces. Reasons stay empty, so no case
  // in this table narrows by reason.
  auto f = [](std::string text, std::set<std::string> types, std::set<std::string> kinds,
              std::set<std::string> namespaces) {
    diag_logic::EventFilter out;
    out.text = std::move(text);
    out.types = std::move(types);
    out.kinds = std::move(kinds);
    out.namespaces = std::move(namespaces);
    return out;
  };
  // The query "  WEB- " becomes "web-", whose hyphen rules out Deployment/web. In the combined
  // case "web" matches three objects, and the namespace set then drops Deployment/web, which lives
  // in "front".
  const std::vector<Case> cases = {
      {"no filter", {}, objects_of(window)},
      {"type", f("", {"Normal"}, {}, {}), {"Pod/web-2", "Deployment/web"}},
      {"kind of an object without slash", f("", {}, {"Pod"}, {}), {"Pod/web-1", "Pod/web-2", "noslash", "Pod/odd"}},
      {"query folds case and trims", f("  WEB- ", {}, {}, {}), {"Pod/web-1", "Pod/web-2"}},
      {"query in message", f("of deployment", {}, {}, {}), {"Deployment/web"}},
      {"sets and query together", f("web", {}, {}, {"shop"}), {"Pod/web-1", "Pod/web-2"}},
      {"blank query is no filter", f("   ", {}, {}, {}), objects_of(window)},
  };
  for (const auto& c : cases) {
    EventsViewState s;
    s.filter = c.filter;
    EXPECT_EQ(objects_of(matching_events(window, s)), c.want) << c.name;
    // This shortcut holds because the active filters in the table all remove at least one row. A
    // new case whose filter is active but keeps the whole window would need its own expectation.
    EXPECT_EQ(filter_active(c.filter), c.want.size() != window.size()) << c.name;
  }
}

TEST(DiagViewsEvents, SortOrders) {
  const std::vector<DiagEventRow> events = {
      ev("Pod/b", "BackOff", "2026-12-17T11:00:00Z", "Warning", 3),
      ev("Pod/a", "Killing", std::nullopt, "Warning", 0),
      ev("Pod/c", "BackOff", "2026-12-17T11:30:00Z", "Warning", 7),
      ev("Pod/d", "Killing", "2026-12-17T10:00:00Z", "Warning", 7),
  };
  // The sort works on pointers into events, so that vector must stay alive and must not grow while
  // they are in use.
  std::vector<const DiagEventRow*> all;
  for (const auto& e : events) all.push_back(&e);
  struct Case {
    EventSortColumn column;
    bool descending;
    std::vector<std::string> want;
  };
  // Ties on count also go to the newer event: c and d both have 7, and c at 11:30Z comes before d
  // at 10:00Z.
  const std::vector<Case> cases = {
      // Undated events are the earliest: first ascending, last descending.
      {EventSortColumn::Time, true, {"Pod/c", "Pod/b", "Pod/d", "Pod/a"}},
      {EventSortColumn::Time, false, {"Pod/a", "Pod/d", "Pod/b", "Pod/c"}},
      // Equal reasons: newest first in both directions, dated before undated.
      {EventSortColumn::Reason, false, {"Pod/c", "Pod/b", "Pod/d", "Pod/a"}},
      {EventSortColumn::Reason, true, {"Pod/d", "Pod/a", "Pod/c", "Pod/b"}},
      {EventSortColumn::Object, false, {"Pod/a", "Pod/b", "Pod/c", "Pod/d"}},
      {EventSortColumn::Count, true, {"Pod/c", "Pod/d", "Pod/b", "Pod/a"}},
  };
  for (const auto& c : cases) {
    // A fresh copy gives each case the same unsorted start, so no result depends on the order left
    // by the case before.
    auto rows = all;
    sort_event_rows(rows, c.column, c.descending);
    EXPECT_EQ(objects_of(rows), c.want) << static_cast<int>(c.column) << c.descending;
  }
  // The comparison is strict: Pod/a comes before Pod/b, but a row does not come before itself.
  // Standard sorting algorithms require this of a comparator.
  EXPECT_TRUE(cmp_event_rows(EventSortColumn::Object, false, events[1], events[0]));
  EXPECT_FALSE(cmp_event_rows(EventSortColumn::Object, false, events[0], events[0]));
}

TEST_F(DiagViewsEventsZone, DaySeparatorsFollowLocalDays) {
  // 03:00Z is 22:00 the day before in the zone; 06:00Z is 01:00 the same day.
  const std::vector<DiagEventRow> two_days = {
      ev("Pod/late", "BackOff", "2026-12-17T06:00:00Z"),
      ev("Pod/undated", "BackOff", std::nullopt),
      ev("Pod/early", "BackOff", "2026-12-17T03:00:00Z"),
      ev("Pod/earlier", "BackOff", "2026-12-17T02:00:00Z"),
  };
  std::vector<const DiagEventRow*> refs;
  for (const auto& e : two_days) refs.push_back(&e);
  const auto day17 = event_local_day(two_days[0]);
  const auto day16 = event_local_day(two_days[2]);
  ASSERT_TRUE(day17 && day16);
  // Local days are plain day numbers, so neighbouring days differ by one and can be compared by
  // subtraction.
  EXPECT_EQ(*day17 - *day16, 1);
  // The day to label comes first and today second. Today and the day before it get words; the
  // 15th, two days before the 17th, is written as a date.
  EXPECT_EQ(diag_text::day_label(i18n::Language::En, *day16, *day17), "Yesterday");
  EXPECT_EQ(diag_text::day_label(i18n::Language::En, *day17, *day17), "Today");
  EXPECT_EQ(diag_text::day_label(i18n::Language::En, *day16 - 1, *day17), "2026-12-15");

  const auto rows = day_separated_rows(refs);
  // A separator has a null event and carries the day; an event row has its pointer and day 0. The
  // undated event opens no group and stays under the 17th, the day of the row above it.
  const std::vector<EventRow> want = {{nullptr, *day17}, {refs[0], 0}, {refs[1], 0},
                                      {nullptr, *day16}, {refs[2], 0}, {refs[3], 0}};
  EXPECT_EQ(rows, want);
  // One local day (06:00Z and 23:00Z are both the 17th here): no separator.
  const std::vector<DiagEventRow> one_day = {ev("Pod/x", "A", "2026-12-17T06:00:00Z"),
                                             ev("Pod/y", "A", "2026-12-18T04:00:00Z")};
  const std::vector<const DiagEventRow*> one = {&one_day[0], &one_day[1]};
  // 04:00Z on the 18th is 23:00 on the 17th in this zone. Grouping by UTC day would split these
  // two events and add separators.
  EXPECT_EQ(day_separated_rows(one).size(), 2u);

  // The cache gives separators only when sorted by time.
  EventsCache cache;
  EventsViewState s;
  // The window of 7,776,000 seconds is 90 days, so all four events are inside. With two separators
  // that makes six rows; sorting by reason leaves just the four events.
  EXPECT_EQ(cache.get(two_days, 1, 7'776'000, kEventsNow, s).rows.size(), 6u);
  s.sort_column = EventSortColumn::Reason;
  EXPECT_EQ(cache.get(two_days, 1, 7'776'000, kEventsNow, s).rows.size(), 4u);
}

TEST(DiagViewsEvents, CacheRebuildsOnlyWhenItsInputsChange) {
  const std::vector<DiagEventRow> events = {ev("Pod/a", "BackOff", "2026-12-17T11:10:00Z"),
                                            ev("Pod/b", "Pulled", "2026-12-17T11:30:00Z", "Normal")};
  EventsCache cache;
  EventsViewState s;
  cache.get(events, 7, 3600, kEventsNow, s);
  EXPECT_EQ(cache.builds(), 1u);
  // A moving clock alone must not force a rebuild. One second later the limit is 11:00:01Z, still
  // before the oldest event at 11:10Z.
  cache.get(events, 7, 3600, kEventsNow + 1000, s);  // the oldest event is still inside
  s.selected = event_key(events[0]);           // selection is not a filter
  s.mode = EventsMode::Log;
  cache.get(events, 7, 3600, kEventsNow + 2000, s);
  EXPECT_EQ(cache.builds(), 1u);

  // A step receives all four inputs of the cache by reference and changes one of them, so a missed
  // rebuild points to that input.
  struct Step {
    const char* what;
    std::function<void(EventsViewState&, std::uint64_t&, std::int64_t&, std::int64_t&)> change;
  };
  std::uint64_t generation = 7;
  std::int64_t window = 3600, now = kEventsNow;
  // The steps build on one another. After "window back" the inputs equal those after "direction",
  // yet a rebuild is expected: the cache does not bring back a result it held earlier.
  const std::vector<Step> steps = {
      {"generation", [](auto&, auto& g, auto&, auto&) { ++g; }},
      {"query", [](auto& st, auto&, auto&, auto&) { st.filter.text = "a"; }},
      {"reason set", [](auto& st, auto&, auto&, auto&) { st.filter.reasons.insert("BackOff"); }},
      {"sort column", [](auto& st, auto&, auto&, auto&) { st.sort_column = EventSortColumn::Count; }},
      {"direction", [](auto& st, auto&, auto&, auto&) { st.ascending = true; }},
      {"window", [](auto&, auto&, auto& w, auto&) { w = 21600; }},
      // 11:10Z leaves a one-hour window at 12:10:00.001Z.
      {"window back", [](auto&, auto&, auto& w, auto&) { w = 3600; }},
      {"oldest event leaves", [](auto&, auto&, auto&, auto& n) { n = kEventsNow + 600'001; }},
  };
  std::uint64_t builds = cache.builds();
  for (const auto& step : steps) {
    step.change(s, generation, window, now);
    cache.get(events, generation, window, now, s);
    // The first call after a change must build exactly once. The second, with the same inputs,
    // must add nothing, which shows that the new inputs were remembered.
    EXPECT_EQ(cache.builds(), ++builds) << step.what;
    cache.get(events, generation, window, now, s);
    EXPECT_EQ(cache.builds(), builds) << step.what << " (again)";
  }
  // Up to the oldest event's own time the lists held.
  EventsCache fresh;
  // The limit is inclusive. At 12:10:00.000Z a one-hour window starts at exactly 11:10Z, so Pod/a
  // still belongs and the lists are reused; one millisecond later it leaves.
  fresh.get(events, generation, 3600, kEventsNow, s);
  fresh.get(events, generation, 3600, kEventsNow + 600'000, s);
  EXPECT_EQ(fresh.builds(), 1u);
  // The window list is cut by time and not by the filter: Pod/b is still there although the reason
  // set holds just BackOff and its reason is Pulled.
  EXPECT_EQ(objects_of(cache.get(events, generation, window, now, s).window),
            (std::vector<std::string>{"Pod/b"}));
}

TEST(DiagViewsEvents, SelectedEventFollowsItsKey) {
  std::vector<DiagEventRow> events = {ev("Pod/a", "BackOff", "2026-12-17T11:00:00Z"),
                                      ev("Pod/b", "BackOff", "2026-12-17T11:30:00Z")};
  events[0].first_seen = "2026-12-17T10:00:00Z";
  EventsCache cache;
  EventsViewState s;
  cache.get(events, 1, 3600 * 6, kEventsNow, s);
  const EventKey key = event_key(events[0]);
  // The key takes its time from first_seen when there is one, here 10:00Z, and not from last_seen
  // at 11:00Z.
  EXPECT_EQ(key.time, std::optional<std::string>("2026-12-17T10:00:00Z"));
  // The result points into the caller's vector and is not a copy, so the events must outlive its
  // use. The lookup works on the lists of the latest get, which therefore has to come first.
  EXPECT_EQ(cache.selected(key), &events[0]);
  EXPECT_EQ(cache.selected(std::nullopt), nullptr);
  s.filter.text = "Pod/b";  // the selected event filtered out: none shown
  cache.get(events, 1, 3600 * 6, kEventsNow, s);
  // The key itself is still valid; it is the lookup that finds nothing, because it searches the
  // rows that passed the filter.
  EXPECT_EQ(cache.selected(key), nullptr);
}

TEST(DiagViewsEvents, HeaderClicksAndTableSizes) {
  EventsViewState s;  // the default: time, newest first
  struct Click {
    EventSortColumn column;
    EventSortColumn want_column;
    bool want_ascending;
  };
  // The clicks run on one state, so their order matters. A new column starts in its own direction,
  // ascending for Reason and Object and descending for Count and Time; a second click on the same
  // column reverses it.
  const std::vector<Click> clicks = {{EventSortColumn::Reason, EventSortColumn::Reason, true},
                                     {EventSortColumn::Reason, EventSortColumn::Reason, false},
                                     {EventSortColumn::Count, EventSortColumn::Count, false},
                                     {EventSortColumn::Count, EventSortColumn::Count, true},
                                     {EventSortColumn::Object, EventSortColumn::Object, true},
                                     {EventSortColumn::Time, EventSortColumn::Time, false}};
  for (const auto& c : clicks) {
    apply_header_click(s, c.column);
    EXPECT_EQ(s.sort_column, c.want_column);
    EXPECT_EQ(s.ascending, c.want_ascending);
  }
  // The width follows the table within limits. In proportion to 220 at 1000, widths of 500 and
  // 2000 would give 110 and 440, but the column stops at 160 and 320.
  EXPECT_EQ(object_column_width(1000), 220);
  EXPECT_EQ(object_column_width(500), 160);
  EXPECT_EQ(object_column_width(2000), 320);
  // With the last argument false, 60 of the 500 points are set aside; with it true, 210 are. At a
  // height of 200 the second would leave less than nothing, so the result stops at 160. With the
  // first argument false, even 2000 gives 360.
  EXPECT_EQ(events_table_height(true, 500, false), 440);
  EXPECT_EQ(events_table_height(true, 500, true), 290);
  EXPECT_EQ(events_table_height(true, 200, true), 160);
  EXPECT_EQ(events_table_height(false, 2000, false), 360);
  EXPECT_EQ(one_line("two\nlines"), "two lines");
}

TEST(DiagViewsEvents, TextsOfFiltersAndGroups) {
  const auto l = i18n::Language::En;
  // An empty set means no restriction and reads as "all". A single value is named, and from two on
  // the title gives a count.
  EXPECT_EQ(filter_menu_title(l, "type", {}), "Type: all");
  EXPECT_EQ(filter_menu_title(l, "type", {"Warning"}), "Type: Warning");
  EXPECT_EQ(filter_menu_title(l, "reason", {"A", "B"}), "Reason: 2 chosen");
  // A missing time and an unreadable one both end as a dash, so callers need no check of their
  // own.
  EXPECT_EQ(format_local_datetime(l, kEventsNow, std::nullopt), "—");
  EXPECT_EQ(format_local_datetime(l, kEventsNow, std::string("soon")), "—");

  const std::vector<DiagEventRow> events = {
      ev("Pod/a", "BackOff", "2026-12-17T11:00:00Z", "Warning", 0),
      ev("Pod/b", "BackOff", "2026-12-17T11:30:00Z", "Warning", 5),
      ev("Pod/c", "BackOff", "2026-12-17T11:40:00Z", "Normal", 9),
  };
  const auto groups = diag_logic::group_window_events(events);
  ASSERT_EQ(groups.size(), 1u);
  // The Normal event is left out, which leaves two objects. A count of 0 is taken as one
  // occurrence in the total: 1 + 5 = 6, not 5.
  EXPECT_EQ(group_counts_text(l, groups[0]), "2 objects, 6 occurrences");
  // A member's line shows the stored count as it is, so the same event that adds one to the
  // group's total reads "0 occurrences" here.
  EXPECT_EQ(member_counts_text(l, events[0], kEventsNow), "0 occurrences, 1h ago");
  DiagEventRow once = events[1];
  once.count = 1;
  once.last_seen.reset();
  EXPECT_EQ(member_counts_text(l, once, kEventsNow), "1 occurrence, —");
}

TEST(DiagViewsEvents, ObjectReferences) {
  struct Case {
    const char* object;
    const char* ns;
    std::optional<DiagObjectKey> want;
  };
  // An empty kind falls back to Pod. A Node drops the event's namespace, since nodes are
  // cluster-wide, and an empty namespace becomes no namespace. Without a slash or without a name
  // there is no reference, even though the filters count a slashless object as a Pod.
  const std::vector<Case> cases = {
      {"Pod/web-1", "shop", DiagObjectKey{"c", "Pod", "web-1", "shop"}},
      {"Node/n1", "shop", DiagObjectKey{"c", "Node", "n1", std::nullopt}},
      {"/web-1", "shop", DiagObjectKey{"c", "Pod", "web-1", "shop"}},
      {"Deployment/web", "", DiagObjectKey{"c", "Deployment", "web", std::nullopt}},
      {"web-1", "shop", std::nullopt},
      {"Pod/", "shop", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_object_ref("c", c.ns, c.object), c.want) << c.object;
}

TEST(DiagViewsEvents, ClicksSelectDeselectAndOpen) {
  const std::vector<DiagEventRow> events = {ev("Pod/a", "BackOff", "2026-12-17T11:00:00Z"),
                                            ev("Node/n1", "NodeNotReady", "2026-12-17T11:10:00Z"),
                                            ev("broken", "Odd", "2026-12-17T11:20:00Z")};
  app_diagnostics::DiagnosticsState panel;
  EventsViewState s;
  // The first pointer is the clicked row and the second the double-clicked one; null means that
  // the gesture did not happen.
  apply_table_clicks({&events[0], nullptr}, s, panel);
  EXPECT_EQ(s.selected, event_key(events[0]));
  apply_table_clicks({&events[1], nullptr}, s, panel);
  EXPECT_EQ(s.selected, event_key(events[1]));
  apply_table_clicks({&events[1], nullptr}, s, panel);  // the selected row again
  EXPECT_FALSE(s.selected);
  // The object "broken" gives no reference, so the double click changes neither the selection nor
  // the queue.
  apply_table_clicks({nullptr, &events[2]}, s, panel);  // nothing to open
  EXPECT_FALSE(s.selected);
  EXPECT_TRUE(panel.pending_actions.empty());
  apply_table_clicks({nullptr, &events[1]}, s, panel);
  EXPECT_EQ(s.selected, event_key(events[1]));
  ASSERT_EQ(panel.pending_actions.size(), 1u);
  // The event carries the namespace "shop", but the queued key has none, because the object is a
  // Node.
  EXPECT_EQ(panel.pending_actions[0],
            (DiagAction{DiagActionKind::Open, DiagObjectKey{"kind-demo", "Node", "n1", std::nullopt}}));
}

namespace {

// Drives the view over several frames with simulated input. The panel, report and scope live in
// the fixture, while the view's own state lives in ui::memory between frames and is read back
// through state().
class DiagViewsEventsFrames : public ::testing::Test {
 protected:
  // Each test is a fresh window: the view state and the once-per-run marks
  // of the capture presets that earlier tests left in the process's memory
  // would otherwise decide what this one sees.
  DiagViewsEventsFrames() { ui::memory().clear(); }

  quillfen::testing::HeadlessGui gui_;
  app_diagnostics::DiagnosticsState panel_;
  diagnostics::DiagnosticsReport report_;
  DiagScope scope_;

  // The inputs point at the fixture's members, so a test can build them once, change report_ later
  // and have the next frame see the change.
  ViewInputs inputs(bool alone = true) {
    ViewInputs in;
    in.kind = DiagViewKind::Events;
    in.state = &panel_;
    in.scope = &scope_;
    in.report = &report_;
    in.alone = alone;
    return in;
  }
  // One frame with the pointer at `mouse`, the primary button down or not.
  template <class Body>
  void frame(Body body, ImVec2 mouse = ImVec2(-100, -100), bool down = false, bool escape = false) {
    // Input must be set before the frame starts: ImGui compares it with the previous frame to
    // detect presses and releases. The default pointer position lies outside the window, so
    // nothing is hovered.
    auto& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    // ImGui looks up Escape through KeyMap, so the key is tied to slot 256 and that slot is then
    // set or cleared for this frame.
    io.KeyMap[ImGuiKey_Escape] = 256;
    io.KeysDown[256] = escape;
    quillfen::testing::HeadlessGui::frame(ImVec2(1200, 700), body);
  }
  // Gives a copy, or the defaults when nothing is stored yet. A test that changes it must insert
  // it again for the view to notice.
  EventsViewState state() { return ui::memory().get<EventsViewState>(kEventsStateId).value_or(EventsViewState{}); }
};

}  // namespace

TEST_F(DiagViewsEventsFrames, TableRowsSenseClicksDoubleClicksAndEscape) {
  panel_.window_seconds = 86400;
  report_.events = {ev("Pod/a", "BackOff", "2026-12-17T11:50:00Z"),
                    ev("Pod/b", "Pulled", "2026-12-17T11:40:00Z", "Normal")};
  std::vector<EventRow> rows = {{&report_.events[0], 0}, {&report_.events[1], 0}};
  EventsViewState s;
  TableClicks got;
  // The result is overwritten on each draw, so the checks below speak of the latest frame alone.
  auto draw = [&] { got = diag_table(i18n::Language::En, rows, 0, nullptr, true, s, panel_); };
  const float pad = ImGui::GetStyle().WindowPadding.y;
  const float pitch = 20 + ImGui::GetStyle().ItemSpacing.y;
  // The point repeats the table's layout: window padding, a 20-point header with cell padding
  // above and below, then half a row. A change to the row or header height has to be made here
  // too.
  const ImVec2 first_row(300, pad + 20 + ImGui::GetStyle().CellPadding.y * 2 + pitch / 2);
  // The pointer rests on the row for one frame before the press, since ImGui settles which window
  // is hovered from what earlier frames drew.
  frame(draw, first_row);
  frame(draw, first_row, true);
  frame(draw, first_row, false);
  // A single click is reported on the release frame, a double click already on the second press.
  // That press must not also count as a click, which would toggle the selection.
  EXPECT_EQ(got.clicked, &report_.events[0]);
  EXPECT_EQ(got.double_clicked, nullptr);
  frame(draw, first_row, true);  // the second press of the gesture
  EXPECT_EQ(got.double_clicked, &report_.events[0]);
  EXPECT_EQ(got.clicked, nullptr);
  for (int i = 0; i < 30; ++i) frame(draw);  // past the double-click time

  // The whole view: a stored selection is cleared by Escape.
  EventsViewState stored;
  stored.selected = event_key(report_.events[1]);
  ui::memory().insert(kEventsStateId, stored);
  const auto in = inputs();
  auto view = [&] { events_view_at(in, kEventsNow); };
  // A frame without the key comes first, to show that drawing the view keeps the stored selection
  // and that Escape is what clears it.
  frame(view);
  EXPECT_TRUE(state().selected);
  frame(view, ImVec2(-100, -100), false, true);
  EXPECT_FALSE(state().selected);
}

TEST_F(DiagViewsEventsFrames, PresetSelectsOnceAndEmptyWindowsSayWhy) {
  const quillfen::testing::CaptureMode capture_mode;  // presets act only in capture mode
  quillfen::testing::ScopedEnv preset("QUILLFEN_DIAG_SELECT", "web-2");
  const auto in = inputs(false);
  auto view = [&] { events_view_at(in, kEventsNow); };
  frame(view);  // no event yet: the preset waits
  EXPECT_FALSE(state().selected);
  report_.events = {ev("Pod/web-1", "BackOff", "2026-12-17T11:50:00Z"),
                    ev("Pod/web-2", "BackOff", "2026-12-17T11:40:00Z"),
                    ev("Pod/web-2b", "BackOff", "2026-12-17T11:45:00Z")};
  frame(view);
  // The first match in display order (newest first) that contains the text.
  EXPECT_EQ(state().selected, event_key(report_.events[2]));
  auto s = state();
  s.selected.reset();
  ui::memory().insert(kEventsStateId, s);
  frame(view);
  EXPECT_FALSE(state().selected);  // never again in this run
}

TEST_F(DiagViewsEventsFrames, CapturePresetsApplyOnce) {
  const quillfen::testing::CaptureMode capture_mode;  // presets act only in capture mode
  quillfen::testing::ScopedEnv mode("QUILLFEN_DIAG_EVENTS_MODE", "by-reason");
  quillfen::testing::ScopedEnv query("QUILLFEN_DIAG_EVENTS_QUERY", "web");
  quillfen::testing::ScopedEnv open("QUILLFEN_DIAG_EVENTS_OPEN", "BackOff");
  const auto in = inputs();
  auto view = [&] { events_view_at(in, kEventsNow); };
  // The report is empty here. Unlike the selection preset, which waits for events, these three
  // take effect on the first frame.
  frame(view);
  EXPECT_EQ(state().mode, EventsMode::ByReason);
  EXPECT_EQ(state().filter.text, "web");
  EXPECT_TRUE(panel_.expanded_event_groups.contains("BackOff"));
  // Undoes all three presets by hand while the variables are still set, so a preset that applied
  // again would show up in the next frame.
  auto s = state();
  s.mode = EventsMode::Log;
  s.filter.text.clear();
  ui::memory().insert(kEventsStateId, s);
  panel_.expanded_event_groups.clear();
  frame(view);  // the user's own choices are never overridden afterwards
  EXPECT_EQ(state().mode, EventsMode::Log);
  EXPECT_EQ(state().filter.text, "");
  EXPECT_TRUE(panel_.expanded_event_groups.empty());
}

TEST_F(DiagViewsEventsFrames, GroupHeadersOpenAndMembersOpenTheirObject) {
  report_.events = {ev("Pod/a", "BackOff", "2026-12-17T11:00:00Z"), ev("broken", "BackOff", std::nullopt)};
  const auto groups = diag_logic::group_window_events(report_.events);
  auto draw = [&] { events_by_reason(i18n::Language::En, groups, panel_, kEventsNow); };
  const float pad = ImGui::GetStyle().WindowPadding.y;
  const ImVec2 header(200, pad + 8);
  frame(draw, header);
  frame(draw, header, true);
  // Checked while the button is still down: the header switches on the press, not on the release.
  EXPECT_TRUE(panel_.expanded_event_groups.contains("BackOff"));
  frame(draw, header, false);
  // Members follow the header: the first is Pod/a (newest first).
  const float header_h = 2 + ImGui::GetTextLineHeightWithSpacing() + 2 + ImGui::GetStyle().ItemSpacing.y * 3;
  const ImVec2 member(200, pad + header_h + 10);
  frame(draw, member);
  frame(draw, member, true);
  frame(draw, member, false);
  ASSERT_EQ(panel_.pending_actions.size(), 1u);
  // Pod/a comes first because undated events sort last. Had "broken" been under the pointer, it
  // would have had no object to open.
  EXPECT_EQ(panel_.pending_actions[0].object, (DiagObjectKey{"kind-demo", "Pod", "a", "shop"}));
  frame(draw, header);
  // The release above ended the first press, so this one counts as new and closes the group again.
  frame(draw, header, true);
  EXPECT_FALSE(panel_.expanded_event_groups.contains("BackOff"));
}
