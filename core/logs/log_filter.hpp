#pragma once
// Narrowing the ring to the shown list: level, HTTP status class, exclude
// and search, with the match list and the counts of the filter row. The
// patterns are compiled when their text changes, not per frame.
#include <re2/re2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/logs/log_ring.hpp"

namespace quillfen::logs {

// A search or exclude text and its compiled form: none for an empty text,
// else a valid pattern or invalid. Case-insensitive, UTF-8, a dot does not
// match a line feed.
class CompiledPattern {
 public:
  // Compiles anew only when `text` differs from the last text given.
  void update(std::string_view text);
  bool empty() const { return !re_ && !invalid_; }
  bool invalid() const { return invalid_; }
  // The valid pattern, or null.
  const RE2* valid() const { return re_.get(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool compiled_once_ = false;
  std::unique_ptr<RE2> re_;
  bool invalid_ = false;
};

// Whether `pattern` occurs anywhere in `text`.
bool pattern_hits(const RE2& pattern, std::string_view text);
// Byte ranges of all non-overlapping matches, left to right.
std::vector<log_format::ByteRange> match_ranges(const RE2& pattern, std::string_view text);

// The ring keeps its counts as lines come and go.
inline const LineCounts& count_lines(const LogRing& ring) {
  return ring.counts();
}

struct LogFilters {
  std::set<LogLevel> hidden_levels;
  std::set<std::uint8_t> hidden_status_classes;
  bool hide_other_lines = false;
  bool only_matches = false;
  bool operator==(const LogFilters&) const = default;
};

bool line_matches_facets(const BufferedLogLine& line, const LogFilters& filters, const RE2* exclude,
                         const RE2* search);
std::vector<std::size_t> filter_line_indices(const LogRing& ring, const LogFilters& filters,
                                             const RE2* exclude, const RE2* search);
std::vector<std::size_t> search_match_positions(const std::vector<std::size_t>& shown,
                                                const RE2& search, const LogRing& ring);
std::vector<BufferedLogLine> collect_line_range(const LogRing& ring,
                                                const std::vector<std::size_t>& positions);

// The shown list, the match list and the counts of one frame, kept from
// frame to frame: while the filters and patterns stay, only the lines that
// entered the ring are tested, and the lines that left it are dropped.
class ShownLines {
 public:
  void update(const LogRing& ring, const LogFilters& filters, const CompiledPattern& exclude,
              const CompiledPattern& search);
  const std::vector<std::size_t>& shown() const { return shown_; }      // ring positions
  const std::vector<std::size_t>& matches() const { return matches_; }  // shown positions
  const LineCounts& counts() const { return counts_; }

 private:
  void rebuild(const LogRing& ring, const RE2* exclude, const RE2* search);
  LogFilters filters_;
  std::string exclude_, search_;
  bool built_ = false;
  std::uint64_t first_seq_ = 0, last_seq_ = 0;  // ring ends at the last update
  std::vector<std::uint64_t> shown_seq_;        // seq of each shown line
  std::vector<std::size_t> shown_;
  std::vector<std::size_t> matches_;
  LineCounts counts_;
};

// Keeps the current match inside the match list (0 when it is not).
std::size_t clamp_current_match(std::size_t current, std::size_t matches);
// Moves through the match list with wrap-around.
std::size_t step_match(std::size_t current, std::size_t matches, bool backwards);

}  // namespace quillfen::logs
