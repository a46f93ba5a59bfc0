#pragma once
// One log line as coloured text: the time prefix, the level badge, the
// colours of an access line's method and status, JSON lines as message and
// fields, and the search hits (the current match stands out). Pure: the
// sections name palette roles; the view turns them into colours.
#include <re2/re2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/logs/log_line.hpp"

namespace quillfen::logs {

enum class Tone : std::uint8_t { Text, Muted, Red, Amber, Green, Accent, Border };

struct Section {
  std::size_t begin = 0, end = 0;  // byte range of RenderedLine::text
  Tone colour = Tone::Text;
  bool highlight = false;  // a search hit: drawn on a background
  Tone background = Tone::Border;
  bool operator==(const Section&) const = default;
};

struct RenderedLine {
  std::string text;
  std::vector<Section> sections;
};

Tone level_tone(LogLevel level);
Tone status_tone(std::uint16_t status);

RenderedLine render_log_line(const BufferedLogLine& line, const RE2* search, bool show_time,
                             bool current_match, bool pretty);

}  // namespace quillfen::logs
