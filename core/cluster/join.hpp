#pragma once
// Awaits many operations together on the caller's executor and hands back
// their results in the order they were given, whatever order they finish
// in. Include only from .cpp files (it pulls in Asio's channels).
#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/api_client/detail/await_on.hpp"

namespace quillfen::k8s_join {

template <class T>
boost::asio::awaitable<std::vector<T>> join_all(std::vector<boost::asio::awaitable<T>> tasks) {
  std::vector<T> out;
  if (tasks.empty()) co_return out;
  auto ex = co_await boost::asio::this_coro::executor;
  // Not a parallel group: on a runtime of several threads, a task that ends
  // at once could finish the group on another thread while the launching
  // thread was still hooking it into this coroutine, which crashed. Here
  // every task only records its result under a lock, and the last one wakes
  // this coroutine through a channel that is safe from any thread.
  using Done = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  // Each task runs on a strand of its own with a cancellation signal, so
  // that cancelling this join (a time limit raced against it) reaches every
  // task on the strand it runs on: their requests are abandoned and the
  // join ends, instead of waiting for requests nobody wants any more.
  struct Run {
    explicit Run(boost::asio::any_io_executor e) : strand(e) {}
    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::cancellation_signal signal;
  };
  struct State {
    State(boost::asio::any_io_executor e, std::size_t n)
        : values(n), errors(n), left(n), done(e, 1) {
      for (std::size_t i = 0; i < n; ++i) runs.push_back(std::make_unique<Run>(e));
    }
    std::mutex mutex;
    std::vector<std::optional<T>> values;
    std::vector<std::exception_ptr> errors;
    std::size_t left;
    Done done;
    std::vector<std::unique_ptr<Run>> runs;
  };
  auto state = std::make_shared<State>(ex, tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    Run& run = *state->runs[i];
    boost::asio::co_spawn(
        run.strand, kube::detail::as_optional(std::move(tasks[i])),
        boost::asio::bind_cancellation_slot(
            run.signal.slot(), [state, i](std::exception_ptr error, std::optional<T> value) {
              std::lock_guard lock(state->mutex);
              state->errors[i] = error;
              state->values[i] = std::move(value);
              if (--state->left == 0) state->done.try_send(boost::system::error_code{});
            }));
  }
  auto cancellation = co_await boost::asio::this_coro::cancellation_state;
  auto slot = cancellation.slot();
  if (slot.is_connected()) {
    slot.assign([state](boost::asio::cancellation_type type) {
      for (auto& run : state->runs)
        boost::asio::dispatch(run->strand, [state, r = run.get(), type] { r->signal.emit(type); });
    });
  }
  // The wait itself is not cancelled: once the tasks have been told, they
  // end soon, and their outcome (the cancellation's error) is handed on.
  // Each step is a statement of its own: g++ 12 destroys the temporaries of
  // a co_await expression twice.
  auto waiting = state->done.async_receive(
      boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
  co_await std::move(waiting);
  if (slot.is_connected()) slot.clear();
  // Every task has ended, so nothing else touches the state any more.
  out.reserve(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (state->errors[i]) std::rethrow_exception(state->errors[i]);
    out.push_back(std::move(*state->values[i]));
  }
  co_return out;
}

// The same with at most `limit` operations in flight: the tasks run in
// batches of `limit`, each batch after the one before has ended.
template <class T>
boost::asio::awaitable<std::vector<T>> join_batches(std::vector<boost::asio::awaitable<T>> tasks,
                                                    std::size_t limit) {
  if (limit == 0 || tasks.size() <= limit) {
    auto all = join_all(std::move(tasks));
    co_return co_await std::move(all);
  }
  std::vector<T> out;
  out.reserve(tasks.size());
  for (std::size_t start = 0; start < tasks.size(); start += limit) {
    std::vector<boost::asio::awaitable<T>> batch;
    for (std::size_t i = start; i < std::min(tasks.size(), start + limit); ++i)
      batch.push_back(std::move(tasks[i]));
    auto join = join_all(std::move(batch));
    auto results = co_await std::move(join);
    std::move(results.begin(), results.end(), std::back_inserter(out));
  }
  co_return out;
}

}  // namespace quillfen::k8s_join
