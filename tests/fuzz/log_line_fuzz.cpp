// Log lines: the fast readings (the line split by hand, flat JSON objects,
// ASCII request lines, klog heads and level words read without the general engines) agree with the
// general ones on every input; lines counted without being read have the
// newest stamp the parser reads in them.
#include <algorithm>
#include <vector>

#include "core/logs/log_format.hpp"
#include "core/logs/log_line.hpp"
#include "tests/fuzz/fuzz_target.hpp"

QUILLFEN_FUZZ_TARGET(log_line) {
  namespace lf = quillfen::log_format;
  namespace logs = quillfen::logs;
  const auto text = quillfen::fuzz::text_of(data, size);
  QUILLFEN_FUZZ_CHECK(lf::detect_log_level(text) == lf::detect_log_level_by_document(text));
  QUILLFEN_FUZZ_CHECK(lf::parse_http_request(text) == lf::parse_http_request_by_expression(text));
  QUILLFEN_FUZZ_CHECK(lf::is_klog_line(text) == lf::is_klog_line_by_expression(text));
  QUILLFEN_FUZZ_CHECK(lf::level_word_span(text) == lf::level_word_span_by_expression(text));
  // The line: cleaned whole, then its first word read as a stamp.
  auto line = logs::parse_log_line(text);
  const std::string cleaned = logs::clean_log_text(text);
  const auto space = cleaned.find(' ');
  std::optional<quillfen::k8s_time::Instant> at;
  if (space != std::string::npos && space >= 20)
    at = quillfen::k8s_time::parse_rfc3339(std::string_view(cleaned).substr(0, space));
  QUILLFEN_FUZZ_CHECK(line.at == at);
  QUILLFEN_FUZZ_CHECK(line.stamp.has_value() == at.has_value());
  QUILLFEN_FUZZ_CHECK(line.text == (at ? cleaned.substr(space + 1) : cleaned));
  if (at) QUILLFEN_FUZZ_CHECK(*line.stamp == cleaned.substr(0, space));
  QUILLFEN_FUZZ_CHECK(line.facts == lf::detect_log_level(line.text));
  // Lines counted unread, from the last back: the newest stamp the parser
  // reads in them, of its instant the first line's.
  std::vector<std::string_view> lines;
  for (std::string_view rest = text; !rest.empty();) {
    const auto end = std::min(rest.find('\n'), rest.size());
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  logs::PassedOver passed;
  std::optional<quillfen::k8s_time::Instant> newest;
  std::optional<std::string> newest_stamp;
  for (auto l : lines) {
    auto parsed = logs::parse_log_line(l);
    if (parsed.at && (!newest || *parsed.at > *newest)) {
      newest = parsed.at;
      newest_stamp = parsed.stamp;
    }
  }
  for (auto l = lines.rbegin(); l != lines.rend(); ++l) passed.add_earlier(*l);
  QUILLFEN_FUZZ_CHECK(passed.lines == lines.size());
  QUILLFEN_FUZZ_CHECK(passed.at == newest);
  QUILLFEN_FUZZ_CHECK(passed.stamp == newest_stamp);
  return 0;
}
