#include "core/logs/pod_logs.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <mutex>
#include <utility>
#include <variant>

#include "core/api_client/resource.hpp"
#include "core/cluster/client.hpp"
#include "core/log.hpp"
#include "core/time_stamps.hpp"
#include "core/workloads/patches.hpp"

namespace quillfen::pod_logs {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
constexpr const char* kTarget = "quillfen_core::pod_logs";
using Wake = asio::experimental::concurrent_channel<void(error_code)>;
using Queue = asio::experimental::concurrent_channel<void(error_code, LogStreamItem)>;
}  // namespace

// ---------------------------------------------------------------------------
// Stop signal

struct StopSignal::Shared {
  std::mutex mutex;
  bool value = false;
  std::vector<std::weak_ptr<Wake>> waiters;
};

struct StopSignal::Waiter::State {
  std::shared_ptr<StopSignal::Shared> shared;
  std::shared_ptr<Wake> wake;
};

StopSignal::StopSignal() : shared_(std::make_shared<Shared>()) {}

void StopSignal::set() const {
  std::vector<std::shared_ptr<Wake>> wake;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->value = true;
    for (auto& w : shared_->waiters)
      if (auto p = w.lock()) wake.push_back(std::move(p));
    shared_->waiters.clear();
  }
  for (auto& w : wake) w->try_send(error_code{});
}

bool StopSignal::is_set() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->value;
}

StopSignal::Waiter StopSignal::waiter(const asio::any_io_executor& executor) const {
  Waiter w;
  w.state_ = std::make_shared<Waiter::State>();
  w.state_->shared = shared_;
  w.state_->wake = std::make_shared<Wake>(executor, 1);
  std::lock_guard lock(shared_->mutex);
  if (shared_->value)
    w.state_->wake->try_send(error_code{});
  else
    shared_->waiters.push_back(w.state_->wake);
  return w;
}

kube::Task<void> StopSignal::Waiter::wait() {
  {
    // A wake taken by a wait that lost a race is not lost: the flag stays.
    std::lock_guard lock(state_->shared->mutex);
    if (state_->shared->value) co_return;
  }
  auto wake = state_->wake;
  auto receiving = wake->async_receive(asio::as_tuple(asio::use_awaitable));
  co_await std::move(receiving);
  // Stay woken: a later wait completes at once.
  wake->try_send(error_code{});
}

// ---------------------------------------------------------------------------
// The line queue

struct LogLines::Impl {
  explicit Impl(const asio::any_io_executor& ex) : queue(ex, kBatchQueue) {}
  Queue queue;
};

LogLines::LogLines() = default;
LogLines::LogLines(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
LogLines::LogLines(LogLines&&) noexcept = default;
LogLines& LogLines::operator=(LogLines&& other) noexcept {
  if (this != &other) {
    close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
LogLines::~LogLines() {
  close();
}

void LogLines::close() {
  if (impl_) impl_->queue.close();
  impl_.reset();
}

kube::Task<LogStreamItem> LogLines::next() {
  auto impl = impl_;
  if (!impl) co_return LogStreamItem{LogStreamItem::Kind::End, {}, {}};
  auto receiving = impl->queue.async_receive(asio::as_tuple(asio::use_awaitable));
  auto [ec, item] = co_await std::move(receiving);
  if (ec) co_return LogStreamItem{LogStreamItem::Kind::End, {}, {}};
  co_return item;
}

std::optional<LogStreamItem> LogLines::try_next() {
  std::optional<LogStreamItem> out;
  if (impl_)
    impl_->queue.try_receive([&out](error_code ec, LogStreamItem item) {
      if (!ec) out = std::move(item);
    });
  return out;
}

// ---------------------------------------------------------------------------
// The reader

namespace {

// Sends one item; false when nobody listens any more.
asio::awaitable<bool> hand_over(const std::shared_ptr<LogLines::Impl>& impl, LogStreamItem item) {
  auto sending =
      impl->queue.async_send(error_code{}, std::move(item), asio::as_tuple(asio::use_awaitable));
  auto [ec] = co_await std::move(sending);
  co_return !ec;
}

asio::awaitable<void> log_reader_task(kube::LineStream body, std::string pod,
                                      std::shared_ptr<LogLines::Impl> impl, StopSignal stop) {
  using namespace asio::experimental::awaitable_operators;
  using K = LogStreamItem::Kind;
  auto executor = co_await asio::this_coro::executor;
  auto waiter = stop.waiter(executor);
  LineCutter cutter;
  LineBatch batch;
  // Each awaited operation is made in a statement of its own: g++ 12
  // destroys the temporaries of a co_await expression twice.
  auto give = [&impl](K kind, std::string text) {
    return hand_over(impl, LogStreamItem{kind, {}, std::move(text)});
  };
  auto give_batch = [&impl, &batch] {
    return hand_over(impl, LogStreamItem{K::Lines, std::exchange(batch, LineBatch{}), {}});
  };
  bool listening = true, stopped = false;
  while (listening) {
    auto reading = body.next_chunk();
    auto stopping = waiter.wait();
    auto both = std::move(reading) || std::move(stopping);
    auto either = co_await std::move(both);
    if (either.index() == 1) {
      stopped = true;
      break;
    }
    auto& chunk = std::get<0>(either);
    if (!chunk) {
      // A failure part-way (reset, time-out, TLS) is not the container
      // stopping: the consumer learns it as such, with its text.
      std::string text = chunk.error().to_string();
      log::error(kTarget, "Error reading log stream of {}: {}", pod, text);
      if (cutter.finish(batch)) {
        auto op = give_batch();
        co_await std::move(op);
      }
      auto op = give(K::Failed, std::move(text));
      co_await std::move(op);
      break;
    }
    if (!*chunk) {
      if (cutter.finish(batch)) {
        auto op = give_batch();
        listening = co_await std::move(op);
      }
      if (listening) {
        auto op = give(K::End, {});
        co_await std::move(op);
      }
      break;
    }
    // What arrived goes over as it came, in batches of at most
    // kBatchBytes of it (and the line it completes).
    std::string_view rest = **chunk;
    while (!rest.empty()) {
      // Room made once: grown by doubling, a batch copied itself a dozen
      // times over.
      if (batch.empty()) batch.reserve(std::min(rest.size(), kBatchBytes) + kBatchBytes / 8);
      cutter.feed(rest.substr(0, kBatchBytes), batch);
      rest.remove_prefix(std::min(rest.size(), kBatchBytes));
      if (batch.empty()) continue;
      auto op = give_batch();
      bool taken = co_await std::move(op);
      if (!taken || stop.is_set()) {
        stopped = taken;
        listening = false;
        break;
      }
    }
  }
  // A consumer still listening after a stop learns the end too. The queue
  // is not closed here: closing drops what it still holds; the last item
  // (End or Failed) tells the consumer.
  if (stopped) {
    auto op = give(K::End, {});
    co_await std::move(op);
  }
  log::info(kTarget, "Log stream of {} ended", pod);
}

// The threads an executor runs on: a strand's own executor. The reader's
// strand is made over these, beside the caller's strand rather than inside
// it, so that lines are cut while the caller reads the ones before.
asio::any_io_executor threads_of(const asio::any_io_executor& executor) {
  if (auto* s = executor.target<asio::strand<asio::any_io_executor>>())
    return s->get_inner_executor();
  if (auto* s = executor.target<asio::strand<asio::io_context::executor_type>>())
    return s->get_inner_executor();
  return executor;
}

}  // namespace

kube::Task<std::expected<LogStreamHandle, std::string>> start_log_stream(LogStreamRequest request) {
  auto client_op = k8s_client::client_for_context(request.context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(client.error());
  kube::LogParams params;
  if (request.cursor) {
    auto at = k8s_time::parse_rfc3339(*request.cursor);
    if (!at)
      co_return std::unexpected(fmt::format("Invalid log cursor {}: {}", *request.cursor,
                                            "not an RFC 3339 date-time with offset"));
    params.since_time = k8s_time::format_rfc3339(*at);
  }
  // Typed names are checked before they reach a URL.
  if (auto v = kube::validate_namespace(request.ns); !v) co_return std::unexpected(v.error());
  if (auto v = workloads::validate_object_name("pod", request.pod); !v)
    co_return std::unexpected(v.error());
  if (request.container)
    if (auto v = workloads::validate_object_name("container", *request.container); !v)
      co_return std::unexpected(v.error());
  params.container = request.container;
  params.follow = request.follow;
  params.previous = request.previous;
  if (request.tail_lines && !request.cursor) params.tail_lines = request.tail_lines;
  params.timestamps = request.timestamps;
  auto open_op = client->log_stream(request.ns, request.pod, std::move(params));
  auto body = co_await std::move(open_op);
  if (!body) co_return std::unexpected(body.error().shown_text());
  auto executor = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(threads_of(executor));
  auto impl = std::make_shared<LogLines::Impl>(strand);
  StopSignal stop;
  asio::co_spawn(strand, log_reader_task(std::move(*body), request.pod, impl, stop),
                 asio::detached);
  co_return LogStreamHandle{LogLines(std::move(impl)), std::move(stop)};
}

}  // namespace quillfen::pod_logs
