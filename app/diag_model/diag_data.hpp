#pragma once
// The diagnostics tabs' shared state and its background side: the request
// of one diagnostics load, the record the views show, the messages the load
// jobs send back, and the per-frame control that starts loads and applies
// their results. Loads run on the window's own diagnostics runtime (two
// threads); a load that a newer one replaced stops at its next step and
// sends nothing more (its reads in flight are cancelled), and results of an
// older generation are dropped.
//
// Light header: no Asio (the runtime and a load's cancellation live behind
// pointers).
//
// `diag_logic` (log targets), `diag_data`, `app_diagnostics`, `diag_views`: `log_targets` (the
// failed container of each reported job's newest pod, then each crash loop's restarting
// container; at most 8), `busiest_nodes` (24), the environment presets (`diag_env_presets`:
// `QUILLFEN_DIAG_CONTEXTS`/`_NAMESPACES`/`_WINDOW`, `QUILLFEN_SIZING_WINDOW`/`_MODE`,
// `QUILLFEN_CHECKS_WINDOW`, each window only from its allowed set; `diag_views::env_name_list`);
// the diagnostics state: `app_diagnostics::DiagnosticsState` (one name for the
// panel's state, not `DiagPanelState`) holding `diag_data::DiagDataState` (its own two-thread runtime, the
// `MessageQueue` of `DiagDataMessage`s, the generation counters, `panel_data`: `DiagPanelData`
// with `PanelHistory`), `start_load` (once per pass: drain, then a load on a changed scope or
// every 30 s with auto refresh), `begin_load`, `load_body` (messages of an older generation
// dropped; the same scope keeps its log lines until the new ones arrive). diag_load.cpp holds
// the load's coroutines: `collect_with_timeline`, the local observations, pod states and busiest
// nodes' series make the first record (`history_pending` true); the log tails follow from a side
// job (`PodLogsMessage`); and, read beside the live side (both through `k8s_join::join_all`),
// the bridge phase: each context's bridge located within 8 s (`timed_request`), timeline and pod
// states of the bridge contexts asked for `bridge_window` (the window up to 90 days: the longest
// preset is not cut to 30), bridge node series six at a time, and `HistoryMessage` with the
// shared `CachedHistory`, which `history_cache` keeps for the next load of the same scope (its
// first record starts from it). Each load runs on a strand of its own (`LoadHandle`);
// `begin_load` emits a terminal cancellation on the running one, so its reads in flight are
// abandoned, not waited for, and a replaced load sends nothing more.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "app/diag_model/causes.hpp"
#include "app/diag_model/diag_env.hpp"
#include "app/diag_model/history_loaders.hpp"
#include "app/diag_model/history_results.hpp"
#include "app/diag_model/saturation.hpp"
#include "app/diag_model/timeline_marks.hpp"
#include "app/diag_model/view_inputs.hpp"
#include "app/ui/confirm.hpp"
#include "core/diag/types.hpp"
#include "core/history_types/types.hpp"

namespace quillfen::diag_data {

struct DiagLoadRequest {
  std::vector<std::string> contexts;  // never empty
  std::vector<std::string> namespaces;  // empty: all
  std::int64_t window_seconds = 3600;
  bool operator==(const DiagLoadRequest&) const = default;
};

// Timeline, pod state bands and node usage of one load.
struct PanelHistory {
  diag_logic::MergedTimeline timeline;
  std::expected<PodStateBands, std::string> pod_states;
  std::optional<std::vector<diag_logic::NodeUsageHistory>> node_usage;  // none: no node read
};

// What the views show.
struct DiagPanelData {
  std::vector<std::string> contexts;
  std::vector<std::string> namespaces;
  std::int64_t window_seconds = 0;
  diagnostics::DiagnosticsReport report;
  PanelHistory history;
  diag_logic::LastLogs pod_logs;
  std::uint64_t version = 0;
  bool history_pending = false;
  bool same_scope(const DiagLoadRequest& r) const {
    return contexts == r.contexts && namespaces == r.namespaces && window_seconds == r.window_seconds;
  }
};

// The collector's history of one load, shared read-only by its History
// message, the state's cache and the next load of the same scope.
struct CachedHistory {
  std::vector<BridgeOutcome<HistoryTimeline>> timelines;  // bridge contexts, then lookup failures
  std::vector<BridgeOutcome<PodStateBands>> pod_states;
  struct NodeSeries {
    std::string context;
    std::string node;
    std::vector<MetricSeries> series;
  };
  std::vector<NodeSeries> node_series;
};
struct HistoryCache {
  std::vector<std::string> contexts;
  std::vector<std::string> namespaces;
  std::int64_t window_seconds = 0;
  std::shared_ptr<const CachedHistory> history;
  bool same_scope(const DiagLoadRequest& r) const {
    return contexts == r.contexts && namespaces == r.namespaces && window_seconds == r.window_seconds;
  }
};

struct DiagnosticsMessage {
  std::unique_ptr<DiagPanelData> data;
  std::uint64_t generation = 0;
};
struct HistoryMessage {
  std::unique_ptr<PanelHistory> history;
  std::shared_ptr<const CachedHistory> cached;
  std::uint64_t generation = 0;
};
struct PodLogsMessage {
  diag_logic::LastLogs pod_logs;
  std::uint64_t generation = 0;
};
struct ScansMessage {
  HistoryLoadRequest request;
  std::unique_ptr<ScanLoad> load;
};
struct SizingMessage {
  HistoryLoadRequest request;
  std::unique_ptr<SizingLoad> load;
};
struct TrendsMessage {
  HistoryLoadRequest request;
  bool nodes = false;
  std::unique_ptr<TrendsLoad> load;
};
struct CollectorMessage {
  std::string context;
  CollectorStatus status;
};
using DiagDataMessage = std::variant<DiagnosticsMessage, HistoryMessage, PodLogsMessage, ScansMessage, SizingMessage,
                                     TrendsMessage, CollectorMessage>;

// An unbounded channel with many senders and one receiver; sends never wait.
class MessageQueue {
 public:
  void send(DiagDataMessage message);
  std::optional<DiagDataMessage> try_receive();

 private:
  std::mutex mutex_;
  std::deque<DiagDataMessage> queue_;
};

// The diagnostics runtime: two threads, made with the state, joined when it
// goes (after every job it runs was asked to stop).
class Runtime;
// The running load's cancellation: told when a newer load starts.
class LoadHandle;
// Whether the load of the handle has ended (answered, stopped or cancelled).
bool load_finished(const LoadHandle& handle);

struct DiagDataState {
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<MessageQueue> channel;
  std::shared_ptr<std::atomic<std::uint64_t>> current_generation;
  std::function<void()> repaint;  // wakes the window; callable from any thread
  std::optional<DiagPanelData> panel_data;
  std::optional<HistoryCache> history_cache;  // the bridge history of the last applied History
  std::shared_ptr<LoadHandle> running;
  std::optional<DiagLoadRequest> last_request;
  std::chrono::steady_clock::time_point last_started{};
  std::uint64_t generation = 0;
  std::uint64_t data_version = 0;
  bool loading = false;
  // The collector's history the views asked for, one slot per kind.
  HistorySlot<ScanLoad> scans;
  HistorySlot<SizingLoad> sizing;
  HistorySlot<TrendsLoad> pod_trends;
  HistorySlot<TrendsLoad> node_trends;
  // The collector's state per context name, replaced by every answer.
  std::map<std::string, CollectorStatus> collector_statuses;

  DiagDataState();
  ~DiagDataState();
  DiagDataState(DiagDataState&&) noexcept;
  DiagDataState& operator=(DiagDataState&&) noexcept;
};

// The state of a window: the runtime, the channel and the generation
// counter; `repaint` defaults to the shell's repaint hook.
DiagDataState open_history_db(std::function<void()> repaint);

// The record of a load from what its reads gave: the merged timeline, the
// local pod state bands, and each busy node's usage samples in the window
// (at most 1500 each).
struct LiveReads {
  diagnostics::DiagnosticsReport report;
  timeline::TimelineReport timeline;
  std::expected<std::vector<StoredTimelineEntry>, std::string> observations;
  std::expected<PodStateBands, std::string> pod_states;
  struct NodeSeries {
    std::string context;
    std::string node;
    std::expected<std::vector<MetricSeries>, std::string> series;
  };
  std::vector<NodeSeries> nodes;
};
// `cached` (may be null) is the collector's history of the same scope: its
// timelines and pod states merged with the local ones, its node series with
// the local series of the same node.
PanelHistory assemble_history(const LiveReads& reads, const CachedHistory* cached,
                              std::int64_t window_seconds, std::int64_t now_ms);

// The longest window the bridge is asked for pod states and timeline: the
// panel's longest preset, 90 days (a window below 1 asks for 30 days).
std::int64_t bridge_window(std::int64_t window_seconds);

// The last lines of each target's container by pod; failures and empty
// answers left out, a later target of the same pod replacing an earlier one.
diag_logic::LastLogs pod_logs_of(const std::vector<diag_causes::LogTailResult>& answers);

}  // namespace quillfen::diag_data

namespace quillfen::sizing_history {
struct SizingViewState;
}

namespace quillfen::app_diagnostics {

// The diagnostics tabs' shared state (one per window, UI thread only).
struct DiagnosticsState {
  diag_data::DiagDataState data;
  std::optional<std::uint64_t> last_pass;
  std::vector<std::string> namespaces;
  std::optional<std::vector<std::string>> contexts_override;
  std::int64_t window_seconds = 3600;
  std::int64_t sizing_window_seconds = 2'592'000;
  std::int64_t checks_window_seconds = 86'400;
  bool auto_refresh = false;
  bool foreground_load = false;
  SizingMode sizing_mode = SizingMode::NotGiven;
  // The sizing views' resource: memory (true) or CPU (false); shared by the
  // chart, the lists and the history table.
  bool sizing_show_memory = true;
  // The sizing history table's order: column 5 (verdict) ascending at first.
  std::uint8_t sizing_sort_column = 5;
  bool sizing_sort_descending = false;
  // The history face's load and answer, made when first needed.
  std::shared_ptr<sizing_history::SizingViewState> sizing_history;
  diag_logic::CausesCache causes;
  // Reasons whose group the events view shows open; kept while the state
  // lives, also for reasons that no longer occur.
  std::unordered_set<std::string> expanded_event_groups;
  // The class the problem list is narrowed to; none shows every problem.
  // Kept across frames and loads, even when the class leaves the data.
  std::optional<diag_logic::ProblemClass> problem_filter;
  // Appended to by the views during a frame, carried out and emptied by the
  // shell after drawing.
  std::vector<diag_views::DiagAction> pending_actions;
  // Where the collector goes once the question is confirmed, and the
  // question, shown once per frame by the window.
  std::optional<std::string> pending_install;
  std::optional<widgets::ConfirmRequest> confirm_request;
};

// The state with the presets of the environment and its own runtime.
DiagnosticsState diag_env_settings(std::function<void()> repaint = {});

std::optional<diag_data::DiagLoadRequest> load_request(const DiagnosticsState& state,
                                                       const std::optional<std::string>& current_context);
// Starts a load: the next generation, the request remembered, the running
// load (if any) cancelled.
void begin_load(DiagnosticsState& state, const diag_data::DiagLoadRequest& request);
// The collector history of a view: starts a load in the slot when the
// request changed or the slot's period (1 min for scans, 10 min for sizing
// and trends) has passed since its last start; for sizing and trends also
// when that load never answered, while a scans load, which always answers,
// is never started twice. True when a load started.
bool ensure_scans_load(DiagnosticsState& state, const diag_data::HistoryLoadRequest& request,
                       std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
bool ensure_sizing_load(DiagnosticsState& state, const diag_data::HistoryLoadRequest& request,
                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// `nodes` picks the node trends slot, else the pod trends slot.
bool ensure_trends_load(DiagnosticsState& state, bool nodes, const diag_data::HistoryLoadRequest& request,
                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
const diag_data::HistorySlot<diag_data::TrendsLoad>& trends_slot(const DiagnosticsState& state, bool nodes);

// Marks the context as being checked and reads the collector's state there;
// the answer replaces the entry of collector_statuses.
void start_collector_check(DiagnosticsState& state, const std::string& context);
// Marks the context as installing and installs the collector there with the
// image and options of the stored settings; the answer replaces the entry.
void start_collector_install(DiagnosticsState& state, const std::string& context);

// Applies every message already in the channel, without waiting.
void load_body(DiagnosticsState& state);

// What the per-frame step asks of the window afterwards.
struct FrameOutcome {
  bool started = false;
  std::chrono::seconds repaint_after{20};
};
// Once per pass (`pass` is the GUI's frame counter): drains the channel and
// starts a load when the scope changed, or when auto refresh is on and the
// last start is 30 s old.
FrameOutcome start_load(DiagnosticsState& state, std::uint64_t pass,
                        const std::optional<std::string>& current_context,
                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace quillfen::app_diagnostics
