// Log lines: the fast readings (the line split by hand, flat JSON objects,
// ASCII request lines, klog heads and level words read without the general engines) agree with the
// general ones on every input.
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
  return 0;
}
