// Runs a client operation to its end on a private io_context: for tests and
// command-line tools, never on a thread that must not block.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>

#include "core/api_client/client.hpp"

namespace quillfen::kube {

template <class T>
T run_sync(Task<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    if (e)
      error = e;
    else
      out.emplace(std::move(v));
  });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

}  // namespace quillfen::kube
