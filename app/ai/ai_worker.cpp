/*
 * Runs the copilot's requests on two background threads and hands their output to the panel
 * through a locked queue. run_on_worker spawns request_task on the shared io_context; its sink
 * turns each ai::AiEvent into a numbered PanelEvent and pushes it, and the panel collects the
 * batch with take(). The request number ties the sides together: listen() names the number whose
 * text is wanted, and push() compares against it. A request that ends by throwing is turned into a
 * Failed event by the completion handler, so the queue still hears of its end.
 */
#include "app/ai/ai_worker.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/ui/repaint.hpp"
#include "core/ai/stream.hpp"
#include "core/bounded_text.hpp"
#include "core/log.hpp"
#include "core/redact/redact.hpp"
#include "core/thread_names.hpp"

namespace quillfen::ai_panel {

namespace asio = boost::asio;

void ResultQueue::listen(std::optional<std::uint64_t> number) {
  std::lock_guard lock(mutex);
  if (listening == number) return;
  listening = number;
  // Only text is filtered by number; Done and Failed events of other requests stay queued. An
  // empty `number` compares unequal to every event number, so listen(nullopt) clears all waiting
  // text. Each erased piece gives its bytes back, keeping text_bytes equal to the sum over the
  // Text events left.
  std::erase_if(items, [&](const PanelEvent& e) {
    const bool other = e.kind == PanelEvent::Kind::Text && e.number != number;
    if (other) text_bytes -= e.text.size();
    return other;
  });
}

void ResultQueue::push(PanelEvent event) {
  {
    // The inner block ends the lock before the repaint is requested, so a frame that starts at
    // once can call take() without waiting for this thread. Text that is dropped returns from
    // inside the block and asks for no repaint.
    std::lock_guard lock(mutex);
    if (event.kind == PanelEvent::Kind::Text) {
      if (event.number != listening) return;
      // The panel's cap, kept here too: text past it would only be dropped.
      const std::size_t room = ai::kMaxAnswerBytes - std::min(text_bytes, ai::kMaxAnswerBytes);
      // The std::min above keeps the unsigned subtraction from wrapping, so a full queue gives a
      // room of 0 and the piece is cut to nothing. The empty check then drops it.
      event.text.resize(bounded_text::boundary_at_most(event.text, room));
      if (event.text.empty()) return;
      text_bytes += event.text.size();
      // Joining looks at the last event only, so order is kept: "ab" then "cd" of one request
      // become "abcd", but a final event between two pieces keeps them apart.
      if (!items.empty() && items.back().kind == PanelEvent::Kind::Text &&
          items.back().number == event.number) {
        items.back().text += event.text;
      } else {
        items.push_back(std::move(event));
      }
    } else {
      items.push_back(std::move(event));
    }
  }
  ui::request_repaint("copilot answer");
}

std::deque<PanelEvent> ResultQueue::take() {
  std::lock_guard lock(mutex);
  // The count covers waiting text only, so emptying the queue opens the full allowance again. It
  // must be reset under the same lock that takes the items.
  text_bytes = 0;
  return std::exchange(items, {});
}

class Worker {
 public:
  Worker() : io_(2), guard_(asio::make_work_guard(io_)) {}
  // The guard is dropped and the context stopped before the joins; run() would otherwise keep
  // waiting for work and join() would never return. Stopping does not drain: handlers still queued
  // are not run. The joins must finish before the members go, as the threads use io_.
  ~Worker() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void start() {
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] {
        thread_names::name_this_thread("quillfen-ai");
        run_loop();
      });
  }
  asio::io_context& io() { return io_; }
  // The context counts as stopped only after stop(), since guard_ keeps it from running out of
  // work. It is never restarted here, so false is final.
  bool running() const { return !io_.stopped(); }

 private:
  // An exception thrown by a handler leaves run() on this thread only. The loop logs it and enters
  // run() again, which Asio permits without a restart; without the catch it would end the whole
  // process. A normal return means the context was stopped.
  void run_loop() {
    for (;;) {
      try {
        io_.run();
        return;
      } catch (...) {
        log::error("quillfen_app::ai", "A copilot task failed: {}",
                   redact::scrub_text(exception_text()));
      }
    }
  }
  // Must be called from inside a catch block: the bare throw rethrows the exception being handled,
  // and with none active it calls std::terminate.
  static std::string exception_text() {
    try {
      throw;
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "unknown error";
    }
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

std::expected<std::shared_ptr<Worker>, std::string> start_worker() {
  auto worker = std::make_shared<Worker>();
  try {
    worker->start();
  } catch (const std::system_error& e) {
    // A half-started worker stops and joins what did start.
    return std::unexpected(std::string(e.what()));
  }
  return worker;
}

namespace {

// All parameters are taken by value, so the coroutine frame owns them across suspensions and after
// run_on_worker has returned. read_config runs on a worker thread, not the caller's, so what it
// reads must be fit for that.
asio::awaitable<void> request_task(ai::AiRequest request, std::function<AiConfig()> read_config,
                                   std::shared_ptr<const ai::TurnOptions> options,
                                   std::shared_ptr<ResultQueue> queue) {
  if (read_config) request.config = read_config();
  const std::uint64_t number = request.number;
  // The sink shares ownership of the queue, which therefore outlives its last event even if the
  // panel has let go of it.
  auto sink = [queue, number](ai::AiEvent e) {
    PanelEvent out;
    out.number = number;
    out.kind = e.kind == ai::AiEvent::Kind::Text   ? PanelEvent::Kind::Text
               : e.kind == ai::AiEvent::Kind::Done ? PanelEvent::Kind::Done
                                                   : PanelEvent::Kind::Failed;
    out.text = std::move(e.text);
    out.error = std::move(e.error);
    queue->push(std::move(out));
  };
  // The options are shared and const, so the turn gets a copy of its own; a null pointer means the
  // defaults.
  ai::TurnOptions turn;
  if (options) turn = *options;
  co_await ai::run_request(std::move(request), std::move(sink), std::move(turn));
}

}  // namespace

bool run_on_worker(Worker& worker, ai::AiRequest request, std::function<AiConfig()> read_config,
                   std::shared_ptr<const ai::TurnOptions> options,
                   std::shared_ptr<ResultQueue> queue) {
  if (!worker.running()) return false;
  // Read before the request is moved into the task, because the completion handler still needs it.
  const std::uint64_t number = request.number;
  // The new strand keeps the handlers of one request from overlapping although two threads run the
  // context; separate requests can still run side by side.
  asio::co_spawn(asio::make_strand(worker.io()),
                 request_task(std::move(request), std::move(read_config), std::move(options),
                              queue),
                 [queue, number](std::exception_ptr error) {
                   if (!error) return;
                   // A task that throws still ends its request.
                   std::string what = "unknown error";
                   try {
                     std::rethrow_exception(error);
                   } catch (const std::exception& e) {
                     what = e.what();
                   } catch (...) {
                   }
                   log::error("quillfen_app::ai", "A copilot request ended with an error: {}",
                              redact::scrub_text(what));
                   PanelEvent out;
                   out.number = number;
                   out.kind = PanelEvent::Kind::Failed;
                   out.error = ai::AiError::of(ai::AiError::Kind::Client, "The copilot's request failed.");
                   queue->push(std::move(out));
                 });
  return true;
}

}  // namespace quillfen::ai_panel
