#include "core/logs/log_ring.hpp"

namespace quillfen::logs {

namespace {
// The line's instant: read once by the parser; lines made elsewhere carry
// only the stamp.
std::optional<k8s_time::Instant> instant_of(const BufferedLogLine& line) {
  if (line.at || !line.stamp) return line.at;
  return k8s_time::parse_rfc3339(*line.stamp);
}
}  // namespace

bool LineCounts::any_level() const {
  for (auto n : levels)
    if (n > 0) return true;
  return false;
}

void LineCounts::add(const BufferedLogLine& line) {
  if (line.facts.level)
    ++levels[static_cast<std::size_t>(*line.facts.level)];
  else
    ++other;
  if (line.facts.http) ++status_classes[static_cast<std::uint8_t>(line.facts.http->status / 100)];
}

void LineCounts::remove(const BufferedLogLine& line) {
  if (line.facts.level)
    --levels[static_cast<std::size_t>(*line.facts.level)];
  else
    --other;
  if (line.facts.http) {
    auto it = status_classes.find(static_cast<std::uint8_t>(line.facts.http->status / 100));
    if (it != status_classes.end() && --it->second == 0) status_classes.erase(it);
  }
}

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
    auto at = instant_of(prev);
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
  std::optional<k8s_time::Instant> at = instant_of(line);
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
  counts_.add(line);
  lines_.push_back(std::move(line));
  if (lines_.size() > kLogRingCapacity) {
    counts_.remove(lines_.front());
    lines_.pop_front();
  }
  return true;
}

void LogRing::pass_over(const PassedOver& passed) {
  if (passed.lines == 0) return;
  lines_.clear();
  counts_ = {};
  next_seq_ += passed.lines;
  if (passed.at && (!last_instant_ || *passed.at > *last_instant_)) {
    last_instant_ = passed.at;
    last_stamp_ = passed.stamp;
    resuming_ = false;
  }
}

void LogRing::replace(std::deque<BufferedLogLine> lines) {
  lines_ = std::move(lines);
  while (lines_.size() > kLogRingCapacity) lines_.pop_front();
  counts_ = {};
  for (auto& l : lines_) {
    l.seq = next_seq_++;
    counts_.add(l);
  }
  last_stamp_.reset();
  last_instant_.reset();
  resuming_ = false;
  if (!lines_.empty() && lines_.back().stamp) {
    if (auto at = instant_of(lines_.back())) {
      last_stamp_ = lines_.back().stamp;
      last_instant_ = at;
    }
  }
}

void LogRing::clear() {
  lines_.clear();
  counts_ = {};
}

void LogRing::reset() {
  lines_.clear();
  counts_ = {};
  last_stamp_.reset();
  last_instant_.reset();
  resuming_ = false;
  matched_at_cursor_.clear();
}

}  // namespace quillfen::logs
