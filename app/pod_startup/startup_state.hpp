#pragma once
// The start-up breakdown tab's state: the chosen pod, the capture-mode
// pick, and the load of the pod with its events (one result on a channel;
// a new load drops the old receiver, so a late answer is lost).
//
// `pod_startup` (tab): the start-up breakdown tab: `PodStartupState` (target, capture pick, one
// load of the pod and its events on the pod tools' runtime), stage rows with proportional bars,
// failure notes, the expired-events and restart notes, `duration_text`.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/shell/bg.hpp"
#include "core/logs/pod_inspect.hpp"
#include "core/usage/pod_startup.hpp"

namespace quillfen::pod_startup {

struct StartupTarget {
  std::string context, namespace_, pod;
  bool operator==(const StartupTarget&) const = default;
};

struct StartupLoaded {
  pod_inspect::PodContainers pod;
  std::vector<EventSummary> events;
};
using StartupResult = std::expected<StartupLoaded, std::string>;

struct Idle {};
struct Loading {
  bg::Receiver<StartupResult> receiver;
};
struct LoadFailed {
  std::string message;
};
using StartupLoad = std::variant<Idle, Loading, StartupLoaded, LoadFailed>;

// The task that loads a target: by default the pod read and the events read
// on the pod tools' runtime; tests put their own in place.
using StartupLoader = std::function<void(StartupTarget, bg::Sender<StartupResult>)>;

struct PodStartupState {
  std::optional<StartupTarget> target;
  std::optional<std::pair<std::string, std::string>> pending_pick;  // (namespace, pod)
  StartupLoad load = Idle{};
  StartupLoader loader;
};

// No target, the capture pick of QUILLFEN_POD, nothing loaded.
PodStartupState new_startup_state(StartupLoader loader = nullptr);

void start_load(PodStartupState& state, std::string context, std::string ns, std::string pod);
// Capture pick (once a context is known) and the load's result.
void poll_startup_load(PodStartupState& state, const std::optional<std::string>& context);
// Takes a result that has arrived (the tab does it again before drawing).
void take_result(PodStartupState& state);

std::optional<StartupBreakdown> derive_breakdown(const StartupLoad& load, std::int64_t now_ms);

}  // namespace quillfen::pod_startup
