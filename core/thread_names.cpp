#include "core/thread_names.hpp"

#include <pthread.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstring>

namespace quillfen::thread_names {

void name_this_thread(const char* name) {
  char cut[16] = {};
  std::strncpy(cut, name, sizeof cut - 1);
  pthread_setname_np(pthread_self(), cut);
}

namespace {

// The pool name this thread was given, if any.
thread_local const char* t_pool_name = nullptr;

// No task waits for the others: when the pool is stopped before every
// thread has taken one (a quick exit), a waiting task would hold its thread
// for ever and joining the pool would hang.
void name_one(boost::asio::thread_pool::executor_type pool, const char* name, int tries) {
  if (t_pool_name != name) {
    t_pool_name = name;
    name_this_thread(name);
    return;
  }
  if (tries > 0) boost::asio::post(pool, [pool, name, tries] { name_one(pool, name, tries - 1); });
}

}  // namespace

void name_pool_threads(boost::asio::thread_pool& pool, std::size_t threads, const char* name) {
  const auto ex = pool.get_executor();
  for (std::size_t i = 0; i < threads; ++i)
    boost::asio::post(pool, [ex, name] { name_one(ex, name, 64); });
}

}  // namespace quillfen::thread_names
