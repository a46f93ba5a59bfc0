#pragma once
// Background jobs of the user interface. A view hands a job to the shell
// runtime and keeps the returned receiver; each frame it asks the receiver,
// without blocking, whether the job's one value has arrived. When the job has
// sent its value it asks the window for a repaint, so the next frame sees it.
// A job that throws ends only itself: the error is logged and the receiver
// reports Disconnected. Jobs cannot be cancelled; dropping the receiver only
// loses the value.
//
//   rx_ = bg::spawn_background([ctx] { return check_cluster(ctx); });
//   ...each frame:
//   if (auto v = rx_.try_recv()) show(*v);
//   else if (v.error() == bg::Pending::Disconnected) go_idle();
//
// Asynchronous (awaitable) jobs: app/shell/bg_async.hpp.
//
// `bg`: background jobs: `spawn_background` (one-value `Receiver`, polled each frame),
// `spawn_detached`, the shell runtime, the repaint hook.
//
// Threads: Shell runtime (`bg`): two threads "quillfen-shell" (an io_context: awaitable jobs,
// timers, sockets) and four "quillfen-block" (blocking jobs), created on the first spawn, never
// stopped. A job owns copies of its inputs; its one value goes back through its `Receiver`, then
// `bg::request_repaint()` wakes the UI through the hook the window sets. A job that throws is
// logged and its receiver reports Disconnected.
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace boost::asio {
template <typename T, typename Executor>
class awaitable;
}  // namespace boost::asio

namespace quillfen::bg {

namespace detail {
template <typename A>
struct awaitable_traits {
  static constexpr bool is_awaitable = false;
};
template <typename T, typename E>
struct awaitable_traits<boost::asio::awaitable<T, E>> {
  static constexpr bool is_awaitable = true;
  using value_type = T;
};
template <typename A>
inline constexpr bool is_awaitable_v = awaitable_traits<A>::is_awaitable;
}  // namespace detail

// Why a receive gave no value: nothing yet, or the job ended without one
// (after its value was taken, or because it failed).
enum class Pending { Empty, Disconnected };

namespace detail {
template <typename T>
struct Slot {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
};
}  // namespace detail

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::Slot<T>> slot) : slot_(std::move(slot)) {}

  // Never blocks. A value is handed out once; afterwards Disconnected.
  std::expected<T, Pending> try_recv() {
    if (!slot_) return std::unexpected(Pending::Disconnected);
    std::lock_guard lock(slot_->mutex);
    if (slot_->value) {
      T value = std::move(*slot_->value);
      slot_->value.reset();
      slot_->sender_gone = true;
      return value;
    }
    return std::unexpected(slot_->sender_gone ? Pending::Disconnected : Pending::Empty);
  }

  bool valid() const { return slot_ != nullptr; }

 private:
  std::shared_ptr<detail::Slot<T>> slot_;
};

// The job's side of the channel: sends at most one value; when it is
// destroyed without sending, the receiver sees Disconnected.
template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Slot<T>> slot) : slot_(std::move(slot)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // Gives false when the receiver is gone (the value is then dropped).
  bool send(T value) {
    if (!slot_) return false;
    const bool receiver_alive = slot_.use_count() > 1;
    if (receiver_alive) {
      std::lock_guard lock(slot_->mutex);
      slot_->value = std::move(value);
    }
    close();
    return receiver_alive;
  }

  // Gives up without a value: the receiver sees Disconnected.
  void close() {
    if (!slot_) return;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->sender_gone = true;
    }
    slot_.reset();
  }

 private:
  std::shared_ptr<detail::Slot<T>> slot_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto slot = std::make_shared<detail::Slot<T>>();
  return {Sender<T>(slot), Receiver<T>(slot)};
}

// The window sets the hook that wakes its loop (callable from any thread).
void set_repaint_hook(std::function<void()> hook);
void request_repaint();

// Logs a job's escaped error at Error under "quillfen_app::bg".
void report_job_failure(std::exception_ptr error);
// Who else hears of a job's failure (telemetry's crash report, when it
// runs). Set once at start-up, before the first job.
void set_failure_reporter(std::function<void(std::exception_ptr)> reporter);

namespace detail {
// Runs `task` on the shell runtime's blocking workers (created on first use).
void post_blocking(std::function<void()> task);
}  // namespace detail

// Runs a blocking job (a callable giving one value) on the shell runtime's
// blocking workers and returns the receiver of its value. (A callable giving
// an awaitable runs on the async workers: include app/shell/bg_async.hpp.)
template <typename F>
requires(!detail::is_awaitable_v<std::invoke_result_t<F&>>) auto spawn_background(F job)
    -> Receiver<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  auto [tx, rx] = channel<T>();
  detail::post_blocking(
      [job = std::move(job), tx = std::make_shared<Sender<T>>(std::move(tx))]() mutable {
        try {
          tx->send(job());
        } catch (...) {
          report_job_failure(std::current_exception());
          tx->close();  // no value: the view sees Disconnected
          return;
        }
        request_repaint();
      });
  return rx;
}

// Runs a blocking job whose result nobody needs.
template <typename F>
requires(!detail::is_awaitable_v<std::invoke_result_t<F&>>) void spawn_detached(F job) {
  detail::post_blocking([job = std::move(job)]() mutable {
    try {
      job();
    } catch (...) {
      report_job_failure(std::current_exception());
    }
  });
}

}  // namespace quillfen::bg
