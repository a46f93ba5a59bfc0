// The diagnostics load job on the window's diagnostics runtime: the live
// report and timeline (one set of reads per context), the local history and
// the busiest nodes' usage make the first record; the last log lines of
// failing containers follow from a side job, and the collector's history
// (timeline, pod states, node series) of the contexts that have one comes
// in a second message. A newer load cancels this one's reads in flight.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_model/runtime.hpp"
#include "app/shell/bg.hpp"
#include "core/cluster/join.hpp"
#include "core/collector/collector.hpp"
#include "core/diag/reads.hpp"
#include "core/history_bridge/bridge.hpp"
#include "core/history_store/async.hpp"
#include "core/log.hpp"

namespace quillfen::diag_data {

namespace asio = boost::asio;

DiagDataState::DiagDataState() = default;

DiagDataState::DiagDataState(DiagDataState&&) noexcept = default;
DiagDataState& DiagDataState::operator=(DiagDataState&&) noexcept = default;

DiagDataState open_history_db(std::function<void()> repaint) {
  // The process-wide part (store path, the in-app collector) happens once.
  diag_data::open_history_db();
  DiagDataState s;
  s.runtime = std::make_shared<Runtime>();
  s.channel = std::make_shared<MessageQueue>();
  s.current_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  s.repaint = repaint ? std::move(repaint) : std::function<void()>([] { bg::request_repaint(); });
  return s;
}

// A load's strand and cancellation signal: begin_load of a newer load
// emits it on the strand, which cancels the reads the old load awaits.
class LoadHandle {
 public:
  explicit LoadHandle(asio::any_io_executor ex) : strand(std::move(ex)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
};

bool load_finished(const LoadHandle& handle) { return handle.finished.load(); }

DiagDataState::~DiagDataState() {
  // The running load's reads are not wanted any more; the runtime then waits
  // for what is still in flight rather than leave it completing into a pool
  // that is gone.
  if (auto old = std::move(running)) {
    old->cancelled = true;
    boost::asio::dispatch(old->strand,
                          [old] { old->signal.emit(boost::asio::cancellation_type::terminal); });
  }
}

namespace {

struct Job {
  std::shared_ptr<MessageQueue> channel;
  DiagLoadRequest request;
  std::function<void()> repaint;
  std::shared_ptr<std::atomic<std::uint64_t>> current;
  std::uint64_t generation;
  std::shared_ptr<const CachedHistory> cached;  // the last bridge history of this scope, or none

  bool superseded() const { return current->load(std::memory_order_relaxed) != generation; }
  void send(DiagDataMessage m) const {
    channel->send(std::move(m));
    if (repaint) repaint();
  }
};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

template <class T>
BridgeOutcome<T> outcome_of(std::string context, bridge_client::Outcome<T> got) {
  BridgeOutcome<T> o{std::move(context), std::nullopt};
  if (!got) o.answer = std::expected<T, std::string>(std::unexpected(std::move(got.error())));
  else if (*got) o.answer = std::expected<T, std::string>(std::move(**got));
  return o;
}

struct ContextHistory {
  BridgeOutcome<HistoryTimeline> timeline;
  BridgeOutcome<PodStateBands> pod_states;
};

asio::awaitable<ContextHistory> context_history(std::string context, history_query::WindowRequest question) {
  auto timeline_op = bridge_client::fetch_timeline(context, question);
  auto timeline = co_await std::move(timeline_op);
  auto bands_op = bridge_client::fetch_pod_states(context, question);
  auto bands = co_await std::move(bands_op);
  co_return ContextHistory{outcome_of(context, std::move(timeline)), outcome_of(context, std::move(bands))};
}

// The collector's timeline and pod states of every context that has one;
// a context whose bridge lookup failed adds its failure to both lists.
struct BridgeHistory {
  std::vector<std::string> contexts;
  CachedHistory history;
};
struct Lookup {
  bool ready = false;
  std::optional<std::string> failure;
};
asio::awaitable<Lookup> lookup(std::string context) {
  auto op = bridge_client::timed_request(std::move(context));
  auto found = co_await std::move(op);
  if (!found) co_return Lookup{false, std::move(found.error())};
  co_return Lookup{*found, std::nullopt};
}

asio::awaitable<BridgeHistory> fetch_bridge_history(const DiagLoadRequest& r) {
  std::vector<asio::awaitable<Lookup>> lookups;
  for (const auto& c : r.contexts) lookups.push_back(lookup(c));
  auto lookup_op = k8s_join::join_all(std::move(lookups));
  auto found = co_await std::move(lookup_op);
  BridgeHistory out;
  std::vector<std::pair<std::string, std::string>> failures;
  for (std::size_t i = 0; i < r.contexts.size(); ++i) {
    if (found[i].failure) failures.emplace_back(r.contexts[i], std::move(*found[i].failure));
    else if (found[i].ready) out.contexts.push_back(r.contexts[i]);
  }
  const history_query::WindowRequest question{r.namespaces, bridge_window(r.window_seconds)};
  std::vector<asio::awaitable<ContextHistory>> reads;
  for (const auto& c : out.contexts) reads.push_back(context_history(c, question));
  auto reads_op = k8s_join::join_all(std::move(reads));
  auto answers = co_await std::move(reads_op);
  for (auto& a : answers) {
    out.history.timelines.push_back(std::move(a.timeline));
    out.history.pod_states.push_back(std::move(a.pod_states));
  }
  for (const auto& [context, text] : failures) {
    out.history.timelines.push_back({context, std::expected<HistoryTimeline, std::string>(std::unexpected(text))});
    out.history.pod_states.push_back({context, std::expected<PodStateBands, std::string>(std::unexpected(text))});
  }
  co_return out;
}

asio::awaitable<std::vector<MetricSeries>> bridge_node_series(std::string context, std::string node,
                                                              std::int64_t window_seconds) {
  auto op = history_query::bridge_usage_series(history_query::bridge_metrics_fetcher(), {context}, {}, "Node",
                                               node, window_seconds);
  auto got = co_await std::move(op);
  // Only the series count here: a node without them shows its local ones.
  co_return std::move(got.series);
}

asio::awaitable<void> pod_logs_job(Job job, std::vector<diag_causes::LogTarget> targets) {
  std::vector<asio::awaitable<diag_causes::LogTailResult>> reads;
  for (auto& t : targets) reads.push_back(diag_causes::gather_for_object(std::move(t)));
  auto op = k8s_join::join_all(std::move(reads));
  auto answers = co_await std::move(op);
  job.send(PodLogsMessage{pod_logs_of(answers), job.generation});
}

asio::awaitable<LiveReads::NodeSeries> local_node_series(std::string context, std::string node,
                                                         std::int64_t window_seconds) {
  auto op = history_query::local_metric_series({context}, {}, "Node", node, window_seconds);
  auto series = co_await std::move(op);
  co_return LiveReads::NodeSeries{std::move(context), std::move(node), std::move(series)};
}

// One side of the first phase: the live reads (then the first record), or
// the collector's history, which is read at the same time.
struct PhaseOne {
  std::optional<LiveReads> reads;  // none: replaced before its record went out
  std::optional<BridgeHistory> bridge;
};

asio::awaitable<PhaseOne> live_phase(Job job) {
  const auto& r = job.request;
  auto live_op = diagnostics::collect_with_timeline(r.contexts, r.namespaces, r.window_seconds,
                                                    diagnostics::RunLimits{});
  auto live = co_await std::move(live_op);
  // Replaced while its reads ran: a newer load shows the scope; stop here.
  if (job.superseded()) co_return PhaseOne{};
  LiveReads reads{std::move(live.report), std::move(live.timeline), {}, {}, {}};
  auto obs_op = history_query::local_observations(r.contexts, r.namespaces, r.window_seconds);
  reads.observations = co_await std::move(obs_op);
  auto bands_op = history_query::local_pod_states(r.contexts, r.namespaces, r.window_seconds,
                                                  collector::collection_status_for_reads());
  reads.pod_states = co_await std::move(bands_op);
  std::vector<asio::awaitable<LiveReads::NodeSeries>> node_reads;
  for (auto& [context, node] : busiest_nodes(reads.report))
    node_reads.push_back(local_node_series(context, node, r.window_seconds));
  auto nodes_op = k8s_join::join_all(std::move(node_reads));
  reads.nodes = co_await std::move(nodes_op);
  if (job.superseded()) co_return PhaseOne{};
  auto targets = diag_logic::log_targets(reads.report);
  auto data = std::make_unique<DiagPanelData>();
  data->contexts = r.contexts;
  data->namespaces = r.namespaces;
  data->window_seconds = r.window_seconds;
  data->history = assemble_history(reads, job.cached.get(), r.window_seconds, now_ms());
  data->history_pending = true;
  data->report = reads.report;
  job.send(DiagnosticsMessage{std::move(data), job.generation});
  if (!targets.empty()) {
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, pod_logs_job(job, std::move(targets)), [](std::exception_ptr e) {
      if (e) bg::report_job_failure(e);
    });
  }
  co_return PhaseOne{std::move(reads), std::nullopt};
}

asio::awaitable<PhaseOne> bridge_phase(DiagLoadRequest r) {
  auto op = fetch_bridge_history(r);
  auto bridge = co_await std::move(op);
  co_return PhaseOne{std::nullopt, std::move(bridge)};
}

asio::awaitable<void> load_job(Job job) {
  const auto r = job.request;
  // The collector's history is read beside the live reads; the first record
  // goes out as soon as the live side is done.
  std::vector<asio::awaitable<PhaseOne>> sides;
  sides.push_back(live_phase(job));
  sides.push_back(bridge_phase(r));
  auto sides_op = k8s_join::join_all(std::move(sides));
  auto done = co_await std::move(sides_op);
  if (!done[0].reads || !done[1].bridge || job.superseded()) co_return;
  const LiveReads& reads = *done[0].reads;
  BridgeHistory& bridge = *done[1].bridge;

  // Phase two: the bridge's series of the busiest nodes, six at a time.
  std::vector<std::pair<std::string, std::string>> keys;
  for (const auto& n : reads.nodes) keys.emplace_back(n.context, n.node);
  std::vector<asio::awaitable<std::vector<MetricSeries>>> node_reads;
  const auto kept = pairs_for_names(keys, bridge.contexts);
  for (const auto& [context, node] : kept) node_reads.push_back(bridge_node_series(context, node, r.window_seconds));
  auto nodes_op = k8s_join::join_batches(std::move(node_reads), 6);
  auto series = co_await std::move(nodes_op);
  for (std::size_t i = 0; i < kept.size(); ++i)
    bridge.history.node_series.push_back({kept[i].first, kept[i].second, std::move(series[i])});
  auto cached = std::make_shared<const CachedHistory>(std::move(bridge.history));
  auto history = std::make_unique<PanelHistory>(assemble_history(reads, cached.get(), r.window_seconds, now_ms()));
  job.send(HistoryMessage{std::move(history), std::move(cached), job.generation});
}

}  // namespace

}  // namespace quillfen::diag_data

namespace quillfen::app_diagnostics {

void begin_load(DiagnosticsState& state, const diag_data::DiagLoadRequest& request) {
  namespace asio = boost::asio;
  auto& d = state.data;
  d.generation += 1;
  d.current_generation->store(d.generation, std::memory_order_relaxed);
  d.loading = true;
  d.last_request = request;
  d.last_started = std::chrono::steady_clock::now();
  // The running load's reads are not wanted any more: cancel them where
  // they run, on that load's strand.
  if (auto old = std::move(d.running)) {
    old->cancelled = true;
    asio::dispatch(old->strand, [old] { old->signal.emit(asio::cancellation_type::terminal); });
  }
  std::shared_ptr<const diag_data::CachedHistory> cached;
  if (d.history_cache && d.history_cache->same_scope(request)) cached = d.history_cache->history;
  auto handle = std::make_shared<diag_data::LoadHandle>(d.runtime->executor());
  d.running = handle;
  diag_data::Job job{d.channel, request, d.repaint, d.current_generation, d.generation, std::move(cached)};
  asio::co_spawn(handle->strand, diag_data::load_job(std::move(job)),
                 asio::bind_cancellation_slot(handle->signal.slot(), [handle](std::exception_ptr e) {
                   // A cancelled load ends with the cancellation's error.
                   if (e && !handle->cancelled) bg::report_job_failure(e);
                   handle->finished = true;
                 }));
}

}  // namespace quillfen::app_diagnostics
