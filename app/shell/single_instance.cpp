/*
 * Lets one running instance hold a file lock and has later starts ask it to show itself. The
 * holder listens on a loopback port and publishes the number in a port file. A start that finds
 * the lock taken reads that file, sends the show request and exits once the expected answer comes
 * back. A detached thread serves the requests one at a time and fires the ShowSlot it shares with
 * the guard. Releasing the guard stops that thread and frees the lock.
 */
#include "app/shell/single_instance.hpp"
#include "core/settings/files.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace quillfen::single_instance {

namespace fs = std::filesystem;

void ShowSlot::set(std::function<void()> show) {
  std::lock_guard lock(mutex_);
  show_ = std::move(show);
}

void ShowSlot::clear() {
  set(nullptr);
}

// The callback runs under the lock, so clear returns after a running one has finished. For the
// same reason the callback must not call set, clear or fire on this slot: the mutex is not
// recursive.
bool ShowSlot::fire() {
  std::lock_guard lock(mutex_);
  if (!show_) return false;
  show_();
  return true;
}

// The listening socket, shared by the guard (which may stop it) and the
// listener thread (which closes it when it ends).
struct Listener {
  std::mutex mutex;
  int fd = -1;
  std::uint16_t port = 0;
  // Set before the socket is shut down, so the failing accept is read as the end and not as an
  // error to retry.
  bool stopping = false;
};

namespace {

constexpr int kTimeoutMs = 1000;

void set_timeouts(int fd, int ms) {
  // 1500 ms becomes 1 second and 500000 microseconds.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Also true at end of stream or on a socket error; the read that follows tells these apart.
bool wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  do rc = ::poll(&p, 1, ms);
  while (rc < 0 && errno == EINTR);
  return rc > 0;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// One connection: act only on exactly the show request. At most one byte
// beyond the request is ever read, to tell "quillfen:show" from anything
// longer.
void serve_connection(int fd, ShowSlot& slot) {
  set_timeouts(fd, kTimeoutMs);
  char buffer[kShowRequest.size()];
  ssize_t n;
  do n = ::recv(fd, buffer, sizeof buffer, 0);
  while (n < 0 && errno == EINTR);
  bool exact = n == static_cast<ssize_t>(kShowRequest.size()) &&
               std::string_view(buffer, sizeof buffer) == kShowRequest;
  // A client that closes its sending side ends this wait at once. One that stays silent for 200 ms
  // is taken to have finished.
  if (exact && wait_readable(fd, 200)) {
    char extra;
    ssize_t more = ::recv(fd, &extra, 1, MSG_DONTWAIT);
    exact = more <= 0;  // end of stream (or nothing): the request ended there
  }
  if (exact) {
    slot.fire();
    (void)::send(fd, kShowAnswer.data(), kShowAnswer.size(), MSG_NOSIGNAL);
  }
  ::close(fd);
}

void listen_loop(std::shared_ptr<Listener> listener, std::shared_ptr<ShowSlot> slot) {
  int fd;
  {
    std::lock_guard lock(listener->mutex);
    fd = listener->fd;
  }
  for (;;) {
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      std::lock_guard lock(listener->mutex);
      if (listener->stopping) break;
      if (errno != EINTR && errno != ECONNABORTED)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // e.g. out of descriptors
      continue;
    }
    serve_connection(client, *slot);
  }
  // The thread that accepts on the socket is the one to close it. Setting -1 under the lock keeps
  // release from shutting down a descriptor number that has since been reused.
  std::lock_guard lock(listener->mutex);
  ::close(listener->fd);
  listener->fd = -1;
}

// Binds 127.0.0.1 on a port the system picks; none on any failure.
std::shared_ptr<Listener> bind_listener() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // Port 0 lets the system choose; getsockname then writes the chosen port back into addr.
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto listener = std::make_shared<Listener>();
  listener->fd = fd;
  listener->port = ntohs(addr.sin_port);
  return listener;
}

// Replaces the port file in one step, so a second start never reads half of it.
bool write_port_file(const fs::path& path, std::uint16_t port) {
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << port;
    // Checked before the rename, so a failed write leaves the earlier port file in place.
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  return !ec;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

bool capture_mode() {
  const char* value = std::getenv("QUILLFEN_CAPTURE");
  return value != nullptr && *value != '\0';
}

}  // namespace

// Accepts surrounding blanks and one leading plus: " +8080\n" gives 8080, while "", "+" and "80a"
// give none.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so value is at most 65535 before the next step and cannot
    // overflow: "65536" stops here at its fifth digit.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool send_show_request(std::uint16_t port) {
  // Non-blocking during the connect, so that the poll below bounds it to kTimeoutMs.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr = loopback(port);
  bool ok = false;
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A refused connection also ends the poll, so SO_ERROR decides whether it was made.
    rc = (::poll(&p, 1, kTimeoutMs) > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
          err == 0)
             ? 0
             : -1;
  }
  if (rc == 0) {
    int flags = fcntl(fd, F_GETFL);
    // Blocking again, so that the send and receive timeouts take effect.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    set_timeouts(fd, kTimeoutMs);
    if (::send(fd, kShowRequest.data(), kShowRequest.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(kShowRequest.size())) {
      ::shutdown(fd, SHUT_WR);  // the request ends here
      char answer[kShowAnswer.size()];
      std::size_t got = 0;
      // The answer may arrive in pieces; a timeout, an error or an early end leaves it short, and
      // the comparison fails.
      while (got < sizeof answer) {
        ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      ok = std::string_view(answer, got) == kShowAnswer;
    }
  }
  ::close(fd);
  return ok;
}

InstanceGuard::InstanceGuard(int lock_fd, std::shared_ptr<ShowSlot> slot,
                             std::shared_ptr<Listener> listener)
    : lock_fd_(lock_fd), slot_(std::move(slot)), listener_(std::move(listener)) {}

InstanceGuard::~InstanceGuard() {
  release();
}

std::optional<std::uint16_t> InstanceGuard::port() const {
  if (!listener_) return std::nullopt;
  std::lock_guard lock(listener_->mutex);
  return listener_->port;
}

// May be called again, as the destructor does: the lock descriptor is -1 by then. The socket is
// shut down but not closed, since the listener thread still uses it.
void InstanceGuard::release() {
  std::lock_guard lock(mutex_);
  if (listener_) {
    std::lock_guard l(listener_->mutex);
    listener_->stopping = true;
    if (listener_->fd >= 0) ::shutdown(listener_->fd, SHUT_RDWR);  // wakes accept
  }
  if (lock_fd_ >= 0) {
    ::flock(lock_fd_, LOCK_UN);
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

Acquired acquire_single_instance(bool allow_multiple_instances,
                                 const std::optional<fs::path>& app_dir) {
  // None of these cases opens the lock file, so such a start neither blocks others nor is blocked.
  if (allow_multiple_instances || capture_mode() || !app_dir) return {};
  const fs::path lock_path = *app_dir / "instance.lock";
  const fs::path port_path = *app_dir / "instance.port";
  (void)settings::files::create_owner_folders(*app_dir);

  // Never truncated: the file exists only to be locked. Not inherited by
  // child processes, so a restarted program can take it over.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return {};

  // A second start. The running instance may still be setting up its
  // listener, so try a few times; should it end meanwhile, the lock becomes
  // free and this start takes over.
  for (int attempt = 0;; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;  // this process is the running instance
    // The port file may be left from an instance that has ended. A port that nobody serves, or
    // that gives another answer, counts as a failed attempt.
    if (auto text = read_file(port_path))
      if (auto port = parse_port(*text); port && send_show_request(*port)) {
        ::close(fd);
        return {Outcome::Exit, nullptr};
      }
    // Three attempts with two pauses of 250 ms between them; after the third the start goes on
    // without a guard.
    if (attempt == 2) {
      ::close(fd);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }

  auto slot = std::make_shared<ShowSlot>();
  auto listener = bind_listener();
  // Without its port file no later start could find the listener, so it is dropped. The guard is
  // still returned and holds the lock, but has no port.
  if (listener && !write_port_file(port_path, listener->port)) {
    ::close(listener->fd);
    listener.reset();
  }
  if (listener) {
    try {
      // The thread shares ownership of both objects, so they outlive the guard if it goes first.
      std::thread(listen_loop, listener, slot).detach();
    } catch (const std::system_error&) {
      std::fprintf(stderr, "failed to spawn thread\n");
      std::abort();
    }
  }
  return {Outcome::Guard, std::make_shared<InstanceGuard>(fd, slot, listener)};
}

}  // namespace quillfen::single_instance
