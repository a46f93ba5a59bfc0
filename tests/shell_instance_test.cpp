/*
 * These tests start the single-instance guard several times in one process, each test in a scratch
 * folder of its own, where a first start takes the lock and writes its port to instance.port. A
 * later start on the same folder reads that port and asks the first to show its window: it ends
 * with Exit if it gets the answer and goes on with NoGuard if not. The helpers play the other
 * sides of the exchange: a raw client, a stranger's service on a port, and a counter in place of
 * the window.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/shell/single_instance.hpp"
#include "tests/temp_dir.hpp"

namespace fs = std::filesystem;
namespace si = quillfen::single_instance;
using namespace std::chrono_literals;

namespace {

// The unnamed stream is closed at the end of the statement, so the whole text is in the file
// before the next start reads it.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A missing file reads as an empty text.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sends raw bytes to a loopback port, then closes.
void send_raw(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds gap = 0ms) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  if (gap > 0ms && bytes.size() > 1) {  // split over two writes
    // The first write carries "quil" and the rest follows after the gap. The listener may have
    // closed by then, and without MSG_NOSIGNAL the second write could end the test program with
    // SIGPIPE.
    send(fd, bytes.data(), 4, MSG_NOSIGNAL);
    std::this_thread::sleep_for(gap);
    bytes.remove_prefix(4);
  }
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Closing only the sending side marks the end of the input while replies can still come. The
  // loop then reads until the listener closes, so on return it is done with this connection.
  shutdown(fd, SHUT_WR);
  char sink[64];
  while (recv(fd, sink, sizeof sink, 0) > 0) {
  }
  close(fd);
}

// Someone else's service on a port: it reads what comes and answers nothing.
class UnrelatedListener {
 public:
  UnrelatedListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // The port stays zero, which lets the system pick a free one; getsockname reads it back after
    // the bind.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[64];
        while (recv(c, buf, sizeof buf, 0) > 0) ++connections;
        close(c);
      }
    });
  }
  ~UnrelatedListener() {
    // On Linux the shutdown wakes the blocked accept, which fails and ends the thread. The
    // descriptor is closed only after the join, so its number cannot be reused while the thread
    // still holds it.
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Goes up for each read that brought bytes, not for each accepted connection, so a caller that
  // connects and sends nothing leaves it at 0.
  std::atomic<int> connections{0};

 private:
  int fd_;
  std::uint16_t port_;
  std::thread thread_;
};

// Stands in for the window by filling the guard's show slot. It needs an Acquired that really
// holds a guard, and the count is atomic because the requests arrive from the listener and not
// from the test's own calls.
struct ShowCounter {
  explicit ShowCounter(const si::Acquired& first) {
    first.guard->show_slot()->set([this] { ++shown; });
  }
  int wait_for(int n) {
    for (int i = 0; i < 200 && shown.load() < n; ++i) std::this_thread::sleep_for(10ms);
    return shown.load();
  }
  std::atomic<int> shown{0};
};

}  // namespace

TEST(ShellInstance, SecondStartShowsTheFirstAndExits) {
  const quillfen::testing::TempDir scratch("quillfen-si-second");
  const fs::path& dir = scratch.path();
  auto first = si::acquire_single_instance(false, dir);
  ASSERT_EQ(first.outcome, si::Outcome::Guard);
  ASSERT_TRUE(first.guard->port().has_value());
  // The file holds the bare digits, without a line end.
  EXPECT_EQ(read_text(dir / "instance.port"), std::to_string(*first.guard->port()));
  ShowCounter counter(first);

  // Comes from the same process as the first, so the lock has to refuse a second taker there too.
  auto second = si::acquire_single_instance(false, dir);
  EXPECT_EQ(second.outcome, si::Outcome::Exit);
  EXPECT_EQ(counter.wait_for(1), 1);

  // A show request before the window exists is taken and dropped, still answered.
  first.guard->show_slot()->clear();
  EXPECT_TRUE(si::send_show_request(*first.guard->port()));
}

TEST(ShellInstance, SkippedWhenSeveralAllowedOrCapturing) {
  const quillfen::testing::TempDir scratch("quillfen-si-skip");
  const fs::path& dir = scratch.path();
  EXPECT_EQ(si::acquire_single_instance(true, dir).outcome, si::Outcome::NoGuard);
  // With several instances allowed the folder is left alone, without even a lock file.
  EXPECT_FALSE(fs::exists(dir / "instance.lock"));
  EXPECT_EQ(si::acquire_single_instance(false, std::nullopt).outcome, si::Outcome::NoGuard);

  setenv("QUILLFEN_CAPTURE", "/tmp/shot.png", 1);
  EXPECT_EQ(si::acquire_single_instance(false, dir).outcome, si::Outcome::NoGuard);
  setenv("QUILLFEN_CAPTURE", "", 1);  // empty: not capture mode
  auto guarded = si::acquire_single_instance(false, dir);
  // Removed before the check, so that the tests after this one do not run in capture mode.
  unsetenv("QUILLFEN_CAPTURE");
  EXPECT_EQ(guarded.outcome, si::Outcome::Guard);
}

TEST(ShellInstance, PortFileText) {
  EXPECT_EQ(si::parse_port("4242"), 4242);
  EXPECT_EQ(si::parse_port("  4242\n"), 4242);
  EXPECT_EQ(si::parse_port("+80"), 80);
  EXPECT_EQ(si::parse_port("65535"), 65535);
  // The bounds are tight: 65535 passes and 65536 does not. The last text does not fit in 32 bits
  // and must be refused, not wrapped round to some valid port. Blanks may surround the number but
  // not split it, and one plus sign is the limit.
  for (std::string_view bad : {"", " ", "-1", "65536", "12ab", "++1", "1 2", "99999999999"})
    EXPECT_FALSE(si::parse_port(bad).has_value()) << bad;
}

// The lock is held but the running instance cannot be reached through the
// port file: the second start opens a window of its own.
TEST(ShellInstance, StalePortFileNeverEndsTheSecondStart) {
  const quillfen::testing::TempDir scratch("quillfen-si-stale");
  const fs::path& dir = scratch.path();
  auto first = si::acquire_single_instance(false, dir);
  ASSERT_EQ(first.outcome, si::Outcome::Guard);
  ShowCounter counter(first);
  UnrelatedListener other;
  // The first four texts hold no usable port. The last is a valid one that belongs to a stranger,
  // so only the missing answer can give it away.
  for (std::string text : {std::string(""), std::string("-5"), std::string("70000"),
                           std::string("garbage"), std::to_string(other.port())}) {
    write_text(dir / "instance.port", text);
    EXPECT_EQ(si::acquire_single_instance(false, dir).outcome, si::Outcome::NoGuard) << text;
  }
  EXPECT_GT(other.connections.load(), 0);  // it was reached, but never answered
  // A missing file counts like an unreadable one.
  fs::remove(dir / "instance.port");
  EXPECT_EQ(si::acquire_single_instance(false, dir).outcome, si::Outcome::NoGuard);
  // None of the failed attempts reached the first instance's window.
  EXPECT_EQ(counter.shown.load(), 0);

  // With blanks and a line end around the right port, it is reached.
  write_text(dir / "instance.port", " " + std::to_string(*first.guard->port()) + "\r\n");
  EXPECT_EQ(si::acquire_single_instance(false, dir).outcome, si::Outcome::Exit);
}

TEST(ShellInstance, ListenerActsOnlyOnTheExactRequest) {
  const quillfen::testing::TempDir scratch("quillfen-si-exact");
  const fs::path& dir = scratch.path();
  auto first = si::acquire_single_instance(false, dir);
  ASSERT_EQ(first.outcome, si::Outcome::Guard);
  ShowCounter counter(first);
  const std::uint16_t port = *first.guard->port();
  // The request is exactly 13 bytes: this text has one more, the next one fewer, and the third
  // differs only in case.
  send_raw(port, "quillfen:show\n");
  send_raw(port, "quillfen:sho");
  send_raw(port, "QUILLFEN:SHOW");
  send_raw(port, "quillfen:show", 1200ms);  // split over reads, second part after the time-out
  send_raw(port, std::string(4096, 'x'));
  send_raw(port, "");
  // Can be checked at once, since send_raw returns only after the listener has ended each
  // connection.
  EXPECT_EQ(counter.shown.load(), 0);
  // The refused texts must not have stopped the listener, so the exact request still gets through.
  send_raw(port, "quillfen:show");
  EXPECT_EQ(counter.wait_for(1), 1);
}

TEST(ShellInstance, ReleaseHandsOverToTheNextStart) {
  const quillfen::testing::TempDir scratch("quillfen-si-release");
  const fs::path& dir = scratch.path();
  auto first = si::acquire_single_instance(false, dir);
  ASSERT_EQ(first.outcome, si::Outcome::Guard);
  // Noted before the release, because the last check needs the port of the listener that is gone.
  const std::uint16_t old_port = *first.guard->port();
  first.guard->release();
  // Succeeds while the first guard object still exists: release gives up the lock, not the end of
  // the object's life.
  auto next = si::acquire_single_instance(false, dir);
  ASSERT_EQ(next.outcome, si::Outcome::Guard);
  EXPECT_NE(read_text(dir / "instance.port"), "");
  // The released listener no longer answers.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(si::send_show_request(old_port));
}
