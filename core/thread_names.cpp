#include "core/thread_names.hpp"

#include <pthread.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstring>
#include <latch>
#include <memory>

namespace quillfen::thread_names {

void name_this_thread(const char* name) {
  char cut[16] = {};
  std::strncpy(cut, name, sizeof cut - 1);
  pthread_setname_np(pthread_self(), cut);
}

void name_pool_threads(boost::asio::thread_pool& pool, std::size_t threads, const char* name) {
  auto all_named = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(threads));
  for (std::size_t i = 0; i < threads; ++i)
    boost::asio::post(pool, [all_named, name] {
      name_this_thread(name);
      all_named->arrive_and_wait();
    });
}

}  // namespace quillfen::thread_names
