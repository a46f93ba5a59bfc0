/*
 * Keeps cancel marks in one mutex-guarded set and lets a coroutine await a mark by polling for it.
 * A mark stays until clear_cancelled removes it, so a key reused while still marked counts as
 * cancelled at once.
 */
#include "core/ai/cancel.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <set>

namespace quillfen::ai {

namespace {

struct CancelSet {
  std::mutex mutex;
  std::set<std::string, std::less<>> keys;
};

CancelSet& cancel_set() {
  static CancelSet* set = new CancelSet();  // never destroyed: workers may outlive main
  return *set;
}

}  // namespace

void cancel_request(std::string_view key) {
  auto& s = cancel_set();
  std::lock_guard lock(s.mutex);
  s.keys.emplace(key);
}

bool is_cancelled(std::string_view key) {
  auto& s = cancel_set();
  std::lock_guard lock(s.mutex);
  return s.keys.find(key) != s.keys.end();
}

void clear_cancelled(std::string_view key) {
  auto& s = cancel_set();
  std::lock_guard lock(s.mutex);
  if (auto it = s.keys.find(key); it != s.keys.end()) s.keys.erase(it);
}

kube::Task<void> wait_cancelled(std::string key) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  // The lock is taken and released inside is_cancelled, so it is not held across the co_await and
  // a sleeping waiter blocks nobody.
  while (!is_cancelled(key)) {
    timer.expires_after(std::chrono::milliseconds(200));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace quillfen::ai
