#pragma once
// Asynchronous access to the local history: store tasks run on a pool for
// blocking work while the awaiting coroutine's worker serves other jobs,
// and the local history queries that the views and tools await.
//
// Include this only where history is awaited: it brings in Asio's
// coroutine headers.
//
// `history`: `run_store_task`: a blocking store task on the blocking pool (or a strand of it,
// `run_store_task_on`), awaited.
#include <fmt/format.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/history_store/query.hpp"
#include "core/history_types/types.hpp"
#include "core/net/hand_back.hpp"

namespace quillfen::history {

namespace detail {
// The process-wide pool for blocking store work (two threads, made on first use).
boost::asio::any_io_executor blocking_executor();
// Lets the task under way finish and runs no other: the store's work is over
// before the objects it uses (the connection) are destroyed at exit.
void stop_blocking_work();

template <typename Result, typename Task>
Result run_guarded(Task& task) {
  try {
    return task();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("History task failed: {}", e.what()));
  } catch (...) {
    return std::unexpected(std::string("History task failed: unknown failure"));
  }
}
}  // namespace detail

// At the process's end: lets the store task under way finish, runs no
// other, and closes the store with its write-ahead log written into the
// file (store::close_history_db), so history.sqlite alone holds the record.
// Once only; later calls do nothing.
void end_store_work();

// Runs a blocking store task (returning std::expected<T, std::string>) on
// `executor` (the blocking pool, or a strand of it that keeps tasks in the
// order they were posted) and resumes the caller on its own executor with
// the result. A task that throws answers "History task failed: {}". The task
// runs to its end even when the caller stops waiting.
template <typename Task>
auto run_store_task_on(boost::asio::any_io_executor executor, Task task)
    -> boost::asio::awaitable<std::invoke_result_t<Task&>> {
  using Result = std::invoke_result_t<Task&>;
  // Held by a shared pointer and captured by copy: g++ 12 mishandles objects
  // moved through the temporaries of a co_await expression.
  auto shared = std::make_shared<Task>(std::move(task));
  auto initiation = [shared, executor](auto handler) {
    // The caller's executor counts this operation as outstanding work until
    // the result is back, so its runtime cannot stop in between.
    std::optional work(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler)));
    auto run = [handler = std::move(handler), work = std::move(work), shared]() mutable {
      auto result = std::make_shared<Result>(detail::run_guarded<Result>(*shared));
      net::hand_back(
          work,
          [handler = std::move(handler)](std::shared_ptr<Result> r) mutable {
            std::move(handler)(std::move(*r));
          },
          result);
    };
    boost::asio::post(executor, std::move(run));
  };
  Result result =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
          initiation, boost::asio::use_awaitable);
  co_return result;
}

// The same on the blocking pool.
template <typename Task>
auto run_store_task(Task task) -> boost::asio::awaitable<std::invoke_result_t<Task&>> {
  return run_store_task_on(detail::blocking_executor(), std::move(task));
}

}  // namespace quillfen::history

namespace quillfen::history_query {

// Each local front records the contexts and namespaces as the collection
// scope, then reads the store on the blocking pool. A window below 1 reads
// the whole stored history.
boost::asio::awaitable<std::expected<std::vector<MetricSeries>, std::string>> local_metric_series(
    std::vector<std::string> contexts, std::vector<std::string> namespaces, std::string kind,
    std::string name, std::int64_t window_seconds);

boost::asio::awaitable<std::expected<std::vector<StoredTimelineEntry>, std::string>>
local_observations(std::vector<std::string> contexts, std::vector<std::string> namespaces,
                   std::int64_t window_seconds);

// `status` is the in-app collector's status snapshot (collector::collection_status()).
boost::asio::awaitable<std::expected<PodStateBands, std::string>> local_pod_states(
    std::vector<std::string> contexts, std::vector<std::string> namespaces,
    std::int64_t window_seconds, CollectionStatus status);

// The stored history of one pod; records no scope.
boost::asio::awaitable<std::expected<std::vector<Observation>, std::string>> local_pod_observations(
    std::string context, std::string namespace_, std::string pod);

// The bridge side of a usage query.
struct BridgeSeries {
  std::vector<MetricSeries> series;
  std::vector<std::string> errors;  // "{context}: {error}" per failed context
};


// Asks every context's bridge at once through `fetch` ("Node", or "Pod" with
// exactly one namespace; anything else asks nothing) and collects the
// answers in the order of the contexts: the series, and as errors each
// failed context and each error an answer carried ("{context}: {error}").
// Never fails as a whole.
boost::asio::awaitable<BridgeSeries> bridge_usage_series(MetricsFetcher fetch,
                                                         std::vector<std::string> contexts,
                                                         std::vector<std::string> namespaces,
                                                         std::string kind, std::string name,
                                                         std::int64_t window_seconds);

// The local and the bridge side of one usage query, awaited side by side.
struct JoinedHistory {
  std::expected<std::vector<MetricSeries>, std::string> local;
  BridgeSeries bridge;
};
boost::asio::awaitable<JoinedHistory> join_history(MetricsFetcher fetch,
                                                   std::vector<std::string> contexts,
                                                   std::vector<std::string> namespaces,
                                                   std::string kind, std::string name,
                                                   std::int64_t window_seconds);

}  // namespace quillfen::history_query
