// The fetch worker: its runtime, the answer queue, the dispatch of requests
// and the object load loop.
#include "app/objects/objects_fetch.hpp"

#include <fmt/format.h>
#include <malloc.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <thread>
#include <unordered_map>

#include "app/shell/bg.hpp"
#include "core/cluster/client.hpp"
#include "core/cluster/cluster_reads.hpp"
#include "core/cluster/join.hpp"
#include "core/cluster/read.hpp"
#include "core/log.hpp"
#include "core/usage/live_read.hpp"
#include "core/workloads/ops.hpp"

namespace quillfen::objects_fetch {

namespace asio = boost::asio;
using kube::Task;

namespace {

constexpr std::string_view kTarget = "quillfen::objects";
// Passes of at least this many rows give their freed memory back.
constexpr std::size_t kTrimRows = 5000;

// The answers waiting for the UI. Closed when the worker's owner is gone:
// sends then fail, which ends the loads, and the loads' waits for their next
// pass end at once.
struct AnswerQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<FetchAnswer> answers;
  bool closed = false;
  // The timers of the loads waiting for their next pass. Started, cancelled
  // and let go only under `mutex`, so the closing thread never touches a
  // timer while a load's thread does.
  std::vector<std::shared_ptr<asio::steady_timer>> pass_waits;

  bool push(FetchAnswer answer) {
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      answers.push_back(std::move(answer));
    }
    cv.notify_all();
    bg::request_repaint();
    return true;
  }
  bool is_closed() {
    std::lock_guard lock(mutex);
    return closed;
  }
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    answers.clear();
    for (auto& timer : pass_waits) timer->cancel();
  }
};

// Waits `period` before a load's next pass, or until the queue closes. A
// load sleeping out its period otherwise kept the window's closing waiting
// for up to a whole refresh interval (the destructor waits for the tasks).
asio::awaitable<void> wait_for_next_pass(std::shared_ptr<AnswerQueue> queue,
                                         std::chrono::milliseconds period) {
  auto ex = co_await asio::this_coro::executor;
  auto op = asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&queue, ex, period](auto handler) {
        auto timer = std::make_shared<asio::steady_timer>(ex, period);
        std::lock_guard lock(queue->mutex);
        if (queue->closed) {
          asio::post(ex, std::move(handler));
          return;
        }
        queue->pass_waits.push_back(timer);
        timer->async_wait([queue, timer, h = std::move(handler)](boost::system::error_code) mutable {
          {
            std::lock_guard lock(queue->mutex);
            std::erase(queue->pass_waits, timer);
          }
          std::move(h)();
        });
      },
      asio::use_awaitable);
  co_await std::move(op);
}

std::uint64_t now_ms() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Job-list key to the fingerprint of the last result seen for it; shared by
// every load of one worker.
struct Fingerprints {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::uint64_t> map;
};

std::string failure_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "task failed";
  }
}

}  // namespace

struct FetchWorker::Impl {
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>(2);
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::shared_ptr<AnswerQueue> queue = std::make_shared<AnswerQueue>();
  std::shared_ptr<Fingerprints> fingerprints = std::make_shared<Fingerprints>();
  // Threads still running their share of the runtime.
  struct Running {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
  };
  std::shared_ptr<Running> running = std::make_shared<Running>();
};

const ObjectTarget& action_target(const ObjectAction& action) {
  return std::visit([](const auto& a) -> const ObjectTarget& { return a.target; }, action);
}

namespace {

Task<void> serve_contexts(std::shared_ptr<AnswerQueue> queue) {
  auto op = resources::list_contexts();
  auto contexts = co_await std::move(op);
  queue->push(ContextsAnswer{std::move(contexts)});
}

Task<void> serve_namespaces(std::shared_ptr<AnswerQueue> queue, LoadNamespaces request) {
  std::vector<Task<std::pair<std::string, std::expected<std::vector<NamespaceEntry>, std::string>>>>
      tasks;
  for (const auto& c : request.contexts) tasks.push_back(k8s_read::list_namespaces(c));
  auto join = k8s_join::join_all(std::move(tasks));
  auto results = co_await std::move(join);
  std::stable_sort(results.begin(), results.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  NamespacesAnswer answer{request.is_panel_scope, request.seq, std::move(results)};
  queue->push(std::move(answer));
}

Task<std::pair<std::string, std::expected<std::vector<ApiResourceInfoWithContexts>, std::string>>>
discover_one(std::string context) {
  auto op = resources::discover_api_resources(context);
  auto found = co_await std::move(op);
  co_return std::make_pair(std::move(context), std::move(found));
}

Task<void> serve_types(std::shared_ptr<AnswerQueue> queue, LoadResourceTypes request) {
  std::vector<Task<
      std::pair<std::string, std::expected<std::vector<ApiResourceInfoWithContexts>, std::string>>>>
      tasks;
  for (const auto& c : request.contexts) tasks.push_back(discover_one(c));
  auto join = k8s_join::join_all(std::move(tasks));
  auto results = co_await std::move(join);
  ResourceTypesAnswer answer;
  answer.request_id = request.request_id;
  // One record per group, version and kind, with every context serving it.
  resources::CatalogueMerge merge;
  for (auto& [context, found] : results) {
    if (!found) {
      answer.warnings.push_back(fmt::format("{}: {}", context, found.error()));
      continue;
    }
    merge.add(*found);
  }
  answer.types = merge.take();
  queue->push(std::move(answer));
}

Task<std::expected<void, std::string>> run_action_body(ObjectAction action, bool& already_gone) {
  const ObjectTarget& t = action_target(action);
  if (const auto* d = std::get_if<DeleteAction>(&action)) {
    (void)d;
    auto op = workloads::delete_object(t.context, t.kind, t.name, t.group, t.version, t.plural,
                                       t.namespace_);
    auto done = co_await std::move(op);
    if (done) co_return done;
    // Gone already only when the API itself says so for this object.
    auto gone_op = k8s_read::object_is_gone(t);
    const bool gone = co_await std::move(gone_op);
    if (gone) {
      already_gone = true;
      co_return std::expected<void, std::string>{};
    }
    co_return done;
  }
  if (const auto* s = std::get_if<ScaleAction>(&action)) {
    if (!t.namespace_) co_return std::unexpected("A Deployment to scale needs its namespace");
    auto op = workloads::scale_deployment(t.context, *t.namespace_, t.name, s->replicas);
    co_return co_await std::move(op);
  }
  if (!t.namespace_) co_return std::unexpected("A workload to restart needs its namespace");
  auto op = workloads::restart_workload(t.context, *t.namespace_, t.kind, t.name);
  co_return co_await std::move(op);
}

// Every action is answered exactly once: with its result, its failure, or a
// time-out when the cluster keeps it waiting, so a row is never left
// pending.
Task<void> serve_action(std::shared_ptr<AnswerQueue> queue, RunAction request) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex, FetchWorker::kActionTimeout);
  timer->async_wait([queue, answered, action = request.action](boost::system::error_code ec) {
    if (ec || answered->exchange(true)) return;
    queue->push(ActionOutcome{action,
                              std::unexpected(fmt::format("No answer from the cluster within {} s",
                                                          FetchWorker::kActionTimeout.count())),
                              false});
  });
  bool gone = false;
  std::expected<void, std::string> result;
  try {
    auto op = run_action_body(request.action, gone);
    result = co_await std::move(op);
  } catch (...) {
    result = std::unexpected(failure_text(std::current_exception()));
  }
  timer->cancel();
  if (answered->exchange(true)) co_return;
  queue->push(ActionOutcome{std::move(request.action), std::move(result), gone});
}

// What a read asks of a target: its pods' bounds (a 100,000-pod target's
// largest part) are not copied into every read.
usage::UsageOptions usage_options(const UsageTarget& target) {
  usage::UsageOptions options;
  options.node_names = target.nodes;
  options.nodes = target.want_nodes;
  options.pods = target.want_pods;
  options.pod_kubelet = target.want_pod_node_stats;
  return options;
}

Task<std::pair<std::string, std::expected<usage::ClusterUsage, std::string>>> read_usage_of(
    std::string context, usage::UsageOptions options) {
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::make_pair(std::move(context), std::unexpected(client.error()));
  try {
    auto op = usage::fetch_usage(*client, std::move(options));
    auto u = co_await std::move(op);
    co_return std::make_pair(std::move(context),
                             std::expected<usage::ClusterUsage, std::string>(std::move(u)));
  } catch (const std::exception& e) {
    co_return std::make_pair(std::move(context), std::unexpected(std::string(e.what())));
  }
}

Task<void> fetch_objects(std::shared_ptr<AnswerQueue> queue,
                         std::shared_ptr<Fingerprints> fingerprints, LoadObjects request) {
  const std::uint64_t key = k8s_read::jobs_key(request.jobs);
  std::map<std::string, UsageDigest> last_usage;
  std::uint64_t pass = 0;
  // The pages of the last pass, and what that pass's rows gave: a pass whose
  // lists answer the same items has the same rows, fingerprint and targets.
  auto memory = std::make_shared<k8s_read::PageMemory>();
  std::uint64_t last_fp = 0;
  std::size_t last_rows = 0;
  std::optional<std::map<std::string, UsageTarget>> last_targets;  // of the last rows made
  for (;;) {
    if (request.token.expired()) co_return;
    const auto start = std::chrono::steady_clock::now();
    auto run_op = k8s_read::run_jobs(request.jobs, memory);
    k8s_read::ListResult result = co_await std::move(run_op);
    if (request.token.expired()) co_return;
    const bool as_before = result.as_before;
    const std::uint64_t fp = as_before            ? last_fp
                             : result.fingerprint ? *result.fingerprint
                                                  : k8s_read::result_fingerprint(result);
    bool unchanged = false;
    {
      std::lock_guard lock(fingerprints->mutex);
      auto [it, inserted] = fingerprints->map.try_emplace(key, fp);
      unchanged = !inserted && it->second == fp;
      // Rows not made again can only stand for rows this load already
      // gave; another load of the same lists may have recorded others.
      if (as_before && !unchanged) {
        memory->jobs.clear();
        continue;
      }
      it->second = fp;
    }
    if (!(result.rows.empty() && !result.errors.empty()) && request.loaded_at) {
      request.loaded_at->store(now_ms());
    }
    // The usage targets of new rows: a later pass that reads usage but not
    // rows (they read as before) takes them from here. Rows equal to the
    // last ones keep their targets.
    const bool spliced = !result.runs.empty();
    if (!as_before && (fp != last_fp || !last_targets || pass == 0)) {
      if (spliced && last_targets)
        add_usage_targets(*last_targets, result.rows);
      else
        last_targets = usage_targets(result.rows);
    }
    last_fp = fp;
    if (!as_before) {
      last_rows = 0;
      for (const auto& run : result.runs) last_rows += run.kept ? run.count : 0;
      last_rows += result.rows.size();
    }
    const bool read_usage = usage_due(pass, request.period);
    static const std::map<std::string, UsageTarget> kNoTargets;
    const std::map<std::string, UsageTarget>& targets = read_usage ? *last_targets : kNoTargets;
    ObjectsAnswer answer;
    answer.request_id = request.request_id;
    answer.elapsed_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
    answer.rows = std::move(result.rows);
    answer.runs = std::move(result.runs);
    answer.errors = std::move(result.errors);
    answer.refused = std::move(result.refused);
    answer.unchanged = unchanged;
    const std::size_t pass_rows = last_rows;
    if (pass == 0 || !answer.unchanged) {
      if (!queue->push(std::move(answer))) co_return;
    } else {
      // Unchanged rows are dropped now, not held through the usage read and
      // the wait for the next pass.
      answer = ObjectsAnswer{};
    }
    ++pass;
    if (read_usage && !targets.empty()) {
      std::vector<Task<std::pair<std::string, std::expected<usage::ClusterUsage, std::string>>>>
          tasks;
      for (auto& [context, target] : targets)
        tasks.push_back(read_usage_of(context, usage_options(target)));
      std::vector<std::pair<std::string, std::expected<usage::ClusterUsage, std::string>>> results;
      try {
        auto join = k8s_join::join_all(std::move(tasks));
        results = co_await std::move(join);
      } catch (...) {
        log::warn(kTarget, "Usage read failed: {}", failure_text(std::current_exception()));
      }
      for (auto& [context, result] : results) {
        if (request.token.expired()) break;
        if (!usage_changed(last_usage, context, result, targets.at(context))) continue;
        if (!queue->push(UsageAnswer{std::move(result), context, request.request_id})) co_return;
      }
    }
    // A long list's pass and its usage read are done, and the allocator
    // keeps what they freed: without handing it back after each, the
    // resident size of a window of 50,000 pods stepped up by 40-60 MiB at
    // every usage read (the metrics text, the kubelets' summaries, their
    // maps) and came down only now and then. A pass whose pages read as
    // before leaves a few MiB, handed back in under a millisecond; a usage
    // read's take 5-8 ms.
    if (pass_rows >= kTrimRows) malloc_trim(0);
    if (!request.period || request.token.expired()) co_return;
    auto wait_op = wait_for_next_pass(queue, *request.period);
    co_await std::move(wait_op);
    if (queue->is_closed()) co_return;
  }
}

void spawn(asio::io_context& io, Task<void> task) {
  asio::co_spawn(io, std::move(task), [](std::exception_ptr e) {
    if (e) log::error(kTarget, "Fetch task failed: {}", failure_text(e));
  });
}

}  // namespace

FetchWorker::FetchWorker() : impl_(std::make_shared<Impl>()) {
  impl_->guard.emplace(impl_->io->get_executor());
  impl_->running->count = 2;
  for (int i = 0; i < 2; ++i) {
    std::thread([io = impl_->io, running = impl_->running] {
      pthread_setname_np(pthread_self(), "quillfen-fetch");
      io->run();
      {
        std::lock_guard lock(running->mutex);
        --running->count;
      }
      running->cv.notify_all();
    }).detach();
  }
}

FetchWorker::~FetchWorker() {
  impl_->queue->close();
  // The threads run until the last task has ended (loads end at their next
  // send or token check, single answers when their read is done). Waiting
  // for them keeps cluster work from outliving its owner; a read that
  // hangs is left to finish on its own.
  impl_->guard.reset();
  std::unique_lock lock(impl_->running->mutex);
  impl_->running->cv.wait_for(lock, kShutdownWait, [&] { return impl_->running->count == 0; });
}

void FetchWorker::send(FetchRequest request) {
  auto& io = *impl_->io;
  auto queue = impl_->queue;
  std::visit(
      [&](auto&& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, LoadContexts>) {
          spawn(io, serve_contexts(queue));
        } else if constexpr (std::is_same_v<R, LoadNamespaces>) {
          spawn(io, serve_namespaces(queue, std::move(r)));
        } else if constexpr (std::is_same_v<R, LoadResourceTypes>) {
          spawn(io, serve_types(queue, std::move(r)));
        } else if constexpr (std::is_same_v<R, LoadObjects>) {
          spawn(io, fetch_objects(queue, impl_->fingerprints, std::move(r)));
        } else {
          spawn(io, serve_action(queue, std::move(r)));
        }
      },
      std::move(request));
}

std::vector<FetchAnswer> FetchWorker::drain() {
  std::lock_guard lock(impl_->queue->mutex);
  std::vector<FetchAnswer> out(std::make_move_iterator(impl_->queue->answers.begin()),
                               std::make_move_iterator(impl_->queue->answers.end()));
  impl_->queue->answers.clear();
  return out;
}

std::optional<FetchAnswer> FetchWorker::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->queue->mutex);
  if (!impl_->queue->cv.wait_for(lock, timeout, [&] { return !impl_->queue->answers.empty(); })) {
    return std::nullopt;
  }
  FetchAnswer a = std::move(impl_->queue->answers.front());
  impl_->queue->answers.pop_front();
  return a;
}

}  // namespace quillfen::objects_fetch
