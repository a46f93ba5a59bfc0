#include "core/cluster/join.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace asio = boost::asio;
using quillfen::k8s_join::join_all;
using namespace std::chrono_literals;

namespace {

asio::awaitable<int> value_now(int v) {
  co_return v;
}

asio::awaitable<int> value_later(int v, std::chrono::milliseconds after) {
  asio::steady_timer timer(co_await asio::this_coro::executor, after);
  auto wait = timer.async_wait(asio::use_awaitable);
  co_await std::move(wait);
  co_return v;
}

asio::awaitable<int> fails() {
  throw std::runtime_error("task failed");
  co_return 0;
}

// Runs `make()` on a runtime of two threads, as the program's workers do,
// and hands back what it gave or the message of what it threw.
template <class Make>
std::string run_on_two_threads(Make make) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread a([&] { io.run(); }), b([&] { io.run(); });
  std::promise<std::string> result;
  asio::co_spawn(io, make(), [&](std::exception_ptr e, std::vector<int> values) {
    std::string text;
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        text = std::string("error: ") + x.what();
      }
    } else {
      for (int v : values) text += std::to_string(v) + ",";
    }
    result.set_value(text);
  });
  std::string text = result.get_future().get();
  work.reset();
  io.stop();
  a.join();
  b.join();
  return text;
}

TEST(JoinAll, ResultsInTheOrderGivenWhateverOrderTheyEnd) {
  EXPECT_EQ(run_on_two_threads([] {
              std::vector<asio::awaitable<int>> tasks;
              tasks.push_back(value_later(1, 30ms));
              tasks.push_back(value_now(2));
              tasks.push_back(value_later(3, 10ms));
              return join_all(std::move(tasks));
            }),
            "1,2,3,");
  EXPECT_EQ(run_on_two_threads([] { return join_all(std::vector<asio::awaitable<int>>{}); }), "");
}

TEST(JoinAll, AFailingTaskFailsTheJoinAfterAllHaveEnded) {
  EXPECT_EQ(run_on_two_threads([] {
              std::vector<asio::awaitable<int>> tasks;
              tasks.push_back(value_later(1, 20ms));
              tasks.push_back(fails());
              return join_all(std::move(tasks));
            }),
            "error: task failed");
}

// A time limit raced against a join reaches the tasks inside it: the join
// ends with the limit, not when its slowest task would have.
TEST(JoinAll, CancellingTheJoinCancelsItsTasks) {
  // The slow tasks would take an hour: without the cancellation the join,
  // and so this test, would never end.
  EXPECT_EQ(run_on_two_threads([]() -> asio::awaitable<std::vector<int>> {
              using namespace asio::experimental::awaitable_operators;
              std::vector<asio::awaitable<int>> tasks;
              tasks.push_back(value_later(1, 1h));
              tasks.push_back(value_now(2));
              tasks.push_back(value_later(3, 1h));
              asio::steady_timer limit(co_await asio::this_coro::executor, 20ms);
              auto race = join_all(std::move(tasks)) || limit.async_wait(asio::use_awaitable);
              auto outcome = co_await std::move(race);
              co_return std::vector<int>{static_cast<int>(outcome.index())};
            }),
            "1,");
}

// Ten tasks, at most four at once (the diagnostics' cause reads of one
// context): each counts itself in flight until its timer ends.
TEST(JoinBatches, NoMoreThanTheLimitInFlightAndResultsInOrder) {
  std::atomic<int> in_flight{0}, most{0};
  auto counted = [&](int v) -> asio::awaitable<int> {
    const int now = ++in_flight;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, 2ms);
    auto wait = timer.async_wait(asio::use_awaitable);
    co_await std::move(wait);
    --in_flight;
    co_return v;
  };
  EXPECT_EQ(run_on_two_threads([&] {
              std::vector<asio::awaitable<int>> tasks;
              for (int i = 1; i <= 10; ++i) tasks.push_back(counted(i));
              return quillfen::k8s_join::join_batches(std::move(tasks), 4);
            }),
            "1,2,3,4,5,6,7,8,9,10,");
  EXPECT_EQ(most.load(), 4);
}

}  // namespace
