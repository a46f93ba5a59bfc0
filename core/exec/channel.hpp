#pragma once
// An unbounded channel between threads and tasks: any number of senders,
// one receiver. Sending never waits and fails once the receiver is gone;
// the receiver sees the values in order and then, once every sender is
// gone, the end. It can be polled without waiting (the UI thread) or awaited
// (a task on an Asio executor). Asio's own channels are bounded and drop
// what is queued when closed, so this keeps its queue itself and uses an
// Asio signal (in the .cpp) only to wake an awaiting receiver.
#include <boost/asio/awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillfen::exec {

// Wakes one awaiting task; a wake given while nobody waits is kept.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  void notify();
  boost::asio::awaitable<void> wait();
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  Wakeup wakeup;
};

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<ChannelState<T>> s) : state_(std::move(s)) { attach(); }
  Sender(const Sender& o) : state_(o.state_) { attach(); }
  Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
  Sender& operator=(Sender o) noexcept {
    reset();
    state_ = std::move(o.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->wakeup.notify();
    return true;
  }
  void reset() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->wakeup.notify();
    state_.reset();
  }
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<ChannelState<T>> state_;
};

enum class TryReceive { Value, Empty, Closed };

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<ChannelState<T>> s) : state_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    reset();
    state_ = std::move(o.state_);
    return *this;
  }
  ~Receiver() { reset(); }

  // Never waits. Closed: every sender is gone and nothing is queued.
  TryReceive try_receive(T& out) {
    if (!state_) return TryReceive::Closed;
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) {
      out = std::move(state_->queue.front());
      state_->queue.pop_front();
      return TryReceive::Value;
    }
    return state_->senders == 0 ? TryReceive::Closed : TryReceive::Empty;
  }
  // The next value; none at the end.
  boost::asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      T value;
      switch (try_receive(value)) {
        case TryReceive::Value:
          co_return std::optional<T>(std::move(value));
        case TryReceive::Closed:
          co_return std::nullopt;
        case TryReceive::Empty:
          break;
      }
      auto wait = state_->wakeup.wait();
      co_await std::move(wait);
    }
  }
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->queue.clear();
    }
    state_.reset();
  }
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quillfen::exec
