#pragma once
// The load record of an object's events, shared by the events tab and the
// details window, and the events tab's state with its load rule. UI thread
// only; the reads run on the shell runtime and come back through receivers.
//
// `objects_events`: event message spans, type tones, the filter pattern and warnings-first
// order; `EventsLoad` (shared with the details window), `EventsTabState` and its load rule;
// reads run on the shell runtime and fail after 30 s without an answer.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/shell/bg.hpp"
#include "core/cluster/events.hpp"
#include "core/resources/types.hpp"

namespace quillfen::objects_events {

using EventRow = k8s_events::EventSummary;
using EventsResult = std::expected<std::vector<EventRow>, std::string>;

struct EventsIdle {};
struct EventsLoading {};
struct EventsLoaded {
  std::vector<EventRow> rows;
};
struct EventsFailed {
  std::string message;
};
using EventsLoad = std::variant<EventsIdle, EventsLoading, EventsLoaded, EventsFailed>;

// Starts the read of a target's events and hands back its receiver.
using EventsLoader = std::function<bg::Receiver<EventsResult>(const ObjectTarget&)>;
// Reads from the cluster: a Node's events by node name, any other kind's by
// object (a Deployment's with its related events).
EventsLoader cluster_events_loader();

// One outstanding read: the request number and target it was made for.
struct PendingEvents {
  std::uint64_t request = 0;
  ObjectTarget target;
  bg::Receiver<EventsResult> receiver;
  std::chrono::steady_clock::time_point sent;
};

// A read that gives no answer in this time fails, so the view leaves
// Loading and Refresh works again.
inline constexpr std::chrono::seconds kEventsAnswerTimeout{30};
std::string no_answer_message(std::chrono::milliseconds timeout);

struct EventsTabState {
  EventsLoad load = EventsIdle{};
  std::string filter;
  std::optional<ObjectTarget> target;
  std::optional<std::chrono::steady_clock::time_point> last_request;
  std::uint64_t request = 0;
  std::optional<PendingEvents> pending;
  std::chrono::milliseconds answer_timeout = kEventsAnswerTimeout;
  std::uint64_t load_generation = 0;  // counts the answers applied

  // The table's row heights, kept while the rows, the filter, the width and
  // the font stay the same: laying every message out each frame is the
  // table's largest cost.
  struct RowHeights {
    std::uint64_t generation = 0;
    std::string filter;
    float width = 0;
    const void* font = nullptr;
    std::vector<float> heights;
  };
  RowHeights row_heights;
};

void set_events_target(EventsTabState& state, ObjectTarget target);
// Sends a read for the target under number `request` (no target: nothing).
void start_events_load(EventsTabState& state, const EventsLoader& loader, std::uint64_t request,
                       std::chrono::steady_clock::time_point now);
// Applies an answer when it is for the current request and target.
void apply_events_answer(EventsTabState& state, std::uint64_t request, const ObjectTarget& target,
                         EventsResult result);
// Takes the outstanding read's answer, or fails it when it is overdue or
// its job died.
void poll_events(EventsTabState& state, std::chrono::steady_clock::time_point now);

// The reload period: none without automatic refresh, else at least 1 s.
std::optional<std::chrono::milliseconds> events_period(bool auto_refresh,
                                                       std::uint64_t interval_ms);

// The load rule of one frame: sends a read when none was sent since the
// target changed, or when the period has passed; `counter` numbers the
// requests. Returns how long until the next reload is due, if any.
std::optional<std::chrono::milliseconds> run_load_rule(
    EventsTabState& state, const EventsLoader& loader, std::uint64_t& counter,
    std::optional<std::chrono::milliseconds> period, std::chrono::steady_clock::time_point now);

// Of a pending read's receiver: the answer, a failure when the job died or
// took too long, or nothing yet.
std::optional<EventsResult> take_pending(PendingEvents& pending,
                                         std::chrono::steady_clock::time_point now,
                                         std::chrono::milliseconds timeout);

}  // namespace quillfen::objects_events
