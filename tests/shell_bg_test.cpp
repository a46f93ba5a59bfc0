/*
 * These tests drive the background job runner from outside: a job goes in through spawn_background
 * or spawn_detached, and its value comes back through a receiver that the test polls. The repaint
 * hook and the log sink are shared by the whole process, so a test that uses them installs its own
 * for its duration and takes it down again. Jobs run on other threads, so what they touch here is
 * atomic, locked or passed through a promise. Each wait on a receiver or a repaint count has a
 * limit, so a job that never ends gives a failed check.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/bg_async.hpp"
#include "core/log.hpp"

namespace bg = quillfen::bg;
namespace qlog = quillfen::log;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Keeps each record as "target message". Jobs log from worker threads while the test reads, so
// both sides take the mutex, and snapshot returns a copy that can be checked without holding it.
struct MemorySink : qlog::Sink {
  bool enabled(qlog::Level, std::string_view) const override { return true; }
  void write(const qlog::Record& r) override {
    std::lock_guard lock(mutex);
    lines.push_back(std::string(r.target) + " " + std::string(r.message));
  }
  void flush() override {}
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Polls like a view does each frame, until the receiver is no longer Empty.
template <typename T>
std::expected<T, bg::Pending> poll_until_settled(bg::Receiver<T>& rx) {
  // At most 500 looks 10 ms apart, about five seconds. A value and Disconnected both end the loop
  // early; running out returns Empty, which the callers' checks then report.
  for (int i = 0; i < 500; ++i) {
    auto got = rx.try_recv();
    if (got || got.error() != bg::Pending::Empty) return got;
    std::this_thread::sleep_for(10ms);
  }
  return std::unexpected(bg::Pending::Empty);
}

// The hook points into this object, so the destructor must remove it before count goes away. That
// is enough because set_repaint_hook returns only after running calls of the old hook have ended.
struct RepaintCounter {
  RepaintCounter() {
    bg::set_repaint_hook([this] { ++count; });
  }
  ~RepaintCounter() { bg::set_repaint_hook(nullptr); }
  // The repaint follows the send, so a view may see the value first.
  int wait_for(int n) {
    // Waits about two seconds at most and returns the real count, which may be below n after a
    // time-out or above it if there were too many repaints. Callers therefore compare it for
    // equality.
    for (int i = 0; i < 400 && count.load() < n; ++i) std::this_thread::sleep_for(5ms);
    return count.load();
  }
  std::atomic<int> count{0};
};

std::string thread_name() {
  // Linux thread names hold at most 15 characters and a terminator, so both 14-character names
  // expected below arrive uncut.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace

TEST(ShellBg, BlockingJobHandsBackOneValueThenDisconnects) {
  RepaintCounter repaints;
  std::promise<void> release;
  // The job cannot finish before release is set, which makes the first look at the receiver
  // certain to find it Empty. A shared future is used because it can be copied into the job.
  auto gate = release.get_future().share();
  auto rx = bg::spawn_background([gate] {
    gate.wait();
    return std::string("rows");
  });
  EXPECT_EQ(rx.try_recv().error(), bg::Pending::Empty);  // queued or running
  release.set_value();
  auto got = poll_until_settled(rx);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "rows");
  EXPECT_EQ(rx.try_recv().error(), bg::Pending::Disconnected);
  EXPECT_EQ(repaints.wait_for(1), 1);
}

TEST(ShellBg, FailingJobEndsOnlyItselfAndIsLogged) {
  RepaintCounter repaints;
  MemorySink sink;
  qlog::testing::ScopedSink scoped(&sink);
  auto bad = bg::spawn_background([]() -> int { throw std::runtime_error("cluster went away"); });
  EXPECT_EQ(poll_until_settled(bad).error(), bg::Pending::Disconnected);
  EXPECT_EQ(repaints.count.load(), 0);  // no value, no repaint
  // Read without waiting: the failure has to be logged before the receiver reports Disconnected.
  const auto lines = sink.snapshot();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "quillfen_app::bg Background job failed: cluster went away");
  // The runtime keeps working for the next job.
  auto good = bg::spawn_background([] { return 7; });
  EXPECT_EQ(poll_until_settled(good).value(), 7);
}

TEST(ShellBg, ValueFinishedBeforeFirstLookWaitsAndDroppedReceiverIsHarmless) {
  RepaintCounter repaints;
  auto rx = bg::spawn_background([] { return 1; });
  // The repaint comes after the send, so once it is counted the value is in the channel and a
  // single try_recv is enough.
  repaints.wait_for(1);
  EXPECT_EQ(rx.try_recv().value(), 1);  // waited in the channel

  std::atomic<bool> ran{false};
  {
    // The sleep lets the receiver go first. The job writes to ran by reference, so the test has to
    // wait for the second repaint before it may return.
    auto dropped = bg::spawn_background([&ran] {
      std::this_thread::sleep_for(20ms);
      ran = true;
      return 2;
    });
  }  // the view went away
  EXPECT_EQ(repaints.wait_for(2), 2);
  EXPECT_TRUE(ran.load());  // one extra repaint, nothing shown
}

// A view's hook points into the view: once the hook is replaced, no job may
// still be running the old one, or it would touch the view after it went.
TEST(ShellBg, ReplacingTheRepaintHookWaitsForTheCallsOfTheOldOne) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> in_hook{false};
  bg::set_repaint_hook([&] {
    in_hook = true;
    entered.set_value();
    released.wait();
    in_hook = false;
  });
  // Needs a thread of its own, since the hook blocks until this test sets release further down.
  std::thread job([] { bg::request_repaint(); });
  entered.get_future().wait();
  std::atomic<bool> replaced{false};
  std::thread replacer([&] {
    bg::set_repaint_hook(nullptr);
    replaced = true;
  });
  // Gives the replacer time to get into set_repaint_hook; checked at once, replaced would be false
  // merely because the thread had not started.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(replaced.load()) << "replaced while the old hook still ran";
  release.set_value();
  replacer.join();
  job.join();
  EXPECT_TRUE(replaced.load());
  EXPECT_FALSE(in_hook.load());
  bg::request_repaint();  // no hook: nothing runs
}

TEST(ShellBg, AsyncJobsRunOnTwoShellWorkers) {
  RepaintCounter repaints;
  std::vector<bg::Receiver<std::pair<std::string, std::thread::id>>> receivers;
  for (int i = 0; i < 8; ++i)
    receivers.push_back(
        bg::spawn_background([]() -> asio::awaitable<std::pair<std::string, std::thread::id>> {
          // Waiting on the timer suspends the job, so the eight overlap and each resumes on
          // whichever worker is free.
          asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
          co_await timer.async_wait(asio::use_awaitable);
          co_return std::pair{thread_name(), std::this_thread::get_id()};
        }));
  std::set<std::thread::id> workers;
  for (auto& rx : receivers) {
    auto got = poll_until_settled(rx);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->first, "quillfen-shell");
    workers.insert(got->second);
  }
  // An upper bound only, as one worker may happen to serve all eight.
  EXPECT_LE(workers.size(), 2u);
  EXPECT_EQ(repaints.wait_for(8), 8);
}

TEST(ShellBg, FailingAsyncJobDisconnects) {
  MemorySink sink;
  qlog::testing::ScopedSink scoped(&sink);
  auto rx = bg::spawn_background([]() -> asio::awaitable<int> {
    throw std::runtime_error("bad answer");
    // Never reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // plain call itself and not come out of the awaited job.
    co_return 0;
  });
  EXPECT_EQ(poll_until_settled(rx).error(), bg::Pending::Disconnected);
  ASSERT_EQ(sink.snapshot().size(), 1u);
  EXPECT_EQ(sink.snapshot()[0], "quillfen_app::bg Background job failed: bad answer");
}

TEST(ShellBg, DetachedJobsRunAndConcurrentFirstUseBuildsOneRuntime) {
  std::vector<std::thread> callers;
  // Sized before the threads start, so each one writes its own element and no lock is needed.
  std::vector<asio::any_io_executor> seen(4);
  for (int i = 0; i < 4; ++i) callers.emplace_back([&seen, i] { seen[i] = bg::shell_executor(); });
  for (auto& c : callers) c.join();
  for (auto& e : seen) EXPECT_TRUE(e == seen[0]);

  // Detached jobs have no receiver, so promises carry the thread names back. The job's return type
  // picks the pool: a plain callable runs on a blocking thread, an awaitable on a shell worker.
  std::promise<std::string> blocking_ran, async_ran;
  bg::spawn_detached([&] { blocking_ran.set_value(thread_name()); });
  bg::spawn_detached([&]() -> asio::awaitable<void> {
    async_ran.set_value(thread_name());
    co_return;
  });
  EXPECT_EQ(blocking_ran.get_future().get(), "quillfen-block");
  EXPECT_EQ(async_ran.get_future().get(), "quillfen-shell");
}
