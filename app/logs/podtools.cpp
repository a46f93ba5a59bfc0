/*
 * Keeps the kubeconfig's current context in one shared slot and fills it from a coroutine on the
 * pod tools' own io_context. A call to kube_current_context returns the slot's present value
 * without waiting for a read, and starts one when it is due. The slot's mutex guards its fields,
 * since callers and the reading thread both touch them.
 */
#include "app/logs/podtools.hpp"

#include <pthread.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/cluster/client.hpp"

namespace quillfen::podtools {

namespace asio = boost::asio;

namespace {

struct Runtime {
  asio::io_context io;
  // Keeps io.run() from returning while no job is queued; it must follow io, whose executor it
  // takes.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  Runtime() {
    for (int i = 0; i < 2; ++i) {
      std::thread t([this] {
        pthread_setname_np(pthread_self(), "podtools");
        io.run();
      });
      t.detach();  // lives as long as the process
    }
  }
};

struct Slot {
  std::mutex mutex;
  std::optional<std::string> value;
  bool reading = false;
  bool found = false;
  std::chrono::steady_clock::time_point last_try{};
};

Slot& slot() {
  static Slot* s = new Slot;  // outlives every thread that may still use it
  return *s;
}

asio::awaitable<void> podtools_task() {
  auto op = k8s_client::read_kubeconfig();
  auto config = co_await std::move(op);
  auto& s = slot();
  // Locked only after the co_await, so no caller is held up while the read is under way.
  std::lock_guard lock(s.mutex);
  s.reading = false;
  if (!config) co_return;  // tried again later
  // Set even when the context is empty, so a kubeconfig once read is not read again.
  s.found = true;
  s.value = config->current_context.empty() ? std::nullopt
                                            : std::optional<std::string>(config->current_context);
}

}  // namespace

asio::any_io_executor podtools_runtime() {
  static Runtime* runtime = new Runtime;
  return runtime->io.get_executor();
}

std::optional<std::string> kube_current_context() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  auto now = std::chrono::steady_clock::now();
  // The gap runs from the start of the last read: one begun at 0 s that fails is repeated by a
  // call at 2 s or later.
  if (!s.found && !s.reading &&
      (s.last_try == std::chrono::steady_clock::time_point{} ||
       now - s.last_try >= std::chrono::seconds(2))) {
    s.reading = true;
    s.last_try = now;
    asio::co_spawn(podtools_runtime(), podtools_task(), asio::detached);
  }
  return s.value;
}

}  // namespace quillfen::podtools
