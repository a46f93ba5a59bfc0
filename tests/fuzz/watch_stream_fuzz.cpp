// A watch's answer: any bytes, cut into any pieces, become the lines they
// hold, none longer than the limit (a longer line is refused while it is
// held, not kept without end); and every line reads as nothing (a blank
// line), one event or a decode error whose text is valid UTF-8 and short,
// without throwing. The first byte picks the pieces' size and the limit.
#include "core/api_client/stream_lines.hpp"
#include "core/bounded_text.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

using namespace quillfen;

void read_line(std::string_view line) {
  const auto event = kube::read_watch_event(line);
  if (!event) {
    const std::string text = event.error().to_string();
    QUILLFEN_FUZZ_CHECK(fuzz::valid_utf8(text));
    QUILLFEN_FUZZ_CHECK(text.size() <= bounded_text::kMaxLineBytes);
    return;
  }
  QUILLFEN_FUZZ_CHECK(event->has_value() ==
                      (line.find_first_not_of(" \r\n") != std::string_view::npos));
  if (*event) (void)(*event)->object.dump();  // throws (and fails) on invalid UTF-8
}

}  // namespace

QUILLFEN_FUZZ_TARGET(watch_stream) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 31;
  const std::size_t limit = std::size_t{64} << (2 * (data[0] >> 5));
  const auto body = fuzz::text_of(data + 1, size - 1);
  kube::StreamLines lines(limit);
  std::string seen;
  bool refused = false;
  for (std::size_t at = 0; !refused; at += piece) {
    const bool end = at >= body.size();
    if (!end) lines.input().append(body.substr(at, piece));
    for (;;) {
      auto line = lines.line();
      if (!line) {
        // Refused only for a line past the limit, and with the line held.
        QUILLFEN_FUZZ_CHECK(body.substr(seen.size()).find('\n') > limit);
        QUILLFEN_FUZZ_CHECK(lines.input().size() <= limit + piece);
        refused = true;
        break;
      }
      if (!*line) break;
      QUILLFEN_FUZZ_CHECK((*line)->ends_with('\n') && (*line)->size() <= limit + 1);
      seen += **line;
      read_line(**line);
    }
    if (end && !refused) {
      if (auto rest = lines.rest()) {
        QUILLFEN_FUZZ_CHECK(rest->find('\n') == std::string::npos && rest->size() <= limit);
        seen += *rest;
        read_line(*rest);
      }
    }
    if (end) break;
  }
  QUILLFEN_FUZZ_CHECK(std::string_view(body).starts_with(seen));
  if (!refused) QUILLFEN_FUZZ_CHECK(seen == body);
  return 0;
}
