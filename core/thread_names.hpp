#pragma once
// Names for the program's own threads, so that a per-thread profile (top -H,
// /proc/PID/task/*/comm, a debugger) tells which runtime spends the time.
// Linux keeps 15 bytes of a name; a longer one is cut.
#include <cstddef>

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace quillfen::thread_names {

// Names the calling thread.
void name_this_thread(const char* name);

// Names every thread of `pool`, which has `threads` of them: one naming task
// each; a task that finds its thread named already goes back to the queue
// for another thread (a few times at most). No task waits for the others: a
// pool stopped before each of its threads took one (a quick exit) still
// joins. Call it once, right after the pool is made (the tasks queue ahead
// of any work posted later).
void name_pool_threads(boost::asio::thread_pool& pool, std::size_t threads, const char* name);

}  // namespace quillfen::thread_names
