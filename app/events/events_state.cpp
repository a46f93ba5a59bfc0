/*
 * Keeps an object's events loaded for the events tab: a per-frame rule decides when to send a
 * read, and a per-frame poll takes its answer without blocking. Both work on one state record,
 * where the request number and target tie an answer to the read that asked for it. Setting a
 * target clears the record, which makes the rule send a first read on its next run. Answers,
 * failures and timeouts all end in the same apply step.
 */
#include "app/events/events_state.hpp"

#include <fmt/format.h>

#include "app/shell/bg_async.hpp"

namespace quillfen::objects_events {

EventsLoader cluster_events_loader() {
  return [](const ObjectTarget& t) {
    // The target is captured by value because the read runs later on another thread, when the
    // caller's reference may no longer hold.
    return bg::spawn_background([t]() -> boost::asio::awaitable<EventsResult> {
      if (t.kind == "Node") {
        auto op = k8s_events::node_events(t.context, t.name);
        co_return co_await std::move(op);
      }
      auto op = k8s_events::fetch_object_events(t.context, t.namespace_, t.kind, t.name);
      co_return co_await std::move(op);
    });
  };
}

std::string no_answer_message(std::chrono::milliseconds timeout) {
  // Rounds up to whole seconds, so a timeout of 1500 ms is reported as 2 seconds.
  return fmt::format("No answer from the cluster within {} seconds",
                     std::chrono::ceil<std::chrono::seconds>(timeout).count());
}

void set_events_target(EventsTabState& state, ObjectTarget target) {
  // An empty namespace and an absent one become the same value before the target is stored and
  // compared.
  if (target.namespace_ && target.namespace_->empty()) target.namespace_.reset();
  state.target = std::move(target);
  state.load = EventsIdle{};
  // Without a last request the load rule sends at once, whatever the period. The request number is
  // kept, not reset.
  state.last_request.reset();
  state.filter.clear();
  state.pending.reset();
}

void start_events_load(EventsTabState& state, const EventsLoader& loader, std::uint64_t request,
                       std::chrono::steady_clock::time_point now) {
  if (!state.target) return;
  state.request = request;
  // Rows already loaded stay visible during a reload; only the other states change to Loading.
  if (!std::holds_alternative<EventsLoaded>(state.load)) state.load = EventsLoading{};
  state.last_request = now;
  state.pending = PendingEvents{request, *state.target,
                                loader ? loader(*state.target) : bg::Receiver<EventsResult>{}, now};
}

void apply_events_answer(EventsTabState& state, std::uint64_t request, const ObjectTarget& target,
                         EventsResult result) {
  // An answer for an older request or a former target is dropped without touching the state.
  if (request != state.request || !state.target || !(*state.target == target)) return;
  // Failures count too, so anything cached under the old generation stops matching.
  ++state.load_generation;
  if (result)
    state.load = EventsLoaded{std::move(*result)};
  else
    state.load = EventsFailed{std::move(result.error())};
}

std::optional<EventsResult> take_pending(PendingEvents& pending,
                                         std::chrono::steady_clock::time_point now,
                                         std::chrono::milliseconds timeout) {
  // The receiver is tried before the clock, so an answer that is already there is used even when
  // it is overdue.
  if (auto v = pending.receiver.try_recv())
    return std::move(*v);
  else if (v.error() == bg::Pending::Disconnected)
    return std::unexpected(std::string("The events read ended without an answer"));
  if (now - pending.sent >= timeout) return std::unexpected(no_answer_message(timeout));
  return std::nullopt;
}

void poll_events(EventsTabState& state, std::chrono::steady_clock::time_point now) {
  if (!state.pending) return;
  auto result = take_pending(*state.pending, now, state.answer_timeout);
  if (!result) return;
  // Moved out before the reset, which would destroy the request number and target needed by the
  // apply step.
  auto pending = std::move(*state.pending);
  state.pending.reset();
  apply_events_answer(state, pending.request, pending.target, std::move(*result));
}

std::optional<std::chrono::milliseconds> events_period(bool auto_refresh,
                                                       std::uint64_t interval_ms) {
  if (!auto_refresh) return std::nullopt;
  // An interval of 200 gives 1000 ms, while 5000 stays as it is.
  return std::chrono::milliseconds(std::max<std::uint64_t>(interval_ms, 1000));
}

std::optional<std::chrono::milliseconds> run_load_rule(
    EventsTabState& state, const EventsLoader& loader, std::uint64_t& counter,
    std::optional<std::chrono::milliseconds> period, std::chrono::steady_clock::time_point now) {
  if (!state.target) return std::nullopt;
  const bool loading = std::holds_alternative<EventsLoading>(state.load);
  if (state.last_request) {
    if (period && now - *state.last_request >= *period && !loading)
      start_events_load(state, loader, ++counter, now);
  } else if (!loading) {
    // The first read goes out even without a period. A failed one is repeated by this rule only
    // when a period is set.
    start_events_load(state, loader, ++counter, now);
  }
  if (!period || !state.last_request) return std::nullopt;
  // Measured after a possible send, so a fresh read gives the whole period. With a period of 5000
  // ms and a read sent 1200 ms ago the result is 3800 ms.
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *state.last_request);
  return elapsed >= *period ? std::chrono::milliseconds(0) : *period - elapsed;
}

}  // namespace quillfen::objects_events
