// The live timeline from hand-made objects: restart, rollout and event
// entries with their lanes and severities, one context's order, cap and
// warnings, the report's order by instant, the stored entries' conversion
// and cutoff, and the log tail's lines.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/diag/log_tail.hpp"
#include "core/diag/timeline.hpp"
#include "core/history_store/query.hpp"

using namespace quillfen;
using namespace quillfen::timeline;
using nlohmann::json;

namespace {

// Seconds, not milliseconds. Most tests pass it as the window start, so an offset of 0 is the
// first instant inside and -1 the last one outside.
constexpr std::int64_t kBase = 1735689600;  // 2025-01-01T00:00:00Z

// Turns an offset from kBase into the RFC 3339 text that Kubernetes objects carry, so tests can
// reason in small numbers of seconds.
std::string at_seconds(std::int64_t offset) {
  return k8s_time::format_rfc3339(k8s_time::Instant(std::chrono::seconds(kBase + offset)));
}

// Builds a pod whose one container, "app", last ended as given. The caller must put finishedAt
// into the terminated object, since the window check depends on it.
json pod_restart(const char* name, json terminated, int restarts) {
  return {{"metadata", {{"namespace", "ns"}, {"name", name}}},
          {"status",
           {{"containerStatuses",
             {{{"name", "app"}, {"restartCount", restarts}, {"lastState", {{"terminated", terminated}}}}}}}}};
}

// Type and reason are json rather than strings so that a test can pass nullptr for a field the
// event doesn't have.
json event(json type, json reason, std::int64_t offset) {
  json e = {{"metadata", {{"namespace", "ns"}}},
            {"involvedObject", {{"kind", "Pod"}, {"name", "p"}}},
            {"message", "m"},
            {"lastTimestamp", at_seconds(offset)}};
  // A null argument leaves the key out instead of storing a JSON null.
  if (!type.is_null()) e["type"] = type;
  if (!reason.is_null()) e["reason"] = reason;
  return e;
}

}  // namespace

TEST(DiagTimeline, RestartSeverityDetailAndCount) {
  struct Case {
    json terminated;
    int restarts;
    const char* severity;
    const char* detail;
    std::uint64_t count;
  };
  // A non-zero exit code is critical, and so is OOMKilled even with code 0; other zero exits are
  // warnings. A restart count of 0 still reports 1, because a finished run was seen. A missing or
  // empty reason leaves only the exit code in the detail.
  const std::vector<Case> cases = {
      {{{"reason", "OOMKilled"}, {"exitCode", 0}}, 5, "critical", "app: OOMKilled (exit code 0)", 5},
      {{{"reason", "Completed"}, {"exitCode", 0}}, 1, "warning", "app: Completed (exit code 0)", 1},
      {{{"reason", "Error"}, {"exitCode", 1}}, 0, "critical", "app: Error (exit code 1)", 1},
      {{{"exitCode", 137}}, 2, "critical", "app: exit code 137", 2},
      {{{"reason", ""}, {"exitCode", 0}}, 3, "warning", "app: exit code 0", 3},
  };
  for (const auto& c : cases) {
    // The case is const, so the finish time goes into a copy.
    json t = c.terminated;
    t["finishedAt"] = at_seconds(10);
    auto out = restart_entries("ctx", {pod_restart("web", t, c.restarts)}, kBase);
    // Must stop the test on failure, because out[0] is read next.
    ASSERT_EQ(out.size(), 1u) << c.detail;
    const TimelineEntry& e = out[0].entry;
    EXPECT_EQ(e.lane, "restart");
    EXPECT_EQ(e.severity, c.severity) << c.detail;
    EXPECT_EQ(e.detail, c.detail);
    EXPECT_EQ(e.count, c.count) << c.detail;
    EXPECT_EQ(e.object, "Pod/web");
    EXPECT_EQ(e.title, "web");
    EXPECT_EQ(e.at, at_seconds(10));
  }
  // The window start itself is inside; one second before is not.
  json t = {{"exitCode", 1}, {"finishedAt", at_seconds(0)}};
  EXPECT_EQ(restart_entries("c", {pod_restart("p", t, 1)}, kBase).size(), 1u);
  EXPECT_EQ(restart_entries("c", {pod_restart("p", t, 1)}, kBase + 1).size(), 0u);
  // A finish time of exactly the epoch gives no entry, although a window starting at -10 would
  // include it.
  json epoch = {{"exitCode", 1}, {"finishedAt", "1970-01-01T00:00:00Z"}};
  EXPECT_TRUE(restart_entries("c", {pod_restart("p", epoch, 1)}, -10).empty());
  // A pod without a status yields nothing and doesn't throw.
  EXPECT_TRUE(restart_entries("c", {json{{"metadata", {{"name", "x"}}}}}, 0).empty());
  // An init container's restarts are the pod's too.
  json init = pod_restart("p", t, 3);
  // The statuses are copied before the originals are erased, so the init container is the only
  // possible source of the entry.
  init["status"]["initContainerStatuses"] = init["status"]["containerStatuses"];
  init["status"]["initContainerStatuses"][0]["name"] = "migrate";
  init["status"].erase("containerStatuses");
  auto from_init = restart_entries("c", {init}, kBase);
  ASSERT_EQ(from_init.size(), 1u);
  EXPECT_EQ(from_init[0].entry.detail, "migrate: exit code 1");
}

TEST(DiagTimeline, Rollouts) {
  // The offset sets the creation time, which is what places a rollout inside or outside the
  // window.
  auto rs = [](json owners, json containers, std::int64_t offset) {
    return json{{"metadata",
                 {{"namespace", "ns"},
                  {"name", "web-1"},
                  {"creationTimestamp", at_seconds(offset)},
                  {"ownerReferences", owners}}},
                {"spec", {{"template", {{"spec", {{"containers", containers}}}}}}}};
  };
  // The outer braces make this a one-element array, the form ownerReferences has.
  json deploy = {{{"kind", "Deployment"}, {"name", "web"}}};
  // Only the first ReplicaSet passes: the second has an owner of another kind, the third has none,
  // and the fourth was created one second before the window.
  auto out = replicaset_rollouts(
      "ctx", {rs(deploy, {{{"image", "web:2"}}, {{"name", "noimage"}}}, 5),
              rs({{{"kind", "Other"}, {"name", "x"}}}, json::array(), 5),
              rs(json::array(), json::array(), 5), rs(deploy, json::array(), -1)},
      kBase);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].entry.title, "web");
  EXPECT_EQ(out[0].entry.object, "ReplicaSet/web-1");
  // The container without an image adds nothing to the detail.
  EXPECT_EQ(out[0].entry.detail, "web:2");
  EXPECT_EQ(out[0].entry.severity, "info");
  EXPECT_EQ(out[0].entry.lane, "rollout");
  // With no images at all the detail is absent, not an empty string.
  EXPECT_FALSE(replicaset_rollouts("c", {rs(deploy, json::array(), 5)}, kBase)[0].entry.detail);

  auto cr = [](const char* kind) {
    return json{{"metadata",
                 {{"namespace", "ns"},
                  {"name", "db-7"},
                  {"creationTimestamp", at_seconds(1)},
                  {"ownerReferences", {{{"kind", kind}, {"name", "db"}}}}}},
                {"revision", 7}};
  };
  // The revision owned by a Deployment is skipped, as Deployments are reported through their
  // ReplicaSets. The other two keep their input order.
  auto revs = revision_rollouts("ctx", {cr("StatefulSet"), cr("Deployment"), cr("DaemonSet")}, kBase);
  ASSERT_EQ(revs.size(), 2u);
  // The object is the owner, not the revision db-7 itself, whereas a ReplicaSet rollout names the
  // ReplicaSet.
  EXPECT_EQ(revs[0].entry.object, "StatefulSet/db");
  EXPECT_EQ(revs[0].entry.title, "db");
  EXPECT_EQ(revs[0].entry.detail, "revision 7");
  EXPECT_EQ(revs[1].entry.object, "DaemonSet/db");
}

TEST(DiagTimeline, EventClassification) {
  struct Case {
    json type, reason;
    std::optional<const char*> severity;  // absent: dropped
  };
  // Warnings pass whatever the reason, even with none. Other events need a reason from a chosen
  // set: ScalingReplicaSet and Pulled pass as info, BackOff does not. The type is case-sensitive,
  // so "warning" isn't a Warning, and a missing type is handled like Normal.
  const std::vector<Case> cases = {
      {"Normal", "BackOff", std::nullopt},       {"Warning", "BackOff", "critical"},
      {"Normal", "ScalingReplicaSet", "info"},   {nullptr, "Pulled", "info"},
      {"Normal", nullptr, std::nullopt},         {"Warning", nullptr, "critical"},
      {"warning", "Failed", std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = classify_event(event(c.type, c.reason, 3), "ctx", kBase);
    ASSERT_EQ(e.has_value(), c.severity.has_value()) << c.type.dump() << c.reason.dump();
    if (e) {
      EXPECT_EQ(e->entry.severity, *c.severity);
      EXPECT_EQ(e->entry.lane, "event");
      // An event without a reason gets an empty title.
      EXPECT_EQ(e->entry.title, c.reason.is_null() ? "" : c.reason.get<std::string>());
    }
  }
  json counted = event("Warning", "X", 3);
  for (const auto& [count, want] : std::vector<std::pair<json, std::uint64_t>>{
           {0, 1}, {nullptr, 1}, {-3, 1}, {12, 12}}) {
    // The same object is reused for each count, so the null case must erase what the previous
    // round stored.
    if (count.is_null())
      counted.erase("count");
    else
      counted["count"] = count;
    // Absent, zero and negative counts all become 1.
    EXPECT_EQ(classify_event(counted, "c", kBase)->entry.count, want) << count.dump();
  }
  json unknown = event("Warning", "X", 3);
  unknown["involvedObject"].erase("kind");
  unknown.erase("message");
  auto e = classify_event(unknown, "c", kBase);
  EXPECT_EQ(e->entry.object, "Unknown/p");
  EXPECT_FALSE(e->entry.detail);
  // The time falls back to the event time (keeping its fraction), then the
  // first time; none at all drops the event, as does the window.
  json micro = event("Warning", "X", 0);
  // All later fallbacks are present from the start; each erase then exposes the next one, which
  // proves the order of preference.
  micro.erase("lastTimestamp");
  micro["eventTime"] = "2025-01-01T00:00:09.250000Z";
  micro["firstTimestamp"] = at_seconds(1);
  // The fraction loses its trailing zeros: .250000 becomes .25.
  EXPECT_EQ(classify_event(micro, "c", kBase)->entry.at, "2025-01-01T00:00:09.25Z");
  micro.erase("eventTime");
  EXPECT_EQ(classify_event(micro, "c", kBase)->entry.at, at_seconds(1));
  micro.erase("firstTimestamp");
  EXPECT_FALSE(classify_event(micro, "c", kBase));
  EXPECT_FALSE(classify_event(event("Warning", "X", -1), "c", kBase));
}

TEST(DiagTimeline, ContextOrderCapAndWarnings) {
  // The pod, the ReplicaSet and event A all share second 5, so only the tie rule can order them;
  // event B at second 9 must come first.
  json t = {{"exitCode", 1}, {"finishedAt", at_seconds(5)}};
  std::vector<json> pods = {pod_restart("p", t, 1)};
  json rs = {{"metadata",
              {{"name", "web-1"},
               {"creationTimestamp", at_seconds(5)},
               {"ownerReferences", {{{"kind", "Deployment"}, {"name", "web"}}}}}}};
  diag_records::ListedEvents events =
      diag_records::event_records({event("Warning", "A", 5), event("Warning", "B", 9)});
  // Each source is either a list or an error. A failed one becomes a warning naming the context,
  // and the other sources still supply their entries.
  auto tl = context_timeline("ctx", pods, std::vector<json>{rs},
                             std::unexpected(std::string("forbidden")), events, kBase);
  std::vector<std::string> lanes;
  for (const auto& e : tl.entries) lanes.push_back(e.lane + ":" + e.title);
  // Newest first; at equal instants restarts, then rollouts, then events.
  EXPECT_EQ(lanes, (std::vector<std::string>{"event:B", "restart:p", "rollout:web", "event:A"}));
  EXPECT_EQ(tl.warnings, (std::vector<std::string>{"ctx: ControllerRevisions unavailable (forbidden)"}));

  auto no_events = context_timeline("ctx", pods, std::unexpected(std::string("a")),
                                    std::vector<json>{}, std::unexpected(std::string("b")), kBase);
  EXPECT_EQ(no_events.entries.size(), 1u);
  // Warnings follow the order of the sources, not the order of failure.
  EXPECT_EQ(no_events.warnings, (std::vector<std::string>{"ctx: ReplicaSets unavailable (a)",
                                                          "ctx: Events unavailable (b)"}));

  // Exactly at the cap nothing may be reported; one more must drop one entry and say so.
  for (std::size_t n : {kEntriesPerContext, kEntriesPerContext + 1}) {
    std::vector<json> many;
    for (std::size_t i = 0; i < n; ++i)
      many.push_back(event("Warning", "X", static_cast<std::int64_t>(i)));
    auto capped = context_timeline("ctx", diag_records::PodRecords{}, std::vector<json>{},
                                   std::vector<json>{}, diag_records::event_records(many), kBase);
    ASSERT_EQ(capped.entries.size(), kEntriesPerContext);
    // The newest entries survive: with 2001 events, second 2000 leads and second 0 is dropped.
    EXPECT_EQ(capped.entries.front().at, at_seconds(static_cast<std::int64_t>(n) - 1));
    if (n == kEntriesPerContext) {
      EXPECT_TRUE(capped.warnings.empty());
    } else {
      EXPECT_EQ(capped.warnings,
                (std::vector<std::string>{"ctx: timeline truncated to 2000 entries, 1 older entrie(s) "
                                          "dropped; narrow the window or the namespaces to see them"}));
    }
  }
}

TEST(DiagTimeline, ReportOrderByInstant) {
  auto entry = [](const char* at, const char* object) {
    TimelineEntry e;
    e.at = at;
    e.object = object;
    return e;
  };
  std::vector<TimelineEntry> entries = {entry("2025-01-01T00:00:07Z", "b"),
                                        entry("2025-01-01T00:00:07.5Z", "z"),
                                        entry("2025-01-01T00:00:07Z", "a"),
                                        entry("not a time", "a"),
                                        entry("2025-01-01T02:00:08+02:00", "c")};
  // Sorts in place, newest instant first, then by object for equal instants; a stamp that can't be
  // read goes last.
  sort_entries(entries);
  std::vector<std::string> objects;
  for (const auto& e : entries) objects.push_back(e.object);
  // As text, ".5Z" would sort below "Z", and the offset form above all.
  EXPECT_EQ(objects, (std::vector<std::string>{"c", "z", "a", "b", "a"}));
  // Two entries are named "a", so the stamp shows which of them ended up last.
  EXPECT_EQ(entries.back().at, "not a time");
}

TEST(DiagTimeline, WindowLimits) {
  // Zero and negative windows become one hour, and anything over seven days (604800 s) is cut to
  // that; 60 s passes unchanged.
  for (const auto& [given, want] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {0, 3600}, {-5, 3600}, {60, 60}, {604800, 604800}, {1000000, 604800}})
    EXPECT_EQ(clamp_window(given), want) << given;
}

TEST(DiagTimeline, StoredEntries) {
  Observation o{"k", "ctx", "ns", kBase, "event", "warning", "Pod/p", "BackOff", "", 3};
  StoredTimelineEntry e = history_query::stored_timeline_entry(o);
  EXPECT_EQ(e.at, "2025-01-01T00:00:00+00:00");
  EXPECT_EQ(e.object, "Pod/p");
  EXPECT_EQ(e.count, 3);
  o.at = std::numeric_limits<std::int64_t>::max();
  // A time outside the calendar gives an empty stamp.
  EXPECT_EQ(history_query::stored_timeline_entry(o).at, "");

  auto stored = [](const char* context, const char* at) {
    StoredTimelineEntry s;
    s.context = context;
    s.at = at;
    return s;
  };
  const auto cutoff = k8s_time::Instant(std::chrono::seconds(kBase));
  // Only "ctx" entries are tested against the cutoff; the other context is kept even with an empty
  // stamp. An entry at the cutoff itself is dropped, and so is a "ctx" entry with no readable
  // time. 01:00 at +02:00 is 23:00 UTC the day before, so it stays.
  auto kept = retain_before_cutoff({stored("ctx", "2024-12-31T23:59:59Z"), stored("ctx", "2025-01-01T00:00:00Z"),
                                    stored("ctx", ""), stored("other", ""),
                                    stored("ctx", "2025-01-01T01:00:00+02:00")},
                                   "ctx", cutoff);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].at, "2024-12-31T23:59:59Z");
  EXPECT_EQ(kept[1].context, "other");
  EXPECT_EQ(kept[2].at, "2025-01-01T01:00:00+02:00");
}

TEST(DiagTimeline, LiveAndStoredEntriesOfOneEventMatch) {
  json warning = event("Warning", "BackOff", 42);
  TimelineEntry live = classify_event(warning, "ctx", kBase)->entry;
  // Describes the same event as the live one: equal context, object, reason and instant (kBase +
  // 42).
  Observation o{"", "ctx", "ns", kBase + 42, "event", "warning", "Pod/p", "BackOff", "m", 1};
  StoredTimelineEntry stored = history_query::stored_timeline_entry(o);
  EXPECT_NE(live.at, stored.at);  // "Z" against "+00:00"
  EXPECT_NE(live.severity, stored.severity);
  // The match must compare instants rather than text and ignore severity, since the two sides
  // write both differently.
  EXPECT_TRUE(same_occurrence(live, stored));
  stored.at = at_seconds(43);
  EXPECT_FALSE(same_occurrence(live, stored));
  // Rebuilt so that the context is the only difference left, not the time changed above.
  stored = history_query::stored_timeline_entry(o);
  stored.context = "other";
  EXPECT_FALSE(same_occurrence(live, stored));
}

TEST(DiagTimeline, LogTailLines) {
  using diag_causes::tail_lines;
  // Keeps the last three lines in their original order. Trailing whitespace, including the \r of
  // CRLF, is removed but indentation stays. Blank lines at the end don't use up the three places,
  // and a log of only blanks gives an empty list.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a\nb\nc\n", {"a", "b", "c"}},
      {"a\nb\nc\n  \n\r\n", {"a", "b", "c"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"1\n2\n3\n4\n5", {"3", "4", "5"}},
      {"  indented  \n", {"  indented"}},
      {"", {}},
      {"\n \t\n", {}},
  };
  for (const auto& [log, want] : cases) EXPECT_EQ(tail_lines(log), want) << log;
}
