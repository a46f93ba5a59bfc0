#pragma once
// The lines a logs tab holds: at most `kLogRingCapacity`, oldest first, with
// the resume cursor (the newest stamp kept) and the rule that keeps a
// resumed stream from repeating or losing lines.
#include <array>
#include <cstddef>
#include <map>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/logs/log_line.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::logs {

inline constexpr std::size_t kLogRingCapacity = 10'000;

// Lines by level and by HTTP status class, for the filter row.
struct LineCounts {
  std::array<std::size_t, 4> levels{};  // by LogLevel value
  std::size_t other = 0;                // lines without a level
  std::map<std::uint8_t, std::size_t> status_classes;
  bool any_level() const;
  void add(const BufferedLogLine& line);
  void remove(const BufferedLogLine& line);
};

class LogRing {
 public:
  // A stream starts: from now on the server may send again every line up to
  // and including the cursor's instant (it was asked for lines since then).
  void begin_stream();
  // Adds one line unless it repeats a kept one; false when dropped. While a
  // resumed stream is still at or before the cursor, lines older than the
  // cursor are repeats, and a line of the cursor's own instant is a repeat
  // only when the ring already holds a line of that instant and text (several
  // lines may share one instant). After the first later line nothing is
  // dropped: stamps of a live stream need not rise (stdout and stderr
  // interleave).
  bool push(BufferedLogLine line);
  // Lines that came and went unseen: they take their numbers and may move
  // the cursor as pushed lines would, and everything kept before them goes
  // (the at least kLogRingCapacity lines that the caller pushes next would
  // push it out). Only for a stream past its cursor, where nothing is
  // dropped as a repeat.
  void pass_over(const PassedOver& passed);
  // Replaces everything (stored history): no repeat check.
  void replace(std::deque<BufferedLogLine> lines);
  void clear();  // lines only; the cursor stays
  void reset();  // lines and cursor

  const std::deque<BufferedLogLine>& lines() const { return lines_; }
  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  const BufferedLogLine& operator[](std::size_t i) const { return lines_[i]; }
  // The stamp of the newest instant kept, as it was written.
  const std::optional<std::string>& last_stamp() const { return last_stamp_; }
  const LineCounts& counts() const { return counts_; }

 private:
  bool repeats_cursor_line(const BufferedLogLine& line);
  std::uint64_t next_seq_ = 1;

  std::deque<BufferedLogLine> lines_;
  LineCounts counts_;
  std::optional<std::string> last_stamp_;
  std::optional<k8s_time::Instant> last_instant_;
  // Set by begin_stream while a cursor exists; cleared by the first line
  // after the cursor.
  bool resuming_ = false;
  // Lines of the cursor's instant matched so far in this resume, by text.
  std::unordered_map<std::string, std::size_t> matched_at_cursor_;
};

}  // namespace quillfen::logs
