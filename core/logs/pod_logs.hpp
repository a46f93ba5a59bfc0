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
// request's parameters), the reader task on a strand (`LineCutter`: lines cut at 64 KiB and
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

namespace quillfen::pod_logs {

inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
inline constexpr std::string_view kLineCutMark = " [\xE2\x80\xA6 line cut at 64 KiB]";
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

// Lines kept one after another in one buffer, each with its end.
class LineBatch {
 public:
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::size_t bytes() const { return bytes_.size(); }
  std::string_view operator[](std::size_t i) const {
    std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }
  // The line being written grows by `text`; end_line() closes it.
  void append(std::string_view text) { bytes_.append(text); }
  // Appends `text` with every invalid UTF-8 sequence replaced by U+FFFD.
  void append_repaired(std::string_view text);
  void end_line() { ends_.push_back(bytes_.size()); }
  void add(std::string_view line) {
    append(line);
    end_line();
  }
  // The bytes of the line being written (after the last end).
  std::size_t open_bytes() const { return bytes_.size() - (ends_.empty() ? 0 : ends_.back()); }
  // Keeps only the first `n` bytes of the line being written.
  void cut_open_line(std::size_t n) { bytes_.resize(bytes_.size() - open_bytes() + n); }
  std::string_view open_line() const {
    return std::string_view(bytes_).substr(bytes_.size() - open_bytes());
  }
  void clear() {
    bytes_.clear();
    ends_.clear();
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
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
  // Adds the lines that `bytes` completes to `out`.
  void feed(std::string_view bytes, LineBatch& out);
  // Adds the last line when it had no line feed; false when there was none.
  bool finish(LineBatch& out);

 private:
  std::string line_;  // the raw bytes of a line still open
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
