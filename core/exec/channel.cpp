/*
 * Parks one awaiting coroutine and lets any thread resume it: notify takes the parked waiter or
 * else sets a flag, and wait uses up that flag before it parks, both under the mutex, so a wake
 * between a receiver's empty poll and its wait is not lost.
 */
#include "core/exec/channel.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <utility>

namespace quillfen::exec {

namespace asio = boost::asio;

struct Wakeup::Impl {
  std::mutex mutex;
  // Several wakes with no waiter merge into one, so a woken task must check its queue again.
  bool pending = false;
  // Resumes the waiting task on its own executor, never inside the sender.
  std::move_only_function<void()> waiter;
};

Wakeup::Wakeup() : impl_(std::make_unique<Impl>()) {}
Wakeup::~Wakeup() = default;

void Wakeup::notify() {
  std::move_only_function<void()> waiter;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->waiter)
      waiter = std::exchange(impl_->waiter, nullptr);
    else
      impl_->pending = true;
  }
  // Runs after the lock is released, so posting to the task's executor never holds the mutex.
  if (waiter) waiter();
}

asio::awaitable<void> Wakeup::wait() {
  Impl* impl = impl_.get();
  auto op = asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [impl](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        auto resume = [ex, h = std::move(handler)]() mutable { asio::post(ex, std::move(h)); };
        std::unique_lock lock(impl->mutex);
        if (impl->pending) {
          impl->pending = false;
          lock.unlock();
          resume();
          return;
        }
        impl->waiter = std::move(resume);
      },
      asio::use_awaitable);
  co_await std::move(op);
}

}  // namespace quillfen::exec
