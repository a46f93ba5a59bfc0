#pragma once
// One log line as the logs tab keeps it: cleaned of terminal control codes,
// its leading RFC 3339 stamp split off (and shown as a local clock time),
// and the facts the viewer colours, tags and filters it by.
//
// `logs` (lines): `parse_log_line` (control codes out, stamp split, local clock text; flat JSON
// objects and ASCII request lines read by hand, the general engines deciding the rest), `LogRing`
// (10,000 lines, the resume cursor = the newest stamp kept, repeats of a resumed stream dropped
// by instant and by stamp + text, level and status counts kept as lines come and go, lines
// passed over unread counted as lines that came and went), `CompiledPattern` (compiled when its text changes), the facet
// filters and `ShownLines` (shown list, match list and counts, kept between frames and brought
// up to date with the lines that came and went), the export text, safe download names and the
// Downloads folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time_stamps.hpp"
#include "core/logs/log_format.hpp"

namespace quillfen {
struct LogLine;  // a line of stored logs (core/history_types)
}

namespace quillfen::logs {

using log_format::LineFacts;
using log_format::LogLevel;

struct BufferedLogLine {
  std::string time_text;             // local "%H:%M:%S.mmm"; empty without a stamp
  std::string text;                  // the cleaned line after the stamp and its space
  std::optional<std::string> stamp;  // the stamp as it stood in the line
  std::optional<k8s_time::Instant> at;  // the stamp read
  LineFacts facts;
  // Numbered by the ring that keeps it, from 1 up: views key what they
  // remember of a line (its wrapped height) by it.
  std::uint64_t seq = 0;
};

// Drops escape sequences (ESC [ ... final byte), a lone ESC, and control
// characters but TAB (line feeds and carriage returns included).
std::string clean_log_text(std::string_view raw);

BufferedLogLine parse_log_line(std::string_view raw);

// Lines counted without being read (a burst's lines that the ring would
// push out before a frame could show them): how many, and the newest
// instant among their stamps, read as parse_log_line reads them, with the
// stamp of the first line of that instant as it was written.
struct PassedOver {
  std::size_t lines = 0;
  std::optional<std::string> stamp;
  std::optional<k8s_time::Instant> at;
  // Counts a line that came before every line counted so far. Lines are
  // counted from the last back: stamps mostly rise, and a stamp written
  // like the newest so far and not after it in text order is not read.
  void add_earlier(std::string_view raw);
};

// A stored line read as a streamed one: its time, one blank, its message;
// the stored level and container are not used.
BufferedLogLine parse_stored_line(const LogLine& line);

}  // namespace quillfen::logs
