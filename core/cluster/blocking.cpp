#include "core/cluster/blocking.hpp"

#include <boost/asio/thread_pool.hpp>

namespace quillfen::k8s_blocking {

boost::asio::any_io_executor pool_executor() {
  // Never destroyed: work still queued at exit must not be joined.
  static auto* pool = new boost::asio::thread_pool(2);
  return pool->get_executor();
}

}  // namespace quillfen::k8s_blocking
