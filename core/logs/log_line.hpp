#pragma once
// One log line as the logs tab keeps it: cleaned of terminal control codes,
// its leading RFC 3339 stamp split off (and shown as a local clock time),
// and the facts the viewer colours, tags and filters it by.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/logs/log_format.hpp"

namespace quillfen::logs {

using log_format::LineFacts;
using log_format::LogLevel;

struct BufferedLogLine {
  std::string time_text;             // local "%H:%M:%S.mmm"; empty without a stamp
  std::string text;                  // the cleaned line after the stamp and its space
  std::optional<std::string> stamp;  // the stamp as it stood in the line
  LineFacts facts;
  // Numbered by the ring that keeps it, from 1 up: views key what they
  // remember of a line (its wrapped height) by it.
  std::uint64_t seq = 0;
};

// Drops escape sequences (ESC [ ... final byte), a lone ESC, and control
// characters but TAB (line feeds and carriage returns included).
std::string clean_log_text(std::string_view raw);

BufferedLogLine parse_log_line(std::string_view raw);

}  // namespace quillfen::logs
