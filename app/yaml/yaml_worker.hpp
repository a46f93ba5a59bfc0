#pragma once
// The YAML tab's state and its worker thread: the UI sends requests, the
// worker reads the newest of each burst and answers; stale answers are
// dropped on the UI side. No Asio in this header.
//
// `yaml`: `YamlTabState` and its worker thread (newest request of a burst, reads time out after
// 30 s, a Secret's values hidden until revealed).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/resources/types.hpp"

namespace quillfen::yaml {

struct YamlRequest {
  ObjectTarget target;
  std::uint64_t id = 0;
  bool reveal_secrets = false;  // a Secret's values in the clear
};

struct YamlAnswer {
  std::uint64_t id = 0;
  std::expected<std::string, std::string> text;
};

// An unbounded queue between two threads; closing wakes every waiter.
template <class T>
class Queue {
 public:
  bool push(T value) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(value));
    cv_.notify_all();
    return true;
  }
  // Blocks for the next value; absent once closed and empty.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return take(lock);
  }
  std::optional<T> try_pop() {
    std::unique_lock lock(mutex_);
    return take(lock);
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

struct YamlIdle {};
struct YamlLoading {};
struct YamlLoaded {
  std::string text;
};
struct YamlFailed {
  std::string message;
};
using YamlView = std::variant<YamlIdle, YamlLoading, YamlLoaded, YamlFailed>;

// A blocking read of one object's YAML.
using YamlFetch = std::function<std::expected<std::string, std::string>(const YamlRequest&)>;

struct YamlWorkerOptions {
  YamlFetch fetch;  // empty: read from the cluster
  // A read that gives no answer in this time is answered with a failure, so
  // the tab leaves Loading and Refresh works again.
  std::chrono::milliseconds answer_timeout{std::chrono::seconds(30)};
  std::function<void()> repaint;  // empty: the shell's repaint request
};

struct YamlTabState {
  std::shared_ptr<Queue<YamlRequest>> requests;
  std::shared_ptr<Queue<YamlAnswer>> answers;
  YamlView view = YamlIdle{};
  std::optional<ObjectTarget> target;
  std::uint64_t request_id = 0;
  bool reveal_secrets = false;

  YamlTabState() = default;
  YamlTabState(YamlTabState&&) noexcept = default;
  YamlTabState& operator=(YamlTabState&&) noexcept = default;
  // Dropping the state closes the request queue, which ends the worker.
  ~YamlTabState();
};

// Starts the worker thread (detached) and returns the tab's first state.
YamlTabState spawn_yaml_worker(YamlWorkerOptions options = {});

// Points the tab at `target`; the same object again reads it again only
// after a failure.
void open_yaml(YamlTabState& state, const std::optional<ObjectTarget>& target);
// Reads the tab's object again.
void refresh_yaml(YamlTabState& state);
// Shows or hides a Secret's values (read again with the new choice).
void set_reveal_secrets(YamlTabState& state, bool reveal);
// Takes every waiting answer; only the one of the newest request is kept.
void take_yaml_answers(YamlTabState& state);

bool yaml_busy(const YamlTabState& state);

}  // namespace quillfen::yaml
