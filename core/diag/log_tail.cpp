/*
 * Cuts a log text into lines, drops the blank ones and keeps the last few in their original order.
 */
#include "core/diag/log_tail.hpp"

#include <algorithm>

namespace quillfen::diag_causes {

namespace {
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
}  // namespace

std::vector<std::string> tail_lines(std::string_view log) {
  std::vector<std::string> kept;
  std::size_t start = 0;
  while (start <= log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string_view::npos) end = log.size();
    std::string_view piece = log.substr(start, end - start);
    while (!piece.empty() && blank(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) kept.emplace_back(piece);
    if (end == log.size()) break;
    start = end + 1;
  }
  // Trimming comes after blank lines are dropped, so they take no place: "a\nb\n\nc \nd\n" gives
  // "b", "c", "d".
  if (kept.size() > kLogLinesKept)
    kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kLogLinesKept));
  return kept;
}

}  // namespace quillfen::diag_causes
