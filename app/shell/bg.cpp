#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "app/shell/bg_async.hpp"
#include "core/log.hpp"

namespace quillfen::bg {

namespace {

namespace asio = boost::asio;

// One pool of threads around an io_context; it never stops.
class Pool {
 public:
  Pool(int threads, const char* name) : guard_(asio::make_work_guard(context_)) {
    for (int i = 0; i < threads; ++i) {
      std::thread worker([this, name] {
        pthread_setname_np(pthread_self(), name);
        for (;;) {
          try {
            context_.run();
            return;
          } catch (...) {
            // A handler that throws must not take the worker down with it.
            report_job_failure(std::current_exception());
          }
        }
      });
      worker.detach();
    }
  }
  asio::any_io_executor executor() { return context_.get_executor(); }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

struct Runtime {
  Pool async{2, "quillfen-shell"};
  Pool blocking{4, "quillfen-block"};
};

Runtime& runtime() {
  // Built once, even when two threads ask at the same moment; never destroyed,
  // so jobs still running at exit find it intact.
  static Runtime* instance = [] {
    try {
      return new Runtime();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the runtime for the shell could not be created: %s\n", e.what());
      std::abort();
    }
  }();
  return *instance;
}

// Never destroyed: worker threads may still ask for a repaint while the
// process exits. The hook runs under the shared lock and is replaced under
// the exclusive one: once a replacement returns, no thread is still in the
// old hook, so what it pointed to may go.
struct RepaintHook {
  std::shared_mutex mutex;
  std::function<void()> hook;
};
RepaintHook& repaint_hook() {
  static RepaintHook* instance = new RepaintHook();
  return *instance;
}

}  // namespace

asio::any_io_executor shell_executor() {
  return runtime().async.executor();
}
asio::any_io_executor blocking_executor() {
  return runtime().blocking.executor();
}

void set_repaint_hook(std::function<void()> hook) {
  RepaintHook& slot = repaint_hook();
  std::unique_lock lock(slot.mutex);
  slot.hook.swap(hook);
  lock.unlock();
  // The old hook's captures are destroyed outside the lock.
}

void request_repaint() {
  RepaintHook& slot = repaint_hook();
  std::shared_lock lock(slot.mutex);
  if (slot.hook) slot.hook();
}

namespace {
std::function<void(std::exception_ptr)>& failure_reporter() {
  static std::function<void(std::exception_ptr)> reporter;
  return reporter;
}
}  // namespace

void set_failure_reporter(std::function<void(std::exception_ptr)> reporter) {
  failure_reporter() = std::move(reporter);
}

void report_job_failure(std::exception_ptr error) {
  if (const auto& reporter = failure_reporter()) reporter(error);
  std::string what = "unknown error";
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  log::error("quillfen_app::bg", "Background job failed: {}", what);
}

namespace detail {
void post_blocking(std::function<void()> task) {
  asio::post(blocking_executor(), std::move(task));
}
}  // namespace detail

}  // namespace quillfen::bg
