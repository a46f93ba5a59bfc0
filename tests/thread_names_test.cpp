// Naming a pool's threads: a pool stopped before every thread took its
// naming task still joins.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>

#include "core/thread_names.hpp"

TEST(ThreadNames, APoolStoppedBeforeEveryThreadWasNamedStillJoins) {
  boost::asio::thread_pool pool(2);
  // One thread is busy until the pool is stopped, so only the other one can
  // take a naming task before the stop.
  std::latch busy(1), release(1);
  boost::asio::post(pool, [&] {
    busy.count_down();
    release.wait();
  });
  busy.wait();
  quillfen::thread_names::name_pool_threads(pool, 2, "quillfen-test");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the free thread takes its task
  pool.stop();
  release.count_down();
  auto joined = std::async(std::launch::async, [&] { pool.join(); });
  if (joined.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // A hung pool cannot be destroyed: end here rather than hang the case.
    std::fprintf(stderr, "the pool did not join\n");
    std::_Exit(1);
  }
}
