/*
 * Decides which ring lines are shown and which of those match the search. CompiledPattern turns
 * the typed texts into expressions, line_matches_facets applies every rule to one line, and
 * ShownLines keeps the result between updates. Two kinds of index are in use: shown lists hold
 * ring positions, while match lists hold positions within the shown list. ShownLines::update
 * either carries its lists forward or calls rebuild, and it relies on seq rising by one from each
 * ring position to the next.
 */
#include "core/logs/log_filter.hpp"

#include <algorithm>

#include "core/logs/utf8.hpp"

namespace quillfen::logs {

void CompiledPattern::update(std::string_view text) {
  // The flag separates "never compiled" from "compiled as empty", as text_ starts out empty.
  if (compiled_once_ && text == text_) return;
  compiled_once_ = true;
  text_ = std::string(text);
  // Frees the old expression, so a pointer obtained earlier from valid() must not be kept across
  // an update with new text.
  re_.reset();
  invalid_ = false;
  if (text_.empty()) return;
  RE2::Options options;
  options.set_case_sensitive(false);
  // A half-typed pattern often fails to compile; the failure is kept in invalid_ instead of being
  // logged by RE2.
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(re2::StringPiece(text_.data(), text_.size()), options);
  if (re->ok())
    re_ = std::move(re);
  else
    invalid_ = true;
}

bool pattern_hits(const RE2& pattern, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

std::vector<log_format::ByteRange> match_ranges(const RE2& pattern, std::string_view text) {
  std::vector<log_format::ByteRange> out;
  re2::StringPiece input(text.data(), text.size());
  std::size_t pos = 0;
  re2::StringPiece m;
  while (pos <= text.size() && pattern.Match(input, pos, input.size(), RE2::UNANCHORED, &m, 1)) {
    auto start = static_cast<std::size_t>(m.data() - text.data());
    auto end = start + m.size();
    // Empty matches are not reported: "a*" on "baa" yields only the range 1 to 3.
    if (end > start) out.emplace_back(start, end);
    if (end == start) {
      // An empty match: step over one whole character so the next search
      // starts on a character boundary.
      if (end >= text.size()) break;
      auto c = static_cast<unsigned char>(text[end]);
      pos = end + utf8_length(c);
    } else {
      pos = end;
    }
  }
  return out;
}

// A null pattern means no rule, which is also what valid() gives for an invalid text, so a broken
// exclude pattern hides nothing.
bool line_matches_facets(const BufferedLogLine& line, const LogFilters& filters, const RE2* exclude,
                         const RE2* search) {
  // A line without a recognised level is governed by hide_other_lines alone.
  bool level_hidden = line.facts.level ? filters.hidden_levels.contains(*line.facts.level)
                                       : filters.hide_other_lines;
  // The class is the first digit of the status: 404 / 100 gives 4. Lines without a request are not
  // affected.
  if (line.facts.http && filters.hidden_status_classes.contains(
                             static_cast<std::uint8_t>(line.facts.http->status / 100)))
    return false;
  if (level_hidden) return false;
  if (exclude && pattern_hits(*exclude, line.text)) return false;
  // Without only_matches the search does not narrow the list; it only marks matches elsewhere.
  if (search && filters.only_matches) return pattern_hits(*search, line.text);
  return true;
}

std::vector<std::size_t> filter_line_indices(const LogRing& ring, const LogFilters& filters,
                                             const RE2* exclude, const RE2* search) {
  std::vector<std::size_t> shown;
  shown.reserve(ring.size());
  for (std::size_t i = 0; i < ring.size(); ++i)
    if (line_matches_facets(ring[i], filters, exclude, search)) shown.push_back(i);
  return shown;
}

// Returns places in `shown`, not in the ring; `shown` must hold positions valid for the ring as it
// is now.
std::vector<std::size_t> search_match_positions(const std::vector<std::size_t>& shown,
                                                const RE2& search, const LogRing& ring) {
  std::vector<std::size_t> out;
  for (std::size_t p = 0; p < shown.size(); ++p)
    if (pattern_hits(search, ring[shown[p]].text)) out.push_back(p);
  return out;
}

std::vector<BufferedLogLine> collect_line_range(const LogRing& ring,
                                                const std::vector<std::size_t>& positions) {
  std::vector<BufferedLogLine> out;
  out.reserve(positions.size());
  for (auto p : positions)
    if (p < ring.size()) out.push_back(ring[p]);
  return out;
}

std::size_t clamp_current_match(std::size_t current, std::size_t matches) {
  // Zero is also the answer for an empty match list, so callers must check the count before using
  // it as an index.
  return current < matches ? current : 0;
}

std::size_t step_match(std::size_t current, std::size_t matches, bool backwards) {
  if (matches == 0) return 0;
  // Adding `matches` before subtracting keeps the unsigned value from wrapping below zero: with 3
  // matches, going back from 0 gives (0 + 3 - 1) % 3 = 2.
  return backwards ? (current + matches - 1) % matches : (current + 1) % matches;
}

void ShownLines::rebuild(const LogRing& ring, const RE2* exclude, const RE2* search) {
  shown_.clear();
  shown_seq_.clear();
  matches_.clear();
  for (std::size_t i = 0; i < ring.size(); ++i) {
    if (!line_matches_facets(ring[i], filters_, exclude, search)) continue;
    // The line is not in shown_ yet, so the current size is the position it is about to take.
    if (search && pattern_hits(*search, ring[i].text)) matches_.push_back(shown_.size());
    shown_.push_back(i);
    shown_seq_.push_back(ring[i].seq);
  }
}

void ShownLines::update(const LogRing& ring, const LogFilters& filters,
                        const CompiledPattern& exclude, const CompiledPattern& search) {
  const RE2* ex = exclude.valid();
  const RE2* se = search.valid();
  // Counts cover the whole ring, hidden lines included, and are refreshed on both paths.
  counts_ = ring.counts();
  std::uint64_t first = ring.empty() ? 0 : ring[0].seq;
  std::uint64_t last = ring.empty() ? 0 : ring[ring.size() - 1].seq;
  bool same_rules =
      built_ && filters == filters_ && exclude.text() == exclude_ && search.text() == search_;
  // Lines only enter at the back and leave at the front; anything else
  // (cleared, replaced) is a new ring.
  bool appended_only = same_rules && !ring.empty() && first >= first_seq_ && last >= last_seq_ &&
                       (first <= last_seq_ + 1);
  // Stored only after the comparison above has used the old values, and before rebuild, which
  // reads filters_.
  filters_ = filters;
  exclude_ = exclude.text();
  search_ = search.text();
  built_ = true;
  if (!appended_only) {
    rebuild(ring, ex, se);
    first_seq_ = first;
    last_seq_ = last;
    return;
  }
  // Drop the shown lines that left the ring.
  std::size_t gone = 0;
  while (gone < shown_seq_.size() && shown_seq_[gone] < first) ++gone;
  if (gone > 0) {
    // shown_seq_ and shown_ run in parallel, so both lose the same number of entries from the
    // front.
    shown_seq_.erase(shown_seq_.begin(), shown_seq_.begin() + static_cast<std::ptrdiff_t>(gone));
    shown_.erase(shown_.begin(), shown_.begin() + static_cast<std::ptrdiff_t>(gone));
    std::size_t m = 0;
    while (m < matches_.size() && matches_[m] < gone) ++m;
    matches_.erase(matches_.begin(), matches_.begin() + static_cast<std::ptrdiff_t>(m));
    // Match positions move by the shown lines dropped: with 2 gone, position 5 becomes 3. Matches
    // on dropped lines were erased first, so this cannot go below zero.
    for (auto& p : matches_) p -= gone;
  }
  // Positions move down by the lines that left.
  std::size_t shift = static_cast<std::size_t>(first - first_seq_);
  // Ring positions move by all lines that left, shown or not: when the ring goes from seq 1..10 to
  // 4..12, position 5 becomes 2.
  if (shift > 0)
    for (auto& p : shown_) p -= shift;
  // Test the lines that came in.
  std::size_t start = ring.size() - static_cast<std::size_t>(last - std::max(last_seq_, first - 1));
  // In that same example the ring holds 9 lines and start is 9 - (12 - 10) = 7, so only seq 11 and
  // 12 are tested.
  for (std::size_t i = start; i < ring.size(); ++i) {
    if (!line_matches_facets(ring[i], filters_, ex, se)) continue;
    if (se && pattern_hits(*se, ring[i].text)) matches_.push_back(shown_.size());
    shown_.push_back(i);
    shown_seq_.push_back(ring[i].seq);
  }
  first_seq_ = first;
  last_seq_ = last;
}

}  // namespace quillfen::logs
