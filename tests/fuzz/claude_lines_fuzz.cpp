// The claude tool's output: every stream-JSON line reads as one event (an
// error or a piece of text being valid UTF-8; the not-signed-in line as the
// signed-out text), and an `auth status` answer as a flag and a method.
#include "core/ai/claude_lines.hpp"
#include "core/ai/error.hpp"
#include "core/bounded_text.hpp"
#include "tests/fuzz/fuzz_target.hpp"

QUILLFEN_FUZZ_TARGET(claude_lines) {
  namespace cc = quillfen::claude_code;
  const auto text = quillfen::fuzz::text_of(data, size);
  const std::string line = quillfen::bounded_text::valid_utf8(text);
  const cc::ClaudeLine parsed = cc::parse_stream_line(line);
  const quillfen::ai::StreamEvent event = cc::stream_line_or_error(line);
  if (parsed.kind == cc::ClaudeLine::Kind::AuthFailed)
    QUILLFEN_FUZZ_CHECK(event.text == quillfen::ai::kLoggedOutText);
  if (parsed.kind == cc::ClaudeLine::Kind::Text || parsed.kind == cc::ClaudeLine::Kind::Error)
    QUILLFEN_FUZZ_CHECK(quillfen::bounded_text::valid_utf8(parsed.text) == parsed.text);
  if (parsed.kind == cc::ClaudeLine::Kind::Ignore)
    QUILLFEN_FUZZ_CHECK(event.kind == quillfen::ai::StreamEvent::Kind::Ignore);
  const auto detail = cc::failure_detail(text, line);
  QUILLFEN_FUZZ_CHECK(detail.size() <= text.size() + line.size());
  if (auto status = cc::parse_auth_status(line))
    QUILLFEN_FUZZ_CHECK(quillfen::bounded_text::valid_utf8(status->second) == status->second);
  return 0;
}
