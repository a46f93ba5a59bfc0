#pragma once
// The diagnostics runtime behind DiagDataState's pointer: two threads that
// every diagnostics job runs on. Included only by the translation units
// that spawn those jobs (it pulls in Asio).
#include <boost/asio/thread_pool.hpp>

namespace quillfen::diag_data {

class Runtime {
 public:
  Runtime() : pool_(2) {}
  ~Runtime() {
    pool_.stop();
    pool_.join();
  }
  boost::asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

 private:
  boost::asio::thread_pool pool_;
};

}  // namespace quillfen::diag_data
