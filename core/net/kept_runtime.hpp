#pragma once
// A runtime stopped from outside while its operations may still post to it
// (a read that never answered, its owner gone) cannot be destroyed safely.
// It is kept here for the rest of the process rather than dropped: the memory
// is not freed either way, but a kept runtime stays reachable, so a leak check
// reports only what nothing points to and a leak report means a real leak.
#include <boost/asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <vector>

namespace quillfen::net {

inline void keep_for_process(std::unique_ptr<boost::asio::io_context> io) {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::unique_ptr<boost::asio::io_context>>;
  std::lock_guard lock(mutex);
  kept->push_back(std::move(io));
}

}  // namespace quillfen::net
