// The UI-thread side of the diagnostics data: the channel, the record built
// from one load's reads, and the control that starts loads and applies
// their messages by generation.
#include "app/diag_model/diag_data.hpp"

#include "app/ui/diag_text.hpp"

namespace quillfen::diag_data {

// The lock covers just the push, so senders on several threads hold each other up only briefly.
void MessageQueue::send(DiagDataMessage message) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(message));
}

// Returns at once when the queue is empty, which is what ends the loop in load_body. Otherwise the
// oldest message is moved out before its slot is popped, both under one lock.
std::optional<DiagDataMessage> MessageQueue::try_receive() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  DiagDataMessage m = std::move(queue_.front());
  queue_.pop_front();
  return m;
}

PanelHistory assemble_history(const LiveReads& reads, const CachedHistory* cached,
                              std::int64_t window_seconds, std::int64_t now_ms) {
  std::vector<BridgeOutcome<HistoryTimeline>> timelines;
  std::vector<BridgeOutcome<PodStateBands>> bands;
  if (cached) {
    // The cached history is shared and read-only, so it is copied here; the merges below consume
    // their arguments.
    timelines = cached->timelines;
    bands = cached->pod_states;
  }
  // The keys tell the entries recorded in the cluster from the local ones.
  std::set<std::string> cluster_keys;
  // Must run before merge_timeline, which is handed the timelines by move.
  timeline_entry_keys(cluster_keys, timelines);
  PanelHistory h{{}, merge_pod_states(reads.pod_states, std::move(bands)), std::nullopt};
  auto stored = merge_timeline(reads.observations, std::move(timelines));
  // When the stored entries could not be merged, a null pointer is passed and the timeline is
  // still built from the live read.
  h.timeline = diag_logic::merge_timelines(reads.timeline, stored ? &*stored : nullptr, cluster_keys);

  // The oldest time kept, worked out in 128 bits so that a huge window cannot overflow. With now
  // at 10,000,000 ms and a window of 3600 s it is 6,400,000; a sample exactly there stays.
  const __int128 from = static_cast<__int128>(now_ms) - static_cast<__int128>(window_seconds) * 1000;
  bool any = false;
  std::vector<diag_logic::NodeUsageHistory> nodes;
  for (const auto& n : reads.nodes) {
    diag_logic::NodeUsageHistory u{n.context, n.node, {}};
    // Stays empty when the cache is null or has no entry for this node, so the local series is
    // then merged alone.
    std::vector<MetricSeries> bridge;
    if (cached)
      for (const auto& c : cached->node_series)
        if (c.context == n.context && c.node == n.node) {
          bridge = c.series;
          break;
        }
    auto merged = to_history_result(n.series, std::move(bridge), {});
    if (merged) {
      any = true;
      auto samples = diag_logic::metric_samples(merged->series);
      // Old samples go before the downsampling, so the 1500 points are all spent on the window
      // shown.
      std::erase_if(samples, [&](const diag_logic::UsageSample& s) { return s.at_ms < from; });
      u.samples = diag_logic::downsample_peaks(std::move(samples), 1500);
    }
    // A node whose series could not be merged is still listed, with no samples.
    nodes.push_back(std::move(u));
  }
  // No node to read (a user who may not list them): the store was not asked,
  // so it did not fail.
  if (any || reads.nodes.empty()) h.node_usage = std::move(nodes);
  return h;
}

// Examples: 0 gives 2,592,000, 3600 stays as it is, and 10,000,000 is cut to 7,776,000.
std::int64_t bridge_window(std::int64_t window_seconds) {
  constexpr std::int64_t kLongest = 7'776'000;
  if (window_seconds < 1) return 2'592'000;
  return std::min(window_seconds, kLongest);
}

diag_logic::LastLogs pod_logs_of(const std::vector<diag_causes::LogTailResult>& answers) {
  diag_logic::LastLogs out;
  for (const auto& a : answers)
    if (a.lines && !a.lines->empty())
      out.insert_or_assign(diag_logic::PodKey{a.context, a.namespace_, a.pod}, *a.lines);
  return out;
}

}  // namespace quillfen::diag_data

namespace quillfen::app_diagnostics {

using diag_data::DiagLoadRequest;

// The presets are in place before the first load_request, so the first load already uses them.
// Fields not set here keep the defaults of the struct, such as auto_refresh being off.
DiagnosticsState diag_env_settings(std::function<void()> repaint) {
  const auto presets = diag_env_presets();
  DiagnosticsState s;
  s.contexts_override = presets.contexts_override;
  s.window_seconds = presets.window_seconds;
  s.data = diag_data::open_history_db(std::move(repaint));
  s.sizing_mode = presets.sizing_mode;
  s.sizing_window_seconds = presets.sizing_window_seconds;
  s.checks_window_seconds = presets.checks_window_seconds;
  s.namespaces = presets.namespaces;
  return s;
}

// An override replaces the current context entirely. One that is set but empty does not fall back
// to the current context; it gives no request.
std::optional<DiagLoadRequest> load_request(const DiagnosticsState& state,
                                            const std::optional<std::string>& current_context) {
  DiagLoadRequest r;
  if (state.contexts_override) r.contexts = *state.contexts_override;
  else if (current_context) r.contexts = {*current_context};
  if (r.contexts.empty()) return std::nullopt;
  r.namespaces = state.namespaces;
  r.window_seconds = state.window_seconds;
  return r;
}

void load_body(DiagnosticsState& state) {
  auto& d = state.data;
  while (auto message = d.channel->try_receive()) {
    if (auto* m = std::get_if<diag_data::DiagnosticsMessage>(&*message)) {
      // A message from a replaced load is skipped before it touches anything, so loading stays set
      // until the current generation's record arrives.
      if (m->generation != d.generation || !m->data) continue;
      d.loading = false;
      // The counter only grows, so each record applied gets a version no earlier one had.
      m->data->version = ++d.data_version;
      // The same scope keeps the log lines shown until this load's own arrive.
      if (d.panel_data && d.panel_data->contexts == m->data->contexts &&
          d.panel_data->namespaces == m->data->namespaces &&
          d.panel_data->window_seconds == m->data->window_seconds)
        m->data->pod_logs = std::move(d.panel_data->pod_logs);
      // Comes last because the scope comparison and the log lines above still need the old record.
      d.panel_data = std::move(*m->data);
    } else if (auto* h = std::get_if<diag_data::HistoryMessage>(&*message)) {
      // History is attached to a record already shown, so without one it is dropped.
      if (h->generation != d.generation || !d.panel_data || !h->history) continue;
      d.panel_data->history = std::move(*h->history);
      d.panel_data->history_pending = false;
      // Views keep what they made of the data by its version.
      d.panel_data->version = ++d.data_version;
      // The scope is stored beside the history so that same_scope can tell whether it fits a later
      // request.
      d.history_cache = diag_data::HistoryCache{d.panel_data->contexts, d.panel_data->namespaces,
                                                d.panel_data->window_seconds, std::move(h->cached)};
    } else if (auto* l = std::get_if<diag_data::PodLogsMessage>(&*message)) {
      if (l->generation != d.generation || !d.panel_data) continue;
      d.panel_data->pod_logs = std::move(l->pod_logs);
      d.panel_data->version = ++d.data_version;
    } else if (auto* sc = std::get_if<diag_data::ScansMessage>(&*message)) {
      // This message and the sizing and trends ones carry no generation. Their request travels
      // with the answer and is handed to the slot with it.
      if (sc->load) diag_data::slot_receive(d.scans, sc->request, std::move(*sc->load));
    } else if (auto* si = std::get_if<diag_data::SizingMessage>(&*message)) {
      if (si->load) diag_data::slot_receive(d.sizing, si->request, std::move(*si->load));
    } else if (auto* t = std::get_if<diag_data::TrendsMessage>(&*message)) {
      if (t->load)
        diag_data::slot_receive(t->nodes ? d.node_trends : d.pod_trends, t->request, std::move(*t->load));
    } else if (auto* c = std::get_if<diag_data::CollectorMessage>(&*message)) {
      d.collector_statuses.insert_or_assign(std::move(c->context), std::move(c->status));
    }
  }
}

FrameOutcome start_load(DiagnosticsState& state, std::uint64_t pass,
                        const std::optional<std::string>& current_context,
                        std::chrono::steady_clock::time_point now) {
  FrameOutcome out;
  // Set before the early returns, so the window gets a repaint delay even when no load starts.
  out.repaint_after = std::chrono::seconds(state.auto_refresh ? 5 : 20);
  // Further calls in the same pass do nothing. As last_pass starts out empty, the first call goes
  // through whatever its number.
  if (state.last_pass == pass) return out;
  state.last_pass = pass;
  // Runs before the request is built, so finished results are applied even when there is no
  // context to load.
  load_body(state);
  auto request = load_request(state, current_context);
  if (!request) return out;
  const auto& d = state.data;
  bool load = false, foreground = false;
  // The first load and a changed scope count as foreground; a timed refresh of the same scope does
  // not.
  if (!d.last_request || *d.last_request != *request) {
    load = foreground = true;
  } else if (state.auto_refresh &&
             std::chrono::duration_cast<std::chrono::seconds>(now - d.last_started).count() >= 30) {
    // Whole seconds are compared, so 29.9 s counts as 29 and waits.
    load = true;
  }
  if (load) {
    state.foreground_load = foreground;
    begin_load(state, *request);
    // Stamped for both kinds of load, so a change of scope also restarts the 30 s count.
    state.data.last_started = now;
    out.started = true;
  }
  return out;
}

}  // namespace quillfen::app_diagnostics
