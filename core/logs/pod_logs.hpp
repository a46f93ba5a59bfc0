#pragma once
// The live log of one container: a request to the API server's pod log,
// and a reader task that cuts the answer into lines and hands them over a
// bounded queue, the lines of what arrived together in one batch (a hand-
// over between threads costs far more than a line's other work). A line is
// cut at 64 KiB (the rest up to its line feed is dropped and the line
// marked), so a container that never writes a line feed cannot exhaust
// memory; a consumer that falls behind holds the reader (and the
// connection) back instead of letting lines pile up.
//
// `pod_logs`: a container's live log: `start_log_stream` (names checked before the URL, the
// request's parameters), the reader task on a strand of its own (`LineCutter`, line_cutter.hpp: lines cut at 64 KiB and
// marked, invalid UTF-8 repaired), a bounded queue of `LineBatch`es (`LogLines`, 128 batches
// of at most 64 KiB and a line) ending in exactly one End or Failed with the error's text,
// `StopSignal` (a shared flag that wakes its waiters); `kube::LineStream::next_chunk` hands it
// the raw bytes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/logs/line_cutter.hpp"

namespace quillfen::pod_logs {

// A batch is handed over once it holds this many bytes (and at the end of
// what arrived): at most this plus one line.
inline constexpr std::size_t kBatchBytes = 64 * 1024;
// Batches waiting between the reader and its consumer: at most 16 MiB.
inline constexpr std::size_t kBatchQueue = 128;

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

// What the reader hands over: batches of lines, then at the end exactly
// one End or Failed (with the error's text).
struct LogStreamItem {
  enum class Kind { Lines, End, Failed };
  Kind kind = Kind::Lines;
  LineBatch lines;   // Lines
  std::string text;  // Failed
};

// The receiving end of the reader's queue. Dropping it (or close()) tells
// the reader nobody listens any more.
class LogLines {
 public:
  LogLines();
  LogLines(LogLines&&) noexcept;
  LogLines& operator=(LogLines&&) noexcept;
  ~LogLines();
  // The next item (a batch of at least one line); End when the queue was
  // closed without one.
  kube::Task<LogStreamItem> next();
  // The next item when one is waiting now; none otherwise (and once closed).
  std::optional<LogStreamItem> try_next();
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

// Validates the names, asks for the log and spawns the reader on a strand
// of its own over the caller's threads (beside the caller's strand, when
// the caller runs on one). Returns once the answer's head has
// arrived. Errors: the client cache's text, "Invalid log cursor {}: {}",
// a refused name, the client's error text.
kube::Task<std::expected<LogStreamHandle, std::string>> start_log_stream(LogStreamRequest request);

}  // namespace quillfen::pod_logs
