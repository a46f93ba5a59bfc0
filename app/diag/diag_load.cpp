// The diagnostics load job on the window's diagnostics runtime: the live
// report and timeline (one set of reads per context), the local history,
// the busiest nodes' usage, then the last log lines of failing containers.
// The one file of the diagnostics data that holds coroutines.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/diag/diag_data.hpp"
#include "app/diag/runtime.hpp"
#include "app/shell/bg.hpp"
#include "core/diag/reads.hpp"
#include "core/history/async.hpp"
#include "core/history/collector.hpp"
#include "core/log.hpp"

namespace quillfen::diag_data {

namespace asio = boost::asio;

DiagDataState::DiagDataState() = default;
DiagDataState::~DiagDataState() = default;
DiagDataState::DiagDataState(DiagDataState&&) noexcept = default;
DiagDataState& DiagDataState::operator=(DiagDataState&&) noexcept = default;

// The queue and the generation counter are shared pointers because each job keeps its own
// references, so a job can still send or compare after the state has let go of them.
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

namespace {

// Everything a load needs, held by value in its coroutine. The runtime is left out on purpose: its
// destructor joins the pool, and a job dropping the last reference would make a pool thread wait
// for itself.
struct Job {
  std::shared_ptr<MessageQueue> channel;
  DiagLoadRequest request;
  std::function<void()> repaint;
  std::shared_ptr<std::atomic<std::uint64_t>> current;
  std::uint64_t generation;

  // A newer begin_load changes the shared counter, which makes older jobs stop at their next
  // check; a read in progress is not interrupted. Relaxed order is enough because the counter is
  // only a stop sign and publishes no other data.
  bool superseded() const { return current->load(std::memory_order_relaxed) != generation; }
  void send(DiagDataMessage m) const {
    // Queue first, repaint second, so that the frame this wakes finds the message waiting.
    channel->send(std::move(m));
    if (repaint) repaint();
  }
};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads the targets one after another, so the answers keep the order of the targets. They go out
// as one message; a load replaced between two targets sends none of them.
asio::awaitable<void> pod_logs_job(Job job, std::vector<diag_causes::LogTarget> targets) {
  std::vector<diag_causes::LogTailResult> answers;
  for (auto& t : targets) {
    if (job.superseded()) co_return;
    auto op = diag_causes::gather_for_object(std::move(t));
    answers.push_back(co_await std::move(op));
  }
  job.send(PodLogsMessage{pod_logs_of(answers), job.generation});
}

asio::awaitable<void> load_job(Job job) {
  // This refers to the job in the coroutine's own frame, so it stays valid across the awaits as
  // long as job is not moved from.
  const auto& r = job.request;
  auto live_op = diagnostics::collect_with_timeline(r.contexts, r.namespaces, r.window_seconds,
                                                    diagnostics::RunLimits{});
  auto live = co_await std::move(live_op);
  // Replaced while its reads ran: a newer load shows the scope; stop here.
  if (job.superseded()) co_return;
  // The report and timeline are moved in; the observations, pod states and node series are filled
  // in by the reads below.
  LiveReads reads{std::move(live.report), std::move(live.timeline), {}, {}, {}};
  auto obs_op = history_query::local_observations(r.contexts, r.namespaces, r.window_seconds);
  reads.observations = co_await std::move(obs_op);
  auto bands_op = history_query::local_pod_states(r.contexts, r.namespaces, r.window_seconds,
                                                  collector::collection_status_for_reads());
  reads.pod_states = co_await std::move(bands_op);
  for (auto& [context, node] : busiest_nodes(reads.report)) {
    auto series_op = history_query::local_metric_series({context}, {}, "Node", node, r.window_seconds);
    auto series = co_await std::move(series_op);
    reads.nodes.push_back({context, node, std::move(series)});
  }
  if (job.superseded()) co_return;
  // Targets and history are both taken from the report while it is still in reads; it is moved
  // into the panel data afterwards.
  auto targets = diag_logic::log_targets(reads.report);
  auto data = std::make_unique<DiagPanelData>();
  data->contexts = r.contexts;
  data->namespaces = r.namespaces;
  data->window_seconds = r.window_seconds;
  data->history = assemble_history(reads, r.window_seconds, now_ms());
  data->report = std::move(reads.report);
  // The panel data goes out before the log tails are read, so slow containers do not hold it back.
  // The logs follow as a second message with the same generation, or not at all when there are no
  // targets.
  job.send(DiagnosticsMessage{std::move(data), job.generation});
  if (!targets.empty()) {
    auto logs_op = pod_logs_job(job, std::move(targets));
    co_await std::move(logs_op);
  }
}

}  // namespace

}  // namespace quillfen::diag_data

namespace quillfen::app_diagnostics {

// Starts a load and makes it the current one without waiting for the previous one. The new number
// must be stored before the job is spawned, or the job could find itself superseded at once. For
// example, going from 4 to 5 stops job 4 at its next check, while job 5 matches.
void begin_load(DiagnosticsState& state, const diag_data::DiagLoadRequest& request) {
  auto& d = state.data;
  d.generation += 1;
  d.current_generation->store(d.generation, std::memory_order_relaxed);
  d.loading = true;
  d.last_request = request;
  d.last_started = std::chrono::steady_clock::now();
  diag_data::Job job{d.channel, request, d.repaint, d.current_generation, d.generation};
  boost::asio::co_spawn(d.runtime->executor(), diag_data::load_job(std::move(job)),
                        [](std::exception_ptr e) {
                          // Receives what escaped load_job. The pointer is null after a normal
                          // end, which includes a superseded job that stopped early.
                          if (e) bg::report_job_failure(e);
                        });
}

}  // namespace quillfen::app_diagnostics
