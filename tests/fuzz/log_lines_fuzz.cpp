// A container's log lines as the logs tab reads them: each line parsed
// (stamp, control codes, level from klog, level words, HTTP status or JSON),
// kept in the ring across a resumed stream, filtered and searched with
// patterns from the input, and written out as export text and file names.
// The first line holds the search and exclude patterns.
#include <string>
#include <string_view>

#include "core/logs/log_export.hpp"
#include "core/logs/log_filter.hpp"
#include "core/logs/log_line.hpp"
#include "core/logs/log_ring.hpp"
#include "tests/fuzz/fuzz_target.hpp"

using namespace quillfen;

QUILLFEN_FUZZ_TARGET(log_lines) {
  std::string_view text = quillfen::fuzz::text_of(data, size);
  const auto first = text.find('\n');
  const std::string_view patterns = text.substr(0, first == std::string_view::npos ? 0 : first);
  text = first == std::string_view::npos ? text : text.substr(first + 1);
  const auto tab = patterns.find('\t');
  logs::CompiledPattern search, exclude;
  search.update(patterns.substr(0, tab));
  exclude.update(tab == std::string_view::npos ? std::string_view() : patterns.substr(tab + 1));

  logs::LogRing ring;
  ring.begin_stream();
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size() && lines < 500; ++lines) {
    auto end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(at, end - at);
    at = end + 1;
    auto line = logs::parse_log_line(raw);
    QUILLFEN_FUZZ_CHECK(line.text.find('\n') == std::string::npos);
    if (auto& http = line.facts.http) {
      QUILLFEN_FUZZ_CHECK(http->status_range.first <= http->status_range.second);
      QUILLFEN_FUZZ_CHECK(http->status_range.second <= line.text.size());
      QUILLFEN_FUZZ_CHECK(http->method_range.second <= line.text.size());
    }
    // A line starting again from the stream's first one: the resume.
    if (raw.starts_with("RESUME")) ring.begin_stream();
    ring.push(std::move(line));
  }
  logs::LogFilters filters;
  filters.only_matches = size % 2 == 0;
  if (size % 3 == 0) filters.hidden_levels.insert(logs::LogLevel::Debug);
  const auto shown = logs::filter_line_indices(ring, filters, exclude.valid(), search.valid());
  for (std::size_t i : shown) QUILLFEN_FUZZ_CHECK(i < ring.size());
  if (const RE2* re = search.valid()) {
    for (std::size_t p : logs::search_match_positions(shown, *re, ring))
      QUILLFEN_FUZZ_CHECK(p < shown.size());
    for (std::size_t i = 0; i < ring.size() && i < 50; ++i) {
      std::size_t last = 0;
      for (const auto& [from, to] : logs::match_ranges(*re, ring[i].text)) {
        QUILLFEN_FUZZ_CHECK(from >= last && from <= to && to <= ring[i].text.size());
        last = to;
      }
    }
  }
  (void)logs::count_lines(ring);
  const std::string exported = logs::export_text(ring, size % 5 == 0);
  QUILLFEN_FUZZ_CHECK(ring.empty() || !exported.empty());
  const std::string name = logs::safe_file_name(text.substr(0, 300));
  QUILLFEN_FUZZ_CHECK(!name.empty() && name.size() <= 200 && name.front() != '.');
  QUILLFEN_FUZZ_CHECK(name.find('/') == std::string::npos && name.find('\0') == std::string::npos);
  QUILLFEN_FUZZ_CHECK(fuzz::valid_utf8(name));
  const std::string file = logs::download_file_name(patterns, text.substr(0, 64), 0);
  QUILLFEN_FUZZ_CHECK(file.ends_with(".log") && file.find('/') == std::string::npos);
  return 0;
}
