/*
 * Keeps one pod's metrics up to date without blocking the UI thread. Selecting a pod replaces the
 * whole state and starts three loads, whose answers come back as messages through a locked
 * mailbox. The poll drains that mailbox, drops messages of another generation, applies the rest
 * and then decides whether a new reading is due. Stored history and live samples are kept apart
 * and joined only when the charts ask for points, with the last stored time as the border between
 * them.
 */
#include "app/pod_metrics/pod_metrics_state.hpp"

#include <algorithm>
#include <cstdlib>

#include "app/logs/logs_state.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/local_clock.hpp"
#include "app/ui/repaint.hpp"
#include "core/history_store/merge.hpp"
#include "core/history_store/rows.hpp"
#include "core/quantity.hpp"
#include "core/settings/settings.hpp"

namespace quillfen::pod_metrics {

void Mailbox::send(PodMetricsMessage message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(message));
}

// Swaps the queue for an empty one under the lock, so messages are applied after it is released
// and a load that answers meanwhile need not wait for that.
std::vector<PodMetricsMessage> Mailbox::take_all() {
  std::lock_guard lock(mutex_);
  return std::exchange(messages_, {});
}

// Wall time stamps points and labels; the polling schedule uses the steady clock, which a change
// of the system time does not move.
std::int64_t wall_clock_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

PodMetricsState new_pod_metrics_state(std::shared_ptr<const Loads> loads) {
  PodMetricsState state;
  state.loads = loads ? std::move(loads) : default_loads();
  const std::uint64_t ms = settings::load_settings().metrics_polling_interval_ms;
  state.poll_interval = std::chrono::milliseconds(ms == 0 ? kDefaultPollMs : ms);
  if (auto v = capture::preset("QUILLFEN_POD"))
    if (auto pod = logs::parse_pod_ref(*v)) state.capture_pod = std::pair(pod->ns, pod->pod);
  return state;
}

namespace {

// The pod must be set, as it is dereferenced here. The ticket copies the pod and generation, so a
// later selection does not alter a load already under way.
LoadTicket ticket(const PodMetricsState& state) {
  return LoadTicket{state.mailbox, *state.pod, state.generation, state.shown};
}

}  // namespace

// The flag and the start time are set before the load runs, so the next poll cannot start a second
// reading. The interval counts from this start, not from the answer.
void fetch_pod_metrics(PodMetricsState& state, Clock::time_point now) {
  if (!state.pod) return;
  state.fetch_in_flight = true;
  state.last_fetch = now;
  if (state.loads && state.loads->metrics) state.loads->metrics(ticket(state));
}

void load_history(PodMetricsState& state) {
  if (!state.pod) return;
  state.history_loading = true;
  if (state.loads && state.loads->history)
    state.loads->history(ticket(state), state.history_window_secs);
}

void select_pod(PodMetricsState& state, std::string context, std::string ns, std::string pod,
                Clock::time_point now) {
  // A fresh state clears the old pod's samples, errors and flags and brings a new mailbox; only
  // the loads, the window and the generation count carry over.
  PodMetricsState next = new_pod_metrics_state(state.loads);
  next.generation = state.generation + 1;
  next.history_window_secs = state.history_window_secs;
  next.pod = PodRef{std::move(context), std::move(ns), std::move(pod)};
  // Without this the fresh state would keep the capture pod it has just read again from the
  // environment.
  next.capture_pod.reset();
  state = std::move(next);
  // The loads start only after the assignment, because their tickets must hold the new mailbox,
  // pod and generation.
  if (state.loads && state.loads->resources) state.loads->resources(ticket(state));
  load_history(state);
  fetch_pod_metrics(state, now);
}

void apply_message(PodMetricsState& state, PodMetricsMessage message) {
  if (auto* r = std::get_if<ResourcesUpdate>(&message.update)) {
    if (r->result)
      state.resources = std::move(*r->result);
    else
      state.resources.reset();
    if (r->pod_gone) {
      state.pod_gone = true;
      // Ends the loading spinner even if no reading ever succeeded, so the tab can show that the
      // pod is gone.
      state.loading = false;
    }
    return;
  }
  if (auto* h = std::get_if<HistoryUpdate>(&message.update)) {
    state.history_loading = false;
    state.cluster_history = std::move(h->cluster);
    state.history_state = h->points ? HistoryState::Loaded : HistoryState::NoStoredHistory;
    state.history_points = h->points ? std::move(*h->points) : std::vector<UsagePoint>{};
    // Stored points replace the live samples up to the last stored time: with history ending at
    // 12:00:00, a sample of 11:59:45 goes and one of 12:00:15 stays. An empty history leaves the
    // spinner to the first reading.
    if (!state.history_points.empty()) {
      const std::int64_t last = state.history_points.back().at_ms;
      std::erase_if(state.samples, [&](const UsagePoint& p) { return p.at_ms <= last; });
      state.loading = false;
    }
    return;
  }
  auto& s = std::get<SampleUpdate>(message.update);
  // Cleared before the error check, so a failed reading is followed by another after the interval.
  state.fetch_in_flight = false;
  state.loading = false;
  if (!s.reading) {
    state.metrics_error = usage::classify_metrics_error(s.reading.error());
    // No metrics for this pod: is the pod still there?
    if (state.metrics_error->kind == MetricsErrorKind::NoPodMetrics && state.loads &&
        state.loads->resources)
      state.loads->resources(ticket(state));
    return;
  }
  // The pod's point is the sum over its containers; a quantity that cannot be parsed adds 0.
  UsagePoint p{s.at_ms, 0, 0};
  for (const auto& c : s.reading->containers) {
    p.cpu_millicores += usage::cpu_millicores_of(c.cpu).value_or(0.0);
    p.memory_bytes += usage::memory_bytes_of(c.memory).value_or(0.0);
  }
  state.samples.push_back(p);
  while (state.samples.size() > kMaxSamples) state.samples.pop_front();
  state.latest = std::move(*s.reading);
  state.metrics_error.reset();
  state.last_update = local_clock::text(wall_clock_ms(), "%H:%M:%S");
}

void poll_pod_metrics(PodMetricsState& state, const std::optional<std::string>& context,
                      Clock::time_point now) {
  if (state.capture_pod && context && !state.pod) {
    auto [ns, pod] = *state.capture_pod;
    select_pod(state, *context, std::move(ns), std::move(pod), now);
  }
  for (auto& message : state.mailbox->take_all()) {
    // An answer tagged for an earlier selection would mix another pod's figures into this one.
    if (message.generation != state.generation) continue;
    apply_message(state, std::move(message));
  }
  if (!state.pod || state.fetch_in_flight || state.pod_gone) return;
  if (!state.last_fetch) {
    fetch_pod_metrics(state, now);
    return;
  }
  // With a 15 s interval and a reading started 12 s ago, a visible tab asks for a frame in 3 s.
  const auto elapsed = now - *state.last_fetch;
  if (elapsed >= state.poll_interval) {
    fetch_pod_metrics(state, now);
    return;
  }
  if (state.shown->shown())
    ui::request_repaint_after(state.poll_interval - elapsed, "pod metrics: next reading");
}

HistoryUpdate history_update(std::expected<std::vector<MetricSeries>, std::string> local,
                             std::vector<MetricSeries> bridge_series,
                             const std::vector<std::string>& bridge_errors) {
  HistoryUpdate out;
  if (!local && bridge_series.empty()) return out;
  // Noted before the merge below moves the series out.
  const bool cluster = !bridge_series.empty();
  std::vector<MetricSeries> series = local ? std::move(*local) : std::vector<MetricSeries>{};
  series = history::merge_series(std::move(series), std::move(bridge_series));
  out.points = history::usage_points(series);
  if (cluster)
    out.cluster = {ClusterHistoryKind::Included, {}};
  else if (!bridge_errors.empty())
    out.cluster = {ClusterHistoryKind::ClusterUnavailable, bridge_errors.front()};
  return out;
}

std::vector<UsagePoint> chart_points(const PodMetricsState& state, std::int64_t now_ms) {
  // The cap of 2^40 s keeps the product with 1000 inside 64 bits; a window of 3600 starts
  // 3,600,000 ms before now.
  const std::int64_t from = now_ms - static_cast<std::int64_t>(std::min<std::uint64_t>(
                                         state.history_window_secs, 1ull << 40)) *
                                         1000;
  std::vector<UsagePoint> out;
  out.reserve(state.history_points.size() + state.samples.size());
  for (const auto& p : state.history_points)
    if (p.at_ms >= from) out.push_back(p);
  // Taken from all stored points, even those before the window, so the border to the live samples
  // does not depend on the window.
  const std::optional<std::int64_t> last = state.history_points.empty()
                                               ? std::nullopt
                                               : std::optional(state.history_points.back().at_ms);
  for (const auto& p : state.samples)
    if ((!last || p.at_ms > *last) && p.at_ms >= from) out.push_back(p);
  return out;
}

}  // namespace quillfen::pod_metrics
