#pragma once
// A pod's start split into timed stages (waiting for a node, pulling the
// image, creating and starting the container) from its Kubernetes events.
// Nothing is stored: the stages are derived again from the events on every
// frame, so an open stage keeps growing with the clock. Events expire, so
// the derivation falls back to the latest container restart, or gives
// nothing, when those of the first start are gone.
//
// `pod_startup` (stages): a pod's start-up stages from its events (`derive_breakdown`:
// scheduling, image, create, start; open stages `Waiting` or `Blocked` by the latest
// failure-like event; restart mode when only a later restart's events are left), derived anew
// every frame.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cluster/events.hpp"

namespace quillfen::pod_startup {

using k8s_events::EventSummary;

enum class StageStatus : std::uint8_t { Done = 0, Waiting = 1, Blocked = 2 };

struct StartupStage {
  std::optional<std::int64_t> end_ms;  // absent while the stage is open
  std::optional<std::string> event_name;
  std::optional<std::string> failure_reason;
  std::optional<std::string> failure_message;
  std::string meaning_key;
  std::int64_t start_ms = 0;
  std::int64_t duration_ms = 0;  // never negative
  StageStatus status = StageStatus::Done;
  bool operator==(const StartupStage&) const = default;
};

struct StartupBreakdown {
  std::vector<StartupStage> stages;  // never empty
  std::int64_t origin_ms = 0;
  std::int64_t total_ms = 0;  // never negative
  std::size_t longest = 0;    // the first stage with the largest duration
  bool finished = false;
  bool restart = false;  // measured from the latest container restart
};

// What the derivation reads of the pod.
struct StartupPod {
  std::optional<std::string> created;  // RFC 3339
  std::optional<std::string> phase;
};

// The first-start reading of an event: first_seen, else last_seen.
std::optional<std::int64_t> first_seen_ms(const EventSummary& e);
// The latest reading: last_seen, else first_seen.
std::optional<std::int64_t> last_seen_ms(const EventSummary& e);

using TimeReading = std::optional<std::int64_t> (*)(const EventSummary&);

struct ReasonSpan {
  std::int64_t first = 0;
  std::int64_t last = 0;
};
// The smallest and largest time of the events with `reason` that have one.
std::optional<ReasonSpan> reason_span(std::span<const EventSummary> events, std::string_view reason,
                                      TimeReading reading);

// The failure-like event ("Failed", "BackOff", "FailedScheduling") last seen
// at or after `floor_ms` with the latest reading, a later event winning a tie.
const EventSummary* latest_failure_since(std::span<const EventSummary> events,
                                         std::int64_t floor_ms);
// The same among all such events; one without a time counts as time 0.
const EventSummary* latest_failure(std::span<const EventSummary> events);

struct StageBuilder {
  std::vector<StartupStage> stages;
  std::span<const EventSummary> events;
  std::int64_t now_ms = 0;
  std::int64_t cursor_ms = 0;  // the end of the last closed stage
  bool open = false;           // once set, every further stage is refused
};

// Appends a closed stage [start, end] or an open one from `start`; nothing
// once the builder holds an open stage.
void push_stage(StageBuilder& builder, std::optional<std::string_view> event_name,
                std::string_view meaning_key, std::int64_t start_ms, bool closed,
                std::int64_t end_ms);

std::optional<StartupBreakdown> derive_breakdown(const StartupPod& pod,
                                                 std::span<const EventSummary> events,
                                                 std::int64_t now_ms);

}  // namespace quillfen::pod_startup
