// A container's log lines as the logs tab reads them: the bytes cut into
// lines (repaired UTF-8, long lines cut) whether they arrive whole or in
// pieces, each line parsed (stamp, control codes, level from klog, level
// words, HTTP status or JSON), kept in the ring across a resumed stream,
// filtered and searched with patterns from the input, and written out as
// export text and file names. The first line holds the search and exclude
// patterns; the byte after it says how often the rest repeats (so that small
// inputs reach the cut of long lines) and the sizes of the pieces.
#include <string>
#include <string_view>
#include <vector>

#include "core/logs/line_cutter.hpp"
#include "core/logs/log_export.hpp"
#include "core/logs/log_filter.hpp"
#include "core/logs/log_line.hpp"
#include "core/logs/log_ring.hpp"
#include "tests/fuzz/fuzz_target.hpp"

using namespace quillfen;

namespace {

std::vector<std::string> lines_of(const pod_logs::LineBatch& batch) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < batch.size(); ++i) out.emplace_back(batch[i]);
  return out;
}

// The cutter's lines from `bytes` fed in pieces of 1 to 256 bytes (sizes
// from the bytes themselves), or whole when `whole`.
std::vector<std::string> cut_lines(std::string_view bytes, bool whole, unsigned seed) {
  pod_logs::LineCutter cutter;
  pod_logs::LineBatch batch;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t n = bytes.size() - at;
    if (!whole) {
      seed = seed * 1103515245u + 12345u + static_cast<unsigned char>(bytes[at]);
      n = std::min<std::size_t>(n, 1 + (seed >> 16) % 256);
    }
    cutter.feed(bytes.substr(at, n), batch);
    at += n;
  }
  cutter.finish(batch);
  return lines_of(batch);
}

}  // namespace

QUILLFEN_FUZZ_TARGET(log_lines) {
  std::string_view text = quillfen::fuzz::text_of(data, size);
  const auto first = text.find('\n');
  const std::string_view patterns = text.substr(0, first == std::string_view::npos ? 0 : first);
  text = first == std::string_view::npos ? text : text.substr(first + 1);
  const auto tab = patterns.find('\t');
  logs::CompiledPattern search, exclude;
  search.update(patterns.substr(0, tab));
  exclude.update(tab == std::string_view::npos ? std::string_view() : patterns.substr(tab + 1));

  // The stream's bytes: the rest, repeated as often as its first byte says.
  std::string stream;
  if (!text.empty()) {
    const unsigned repeats = static_cast<unsigned char>(text[0]);
    text.remove_prefix(1);
    for (unsigned i = 0; i < repeats % 40 + 1 && stream.size() < (1u << 20); ++i) stream += text;
  }
  const std::vector<std::string> cut = cut_lines(stream, true, 0);
  QUILLFEN_FUZZ_CHECK(cut_lines(stream, false, static_cast<unsigned>(size)) == cut);
  bool any_cut = false;
  for (std::size_t i = 0; i < cut.size(); ++i) {
    const std::string& l = cut[i];
    QUILLFEN_FUZZ_CHECK(!l.empty() && fuzz::valid_utf8(l));
    // Every line but a last one without it ends in its line feed, and only there.
    QUILLFEN_FUZZ_CHECK(l.find('\n') == (l.back() == '\n' ? l.size() - 1 : std::string::npos));
    QUILLFEN_FUZZ_CHECK(l.back() == '\n' || i + 1 == cut.size());
    // A raw byte repairs to at most three.
    QUILLFEN_FUZZ_CHECK(l.size() <= 3 * pod_logs::kMaxLineBytes + pod_logs::kLineCutMark.size() + 1);
    any_cut = any_cut || l.ends_with(std::string(pod_logs::kLineCutMark) + "\n");
  }
  const std::string repaired = pod_logs::repair_utf8(stream);
  QUILLFEN_FUZZ_CHECK(fuzz::valid_utf8(repaired) && pod_logs::repair_utf8(repaired) == repaired);
  if (!any_cut) {
    std::string joined;
    for (const auto& l : cut) joined += l;
    QUILLFEN_FUZZ_CHECK(joined == repaired);
  }

  logs::LogRing ring;
  ring.begin_stream();
  for (std::size_t i = 0; i < cut.size() && i < 500; ++i) {
    const std::string& raw = cut[i];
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
