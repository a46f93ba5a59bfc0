#pragma once
// Blocking work of the cluster code (reading the kubeconfig, loading TLS
// material) runs on a small process-wide pool of worker threads, never on
// the asynchronous runtime's own threads. Include only from .cpp files.
//
// `k8s_blocking`, `k8s_join`: (internal to the cluster code) the blocking pool of the kubeconfig
// reads; awaiting many operations in input order.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>


#include "core/net/hand_back.hpp"
namespace quillfen::k8s_blocking {

boost::asio::any_io_executor pool_executor();

// Runs `job` on `pool` and resumes the caller on its own executor, which
// counts the job as outstanding work meanwhile. The error is the text of a
// job that threw (a failure of the job itself, apart from its result).
template <class F>
boost::asio::awaitable<std::expected<std::invoke_result_t<F&>, std::string>> run_on(
    boost::asio::any_io_executor pool, F job) {
  using Result = std::expected<std::invoke_result_t<F&>, std::string>;
  // Held by a shared pointer and captured by copy: g++ 12 mishandles objects
  // moved through the temporaries of a co_await expression and the captures
  // of coroutine lambdas.
  auto shared = std::make_shared<F>(std::move(job));
  auto initiation = [shared, pool](auto handler) {
    std::optional work(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler)));
    auto task = [handler = std::move(handler), work = std::move(work), shared]() mutable {
      std::shared_ptr<Result> result;
      try {
        result = std::make_shared<Result>((*shared)());
      } catch (const std::exception& e) {
        result = std::make_shared<Result>(std::unexpected(std::string(e.what())));
      } catch (...) {
        result = std::make_shared<Result>(std::unexpected(std::string("unknown failure")));
      }
      net::hand_back(
          work,
          [handler = std::move(handler)](std::shared_ptr<Result> r) mutable {
            std::move(handler)(std::move(*r));
          },
          result);
    };
    boost::asio::post(pool, std::move(task));
  };
  Result result =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
          initiation, boost::asio::use_awaitable);
  co_return result;
}

// The same on the blocking pool.
template <class F>
boost::asio::awaitable<std::expected<std::invoke_result_t<F&>, std::string>> run(F job) {
  auto op = run_on(pool_executor(), std::move(job));
  auto result = co_await std::move(op);
  co_return result;
}

}  // namespace quillfen::k8s_blocking
