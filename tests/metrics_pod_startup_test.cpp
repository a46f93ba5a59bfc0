// Start-up stages from a pod's events: the stages and their bounds, open
// and blocked stages, restart mode and the cases without a breakdown.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/time_stamps.hpp"
#include "core/usage/pod_startup.hpp"

namespace quillfen::pod_startup {
namespace {

// Times as offsets in seconds after 10:00:00 on one day.
std::string at(double seconds) {
  // Rounding, not truncating, keeps the milliseconds exact when the product lands a hair under a
  // whole number: 18.9 becomes 18900 and prints as 10:00:18.900.
  const long long ms = std::llround(seconds * 1000);
  const long long s = ms / 1000, frac = ms % 1000;
  // The hour is 10 plus the whole hours of the offset and never wraps, so offsets must be
  // non-negative and stay below 14 hours. The largest used here, 20000, gives 15:33:20.
  return fmt::format("2026-03-01T{:02}:{:02}:{:02}.{:03}Z", 10 + s / 3600, (s / 60) % 60, s % 60,
                     frac);
}
// Goes through the same text as the event stamps, so expected times and event times are rounded
// and parsed alike. The parse result is dereferenced unchecked, which relies on at() producing a
// readable stamp.
std::int64_t ms(double seconds) {
  return *k8s_time::parse_epoch_ms(at(seconds));
}

// First and last seen are equal here, as for an event that happened once. Tests about repeated
// events overwrite last_seen afterwards.
EventSummary ev(std::string reason, double seconds, std::string message = "m") {
  EventSummary e;
  e.reason = std::move(reason);
  e.first_seen = at(seconds);
  e.last_seen = at(seconds);
  e.message = std::move(message);
  return e;
}

// Both pods are created at offset 0 and differ in phase alone. The phase decides whether a missing
// Started leaves a waiting stage at the end.
const StartupPod kRunning{at(0), "Running"};
const StartupPod kPending{at(0), "Pending"};

// One expected stage, with start and duration in seconds on the at() scale. The name is empty for
// a stage that no event stands for. An end time is not listed because the status already tells
// whether there is one.
struct Expect {
  std::optional<std::string> name;
  std::string meaning;
  double start, duration;
  StageStatus status;
};

TEST(MetricsPodStartup, Stages) {
  // Open stages run up to this moment, so their expected durations are written against it: pulling
  // since 2 gives 498 seconds.
  const double now = 500;
  const struct {
    const char* what;
    StartupPod pod;
    std::vector<EventSummary> events;
    std::vector<Expect> stages;
    bool finished;
    // Seconds from the origin to the Started event, or to now while unfinished. Without a creation
    // time the origin is the first Scheduled, so Scheduled at 2 and Started at 6 give 4, not 6.
    double total;
  } cases[] = {
      {"full start",
       kRunning,
       {ev("Scheduled", 1), ev("Pulling", 2), ev("Pulled", 12), ev("Created", 13),
        ev("Started", 14)},
       {{"Scheduled", "startupMeaningScheduled", 0, 1, StageStatus::Done},
        {"Pulled", "startupMeaningPulling", 2, 10, StageStatus::Done},
        {"Created", "startupMeaningCreated", 12, 1, StageStatus::Done},
        {"Started", "startupMeaningStarted", 13, 1, StageStatus::Done}},
       true,
       14},
      {"image already there: starts where the last stage ended",
       kRunning,
       {ev("Scheduled", 1), ev("Pulled", 3), ev("Started", 4)},
       {{"Scheduled", "startupMeaningScheduled", 0, 1, StageStatus::Done},
        {"Pulled", "startupMeaningImagePresent", 1, 2, StageStatus::Done},
        {"Started", "startupMeaningStarted", 3, 1, StageStatus::Done}},
       true,
       4},
      {"pulling without pulled stays open; later stages refused",
       kPending,
       {ev("Scheduled", 1), ev("Pulling", 2), ev("Created", 30), ev("Started", 31)},
       {{"Scheduled", "startupMeaningScheduled", 0, 1, StageStatus::Done},
        {"Pulling", "startupMeaningPulling", 2, now - 2, StageStatus::Waiting}},
       false,
       now},
      {"failed scheduling alone, blocked by itself",
       kPending,
       {ev("FailedScheduling", 5, "0/3 nodes are available"), ev("Pulled", 6)},
       {{"FailedScheduling", "startupMeaningScheduling", 0, now, StageStatus::Blocked}},
       false,
       now},
      {"no Started on a pending pod: a waiting stage without an event",
       kPending,
       {ev("Scheduled", 1), ev("Pulled", 2), ev("Created", 3)},
       {{"Scheduled", "startupMeaningScheduled", 0, 1, StageStatus::Done},
        {"Pulled", "startupMeaningImagePresent", 1, 1, StageStatus::Done},
        {"Created", "startupMeaningCreated", 2, 1, StageStatus::Done},
        {std::nullopt, "startupMeaningWaiting", 3, now - 3, StageStatus::Waiting}},
       false,
       now},
      {"crash loop: the open stage is blocked by the back-off",
       kPending,
       {ev("Scheduled", 1), ev("Pulled", 2), ev("Created", 3), ev("BackOff", 40, "Back-off")},
       {{"Scheduled", "startupMeaningScheduled", 0, 1, StageStatus::Done},
        {"Pulled", "startupMeaningImagePresent", 1, 1, StageStatus::Done},
        {"Created", "startupMeaningCreated", 2, 1, StageStatus::Done},
        {std::nullopt, "startupMeaningWaiting", 3, now - 3, StageStatus::Blocked}},
       false,
       now},
      {"no Started on a running pod: no waiting stage, not finished",
       kRunning,
       {ev("Scheduled", 1), ev("Created", 3)},
       {{"Scheduled", "startupMeaningScheduled", 0, 1, StageStatus::Done},
        {"Created", "startupMeaningCreated", 1, 2, StageStatus::Done}},
       false,
       now},
      {"no creation time: the origin is the first Scheduled",
       StartupPod{std::nullopt, "Running"},
       {ev("Scheduled", 2), ev("Scheduled", 4), ev("Started", 6)},
       {{"Scheduled", "startupMeaningScheduled", 2, 2, StageStatus::Done},
        {"Started", "startupMeaningStarted", 4, 2, StageStatus::Done}},
       true,
       4},
      {"a stage ending before it starts lasts 0",
       kRunning,
       {ev("Scheduled", 5), ev("Pulling", 8), ev("Pulled", 7), ev("Started", 9)},
       {{"Scheduled", "startupMeaningScheduled", 0, 5, StageStatus::Done},
        {"Pulled", "startupMeaningPulling", 8, 0, StageStatus::Done},
        {"Started", "startupMeaningStarted", 7, 2, StageStatus::Done}},
       true,
       9},
  };
  for (const auto& c : cases) {
    // Adds the case name to any failure below, including those in the inner loop that print just
    // the stage index.
    SCOPED_TRACE(c.what);
    auto b = derive_breakdown(c.pod, c.events, ms(now));
    ASSERT_TRUE(b);
    // Has to stop the test on a mismatch, since the loop below indexes the derived stages by the
    // expected count.
    ASSERT_EQ(b->stages.size(), c.stages.size());
    for (std::size_t i = 0; i < c.stages.size(); ++i) {
      const auto& s = b->stages[i];
      const auto& e = c.stages[i];
      EXPECT_EQ(s.event_name, e.name) << i;
      EXPECT_EQ(s.meaning_key, e.meaning) << i;
      // Starts are absolute epoch milliseconds, while durations are plain spans. That is why the
      // start goes through ms() and the duration is just multiplied by 1000.
      EXPECT_EQ(s.start_ms, ms(e.start)) << i;
      EXPECT_EQ(s.duration_ms, static_cast<std::int64_t>(e.duration * 1000)) << i;
      EXPECT_EQ(s.status, e.status) << i;
      // A Waiting or Blocked stage must carry no end, even though its duration is already counted
      // up to now.
      EXPECT_EQ(s.end_ms.has_value(), e.status == StageStatus::Done) << i;
    }
    // Not the same as having all stages Done: the running pod with just Scheduled and Created has
    // two Done stages and is still unfinished.
    EXPECT_EQ(b->finished, c.finished);
    EXPECT_EQ(b->total_ms, static_cast<std::int64_t>(c.total * 1000));
    EXPECT_FALSE(b->restart);
  }
}

TEST(MetricsPodStartup, FailureNotesAndLongest) {
  // The failure must be last seen at most a second before the open stage.
  auto blocked = [](double failure_at) {
    auto b = derive_breakdown(kPending,
                              std::vector{ev("Scheduled", 10), ev("Pulling", 20),
                                          ev("Failed", failure_at, "ErrImagePull")},
                              ms(100));
    // Returns a copy of the last stage, the pull left open at 20, so the result outlives the local
    // breakdown.
    return b->stages.back();
  };
  // The bound is inclusive: 19 is exactly one second before the pull began at 20 and blocks it,
  // while 18.9 is 1.1 seconds before and leaves it waiting.
  EXPECT_EQ(blocked(19).status, StageStatus::Blocked);
  EXPECT_EQ(blocked(19).failure_reason, "Failed");
  EXPECT_EQ(blocked(19).failure_message, "ErrImagePull");
  EXPECT_EQ(blocked(18.9).status, StageStatus::Waiting);

  // A tie of the longest stage goes to the earlier one.
  auto b = derive_breakdown(
      kRunning,
      std::vector{ev("Scheduled", 3), ev("Pulling", 3), ev("Pulled", 6), ev("Started", 7)},
      ms(100));
  // Scheduled runs 0 to 3 and the pull 3 to 6, three seconds each, and Started lasts one. Index 0
  // is the earlier of the tied pair.
  EXPECT_EQ(b->longest, 0u);

  // Of several failure-like events the latest wins, a later one on a tie.
  std::vector events{ev("BackOff", 5, "a"), ev("Failed", 9, "b"), ev("BackOff", 9, "c"),
                     ev("Pulled", 20)};
  ASSERT_TRUE(latest_failure(events));
  // "b" and "c" are both seen at 9, and "c" comes later in the list. The newer Pulled at 20 is no
  // failure and must not win.
  EXPECT_EQ(latest_failure(events)->message, "c");
  // With no failure-like event the result is a null pointer, so callers have to test it before
  // reading the message.
  EXPECT_EQ(latest_failure(std::vector{ev("Pulled", 1)}), nullptr);
}

TEST(MetricsPodStartup, RestartMode) {
  // Only events from a restart well after creation: each reason counts by
  // its latest time and the origin is the earliest of those.
  auto restart_events = [](double first_pull) {
    EventSummary pulled = ev("Pulled", first_pull);
    pulled.last_seen = at(first_pull + 7200);
    EventSummary created = ev("Created", first_pull + 1);
    created.last_seen = at(first_pull + 7201);
    EventSummary started = ev("Started", first_pull + 2);
    // The last-seen times span 3 seconds while the first-seen ones span 2, so the total checked
    // below shows which set was used.
    started.last_seen = at(first_pull + 7203);
    return std::vector{pulled, created, started};
  };
  auto b = derive_breakdown(kRunning, restart_events(3600.001), ms(20000));
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->restart);
  // Pulled has the earliest of the latest times, 10800.001, and Started ends at 10803.001, hence
  // the total of 3000.
  EXPECT_EQ(b->origin_ms, ms(3600.001 + 7200));
  EXPECT_TRUE(b->finished);
  EXPECT_EQ(b->total_ms, 3000);

  // Exactly one hour after creation is still the first start.
  b = derive_breakdown(kRunning, restart_events(3600), ms(20000));
  ASSERT_TRUE(b);
  // The first-seen time decides: these events were last seen three hours after creation, yet a
  // first sighting at exactly 3600 keeps the creation time as origin. One millisecond more, as
  // above, switches to restart mode.
  EXPECT_FALSE(b->restart);
  EXPECT_EQ(b->origin_ms, ms(0));
}

TEST(MetricsPodStartup, NoBreakdown) {
  EventSummary unparsable = ev("Started", 1);
  // With first_seen gone and last_seen unreadable, the event offers no time at all, but its reason
  // is still a start reason.
  unparsable.first_seen.reset();
  unparsable.last_seen = "Unknown";
  const struct {
    const char* what;
    StartupPod pod;
    std::vector<EventSummary> events;
  } cases[] = {
      {"no events", kRunning, {}},
      {"no start reason", kPending, {ev("Killing", 1), ev("Unhealthy", 2)}},
      {"no creation time and no Scheduled",
       StartupPod{std::nullopt, "Pending"},
       {ev("Pulled", 1), ev("Started", 2)}},
      {"unparsable creation time and no Scheduled",
       StartupPod{"yesterday", "Pending"},
       {ev("Started", 2)}},
      // The untimed event counts for presence but gives no span, and a
      // settled pod gets no waiting stage: nothing is left.
      {"only an untimed start event on a running pod", kRunning, {unparsable}},
  };
  // An empty result, not a breakdown without stages, is what tells callers there is nothing to
  // show.
  for (const auto& c : cases) EXPECT_FALSE(derive_breakdown(c.pod, c.events, ms(100))) << c.what;

  // The same untimed event on a pending pod: a waiting stage from creation.
  auto b = derive_breakdown(kPending, std::vector{unparsable}, ms(100));
  // Same event as in the last table case; the Pending phase alone turns no result into a
  // breakdown.
  ASSERT_TRUE(b);
  EXPECT_EQ(b->stages.size(), 1u);
  EXPECT_EQ(b->stages[0].meaning_key, "startupMeaningWaiting");
}

}  // namespace
}  // namespace quillfen::pod_startup
