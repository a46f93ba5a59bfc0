/*
 * Runs blocking history reads away from the coroutine that awaits them, and gathers usage series
 * from the contexts' bridges. The local queries copy their arguments into a task, hand it to
 * history::run_store_task and resume with a std::expected, so a failed read comes back as a value,
 * not an exception. Their tasks share one process-wide pool, which must be stopped before the
 * database is closed. join_history runs a local and a bridge query together and returns both
 * answers.
 */
#include "core/history_store/async.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>

#include "core/history_store/access.hpp"
#include "core/thread_names.hpp"

namespace quillfen::history {
namespace detail {

namespace {
boost::asio::thread_pool& blocking_pool() {
  // Store work is serialised by the store's lock, so two threads suffice:
  // one runs a task while the other can take the next one from the queue.
  // Never destroyed: it is stopped before the process's objects go
  // (stop_blocking_work), and a task posted later only queues.
  static auto* pool = [] {
    auto* made = new boost::asio::thread_pool(2);
    thread_names::name_pool_threads(*made, 2, "quillfen-store");
    return made;
  }();
  return *pool;
}
}  // namespace

boost::asio::any_io_executor blocking_executor() {
  return blocking_pool().get_executor();
}

// stop() drops what is still queued and join() then waits for the tasks already running. If no
// task was ever posted, this call makes the pool first and stops it at once, so a later post finds
// it stopped too.
void stop_blocking_work() {
  static std::once_flag once;
  std::call_once(once, [] {
    blocking_pool().stop();
    blocking_pool().join();
  });
}

}  // namespace detail

void end_store_work() {
  static std::once_flag once;
  // The order matters: a task still running may be using the connection, so the pool is joined
  // before the database closes. A second thread arriving meanwhile waits in call_once until both
  // steps are done.
  std::call_once(once, [] {
    detail::stop_blocking_work();
    store::close_history_db();
  });
}

}  // namespace quillfen::history

namespace quillfen::history_query {

namespace asio = boost::asio;

asio::awaitable<std::expected<std::vector<MetricSeries>, std::string>> local_metric_series(
    std::vector<std::string> contexts, std::vector<std::string> namespaces, std::string kind,
    std::string name, std::int64_t window_seconds) {
  // One object's series is not what the user is looking at: recording its
  // context and namespace as the collector's scope made a pod's sizing read
  // narrow sampling to that pod's namespace, and a node's read to its one
  // context, so the history of the rest of the view stopped being recorded.
  const std::int64_t since = since_for_window(window_seconds);
  // The task owns copies because it can outlive this coroutine when the caller stops waiting. The
  // start of the window is fixed before queueing, so a wait for a pool thread does not shift it.
  auto task = [contexts, namespaces, kind, name, since] {
    return task_read_metrics(contexts, namespaces, kind, name, since);
  };
  auto result = co_await history::run_store_task(std::move(task));
  co_return result;
}

asio::awaitable<std::expected<std::vector<StoredTimelineEntry>, std::string>> local_observations(
    std::vector<std::string> contexts, std::vector<std::string> namespaces,
    std::int64_t window_seconds) {
  // An awaitable starts only when awaited, so the scope is recorded then, not when the function is
  // called, and before the read is queued.
  owned_scope(contexts, namespaces);
  const std::int64_t since = since_for_window(window_seconds);
  auto task = [contexts, namespaces, since] {
    return task_read_observations(contexts, namespaces, since);
  };
  auto result = co_await history::run_store_task(std::move(task));
  co_return result;
}

asio::awaitable<std::expected<PodStateBands, std::string>> local_pod_states(
    std::vector<std::string> contexts, std::vector<std::string> namespaces,
    std::int64_t window_seconds, CollectionStatus status) {
  owned_scope(contexts, namespaces);
  const std::int64_t since = since_for_window(window_seconds);
  // The status is the caller's snapshot, copied in; changes made while the task waits in the queue
  // are not seen.
  auto task = [status, contexts, namespaces, since] {
    return task_read_pod_states(status, contexts, namespaces, since);
  };
  auto result = co_await history::run_store_task(std::move(task));
  co_return result;
}

asio::awaitable<std::expected<std::vector<Observation>, std::string>> local_pod_observations(
    std::string context, std::string namespace_, std::string pod) {
  auto task = [context, namespace_, pod] {
    return store::task_read_pod_observations(context, namespace_, pod);
  };
  auto result = co_await history::run_store_task(std::move(task));
  co_return result;
}

asio::awaitable<BridgeSeries> bridge_usage_series(MetricsFetcher fetch,
                                                  std::vector<std::string> contexts,
                                                  std::vector<std::string> namespaces,
                                                  std::string kind, std::string name,
                                                  std::int64_t window_seconds) {
  BridgeSeries out;
  std::optional<HistoryRequest> request;
  if (kind == "Node")
    request = history_request(HistoryKind::Node, "", name, window_seconds);
  else if (kind == "Pod" && namespaces.size() == 1)
    request = history_request(HistoryKind::Pod, namespaces[0], name, window_seconds);
  // For example, "Pod" with two namespaces leaves the request empty: the answer then has neither
  // series nor errors.
  if (!request || contexts.empty()) co_return out;

  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, fetch(contexts[0], *request), asio::deferred));
  // Deferred operations do not run yet; the group launches them together. The wait ends only when
  // all have finished, so one failing context does not cut the others short.
  std::vector<Op> ops;
  ops.reserve(contexts.size());
  for (const auto& context : contexts)
    ops.push_back(asio::co_spawn(ex, fetch(context, *request), asio::deferred));
  auto [order, failures, results] =
      co_await asio::experimental::make_parallel_group(std::move(ops))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);

  // Results are indexed by launch order, not by completion. With contexts a, b and c, where a
  // throws "x", b returns the error "y" and c answers with two series and the error "z", the
  // output is two series and "a: x", "b: y", "c: z".
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    if (failures[i]) {
      std::string what = "unknown failure";
      try {
        std::rethrow_exception(failures[i]);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      out.errors.push_back(fmt::format("{}: {}", contexts[i], what));
      continue;
    }
    auto& result = results[i];
    if (!result) {
      out.errors.push_back(fmt::format("{}: {}", contexts[i], result.error()));
    } else if (*result) {
      for (auto& s : (*result)->series) out.series.push_back(std::move(s));
      for (auto& e : (*result)->errors) out.errors.push_back(fmt::format("{}: {}", contexts[i], e));
    }
  }
  co_return out;
}

asio::awaitable<JoinedHistory> join_history(MetricsFetcher fetch, std::vector<std::string> contexts,
                                            std::vector<std::string> namespaces, std::string kind,
                                            std::string name, std::int64_t window_seconds) {
  using namespace asio::experimental::awaitable_operators;
  auto local = local_metric_series(contexts, namespaces, kind, name, window_seconds);
  auto bridge =
      bridge_usage_series(std::move(fetch), contexts, namespaces, kind, name, window_seconds);
  // Both sides start here. An exception from one would cancel the other, but a store error is an
  // ordinary value, so the bridge answer still arrives beside it.
  auto both = co_await (std::move(local) && std::move(bridge));
  co_return JoinedHistory{std::move(std::get<0>(both)), std::move(std::get<1>(both))};
}

}  // namespace quillfen::history_query
