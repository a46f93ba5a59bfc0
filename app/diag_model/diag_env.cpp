/*
 * Turns environment presets into typed starting values for the diagnostics state, and ranks the
 * nodes of a report by load. Raw texts come from capture::preset; lists are checked as UTF-8 and
 * split at commas, while windows are parsed and matched against a fixed set. Unusable text yields
 * an empty list or the default, not an error, and diag_env_presets gathers the results. The
 * ranking uses only the report it is given.
 */
#include "app/diag_model/diag_env.hpp"

#include <algorithm>
#include <charconv>
#include <compare>
#include <cstdlib>

#include "app/ui/capture.hpp"
#include "core/text.hpp"

namespace quillfen::diag_views {

namespace {

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool valid_utf8(std::string_view s) {
  // The loop header has no step: the index moves on by the sequence length once the whole sequence
  // has passed.
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xE2 shifted right by 4 is 14, so 3 bytes. A stray
    // continuation byte such as 0x80 matches no case and gives 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Checked before the following bytes are read, so a sequence cut off at the end is refused
    // without reading past it.
    if (len == 0 || i + len > s.size()) return false;
    char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      v = (v << 6) | (d & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. The bytes C0 80
    // decode to 0, below 0x80, and are refused as overlong.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

// An unset value or one with a malformed byte gives an empty list; no part of a malformed value is
// kept. Blank pieces are skipped, so "a, ,b" gives a and b.
std::vector<std::string> env_name_list(const char* name) {
  std::vector<std::string> out;
  const auto raw = capture::preset(name);
  if (!raw || !valid_utf8(*raw)) return out;
  std::string_view rest(*raw);
  while (true) {
    const auto comma = rest.find(',');
    // With no comma left, the piece is the whole rest, so the last name is added before the loop
    // ends.
    const auto piece = text::trim(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace quillfen::diag_views

namespace quillfen::app_diagnostics {

// Only a whole number from the allowed set is taken. With the one-hour default, "21600" is
// accepted for the diagnostics window, while "7200" is a valid number outside the set and gives
// the fallback.
std::int64_t window_from_env(const char* name, std::span<const std::int64_t> allowed,
                             std::int64_t fallback) {
  const auto raw = capture::preset(name);
  if (!raw) return fallback;
  std::string_view s(*raw);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // from_chars takes a leading minus but no plus and no blanks.
  if (s.empty() || s == "-") return fallback;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Catches numbers too large for 64 bits and text left after the digits: "6h" stops at the h and
  // gives the fallback.
  if (ec != std::errc() || end != s.data() + s.size()) return fallback;
  if (!raw->empty() && (*raw)[0] == '+' && s.front() == '-') return fallback;  // "+-5" is no number
  return std::find(allowed.begin(), allowed.end(), v) != allowed.end() ? v : fallback;
}

DiagPresets diag_env_presets() {
  // Seconds, from one hour to 90 days. Each default passed below is a member of its own set.
  static constexpr std::int64_t kDiag[] = {3600, 21'600, 86'400, 604'800, 2'592'000, 7'776'000};
  static constexpr std::int64_t kSizing[] = {604'800, 2'592'000, 7'776'000};
  static constexpr std::int64_t kChecks[] = {3600, 21'600, 86'400, 604'800, 2'592'000};
  DiagPresets p;
  if (auto contexts = diag_views::env_name_list("QUILLFEN_DIAG_CONTEXTS"); !contexts.empty())
    p.contexts_override = std::move(contexts);
  p.window_seconds = window_from_env("QUILLFEN_DIAG_WINDOW", kDiag, 3600);
  if (const auto mode = capture::preset("QUILLFEN_SIZING_MODE")) {
    const std::string_view m(*mode);
    // The match is exact, so "Now" counts as not given.
    p.sizing_mode = m == "now" ? SizingMode::Now : m == "history" ? SizingMode::History : SizingMode::NotGiven;
  }
  p.sizing_window_seconds = window_from_env("QUILLFEN_SIZING_WINDOW", kSizing, 2'592'000);
  p.checks_window_seconds = window_from_env("QUILLFEN_CHECKS_WINDOW", kChecks, 86'400);
  p.namespaces = diag_views::env_name_list("QUILLFEN_DIAG_NAMESPACES");
  return p;
}

}  // namespace quillfen::app_diagnostics

namespace quillfen::diag_data {

// A node's load is the largest of three shares: CPU used, memory used and CPU requested. With 500
// of 2000 millicores used, 3 of 4 GiB used and 1000 millicores requested, it is 0.75, from memory.
std::vector<std::pair<std::string, std::string>> busiest_nodes(
    const diagnostics::DiagnosticsReport& report) {
  auto ratio = [](std::optional<double> used, double total) {
    // Missing usage counts as 0, and a node without a known capacity gets 0 instead of a division
    // by zero.
    return total > 0 ? used.value_or(0) / total : 0.0;
  };
  struct Item {
    double load;
    // Points into the report, which must outlive the items; the names are copied out at the end.
    const diagnostics::DiagNodeRow* row;
  };
  std::vector<Item> items;
  items.reserve(report.nodes.size());
  for (const auto& n : report.nodes) {
    const double load = std::max({ratio(n.cpu_used_millicores, n.allocatable_cpu_millicores),
                                  ratio(n.memory_used_bytes, n.allocatable_memory_bytes),
                                  ratio(n.requested_cpu_millicores, n.allocatable_cpu_millicores)},
                                 [](double a, double b) { return std::strong_order(a, b) < 0; });
    items.push_back({load, &n});
  }
  // Nodes of equal load keep the report's order, so the cut at 24 is repeatable. The strong order
  // also places NaN, which a plain comparison would not order consistently.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return std::strong_order(a.load, b.load) > 0; });
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < items.size() && i < 24; ++i)
    out.emplace_back(items[i].row->context, items[i].row->name);
  return out;
}

}  // namespace quillfen::diag_data
