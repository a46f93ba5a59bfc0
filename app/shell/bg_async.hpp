#pragma once
// Asynchronous jobs on the shell runtime: the same receivers as bg.hpp, for
// jobs written as Asio coroutines. Kept apart from bg.hpp because Asio's
// headers are heavy; include it only where a job is an awaitable.
//
//   rx_ = bg::spawn_background([ctx]() -> asio::awaitable<Rows> { co_return co_await read(ctx); });
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <optional>

#include "app/shell/bg.hpp"

namespace quillfen::bg {

// The shell runtime: two worker threads named "quillfen-shell" with I/O and
// timers, created once, on first use, and kept until the process ends.
boost::asio::any_io_executor shell_executor();
// The runtime's workers for blocking calls (file and process work).
boost::asio::any_io_executor blocking_executor();

// Runs an asynchronous job (a callable giving an awaitable of one value) on
// the shell runtime; the callable is kept alive while its coroutine runs.
template <typename F>
requires detail::is_awaitable_v<std::invoke_result_t<F&>>
auto spawn_background(F job)
    -> Receiver<typename detail::awaitable_traits<std::invoke_result_t<F&>>::value_type> {
  using T = typename detail::awaitable_traits<std::invoke_result_t<F&>>::value_type;
  auto [tx, rx] = channel<T>();
  boost::asio::co_spawn(
      shell_executor(),
      [job = std::move(job),
       tx = std::make_shared<Sender<T>>(std::move(tx))]() mutable -> boost::asio::awaitable<void> {
        std::optional<T> value;
        try {
          value.emplace(co_await job());
        } catch (...) {
          report_job_failure(std::current_exception());
          tx->close();  // no value: the view sees Disconnected
          co_return;
        }
        tx->send(std::move(*value));
        request_repaint();
      },
      [](std::exception_ptr error) {
        if (error) report_job_failure(error);
      });
  return rx;
}

// Runs an asynchronous job whose result nobody needs.
template <typename F>
requires detail::is_awaitable_v<std::invoke_result_t<F&>>
void spawn_detached(F job) {
  boost::asio::co_spawn(shell_executor(), std::move(job), [](std::exception_ptr error, auto&&...) {
    if (error) report_job_failure(error);
  });
}

}  // namespace quillfen::bg
