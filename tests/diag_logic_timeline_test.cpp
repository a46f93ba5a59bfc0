// The merged timeline with its sources, lanes in a window, marks and their
// lead entries, the summary, the Warning groups, the events filter and the
// object matching of owners and generated children.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/diag_model/timeline_marks.hpp"

using namespace quillfen;
using namespace quillfen::diag_logic;
using i18n::Language;

namespace {

constexpr std::int64_t kTimelineStart = 1704110400000;  // 2024-01-01T12:00:00Z

TimelineEntry entry(std::string at, std::string lane = "event", std::string severity = "critical",
                    std::string object = "Pod/web", std::uint64_t count = 1) {
  return TimelineEntry{"c", "ns", std::move(at), std::move(lane), std::move(severity),
                       std::move(object), "title", std::nullopt, count};
}

StoredTimelineEntry stored(std::string at, std::string detail = "", std::string object = "Pod/web") {
  return StoredTimelineEntry{"c", "ns", std::move(at), "event", "warning", std::move(object),
                             "title", std::move(detail), 1};
}

DiagEventRow ev(std::string reason, std::optional<std::string> last_seen, std::int32_t count = 1,
                std::string type = "Warning") {
  DiagEventRow e;
  e.context = "c";
  e.namespace_ = "ns";
  e.object = "Pod/web";
  e.reason = std::move(reason);
  e.message = "m";
  e.type = std::move(type);
  e.last_seen = std::move(last_seen);
  e.count = count;
  return e;
}

}  // namespace

TEST(DiagLogicTimeline, MergeKeepsOneEntryPerOccurrence) {
  TimelineReport live;
  live.generated_at = "2024-01-01T12:00:00+00:00";
  live.window_seconds = 3600;
  live.errors = {"live error"};
  auto l1 = entry("2024-01-01T11:00:00Z");
  l1.detail = "live detail";
  live.entries = {l1, entry("2024-01-01T11:30:00.5Z", "restart")};

  // No history: the live report as it stands.
  auto plain = merge_timelines(live, nullptr, {});
  EXPECT_EQ(plain.entries, live.entries);
  EXPECT_TRUE(plain.sources.empty());

  HistoryTimeline history;
  history.errors = {"bridge error"};
  // The same occurrence written as the store writes it: one entry, live.
  history.entries = {stored("2024-01-01T11:00:00+00:00", "stored detail"),
                     stored("2024-01-01T10:00:00+00:00", "first"),
                     stored("2024-01-01T10:00:00.000+00:00", ""),
                     stored("2024-01-01T09:00:00+00:00", "", "Pod/db")};
  const std::set<std::string> cluster = {entry_key(history.entries[3])};
  auto merged = merge_timelines(live, &history, cluster);
  ASSERT_EQ(merged.entries.size(), 4u);
  EXPECT_EQ(merged.entries[0].at, "2024-01-01T11:30:00.5Z");
  EXPECT_EQ(merged.entries[1], l1);
  EXPECT_EQ(entry_source(merged, merged.entries[1]), EntrySource::Live);
  // Two stored entries with one key: the later one stays; its empty detail is none.
  EXPECT_EQ(merged.entries[2].at, "2024-01-01T10:00:00.000+00:00");
  EXPECT_FALSE(merged.entries[2].detail);
  EXPECT_EQ(entry_source(merged, merged.entries[2]), EntrySource::Local);
  EXPECT_EQ(entry_source(merged, merged.entries[3]), EntrySource::Cluster);
  EXPECT_EQ(merged.sources.size(), 2u);
  EXPECT_EQ(merged.errors, (std::vector<std::string>{"live error", "bridge error"}));
  EXPECT_EQ(merged.window_seconds, 3600);
  // Two events of one object in one second are two occurrences: a Warning
  // and a routine Normal one both stay, and each stored copy finds its own;
  // the event's record from one occurrence earlier is in its count.
  TimelineReport same_second;
  auto warning = entry("2024-01-01T11:00:00Z", "event", "critical");
  warning.title = "BackOff";
  warning.count = 7;
  auto routine = entry("2024-01-01T11:00:00Z", "event", "info");
  routine.title = "Pulled";
  same_second.entries = {warning, routine};
  HistoryTimeline copies;
  copies.entries = {stored("2024-01-01T11:00:00+00:00"), stored("2024-01-01T11:00:00+00:00"),
                    stored("2024-01-01T11:00:00+00:00")};
  copies.entries[0].title = "BackOff";
  copies.entries[0].count = 7;
  copies.entries[1].title = "BackOff";
  copies.entries[1].count = 6;
  auto both = merge_timelines(same_second, &copies, {});
  ASSERT_EQ(both.entries.size(), 3u);
  EXPECT_EQ(std::count(both.entries.begin(), both.entries.end(), warning), 1);
  EXPECT_EQ(std::count(both.entries.begin(), both.entries.end(), routine), 1);
  EXPECT_EQ(both.sources.size(), 1u);
  // A Deployment's ReplicaSet is the revision it was recorded at after the
  // ReplicaSet was made, in either store; a row of another namespace, or
  // of a form the API's entries do not name, is not it.
  TimelineReport rolled;
  rolled.entries = {entry("2024-01-01T11:00:00Z", "rollout", "info", "ReplicaSet/web-5d8f7c9b4")};
  rolled.entries[0].title = "web";
  HistoryTimeline recorded;
  for (const char* at : {"2024-01-01T11:00:10+00:00", "2024-01-01T11:00:20+00:00",
                         "2024-01-01T11:00:10+00:00", "2024-01-01T11:05:00+00:00"}) {
    recorded.entries.push_back(stored(at, "Images: web:1.4", "Deployment/web"));
    recorded.entries.back().lane = "rollout";
    recorded.entries.back().severity = "info";
    recorded.entries.back().title = "Rolled out revision 4";
  }
  recorded.entries[2].namespace_ = "other";
  recorded.entries[3].object = "ReplicaSet/web-5d8f7c9b4";
  recorded.entries[3].title = "Scaled up";
  const auto once = merge_timelines(rolled, &recorded, {entry_key(recorded.entries[1])});
  ASSERT_EQ(once.entries.size(), 3u);
  EXPECT_EQ(once.entries[0].object, "ReplicaSet/web-5d8f7c9b4");
  EXPECT_EQ(once.entries[0].title, "Scaled up");
  EXPECT_EQ(once.entries[1].namespace_, "other");
  EXPECT_EQ(once.entries[2], rolled.entries[0]);
  // Keys follow the instant, not the text.
  EXPECT_EQ(entry_key(entry("2024-01-01T11:00:00Z")),
            entry_key(stored("2024-01-01T13:00:00+02:00")));
  EXPECT_NE(entry_key(entry("2024-01-01T11:00:00Z")), entry_key(entry("2024-01-01T11:00:01Z")));
  EXPECT_EQ(entry_source_key(EntrySource::Cluster), "diagSourceCluster");
}

// The API's entry of a container's restarts is its last termination with its
// RESTARTS count; the store recorded terminations at their own times.
TEST(DiagLogicTimeline, MergeKeepsEachTerminationAtItsTime) {
  TimelineReport live;
  auto last = entry("2024-01-01T11:30:07.5Z", "restart", "critical", "Pod/web", 5);
  last.title = "web";
  last.detail = "app: Error (exit code 1)";
  live.entries = {last};
  HistoryTimeline history;
  auto termination = [&](std::string at, std::string container = "app") {
    StoredTimelineEntry s = stored(std::move(at), "Container terminated", "Pod/web");
    s.lane = "restart";
    s.title = container + " restarted (Error)";
    history.entries.push_back(std::move(s));
  };
  // The last one in whole seconds, one recorded here and in the cluster,
  // one more, and the sidecar's, which the app's count does not hold.
  termination("2024-01-01T11:30:07+00:00");
  termination("2024-01-01T11:20:00+00:00");
  termination("2024-01-01T11:20:00+00:00");
  termination("2024-01-01T11:10:00+00:00");
  termination("2024-01-01T11:00:00+00:00", "sidecar");
  const auto merged = merge_timelines(live, &history, {entry_key(history.entries[2])});
  std::vector<std::tuple<std::string, std::uint64_t, EntrySource>> got;
  for (const auto& e : merged.entries) got.emplace_back(e.at, e.count, entry_source(merged, e));
  // 5 restarts of the app: two at their own times, the last one with the
  // two no pass recorded; the sidecar's one beside them.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::uint64_t, EntrySource>>{
                     {"2024-01-01T11:30:07.5Z", 3, EntrySource::Live},
                     {"2024-01-01T11:20:00+00:00", 1, EntrySource::Cluster},
                     {"2024-01-01T11:10:00+00:00", 1, EntrySource::Local},
                     {"2024-01-01T11:00:00+00:00", 1, EntrySource::Local}}));
  EXPECT_EQ(merged.entries[0].detail, last.detail);
  // The two no record places happened after the pod was made; without its
  // creation nothing bounds them, and nothing is said.
  const std::string made = "2024-01-01T10:45:00Z";
  const UnrecordedRestarts two{2, made};
  EXPECT_TRUE(merged.unrecorded.empty());
  live.restarted_pods = {{"c", "ns", "Pod/web", made}, {"c", "ns", "Pod/other", made}};
  EXPECT_EQ(merge_timelines(live, &history, {}).unrecorded,
            (std::map<std::string, UnrecordedRestarts>{{entry_key(last), two}}));
  // With no history read at all, every restart but the last.
  EXPECT_EQ(merge_timelines(live, nullptr, {}).unrecorded,
            (std::map<std::string, UnrecordedRestarts>{{entry_key(last), {4, made}}}));
  // Every earlier termination recorded: the live entry is the last one alone.
  for (const char* at : {"2024-01-01T11:25:00+00:00", "2024-01-01T11:15:00+00:00"}) termination(at);
  const auto all = merge_timelines(live, &history, {});
  ASSERT_EQ(all.entries.size(), 6u);
  EXPECT_EQ(all.entries[0].count, 1u);
  EXPECT_TRUE(all.unrecorded.empty());
  // More recorded than the count holds (a pod of the name before this one):
  // the newest stand for the count, the older ones beside them.
  termination("2024-01-01T11:05:00+00:00");
  const auto more = merge_timelines(live, &history, {});
  ASSERT_EQ(more.entries.size(), 7u);
  EXPECT_EQ(more.entries[0].count, 1u);
}

TEST(DiagLogicTimeline, WindowsAndMarks) {
  const std::vector<TimelineEntry> entries = {
      entry("2024-01-01T12:00:00Z"), entry("2024-01-01T13:00:00Z"), entry("2024-01-01T13:00:01Z"),
      entry("2024-01-01T12:30:00Z", "restart"), entry("garbage")};
  const std::int64_t end = kTimelineStart + 3600000;
  auto in = entries_in_window(entries, "event", kTimelineStart, end);
  ASSERT_EQ(in.size(), 2u);  // both bounds included, unparsable and later left out
  EXPECT_EQ(in[0], &entries[0]);
  EXPECT_EQ(in[1], &entries[1]);
  // The Warnings lane holds no Normal event.
  const std::vector<TimelineEntry> routine = {entry("2024-01-01T12:10:00Z", "event", "info"),
                                              entry("2024-01-01T12:20:00Z", "event", "warning")};
  auto warnings = entries_in_window(routine, "event", kTimelineStart, end);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], &routine[1]);

  // Slots of 14 points over a width of 1000 for 1000 s: one point per second.
  std::vector<TimelineEntry> spots;
  for (int s : {7, 21, 6, 20}) {
    spots.push_back(entry("2024-01-01T12:00:" + std::string(s < 10 ? "0" : "") + std::to_string(s) + "Z"));
  }
  spots[3].count = 5;
  std::vector<const TimelineEntry*> refs;
  for (const auto& e : spots) refs.push_back(&e);
  auto marks = timeline_marks(refs, kTimelineStart, kTimelineStart + 1000000, 1000.0f);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_FLOAT_EQ(marks[0].x, 6.0f);  // bucket 0
  // 7 s and 20 s share bucket 1; the later one moves the mark to its place.
  EXPECT_FLOAT_EQ(marks[1].x, 20.0f);
  EXPECT_EQ(marks[1].entries, (std::vector<const TimelineEntry*>{&spots[0], &spots[3]}));
  EXPECT_EQ(marks[1].total, 6);
  EXPECT_FLOAT_EQ(marks[2].x, 21.0f);  // 21 / 14 = 1.5 rounds up to bucket 2
  EXPECT_EQ(marks[2].entries.size(), 1u);

  // A zero-length window and a width below 1: an entry at that instant lands
  // at 0, later ones at the (one-point) end, all in one slot.
  auto flat = timeline_marks(std::span(refs).first(1), kTimelineStart + 7000, kTimelineStart + 7000, 0.2f);
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0].x, 0.0f);
  flat = timeline_marks(refs, kTimelineStart + 7000, kTimelineStart + 7000, 0.2f);
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0].x, 1.0f);
  EXPECT_EQ(flat[0].entries.size(), 4u);
  // A mark whose first entry is the latest keeps its place.
  std::vector<const TimelineEntry*> late_first = {&spots[3], &spots[0]};
  auto kept = timeline_marks(late_first, kTimelineStart, kTimelineStart + 1000000, 1000.0f);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_FLOAT_EQ(kept[0].x, 20.0f);
}

TEST(DiagLogicTimeline, LeadEntriesAndSelection) {
  auto warn = entry("2024-01-01T12:00:00Z", "event", "warning");
  auto info = entry("2024-01-01T12:05:00Z", "event", "info");
  auto crit_old = entry("2024-01-01T11:00:00Z", "event", "critical", "Pod/db");
  auto crit_new = entry("2024-01-01T11:00:00.000+00:00", "event", "critical", "Pod/db2");
  TimelineMark mark{{&warn, &info}, 2, 0};
  EXPECT_EQ(mark_entry(mark), &warn);
  // Equal rank and equal instant: the first one in the mark leads.
  TimelineMark tie{{&crit_old, &crit_new}, 2, 0};
  EXPECT_EQ(mark_entry(tie), &crit_old);
  EXPECT_LT(cmp_severity_then_time(crit_old, warn), 0);
  EXPECT_LT(cmp_severity_then_time(info, entry("2024-01-01T12:00:00Z", "event", "info")), 0);
  // An empty mark has no lead and matches nothing; it never stops the program.
  TimelineMark empty;
  EXPECT_EQ(mark_entry(empty), nullptr);
  const ObjectRef web{"c", "ns", "Pod/web"};
  EXPECT_FALSE(mark_leads_to_object(web, empty));

  auto w2 = entry("2024-01-01T12:30:00Z", "event", "warning");
  auto w3 = entry("2024-01-01T12:30:00Z", "event", "warning");
  std::vector<TimelineMark> marks = {mark, TimelineMark{{&crit_old}, 1, 1}, TimelineMark{{&w2}, 1, 2},
                                     TimelineMark{{&w3}, 1, 3}, empty};
  EXPECT_TRUE(mark_leads_to_object(web, marks[0]));
  EXPECT_EQ(latest_mark_of_object(marks, 0, web), 3u);  // the last of equal times
  EXPECT_EQ(latest_mark_of_object(marks, 9, web), 9u);
}

TEST(DiagLogicTimeline, SameObjectAndGeneratedNames) {
  const std::vector<std::tuple<std::string, std::string, std::string, bool>> names = {
      {"Deployment", "web", "web-5d9c7b8f6-x7kqp", true},
      {"Deployment", "web", "web-5d9c7b8f6", true},
      {"StatefulSet", "db", "db-0", true},
      {"CronJob", "nightly", "nightly-28391220", true},
      {"Deployment", "web", "web-api", false},
      {"Deployment", "web", "web", false},
      {"Deployment", "web", "web-", false},
      {"Deployment", "web", "web-a-b-c", false},
      {"Deployment", "web", "web-1x", false},
      {"Deployment", "web", "web-X7", false},
      {"Pod", "web", "web-5d9c7", false},
      {"Service", "web", "web-5d9c7", false}};
  for (const auto& [kind, owner, name, want] : names)
    EXPECT_EQ(is_generated_child_name(kind, owner, name), want) << kind << " " << owner << " " << name;
  EXPECT_EQ(split_object_ref("Pod/a/b"), (std::pair<std::string, std::string>{"Pod", "a/b"}));
  EXPECT_EQ(split_object_ref("web"), (std::pair<std::string, std::string>{"", "web"}));
  const ObjectRef deploy{"c", "ns", "Deployment/web"};
  EXPECT_TRUE(same_object(deploy, {"c", "ns", "Pod/web-5d9c7b8f6-x7kqp"}));
  EXPECT_TRUE(same_object({"c", "ns", "Pod/web-5d9c7b8f6-x7kqp"}, deploy));
  EXPECT_FALSE(same_object(deploy, {"c", "other", "Pod/web-5d9c7b8f6-x7kqp"}));
  EXPECT_FALSE(same_object(deploy, {"c", "ns", "Pod/web-api"}));
}

TEST(DiagLogicTimeline, SummaryAndEventGroups) {
  const auto En = Language::En;
  EXPECT_EQ(timeline_summary(En, {}, "24 h"), "nothing in the last 24 h");
  const std::vector<TimelineEntry> entries = {
      entry("2024-01-01T12:00:00Z", "rollout"), entry("2024-01-01T12:00:00Z", "restart", "info", "Pod/a", 3),
      entry("2024-01-01T12:00:00Z", "restart", "info", "Pod/b", 0),
      entry("2024-01-01T12:00:00Z", "event", "critical", "Pod/c", 4),
      entry("2024-01-01T12:00:00Z", "event", "warning", "Pod/d", 2),
      entry("2024-01-01T12:00:00Z", "event", "info", "Pod/e", 9)};
  // The routine Normal event is no warning.
  EXPECT_EQ(timeline_summary(En, entries, "1 h"),
            "last 1 h: 1 rollouts, 2 containers restarting (4 restarts), 2 distinct warnings (6 occurrences)");
  EXPECT_EQ(timeline_summary(En, std::span(entries).subspan(3, 1), "1 h"),
            "last 1 h: 0 rollouts, 0 containers restarting (0 restarts), 1 distinct warnings (4 occurrences)");

  const std::vector<DiagEventRow> events = {
      ev("BackOff", "2024-01-01T11:00:00Z", 3), ev("Failed", std::nullopt, 1),
      ev("BackOff", "2024-01-01T11:30:00Z", 0), ev("Pulled", "2024-01-01T11:59:00Z", 1, "Normal"),
      ev("Unhealthy", std::nullopt, 9), ev("BackOff", std::nullopt, 2)};
  auto groups = group_window_events(events);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].reason, "BackOff");
  EXPECT_EQ(groups[0].latest_seen, "2024-01-01T11:30:00Z");
  EXPECT_EQ(groups[0].total, 6);
  EXPECT_EQ(groups[0].event_count, 3);
  EXPECT_EQ(groups[0].events[0], &events[2]);
  EXPECT_EQ(groups[0].events[2], &events[5]);
  // Undated groups: the larger total first.
  EXPECT_EQ(groups[1].reason, "Unhealthy");
  EXPECT_EQ(groups[2].reason, "Failed");

  const std::int64_t now = kTimelineStart;
  EXPECT_TRUE(seen_since(ev("x", std::nullopt), 60, now));
  EXPECT_TRUE(seen_since(ev("x", "not a time"), 60, now));
  EXPECT_TRUE(seen_since(ev("x", "2024-01-01T11:59:00Z"), 60, now));
  EXPECT_FALSE(seen_since(ev("x", "2024-01-01T11:58:59Z"), 60, now));
  auto first_only = ev("x", std::nullopt);
  first_only.first_seen = "2024-01-01T10:00:00Z";
  EXPECT_FALSE(seen_since(first_only, 60, now));
}

TEST(DiagLogicTimeline, EventFilter) {
  auto row = ev("BackOff", std::nullopt);
  row.message = "Back-off restarting FAILED container";
  struct Case {
    EventFilter filter;
    std::string object;
    bool want;
  };
  const std::vector<Case> cases = {
      {{"   ", {}, {}, {}, {}}, "Pod/web", true},
      {{"failed CONTAINER", {}, {}, {}, {}}, "Pod/web", true},
      {{"nothing", {}, {}, {}, {}}, "Pod/web", false},
      {{"", {"backoff"}, {}, {}, {}}, "Pod/web", false},
      {{"", {"BackOff"}, {"ns"}, {"Pod"}, {"Warning"}}, "Pod/web", true},
      {{"", {}, {}, {"Pod"}, {}}, "web", true},
      {{"", {}, {}, {"Pod"}, {}}, "/web", true},
      {{"", {}, {}, {"Deployment"}, {}}, "Deployment/web", true},
      {{"", {}, {}, {"Pod"}, {}}, "Deployment/web", false},
      {{"deployment/web", {}, {"other"}, {}, {}}, "Deployment/web", false},
  };
  for (const auto& c : cases) {
    row.object = c.object;
    EXPECT_EQ(event_matches_filter(row, c.filter), c.want) << c.filter.text << " " << c.object;
  }
}
