#pragma once
// Runs a coroutine on another executor (a connection's strand) and awaits it
// from the caller's, handing the caller's cancellation on to it.
//
// Why not `co_await co_spawn(ex, task, use_awaitable)`: Asio 1.81 forwards
// a cancellation across executors by posting a pointer to a signal that lives
// in the caller's cancellation slot. When the task finishes at the moment a
// cancellation arrives from a third thread, the caller resumes and clears
// that slot before the posted emit runs, and the emit touches freed memory
// (a newer diagnostics load cancelling the old one's reads crashed the
// process this way). Here the signal is owned by a shared state that the
// posted emit holds, and it is only ever emitted on the task's executor.
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>

namespace quillfen::kube::detail {

// The task with its value held in an optional: co_spawn completes with a
// value it can default-construct, which a result type need not be.
template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> task) {
  T value = co_await std::move(task);
  co_return std::optional<T>(std::move(value));
}

namespace await_on_steps {
// Runs the task and keeps its value in the shared state.
template <class T, class State>
boost::asio::awaitable<void> deliver(boost::asio::awaitable<T> task, std::shared_ptr<State> state) {
  T value = co_await std::move(task);
  state->value.emplace(std::move(value));
}
}  // namespace await_on_steps

// `ex` must be a strand (or a one-thread executor): the task and every
// cancellation of it run there. The caller's executor counts the task as
// outstanding work until the caller has resumed, so a private context the
// caller runs cannot end in between; the shared state holds nothing bound
// to the caller's context, so it may go last on any thread. Posting the
// resumption leaves copies of the caller's executor on the task's thread
// (ours and Asio's own) until the post returns; a caller resumed at once on
// another thread could finish and destroy its context first, and dropping
// such a copy then (a strand's, say) locks the destroyed context's mutex. So
// the caller resumes only once the task's side has let go of them.
template <class T, class Executor>
boost::asio::awaitable<T> await_on(Executor ex, boost::asio::awaitable<T> task) {
  namespace asio = boost::asio;
  struct State {
    asio::cancellation_signal signal;  // emitted on `ex` only
    std::optional<asio::awaitable<T>> task;
    std::optional<T> value;
    std::exception_ptr error;
    // Set once the task's side holds no copy of the caller's executor.
    std::atomic<bool> handed_back{false};
  };
  auto state = std::make_shared<State>();
  state->task.emplace(std::move(task));
  auto initiation = [state, ex](auto handler) {
    if (auto slot = asio::get_associated_cancellation_slot(handler); slot.is_connected()) {
      slot.assign([state, ex](asio::cancellation_type type) {
        asio::dispatch(ex, [state, type] { state->signal.emit(type); });
      });
    }
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    auto job = await_on_steps::deliver(std::move(*state->task), state);
    state->task.reset();
    asio::co_spawn(ex, std::move(job),
                   asio::bind_cancellation_slot(
                       state->signal.slot(), [state, handler = std::move(handler),
                                              work = std::move(work)](std::exception_ptr error) mutable {
                         state->error = error;
                         {
                           auto caller = work.get_executor();
                           asio::post(caller, [state, handler = std::move(handler),
                                               work = std::move(work)]() mutable {
                             state->handed_back.wait(false);
                             std::move(handler)();
                           });
                         }
                         state->handed_back.store(true);
                         state->handed_back.notify_one();
                       }));
  };
  auto waiting = asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiation, asio::use_awaitable);
  co_await std::move(waiting);
  if (state->error) std::rethrow_exception(state->error);
  co_return std::move(*state->value);
}

}  // namespace quillfen::kube::detail
