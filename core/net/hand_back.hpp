#pragma once
// Hands the result of work done on another thread back to the caller's
// executor. The caller's runtime may end (and a private io_context be
// destroyed, as run_sync does) as soon as the caller resumes, so the worker
// must be done with that runtime before then: posting is not the last thing
// it does to it (posting wakes a thread after queueing the handler, the work
// guard counts down, a strand's copy is dropped). The handler therefore
// waits, on the caller's executor, until the worker has dropped its guard and
// every copy of the executor.
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <optional>
#include <utility>

namespace quillfen::net {

template <class Executor, class Handler, class... Args>
void hand_back(std::optional<boost::asio::executor_work_guard<Executor>>& work, Handler handler,
               Args... args) {
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  {
    Executor ex = work->get_executor();
    boost::asio::post(ex, [dropped, handler = std::move(handler),
                           ... args = std::move(args)]() mutable {
      dropped->wait(false);
      std::move(handler)(std::move(args)...);
    });
  }
  work.reset();
  dropped->store(true);
  dropped->notify_one();
}

}  // namespace quillfen::net
