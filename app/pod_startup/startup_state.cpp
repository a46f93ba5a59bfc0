/*
 * Loads one pod's data and its events in the background and hands them to the tab through the
 * state. start_load sets the target, replaces the load with a fresh channel and calls the loader;
 * the default loader runs a coroutine on the pod tools' runtime that sends one result and asks for
 * a repaint. On the drawing side take_result moves that result into the state without waiting.
 * derive_breakdown then turns a finished load into stages for a given time.
 */
#include "app/pod_startup/startup_state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstdlib>

#include "app/logs/logs_state.hpp"
#include "app/logs/podtools.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/repaint.hpp"

namespace quillfen::pod_startup {

namespace {

namespace asio = boost::asio;

// Both parameters are taken by value because the detached coroutine outlives default_loader and
// must own them in its frame.
asio::awaitable<void> load_startup_events_task(StartupTarget t, bg::Sender<StartupResult> tx) {
  auto pod_op = pod_inspect::list_pod_containers(t.context, t.namespace_, t.pod);
  auto pod = co_await std::move(pod_op);
  // The events are read whatever the pod read gave.
  auto events_op = k8s_events::fetch_object_events(t.context, t.namespace_, "Pod", t.pod);
  auto events = co_await std::move(events_op);
  // A pod error wins over an events error, so when both reads fail only the pod's message is
  // shown.
  StartupResult result = !pod ? StartupResult(std::unexpected(pod.error()))
                         : !events
                             ? StartupResult(std::unexpected(events.error()))
                             : StartupResult(StartupLoaded{std::move(*pod), std::move(*events)});
  // The result is sent before the repaint is asked for, so the frame that this wakes can find it
  // in the channel.
  tx.send(std::move(result));
  ui::request_repaint("startup breakdown: events read");
}

void default_loader(StartupTarget t, bg::Sender<StartupResult> tx) {
  asio::co_spawn(podtools::podtools_runtime(),
                 load_startup_events_task(std::move(t), std::move(tx)), asio::detached);
}

}  // namespace

PodStartupState new_startup_state(StartupLoader loader) {
  PodStartupState state;
  state.loader = loader ? std::move(loader) : StartupLoader(default_loader);
  // A preset that does not parse as a pod reference leaves pending_pick empty, and the tab starts
  // without a target.
  if (auto v = capture::preset("QUILLFEN_POD"))
    if (auto pod = logs::parse_pod_ref(*v)) state.pending_pick = std::pair(pod->ns, pod->pod);
  return state;
}

void start_load(PodStartupState& state, std::string context, std::string ns, std::string pod) {
  state.target = StartupTarget{std::move(context), std::move(ns), std::move(pod)};
  state.load = Idle{};  // drops an earlier receiver
  auto [tx, rx] = bg::channel<StartupResult>();
  // The receiver is in place before the loader runs, so a loader that answers at once, as one in a
  // test may, is handled like a slow one.
  state.load = Loading{std::move(rx)};
  if (state.loader) state.loader(*state.target, std::move(tx));
}

void take_result(PodStartupState& state) {
  auto* loading = std::get_if<Loading>(&state.load);
  if (!loading) return;
  // Two results are nested here: the outer one tells whether something has arrived, the inner one
  // whether the load succeeded. An outer error other than Disconnected leaves the state in Loading
  // for the next call.
  auto got = loading->receiver.try_recv();
  if (got) {
    if (*got)
      state.load = std::move(**got);
    else
      state.load = LoadFailed{std::move(got->error())};
  } else if (got.error() == bg::Pending::Disconnected) {
    state.load = LoadFailed{"The startup events could not be read."};
  }
}

void poll_startup_load(PodStartupState& state, const std::optional<std::string>& context) {
  // The pick waits until a context is known and yields to a target that is already set. The
  // exchange empties it, so it starts at most one load.
  if (state.pending_pick && !state.target && context) {
    auto [ns, pod] = *std::exchange(state.pending_pick, std::nullopt);
    start_load(state, *context, std::move(ns), std::move(pod));
  }
  take_result(state);
}

std::optional<StartupBreakdown> derive_breakdown(const StartupLoad& load, std::int64_t now_ms) {
  const auto* loaded = std::get_if<StartupLoaded>(&load);
  // Idle, Loading and LoadFailed have no events to work from and give nullopt. Otherwise the
  // result is that of the three-argument overload, which may also be empty.
  if (!loaded) return std::nullopt;
  return derive_breakdown(StartupPod{loaded->pod.created_at, loaded->pod.phase}, loaded->events,
                          now_ms);
}

}  // namespace quillfen::pod_startup
