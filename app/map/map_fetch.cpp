// The data thread of a map and its one read. Each awaited operation is made
// first and then awaited by name: g++ 12 destroys temporaries of a co_await
// expression twice.
#include "app/map/map_fetch.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>

#include "app/ui/repaint.hpp"
#include "core/cluster/cluster_reads.hpp"
#include "core/graph/build.hpp"
#include "core/log.hpp"
#include "core/net/kept_runtime.hpp"
#include "core/settings/settings.hpp"
#include "core/thread_names.hpp"

namespace quillfen::graph {

namespace {

constexpr auto kMinWait = std::chrono::milliseconds(50);
constexpr auto kIdleRecheck = std::chrono::seconds(1);
// With auto refresh off only a request starts a read: the wait is long.
constexpr auto kNoRefreshWait = std::chrono::hours(1);

GraphUpdate template_update(const FetchRequest& request, std::vector<std::string> contexts,
                            std::optional<std::string> context) {
  GraphUpdate u;
  u.contexts = std::move(contexts);
  u.context = std::move(context);
  u.refresh_every = request.refresh_every;
  u.auto_refresh = request.auto_refresh;
  u.show_labels = request.show_labels;
  u.click_focus = request.click_focus;
  return u;
}

bool cancelled(const FetchRequest& r) { return r.cancel && r.cancel->load(); }

kube::Task<GraphUpdate> fetch_graph(FetchRequest request) {
  log::debug("quillfen_app::graph", "Fetching Kubernetes contexts");
  auto contexts_op = resources::list_contexts();
  auto listed = co_await std::move(contexts_op);
  std::vector<std::string> names;
  if (listed) {
    log::debug("quillfen_app::graph", "Found {} contexts", listed->size());
    std::stable_partition(listed->begin(), listed->end(),
                          [](const KubeContextInfo& c) { return c.current; });
    for (const auto& c : *listed) names.push_back(c.name);
  }
  std::optional<std::string> picked = request.context;
  if (!picked && !names.empty()) picked = names.front();
  GraphUpdate update = template_update(request, names, picked);
  if (!picked || cancelled(request)) {
    update.received_at = Clock::now();
    update.read_at = std::chrono::system_clock::now();
    co_return update;
  }

  log::info("quillfen_app::graph", "Fetching namespaces for {} contexts", 1);
  std::vector<std::string> namespaces;
  auto ns_op = resources::readable_namespace_names(*picked);
  auto ns = co_await std::move(ns_op);
  std::optional<std::string> ns_error;
  core_graph::BuildOptions options;
  options.pod_network = request.pod_network;
  options.memory = request.memory;
  if (!ns) {
    ns_error = ns.error();
    log::error("quillfen_app::graph", "Error fetching namespaces: {}", ns.error());
  } else {
    namespaces = std::move(ns->names);
    // Every namespace of the context: a few lists across the cluster
    // instead of a dozen in each namespace.
    options.across_namespaces = ns->every;
  }
  log::info("quillfen_app::graph", "Total namespaces found: {}", namespaces.size());

  core_graph::GraphProgress progress;
  const core_graph::GraphProgress* progress_ptr = nullptr;
  if (request.progress) {
    progress = [&request, tmpl = update](core_graph::ClusterGraph snapshot) {
      if (cancelled(request)) return;
      GraphUpdate partial = tmpl;
      partial.outcome = graph_model::from_cluster_graph(std::move(snapshot));
      partial.received_at = Clock::now();
      partial.read_at = std::chrono::system_clock::now();
      partial.partial = true;
      request.progress(std::move(partial));
    };
    progress_ptr = &progress;
  }
  auto build_op = core_graph::build_cluster_graph({*picked}, std::move(namespaces), progress_ptr,
                                                  request.collapse_replicasets, options);
  auto built = co_await std::move(build_op);
  // A context whose namespace list failed and of which nothing at all could
  // be read is a failed read, not an empty cluster.
  if (built && built->as_before) {
    update.as_before = true;
    if (built->usage)
      update.usage = std::make_shared<const usage::ClusterUsage>(std::move(*built->usage));
  } else if (built && built->nodes.empty() && ns_error)
    update.outcome = std::unexpected("Error fetching namespaces: " + *ns_error);
  else if (built)
    update.outcome = graph_model::from_cluster_graph(std::move(*built));
  else
    update.outcome = std::unexpected(std::move(built.error()));
  update.received_at = Clock::now();
  update.read_at = std::chrono::system_clock::now();
  co_return update;
}

// One fetch on a runtime of its own; a failure of the runtime itself is
// the update's error. A runtime stopped from outside (the panel went while
// the read waited on the network) is kept, never destroyed: operations of the
// client's own pools may still post to it, and the process is ending.
GraphUpdate run_fetch(FetchRequest request, const RuntimeHooks& hooks = {}) {
  GraphUpdate fallback = template_update(request, {}, request.context);
  try {
    auto io = std::make_unique<boost::asio::io_context>();
    std::optional<GraphUpdate> answer;
    std::exception_ptr error;
    if (hooks.publish && !hooks.publish(io.get())) {
      fallback.outcome = std::unexpected(std::string("The graph read was stopped"));
      return fallback;
    }
    boost::asio::co_spawn(*io, fetch_graph(std::move(request)),
                          [&](std::exception_ptr e, GraphUpdate u) {
                            if (e)
                              error = e;
                            else
                              answer = std::move(u);
                          });
    io->run();
    if (hooks.withdraw && hooks.withdraw()) {
      net::keep_for_process(std::move(io));
      fallback.outcome = std::unexpected(std::string("The graph read was stopped"));
      fallback.received_at = Clock::now();
      fallback.read_at = std::chrono::system_clock::now();
      return fallback;
    }
    if (error) std::rethrow_exception(error);
    if (answer) return std::move(*answer);
    fallback.outcome = std::unexpected(std::string("The graph read ended without an answer"));
  } catch (const std::exception& e) {
    fallback.outcome = std::unexpected(std::string("The graph read failed: ") + e.what());
  }
  fallback.received_at = Clock::now();
  fallback.read_at = std::chrono::system_clock::now();
  return fallback;
}

}  // namespace

std::chrono::milliseconds refresh_period(std::uint64_t interval_ms) {
  return interval_ms > static_cast<std::uint64_t>(kMinRefresh.count())
             ? std::chrono::milliseconds(interval_ms)
             : kMinRefresh;
}

GraphUpdate fetch_graph_sync(FetchRequest request) { return run_fetch(std::move(request)); }

namespace {

// Whether a frame would show the two nodes alike: the age text of a node
// with a creation time is no difference, since the views count its age
// from that time when they draw it (a build of a page that changed, an
// event's count say, makes new age texts for every node).
bool shown_alike(const graph_model::GraphNode& a, const graph_model::GraphNode& b) {
  if (a.age == b.age || !a.created || a.created != b.created) return a == b;
  graph_model::GraphNode aged = b;
  aged.age = a.age;
  return a == aged;
}

}  // namespace

bool same_content(const GraphUpdate& next, const GraphUpdate& shown) {
  if (next.partial || shown.partial || next.contexts != shown.contexts ||
      next.context != shown.context || next.refresh_every != shown.refresh_every ||
      next.auto_refresh != shown.auto_refresh || next.show_labels != shown.show_labels ||
      next.click_focus != shown.click_focus)
    return false;
  if (!next.outcome || !shown.outcome)
    return !next.outcome && !shown.outcome && next.outcome.error() == shown.outcome.error();
  const auto& a = next.outcome->model;
  const auto& b = shown.outcome->model;
  if (a == b) return true;
  return a && b && a->edges == b->edges &&
         std::equal(a->nodes.begin(), a->nodes.end(), b->nodes.begin(), b->nodes.end(),
                    shown_alike);
}

GraphFetcher::GraphFetcher(Options options) : options_(std::move(options)) {
  if (!options_.shared) options_.shared = std::make_shared<FetchShared>();
  if (!options_.wake) options_.wake = [] { ui::request_repaint("graph update"); };
  if (!options_.frames_finished) options_.frames_finished = [] { return ui::frames_finished(); };
  options_.shared->busy.store(true);
  thread_ = std::thread([this] { thread_main(); });
}

GraphFetcher::~GraphFetcher() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    if (io_) io_->stop();
  }
  cancel_.store(true);
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool GraphFetcher::send(GraphRequest request) {
  {
    std::lock_guard lock(mutex_);
    if (stop_ || !running_.load()) return false;
    requests_.push_back(std::move(request));
  }
  wake_.notify_all();
  return true;
}

std::optional<GraphUpdate> GraphFetcher::take_latest() {
  std::lock_guard lock(mutex_);
  if (updates_.empty()) return std::nullopt;
  GraphUpdate latest = std::move(updates_.back());
  updates_.clear();
  return latest;
}

void GraphFetcher::push_update(GraphUpdate update, bool wake) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    updates_.push_back(std::move(update));
  }
  if (wake) options_.wake();
}

std::optional<GraphRequest> GraphFetcher::wait_request(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const auto until = std::max(deadline, Clock::now() + kMinWait);
  wake_.wait_until(lock, until, [&] { return stop_ || !requests_.empty(); });
  if (requests_.empty()) return std::nullopt;
  GraphRequest r = std::move(requests_.front());
  requests_.pop_front();
  return r;
}

void GraphFetcher::thread_main() {
  thread_names::name_this_thread("quillfen-map");
  std::optional<std::string> current = options_.initial_context;
  std::optional<std::string> last_good;
  std::optional<GraphUpdate> last_final;  // the newest final update pushed
  Clock::time_point last_woken{};          // the read time of the newest update that woke the window
  // What the last complete read of the shown model found, so that a read
  // that finds the same is not read into a model again.
  core_graph::GraphMemory memory;
  bool collapse = true;
  auto& shared = *options_.shared;
  auto stopping = [&] {
    std::lock_guard lock(mutex_);
    return stop_;
  };
  while (!stopping()) {
    // The settings are read at every fetch, so a change saved in the
    // settings reaches an open map at its next read.
    const settings::AppSettings s = settings::load_settings();
    FetchRequest request;
    request.context = current;
    request.refresh_every = refresh_period(s.graph_refresh_interval_ms);
    request.auto_refresh = s.auto_refresh_enabled;
    request.show_labels = s.graph_show_labels;
    request.click_focus = s.graph_click_focus;
    request.collapse_replicasets = collapse;
    request.cancel = &cancel_;
    if (!last_good || !current || *last_good != *current)
      request.progress = [this](GraphUpdate u) { push_update(std::move(u)); };
    request.pod_network = shared.network_shown.load();
    // The memory stands for the model shown: without one it is forgotten.
    const bool model_shown = last_final && last_final->outcome && last_final->context == current;
    if (!model_shown) memory.valid = false;
    request.memory = &memory;

    shared.busy.store(true);
    RuntimeHooks hooks;
    hooks.publish = [this](boost::asio::io_context* io) {
      std::lock_guard lock(mutex_);
      if (stop_) return false;
      io_ = io;
      return true;
    };
    hooks.withdraw = [this] {
      std::lock_guard lock(mutex_);
      io_ = nullptr;
      return stop_;
    };
    GraphUpdate update = run_fetch(std::move(request), hooks);
    shared.busy.store(false);
    if (update.as_before && model_shown) {
      // Only the usage read differs: the shown model with its pods' new
      // figures, of the same structure, so that the panel keeps its layout
      // and all else it worked out of the model.
      update.outcome = last_final->outcome;
      if (update.usage)
        if (auto figures = graph_model::with_usage(*update.outcome, *update.usage))
          update.outcome = std::move(*figures);
    }
    update.usage.reset();
    if (!update.outcome) memory.valid = false;
    if (!current) current = update.context;
    last_good = update.outcome ? update.context : std::nullopt;
    const auto period = update.refresh_every;
    const bool auto_refresh = update.auto_refresh;
    // A read that brought nothing new keeps the model the map shows (its
    // layout and caches stay valid) and wakes no one, unless the read time
    // on screen would lag too far: a map left alone draws a frame that
    // often at most. The update still goes out, for the age it tells.
    const bool unchanged = last_final && same_content(update, *last_final);
    if (unchanged) update.outcome = last_final->outcome;
    if (!update.partial) last_final = update;
    if (!unchanged && !update.partial && options_.prepare) options_.prepare(update);
    const bool wake = !unchanged || update.received_at - last_woken >= options_.shown_read_lag;
    if (wake) last_woken = update.received_at;
    push_update(std::move(update), wake);

    // Wait for a request, or the period while the map is on screen; one
    // off screen is checked again every second, without waking the window:
    // the frame that shows the map again marks it.
    auto deadline = Clock::now() + (auto_refresh ? period : kNoRefreshWait);
    for (;;) {
      auto r = wait_request(deadline);
      if (stopping()) break;
      if (r) {
        if (r->kind == GraphRequest::Kind::SwitchContext) current = r->context;
        if (r->kind == GraphRequest::Kind::CollapseReplicaSets) collapse = r->collapse;
        break;
      }
      if (Clock::now() < deadline) continue;
      if (auto_refresh && shared.on_screen(options_.frames_finished())) break;
      deadline = Clock::now() + (auto_refresh ? kIdleRecheck : kNoRefreshWait);
    }
  }
  running_.store(false);
  shared.busy.store(false);
}

}  // namespace quillfen::graph
