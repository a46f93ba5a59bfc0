#pragma once
// A container's log bytes cut into lines, apart from the stream that reads
// them (so the fuzz build takes them without the network code): each line
// keeps its line feed, invalid UTF-8 becomes U+FFFD, and a line is cut at
// 64 KiB (the rest up to its line feed dropped and the line marked), so a
// container that never writes a line feed cannot exhaust memory.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::pod_logs {

inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
inline constexpr std::string_view kLineCutMark = " [\xE2\x80\xA6 line cut at 64 KiB]";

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
  // Room for about `bytes` more of text, cut into lines of a few dozen bytes.
  void reserve(std::size_t bytes) {
    bytes_.reserve(bytes_.size() + bytes);
    ends_.reserve(ends_.size() + bytes / 64);
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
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

}  // namespace quillfen::pod_logs
