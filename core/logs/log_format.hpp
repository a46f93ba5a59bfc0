#pragma once
// What a log line says about itself: its level, an access-log request with
// its HTTP status, and for JSON lines the message and the other fields.
// Pure functions of the text; the three expressions are compiled once per
// process, on first use.
//
// `log_format`: a line's level (klog, level words, HTTP status), its access-log request
// (`HttpFacts`) and a JSON line's message and fields; three RE2 expressions compiled once
// (Unicode classes spelt `\p{..}`).
#include <re2/re2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillfen::log_format {

enum class LogLevel : std::uint8_t { Error = 0, Warn = 1, Info = 2, Debug = 3 };
inline constexpr LogLevel kAllLevels[] = {LogLevel::Error, LogLevel::Warn, LogLevel::Info,
                                          LogLevel::Debug};

// "ERR", "WRN", "INF", "DBG".
std::string_view level_label(LogLevel level);

using ByteRange = std::pair<std::size_t, std::size_t>;  // [start, end)

struct HttpFacts {
  std::string method;
  std::string path;
  ByteRange status_range{0, 0};
  ByteRange method_range{0, 0};
  std::uint16_t status = 0;
  bool operator==(const HttpFacts&) const = default;
};

using Field = std::pair<std::string, std::string>;

struct LineFacts {
  std::optional<HttpFacts> http;
  std::optional<std::string> message;        // JSON lines only
  std::optional<std::vector<Field>> fields;  // present exactly for JSON objects
  std::optional<LogLevel> level;
  bool operator==(const LineFacts&) const = default;
};

LineFacts detect_log_level(std::string_view text);
// The same reading with JSON lines read by the full JSON parser
// (detect_log_level reads flat objects itself), for checks of the two.
LineFacts detect_log_level_by_document(std::string_view text);
std::optional<LogLevel> level_from_word(std::string_view word);
std::optional<HttpFacts> parse_http_request(std::string_view text);
// The same reading by the request expression alone (parse_http_request
// reads ASCII lines by hand), for checks of the two.
std::optional<HttpFacts> parse_http_request_by_expression(std::string_view text);
// Whether the text starts with a klog head ("E0501 10:00:00"); the same by
// the klog expression alone (is_klog_line reads ASCII heads by hand).
bool is_klog_line(std::string_view text);
bool is_klog_line_by_expression(std::string_view text);
// Where the level word stands (offset, length), as the level expression
// finds it; the same by the expression alone (ASCII lines are read by hand).
std::optional<std::pair<std::size_t, std::size_t>> level_word_span(std::string_view text);
std::optional<std::pair<std::size_t, std::size_t>> level_word_span_by_expression(
    std::string_view text);
// Whether a JSON key is shown as a field: not the message key in use, not a
// time or level key.
bool is_extra_json_key(std::string_view key, std::optional<std::string_view> message_key);

const RE2& klog_pattern();
const RE2& level_pattern();
const RE2& request_pattern();

}  // namespace quillfen::log_format
