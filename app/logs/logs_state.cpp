#include "app/logs/logs_state.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <thread>

#include "app/logs/logs_history.hpp"
#include "app/logs/podtools.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/repaint.hpp"

namespace quillfen::logs {

namespace asio = boost::asio;
using boost::system::error_code;

struct Envelope {
  std::uint64_t generation = 0;
  LogEvent event;
};

struct LogEventQueue::Impl {
  Impl() : channel(podtools::podtools_runtime(), kCapacity) {}
  asio::experimental::concurrent_channel<void(error_code, Envelope)> channel;
};

LogEventQueue::LogEventQueue() : impl(std::make_shared<Impl>()) {}

namespace {

// A capture preset's text; empty outside capture mode.
std::string env_text(const char* name) {
  return capture::preset(name).value_or("");
}

asio::awaitable<void> send(std::shared_ptr<LogEventQueue::Impl> q, std::uint64_t generation,
                           LogEvent event) {
  auto sending = q->channel.async_send(error_code{}, Envelope{generation, std::move(event)},
                                       asio::as_tuple(asio::use_awaitable));
  co_await std::move(sending);
}

LogEvent failed(std::string text) {
  LogEvent e;
  e.kind = LogEvent::Kind::StreamFailed;
  e.text = std::move(text);
  return e;
}

// Whether the stream's pod is gone: asked when a stream ends or fails,
// where a deleted pod ends it too. An answer other than not found keeps
// what the stream said.
asio::awaitable<bool> pod_gone(const pod_logs::LogStreamRequest& request) {
  auto asking = pod_inspect::pod_exists(request.context, request.ns, request.pod);
  auto exists = co_await std::move(asking);
  co_return exists && !*exists;
}

asio::awaitable<void> log_stream_task(std::shared_ptr<LogEventQueue::Impl> q,
                                      std::shared_ptr<const ui::ShownMark> shown,
                                      std::uint64_t generation, pod_logs::StopSignal stop,
                                      pod_logs::LogStreamRequest request) {
  using namespace asio::experimental::awaitable_operators;
  // Each awaited operation is made in a statement of its own: g++ 12
  // destroys the temporaries of a co_await expression twice.
  auto report = [&](LogEvent e, const char* why) -> asio::awaitable<void> {
    auto op = send(q, generation, std::move(e));
    co_await std::move(op);
    if (shown->shown()) ui::request_repaint(why);
  };
  // A stream that failed or ended tells the tab so, unless its pod is gone.
  // Gone means it was there: seen by this task, or by the stream this one
  // resumes (a pod that never was is not found, not deleted).
  bool seen = request.cursor.has_value();
  auto finish = [&](LogEvent e) -> asio::awaitable<void> {
    bool gone = false;
    if (seen) {
      auto asking = pod_gone(request);
      gone = co_await std::move(asking);
    }
    if (gone) {
      e = {};
      e.kind = LogEvent::Kind::PodGone;
    }
    auto op = report(std::move(e), "log stream ended");
    co_await std::move(op);
  };
  if (!request.container) {
    auto listing = pod_inspect::list_pod_containers(request.context, request.ns, request.pod);
    auto listed = co_await std::move(listing);
    if (!listed) {
      auto op = finish(failed(listed.error()));
      co_await std::move(op);
      co_return;
    }
    if (!listed->default_container) {
      auto op = report(failed("pod has no container"), "log stream failed");
      co_await std::move(op);
      co_return;
    }
    seen = true;
    LogEvent e;
    e.kind = LogEvent::Kind::Containers;
    e.containers = listed->containers;
    e.text = *listed->default_container;
    request.container = *listed->default_container;
    auto op = report(std::move(e), "log containers");
    co_await std::move(op);
  }
  auto opening = pod_logs::start_log_stream(request);
  auto opened = co_await std::move(opening);
  if (!opened) {
    auto op = finish(failed(opened.error()));
    co_await std::move(op);
    co_return;
  }
  seen = true;
  // A resumed stream may repeat lines up to its cursor, which the ring
  // drops as it compares them: nothing is passed over before a line after
  // the cursor was read.
  std::optional<k8s_time::Instant> cursor_at;
  if (request.cursor) cursor_at = k8s_time::parse_rfc3339(*request.cursor);
  bool past_cursor = !request.cursor;
  // Reads a burst off the UI thread and hands it over by the thousand: of a
  // burst longer than the ring, once past the cursor, only the lines of its
  // last kLogRingCapacity. The events of such a burst reach the ring
  // together.
  auto forward = [&](std::vector<pod_logs::LineBatch>& burst,
                     std::size_t burst_lines) -> asio::awaitable<void> {
    std::size_t b = 0, i = 0;  // the next line: burst[b][i]
    auto advance = [&](std::size_t n) {
      for (i += n; b < burst.size() && i >= burst[b].size();) i -= burst[b++].size();
    };
    const bool grouped = burst_lines > kLogRingCapacity;
    std::size_t left = burst_lines;
    bool passed_over = false;
    PassedOver passed;
    while (left > 0) {
      if (!passed_over && past_cursor && left > kLogRingCapacity) {
        // Counted from the last back, from the line before the first read.
        const std::size_t skip = left - kLogRingCapacity;
        advance(skip);
        std::size_t pb = b, pi = i;
        for (std::size_t k = 0; k < skip; ++k) {
          while (pi == 0) pi = burst[--pb].size();
          passed.add_earlier(burst[pb][--pi]);
        }
        left -= skip;
        passed_over = true;
      }
      LogEvent e;
      e.kind = LogEvent::Kind::Lines;
      e.passed = std::exchange(passed, {});
      e.lines.reserve(std::min(left, LogEventQueue::kEventLines));
      std::size_t bytes = 0;
      while (left > 0 && e.lines.size() < LogEventQueue::kEventLines &&
             bytes < LogEventQueue::kEventBytes) {
        const std::string_view raw = burst[b][i];
        bytes += raw.size();
        e.lines.push_back(parse_log_line(raw));
        --left;
        advance(1);
        const auto& at = e.lines.back().at;
        if (!past_cursor && at && cursor_at && *at > *cursor_at) {
          past_cursor = true;
          if (left > kLogRingCapacity) break;  // what follows may be passed over
        }
      }
      e.burst_continues = grouped && left > 0;
      auto op = send(q, generation, std::move(e));
      co_await std::move(op);
    }
  };
  auto executor = co_await asio::this_coro::executor;
  auto waiter = stop.waiter(executor);
  asio::steady_timer pause(executor);
  for (;;) {
    auto next = opened->lines.next();
    auto stopping = waiter.wait();
    auto both = std::move(next) || std::move(stopping);
    auto either = co_await std::move(both);
    if (either.index() == 1) {
      opened->stop.set();
      co_return;
    }
    // What the reader has already cut and is waiting is read with this
    // batch, up to kBurstBytes of it.
    std::vector<pod_logs::LineBatch> burst;
    std::size_t burst_lines = 0, burst_bytes = 0;
    std::optional<pod_logs::LogStreamItem> last;  // End or Failed
    auto take = [&](std::optional<pod_logs::LogStreamItem> taken) {
      while (taken) {
        if (taken->kind != pod_logs::LogStreamItem::Kind::Lines) {
          last = std::move(taken);
          return;
        }
        burst_lines += taken->lines.size();
        burst_bytes += taken->lines.bytes();
        if (!taken->lines.empty()) burst.push_back(std::move(taken->lines));
        if (burst_bytes >= LogEventQueue::kBurstBytes) return;
        taken = opened->lines.try_next();
      }
    };
    take(std::move(std::get<0>(either)));
    // A burst longer than the ring is under way: what comes next pushes its
    // older lines out unread. It is taken while it keeps coming, a
    // millisecond apart, and read once the reader has nothing more.
    while (!last && burst_lines > kLogRingCapacity && burst_bytes < LogEventQueue::kBurstBytes) {
      pause.expires_after(std::chrono::milliseconds(1));
      auto pausing = pause.async_wait(asio::as_tuple(asio::use_awaitable));
      co_await std::move(pausing);
      if (stop.is_set()) {
        opened->stop.set();
        co_return;
      }
      const std::size_t before = burst_lines;
      take(opened->lines.try_next());
      if (burst_lines == before && !last) break;
    }
    if (!burst.empty()) {
      auto op = forward(burst, burst_lines);
      co_await std::move(op);
      // A burst of lines costs few frames, and none while the tab is not
      // on screen.
      if (shown->shown()) ui::request_repaint_after(std::chrono::milliseconds(100), "log lines");
    }
    if (!last) continue;
    LogEvent e;
    if (last->kind == pod_logs::LogStreamItem::Kind::Failed)
      e = failed(std::move(last->text));
    else
      e.kind = LogEvent::Kind::StreamEnded;
    auto op = finish(std::move(e));
    co_await std::move(op);
    co_return;
  }
}

}  // namespace

asio::awaitable<void> send_log_event(std::shared_ptr<LogEventQueue::Impl> queue,
                                     std::uint64_t generation, LogEvent event) {
  auto op = send(std::move(queue), generation, std::move(event));
  co_await std::move(op);
}

void spawn_log_stream_task(const LogEventQueue& events, std::uint64_t generation,
                           pod_logs::StopSignal stop, pod_logs::LogStreamRequest request) {
  // A strand: the task waits on two things at once, and both must come
  // back on one thread at a time.
  auto strand = asio::make_strand(podtools::podtools_runtime());
  asio::co_spawn(
      strand,
      log_stream_task(events.impl, events.shown, generation, std::move(stop), std::move(request)),
      asio::detached);
}

std::optional<CapturePod> parse_pod_ref(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto p = text.find('/', start);
    parts.emplace_back(text.substr(start, p == std::string_view::npos ? p : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  for (const auto& p : parts)
    if (p.empty()) return std::nullopt;
  CapturePod out{parts[0], parts[1], std::nullopt};
  if (parts.size() == 3) out.container = parts[2];
  return out;
}

std::unique_ptr<LogsTabState> logs_capture_env(bool streaming_default) {
  auto state = std::make_unique<LogsTabState>();
  if (auto p = parse_pod_ref(env_text("QUILLFEN_LOGS_POD")))
    state->capture_pod = p;
  else if (auto q = parse_pod_ref(env_text("QUILLFEN_POD")))
    state->capture_pod = q;
  state->streaming = streaming_default;
  state->search_text = env_text("QUILLFEN_LOGS_SEARCH");
  state->exclude_text = env_text("QUILLFEN_LOGS_EXCLUDE");
  return state;
}

void stop_stream(LogsTabState& state) {
  ++state.generation;
  state.burst.clear();  // the rest of it will not come
  if (state.stop_tx) state.stop_tx->set();
  state.stop_tx.reset();
}

void start_log_stream(LogsTabState& state) {
  if (!state.target) return;
  stop_stream(state);
  state.status = {LogsStatus::Kind::Connecting, {}};
  pod_logs::StopSignal stop;
  state.stop_tx = stop;
  pod_logs::LogStreamRequest r;
  r.context = state.target->context;
  r.ns = state.target->ns;
  r.pod = state.target->pod;
  r.container = state.container;
  r.cursor = state.lines.last_stamp();
  r.previous = state.previous;
  r.timestamps = true;
  r.follow = !state.previous;
  r.tail_lines = 100;
  state.lines.begin_stream();
  spawn_log_stream_task(state.events, state.generation, std::move(stop), std::move(r));
}

void open_pod_logs(LogsTabState& state, const std::string& context, const std::string& ns,
                   const std::string& pod, std::optional<std::string> container) {
  state.pod_input = pod;
  state.namespace_input = ns;
  state.capture_pod.reset();
  state.target = LogTarget{context, ns, pod};
  state.containers.clear();
  state.container = std::move(container);
  state.previous = false;
  stop_stream(state);
  state.lines.reset();
  // The filters stay (the same word is often looked for in the next pod);
  // the place among the matches starts over.
  state.current_match = 0;
  state.scroll_to_first_match = false;
  state.status = {};
  if (auto hours = capture_history_hours(env_text("QUILLFEN_LOGS_HISTORY")))
    load_history(state, *hours);
  else if (state.streaming)
    start_log_stream(state);
  else
    state.status = {LogsStatus::Kind::Paused, {}};
}

void restart_stream(LogsTabState& state) {
  stop_stream(state);
  state.lines.reset();
  state.current_match = 0;
  state.status = {};
  start_log_stream(state);
}

void toggle_live(LogsTabState& state) {
  auto k = state.status.kind;
  if (k == LogsStatus::Kind::Connecting || k == LogsStatus::Kind::Streaming) {
    stop_stream(state);
    state.status = {LogsStatus::Kind::Paused, {}};
  } else {
    start_log_stream(state);
  }
}

void drain_log_events(LogsTabState& state) {
  auto& channel = state.events.impl->channel;
  for (std::size_t taken = 0;; ++taken) {
    std::optional<Envelope> got;
    channel.try_receive([&](error_code ec, Envelope env) {
      if (!ec) got = std::move(env);
    });
    if (!got) {
      // A full queue holds the stream back: the next frame comes at once
      // rather than after the pause that spares a trickle of lines frames.
      if (taken >= LogEventQueue::kCapacity) ui::request_repaint("log backlog");
      break;
    }
    if (got->generation != state.generation) continue;
    auto& e = got->event;
    switch (e.kind) {
      case LogEvent::Kind::Containers:
        state.containers = std::move(e.containers);
        state.container = std::move(e.text);
        break;
      case LogEvent::Kind::Lines: {
        state.status = {LogsStatus::Kind::Streaming, {}};
        const bool continues = e.burst_continues;
        if (continues || !state.burst.empty()) {
          state.burst.push_back(std::move(e));
          if (continues) break;
        }
        auto apply = [&state](LogEvent& lines) {
          state.lines.pass_over(lines.passed);
          for (auto& line : lines.lines) state.lines.push(std::move(line));
        };
        if (state.burst.empty()) {
          apply(e);
        } else {
          for (auto& held : state.burst) apply(held);
          state.burst.clear();
        }
        break;
      }
      case LogEvent::Kind::StreamFailed:
        state.status = {LogsStatus::Kind::Failed, std::move(e.text)};
        break;
      case LogEvent::Kind::StreamEnded:
        if (state.status.kind != LogsStatus::Kind::Paused)
          state.status = {LogsStatus::Kind::Ended, {}};
        break;
      case LogEvent::Kind::PodGone:
        stop_stream(state);
        state.status = {LogsStatus::Kind::PodGone, {}};
        break;
      case LogEvent::Kind::History:
      case LogEvent::Kind::HistoryNoCollector:
      case LogEvent::Kind::HistoryFailed:
        apply_history(state, std::move(e));
        break;
    }
  }
}

std::string qualified_pod_name(const std::string& ns, const std::string& name) {
  return ns.empty() ? name : ns + "/" + name;
}

namespace testing {
bool wait_for_event(LogsTabState& state, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (state.events.impl->channel.ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}
}  // namespace testing

}  // namespace quillfen::logs
