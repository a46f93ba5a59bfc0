#pragma once
// The diagnostics runtime behind DiagDataState's pointer: two threads that
// every diagnostics job runs on. Included only by the translation units
// that spawn those jobs (it pulls in Asio).
#include <boost/asio/thread_pool.hpp>

#include "core/thread_names.hpp"

namespace quillfen::diag_data {

class Runtime {
 public:
  Runtime() : pool_(2) { thread_names::name_pool_threads(pool_, 2, "quillfen-diag"); }
  // Waits for the jobs still running: a read in flight on the network
  // context completes onto this pool, which must outlive it. Every read has
  // a time limit, and the state cancels its running load before it goes.
  ~Runtime() { pool_.join(); }
  boost::asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

 private:
  boost::asio::thread_pool pool_;
};

}  // namespace quillfen::diag_data
