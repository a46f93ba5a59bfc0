#include "core/logs/log_ring.hpp"

namespace quillfen::logs {

void LogRing::begin_stream() {
  resuming_ = last_instant_.has_value();
  matched_at_cursor_.clear();
}

bool LogRing::repeats_cursor_line(const BufferedLogLine& line) {
  // A repeat is the (n + 1)-th line of the cursor's
  // instant with the same text, so that two equal lines sent twice drop
  // twice and a third, new one stays. The whole ring is looked at: stamps
  // of a live stream need not rise. Only lines of the cursor's own instant
  // come here, a few per resume.
  std::size_t same = 0;
  for (const auto& prev : lines_) {
    if (!prev.stamp || prev.text != line.text) continue;
    auto at = k8s_time::parse_rfc3339(*prev.stamp);
    if (at && *at == *last_instant_) ++same;
  }
  auto& matched = matched_at_cursor_[line.text];
  if (same > matched) {
    ++matched;
    return true;
  }
  return false;
}

bool LogRing::push(BufferedLogLine line) {
  std::optional<k8s_time::Instant> at;
  if (line.stamp) at = k8s_time::parse_rfc3339(*line.stamp);
  if (resuming_ && at && last_instant_) {
    if (*at < *last_instant_) return false;
    if (*at == *last_instant_) {
      if (repeats_cursor_line(line)) return false;
    } else {
      resuming_ = false;
    }
  }
  if (at && (!last_instant_ || *at > *last_instant_)) {
    last_instant_ = at;
    last_stamp_ = line.stamp;
  }
  line.seq = next_seq_++;
  lines_.push_back(std::move(line));
  if (lines_.size() > kLogRingCapacity) lines_.pop_front();
  return true;
}

void LogRing::replace(std::deque<BufferedLogLine> lines) {
  lines_ = std::move(lines);
  while (lines_.size() > kLogRingCapacity) lines_.pop_front();
  for (auto& l : lines_) l.seq = next_seq_++;
  last_stamp_.reset();
  last_instant_.reset();
  resuming_ = false;
  if (!lines_.empty() && lines_.back().stamp) {
    if (auto at = k8s_time::parse_rfc3339(*lines_.back().stamp)) {
      last_stamp_ = lines_.back().stamp;
      last_instant_ = at;
    }
  }
}

void LogRing::clear() {
  lines_.clear();
}

void LogRing::reset() {
  lines_.clear();
  last_stamp_.reset();
  last_instant_.reset();
  resuming_ = false;
  matched_at_cursor_.clear();
}

}  // namespace quillfen::logs
