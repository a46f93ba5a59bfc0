/*
 * Turns the three end signals into something ordinary threads can wait for. The handler records
 * the first signal in an atomic and writes a byte to a pipe that nothing here reads, so the pipe
 * stays readable for every waiter. A Waker's thread polls that pipe beside a private stop pipe and
 * runs its callback once. install must come before a Waker is made, since without the pipe the
 * Waker starts no thread.
 */
#include "app/shell/end_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

#include "core/log.hpp"
#include "core/thread_names.hpp"

namespace quillfen::end_signals {
namespace {

constexpr std::string_view kTarget = "quillfen_app::end_signals";
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A lock inside the atomic could be held by the very thread the handler interrupted, which would
// then hang.
static_assert(std::atomic<int>::is_always_lock_free, "the handler stores into an atomic int");
std::atomic<int> g_signal{0};
// The pipe's two ends; the handler reads the writing end, set before any
// handler is installed and never changed after.
std::atomic<int> g_read_end{-1};
std::atomic<int> g_write_end{-1};

void on_signal(int signal) {
  // write may change errno, and the interrupted code may be about to read its own.
  const int saved = errno;
  int none = 0;
  // The first signal wins: a SIGINT after SIGTERM finds a nonzero value and leaves it.
  g_signal.compare_exchange_strong(none, signal);
  const char byte = 1;
  // Non-blocking: a full pipe is readable already.
  [[maybe_unused]] const ssize_t n = ::write(g_write_end.load(), &byte, 1);
  errno = saved;
}

}  // namespace

bool install() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
      log::warn(kTarget, "The end signals keep their default action: no pipe ({})",
                std::generic_category().message(errno));
      return;
    }
    g_read_end.store(ends[0]);
    g_write_end.store(ends[1]);
    for (const int signal : kSignals) {
      struct sigaction current {};
      // SIG_IGN is looked up before the handler replaces it; afterwards it could not be told
      // apart.
      if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      struct sigaction caught {};
      caught.sa_handler = on_signal;
      sigemptyset(&caught.sa_mask);
      // SA_RESTART: the threads' reads and waits go on; only the waiters of
      // the pipe look at it. SA_RESETHAND: the second one ends the process.
      caught.sa_flags = SA_RESTART | SA_RESETHAND;
      ::sigaction(signal, &caught, nullptr);
    }
    installed = true;
  });
  return installed;
}

int requested() {
  return g_signal.load();
}

std::string_view signal_name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      break;
  }
  // The returned view points into this buffer, so it holds until the same thread asks for another
  // unnamed number.
  static thread_local std::string other;
  other = "signal " + std::to_string(signal);
  return other;
}

int wait_fd() {
  return g_read_end.load();
}

Waker::Waker(std::function<void()> wake) {
  const int signals = wait_fd();
  if (signals < 0) return;
  if (::pipe2(stop_, O_CLOEXEC) != 0) {
    stop_[0] = stop_[1] = -1;
    return;
  }
  try {
    thread_ = std::thread([signals, stop = stop_[0], wake = std::move(wake)] {
      thread_names::name_this_thread("quillfen-end");
      pollfd fds[2] = {{signals, POLLIN, 0}, {stop, POLLIN, 0}};
      for (;;) {
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        // The stop pipe is checked first: when both are readable, the thread ends without calling
        // wake.
        if (fds[1].revents != 0) return;
        if (fds[0].revents != 0) break;
      }
      wake();
    });
  } catch (const std::system_error& e) {
    log::warn(kTarget, "The window is not woken by an end signal: {}", e.what());
  }
}

// Joining waits for a wake that is already running, so wake must not destroy its own Waker. The
// pipe is closed after the join because the thread polls it until then.
Waker::~Waker() {
  if (stop_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_[1], &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (const int fd : stop_)
    if (fd >= 0) ::close(fd);
}

}  // namespace quillfen::end_signals
