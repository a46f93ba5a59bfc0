#pragma once
// The live log of one container: a request to the API server's pod log,
// and a reader task that cuts the answer into lines and hands them over a
// bounded queue. A line is cut at 64 KiB (the rest up to its line feed is
// dropped and the line marked), so a container that never writes a line
// feed cannot exhaust memory; a consumer that falls behind holds the reader
// (and the connection) back instead of letting lines pile up.
//
// `pod_logs`: a container's live log: `start_log_stream` (names checked before the URL, the
// request's parameters), the reader task on a strand (`LineCutter`: lines cut at 64 KiB and
// marked, invalid UTF-8 repaired), a bounded line queue (`LogLines`, 256 lines) ending in
// exactly one End or Failed with the error's text, `StopSignal` (a shared flag that wakes its
// waiters); `kube::LineStream::next_chunk` hands it the raw bytes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_client/client.hpp"

namespace quillfen::pod_logs {

inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
inline constexpr std::string_view kLineCutMark = " [\xE2\x80\xA6 line cut at 64 KiB]";
// Lines waiting between the reader and its consumer.
inline constexpr std::size_t kLineQueue = 256;

struct LogStreamRequest {
  std::string context;
  std::string ns;
  std::string pod;
  std::optional<std::string> container;
  std::optional<std::string> cursor;  // RFC 3339: the log starts at this instant
  bool previous = false;
  bool timestamps = false;
  bool follow = false;
  std::optional<std::int64_t> tail_lines;  // only without a cursor
};

// A shared boolean with change notification; copies share one value.
// Setting it wakes every waiter, on any thread.
class StopSignal {
 public:
  StopSignal();
  void set() const;
  bool is_set() const;
  // Completes once the signal is set (at once when it already is). One
  // waiter per awaiting task, awaited as often as needed.
  class Waiter {
   public:
    kube::Task<void> wait();
    struct State;
    std::shared_ptr<State> state_;
  };
  Waiter waiter(const boost::asio::any_io_executor& executor) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// What the reader hands over: a line, then at the end exactly one End or
// Failed (with the error's text).
struct LogStreamItem {
  enum class Kind { Line, End, Failed };
  Kind kind = Kind::Line;
  std::string text;
};

// The receiving end of the reader's queue. Dropping it (or close()) tells
// the reader nobody listens any more.
class LogLines {
 public:
  LogLines();
  LogLines(LogLines&&) noexcept;
  LogLines& operator=(LogLines&&) noexcept;
  ~LogLines();
  // The next item; End when the queue was closed without one.
  kube::Task<LogStreamItem> next();
  void close();

  struct Impl;
  explicit LogLines(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

struct LogStreamHandle {
  LogLines lines;
  StopSignal stop;
};

// Cuts bytes into lines: each keeps its line feed (and a carriage return
// before it); invalid UTF-8 becomes U+FFFD; a line longer than
// kMaxLineBytes is handed over at the cap with kLineCutMark, and its rest up
// to the next line feed is dropped.
class LineCutter {
 public:
  std::vector<std::string> feed(std::string_view bytes);
  // The last line when it had no line feed.
  std::optional<std::string> finish();

 private:
  std::string line_;
  bool skipping_ = false;
};

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string repair_utf8(std::string_view bytes);

// Validates the names, asks for the log and spawns the reader on the
// caller's executor (a strand of it). Returns once the answer's head has
// arrived. Errors: the client cache's text, "Invalid log cursor {}: {}",
// a refused name, the client's error text.
kube::Task<std::expected<LogStreamHandle, std::string>> start_log_stream(LogStreamRequest request);

}  // namespace quillfen::pod_logs
