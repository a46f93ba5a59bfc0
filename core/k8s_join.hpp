#pragma once
// Awaits many operations together on the caller's executor and hands back
// their results in the order they were given, whatever order they finish
// in. Include only from .cpp files (it pulls in Asio's parallel groups).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <vector>

namespace quillfen::k8s_join {

namespace detail {
// Spawned operations complete with a value they can default-construct.
template <class T>
boost::asio::awaitable<std::optional<T>> wrap(boost::asio::awaitable<T> task) {
  T value = co_await std::move(task);
  co_return std::optional<T>(std::move(value));
}
}  // namespace detail

template <class T>
boost::asio::awaitable<std::vector<T>> join_all(std::vector<boost::asio::awaitable<T>> tasks) {
  std::vector<T> out;
  if (tasks.empty()) co_return out;
  auto ex = co_await boost::asio::this_coro::executor;
  using Op = decltype(boost::asio::co_spawn(ex, detail::wrap(std::move(tasks.front())),
                                            boost::asio::deferred));
  std::vector<Op> ops;
  ops.reserve(tasks.size());
  for (auto& t : tasks) {
    ops.push_back(boost::asio::co_spawn(ex, detail::wrap(std::move(t)), boost::asio::deferred));
  }
  // Each step is a statement of its own: g++ 12 destroys the temporaries of
  // a co_await expression twice.
  auto group = boost::asio::experimental::make_parallel_group(std::move(ops));
  auto waiting =
      group.async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  auto [order, errors, values] = co_await std::move(waiting);
  (void)order;
  out.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    if (errors[i]) std::rethrow_exception(errors[i]);
    out.push_back(std::move(*values[i]));
  }
  co_return out;
}

}  // namespace quillfen::k8s_join
