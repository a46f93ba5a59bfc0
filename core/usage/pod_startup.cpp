/*
 * Builds the timeline of a pod's start from its events and a clock value passed in.
 * derive_breakdown first fixes the origin, then reduces the events to one time span per reason and
 * pushes the stages in start-up order. The StageBuilder's cursor carries the end of one closed
 * stage to the next, and the first open stage ends the timeline. An open stage is Blocked or
 * Waiting depending on the failure-like events seen since it began.
 */
#include "core/usage/pod_startup.hpp"

#include <algorithm>

#include "core/time_stamps.hpp"

namespace quillfen::pod_startup {

namespace {

// One hour: with no scheduling events left, a first event more than this after the pod's creation
// is read as a restart.
constexpr std::int64_t kRestartGapMs = 3'600'000;

bool failure_like(std::string_view reason) {
  return reason == "Failed" || reason == "BackOff" || reason == "FailedScheduling";
}

// Needs no readable time, unlike reason_span, so an event can count here and still give no span.
bool has_reason(std::span<const EventSummary> events, std::string_view reason) {
  return std::any_of(events.begin(), events.end(),
                     [&](const EventSummary& e) { return e.reason == reason; });
}

}  // namespace

std::optional<std::int64_t> first_seen_ms(const EventSummary& e) {
  // A first_seen that is present but does not parse also falls back to last_seen.
  if (e.first_seen)
    if (auto t = k8s_time::parse_epoch_ms(*e.first_seen)) return t;
  return k8s_time::parse_epoch_ms(e.last_seen);
}

std::optional<std::int64_t> last_seen_ms(const EventSummary& e) {
  if (auto t = k8s_time::parse_epoch_ms(e.last_seen)) return t;
  if (e.first_seen) return k8s_time::parse_epoch_ms(*e.first_seen);
  return std::nullopt;
}

// The reading decides which time of an event counts. Events at 5000 and 9000 give {5000, 9000};
// nothing is returned when no event matches or no match has a time.
std::optional<ReasonSpan> reason_span(std::span<const EventSummary> events, std::string_view reason,
                                      TimeReading reading) {
  std::optional<ReasonSpan> span;
  for (const auto& e : events) {
    if (e.reason != reason) continue;
    auto t = reading(e);
    if (!t) continue;
    if (!span) {
      span = ReasonSpan{*t, *t};
      continue;
    }
    span->first = std::min(span->first, *t);
    span->last = std::max(span->last, *t);
  }
  return span;
}

// The result points into `events` and lives no longer than that array. Events without a readable
// time are passed over.
const EventSummary* latest_failure_since(std::span<const EventSummary> events,
                                         std::int64_t floor_ms) {
  const EventSummary* best = nullptr;
  std::int64_t best_t = 0;
  for (const auto& e : events) {
    if (!failure_like(e.reason)) continue;
    auto t = last_seen_ms(e);
    if (!t || *t < floor_ms) continue;
    if (!best || *t >= best_t) best = &e, best_t = *t;
  }
  return best;
}

const EventSummary* latest_failure(std::span<const EventSummary> events) {
  const EventSummary* best = nullptr;
  std::int64_t best_t = 0;
  for (const auto& e : events) {
    if (!failure_like(e.reason)) continue;
    // Time 0 lets an undated failure lose to one dated after 1970, yet still be returned when it
    // is the only one.
    const std::int64_t t = last_seen_ms(e).value_or(0);
    if (!best || t >= best_t) best = &e, best_t = t;
  }
  return best;
}

void push_stage(StageBuilder& b, std::optional<std::string_view> event_name,
                std::string_view meaning_key, std::int64_t start_ms, bool closed,
                std::int64_t end_ms) {
  if (b.open) return;
  StartupStage s;
  if (event_name) s.event_name = std::string(*event_name);
  s.meaning_key = std::string(meaning_key);
  s.start_ms = start_ms;
  if (closed) {
    s.end_ms = end_ms;
    // Event times can be out of order: a start of 5000 and an end of 4000 give a duration of 0,
    // while end_ms and the cursor keep 4000.
    s.duration_ms = std::max<std::int64_t>(0, end_ms - start_ms);
    s.status = StageStatus::Done;
    b.cursor_ms = end_ms;
  } else {
    s.duration_ms = std::max<std::int64_t>(0, b.now_ms - start_ms);
    // Failures up to one second before the start still count: for a start of 10000, one at 9000
    // blocks the stage and one at 8999 does not.
    if (const EventSummary* f = latest_failure_since(b.events, start_ms - 1000)) {
      s.status = StageStatus::Blocked;
      s.failure_reason = f->reason;
      s.failure_message = f->message;
    } else {
      s.status = StageStatus::Waiting;
    }
    b.open = true;
  }
  b.stages.push_back(std::move(s));
}

std::optional<StartupBreakdown> derive_breakdown(const StartupPod& pod,
                                                 std::span<const EventSummary> events,
                                                 std::int64_t now_ms) {
  static constexpr std::string_view kStartReasons[] = {"Pulled",  "Pulling",   "Created",
                                                       "Started", "Scheduled", "FailedScheduling"};
  if (events.empty()) return std::nullopt;
  if (std::none_of(std::begin(kStartReasons), std::end(kStartReasons),
                   [&](std::string_view r) { return has_reason(events, r); }))
    return std::nullopt;

  auto scheduled = reason_span(events, "Scheduled", first_seen_ms);
  auto pulling = reason_span(events, "Pulling", first_seen_ms);
  auto pulled = reason_span(events, "Pulled", first_seen_ms);
  auto created = reason_span(events, "Created", first_seen_ms);
  auto started = reason_span(events, "Started", first_seen_ms);

  enum class Scheduling { None, Closed, Open } scheduling = Scheduling::None;
  std::int64_t origin = 0;
  bool restart = false;
  const std::optional<std::int64_t> created_at =
      pod.created ? k8s_time::parse_epoch_ms(*pod.created) : std::nullopt;
  // Without a creation time the Scheduled event is the only possible origin, so a single such
  // event gives a stage of zero length.
  if (!created_at) {
    if (!scheduled) return std::nullopt;
    origin = scheduled->first;
    scheduling = Scheduling::Closed;
  } else {
    origin = *created_at;
    if (scheduled) {
      scheduling = Scheduling::Closed;
    } else if (has_reason(events, "FailedScheduling")) {
      scheduling = Scheduling::Open;
    } else {
      std::optional<std::int64_t> earliest;
      for (const auto& s : {pulling, pulled, created, started})
        if (s) earliest = earliest ? std::min(*earliest, s->first) : s->first;
      if (earliest && *earliest - origin > kRestartGapMs) {
        // The first start's events are gone: what is left belongs to the
        // latest restart, so each reason counts by its latest time.
        restart = true;
        // Shrinks each span to its latest time, so that an event first seen at hour 2 and last at
        // hour 5 counts at hour 5 only.
        auto collapse = [&](std::string_view reason) -> std::optional<ReasonSpan> {
          auto s = reason_span(events, reason, last_seen_ms);
          if (s) s->first = s->last;
          return s;
        };
        pulling = collapse("Pulling");
        pulled = collapse("Pulled");
        created = collapse("Created");
        started = collapse("Started");
        std::optional<std::int64_t> low;
        for (const auto& s : {pulling, pulled, created, started})
          if (s) low = low ? std::min(*low, s->first) : s->first;
        origin = low.value_or(origin);
      }
    }
  }

  StageBuilder b;
  b.events = events;
  b.now_ms = now_ms;
  b.cursor_ms = origin;
  // A pod in one of these phases gets no trailing Waiting stage when its Started event is missing;
  // an absent phase counts as not settled.
  const bool settled =
      pod.phase && (*pod.phase == "Running" || *pod.phase == "Succeeded" || *pod.phase == "Failed");
  // Closed is set only where `scheduled` holds a value, which makes the dereference valid.
  if (scheduling == Scheduling::Closed)
    push_stage(b, "Scheduled", "startupMeaningScheduled", origin, true, scheduled->last);
  else if (scheduling == Scheduling::Open)
    push_stage(b, "FailedScheduling", "startupMeaningScheduling", origin, false, 0);
  // A pull starts at its own event, not at the cursor, so a gap after scheduling belongs to no
  // stage and the durations may add up to less than the total.
  if (pulling) {
    if (pulled)
      push_stage(b, "Pulled", "startupMeaningPulling", pulling->first, true, pulled->last);
    else
      push_stage(b, "Pulling", "startupMeaningPulling", pulling->first, false, 0);
  } else if (pulled) {
    push_stage(b, "Pulled", "startupMeaningImagePresent", b.cursor_ms, true, pulled->last);
  }
  if (created) push_stage(b, "Created", "startupMeaningCreated", b.cursor_ms, true, created->last);
  bool finished = false;
  if (started) {
    push_stage(b, "Started", "startupMeaningStarted", b.cursor_ms, true, started->last);
    // An earlier open stage, such as a pull without Pulled, makes push_stage refuse this one, and
    // the start is then not finished.
    finished = !b.open;
  } else if (!settled && !b.open) {
    push_stage(b, std::nullopt, "startupMeaningWaiting", b.cursor_ms, false, 0);
  }
  // Reached empty when a settled pod's events have no usable times.
  if (b.stages.empty()) return std::nullopt;

  StartupBreakdown out;
  out.origin_ms = origin;
  // A finished start stops at the end of Started: an origin of 100 s and a Started at 102 s give 2
  // s however late it is now. Otherwise the total runs to now.
  out.total_ms = std::max<std::int64_t>(0, (finished ? b.cursor_ms : now_ms) - origin);
  out.finished = finished;
  out.restart = restart;
  // Starts from index 0 and moves only on a strictly larger duration, so 2, 7, 7 gives index 1. It
  // must run before the stages are moved out.
  for (std::size_t i = 1; i < b.stages.size(); ++i)
    if (b.stages[i].duration_ms > b.stages[out.longest].duration_ms) out.longest = i;
  out.stages = std::move(b.stages);
  return out;
}

}  // namespace quillfen::pod_startup
