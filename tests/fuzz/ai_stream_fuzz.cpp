// A provider's streamed answer: the body cut into lines, fed in chunks of
// the sizes its first bytes pick, gives the same lines as fed whole; each
// line is valid UTF-8 without a line feed and within the line limit; and
// every line reads as one event of each provider's format, a piece of text
// being valid UTF-8 and, for OpenAI and Ollama, never empty.
#include <string>
#include <vector>

#include "core/ai/stream.hpp"
#include "core/bounded_text.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

namespace ai = quillfen::ai;

std::vector<std::string> all_lines(std::string_view body, std::string_view cuts, bool& too_long) {
  ai::LineBuffer buffer;
  std::vector<std::string> out;
  std::size_t at = 0, cut = 0;
  while (at < body.size()) {
    std::size_t n = body.size() - at;
    if (!cuts.empty()) n = std::min<std::size_t>(n, 1 + static_cast<unsigned char>(cuts[cut++ % cuts.size()]));
    auto lines = ai::split_stream_lines(buffer, body.substr(at, n));
    at += n;
    if (!lines) {
      QUILLFEN_FUZZ_CHECK(lines.error() == ai::kLineTooLong);
      too_long = true;
      return out;
    }
    for (auto& l : *lines) out.push_back(std::move(l));
  }
  if (auto rest = ai::take_rest_line(buffer)) out.push_back(std::move(*rest));
  return out;
}

}  // namespace

QUILLFEN_FUZZ_TARGET(ai_stream) {
  const auto input = quillfen::fuzz::text_of(data, size);
  // The first byte says how many of the next bytes pick the chunk sizes.
  const std::size_t cut_bytes = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % 8;
  const std::string_view cuts = input.substr(std::min(input.size(), std::size_t{1}), cut_bytes);
  const std::string_view body = input.substr(std::min(input.size(), 1 + cut_bytes));
  bool whole_too_long = false, chunked_too_long = false;
  const auto whole = all_lines(body, {}, whole_too_long);
  const auto chunked = all_lines(body, cuts, chunked_too_long);
  QUILLFEN_FUZZ_CHECK(whole_too_long == chunked_too_long);
  if (!whole_too_long) QUILLFEN_FUZZ_CHECK(whole == chunked);
  for (const auto& line : whole) {
    QUILLFEN_FUZZ_CHECK(line.find('\n') == std::string::npos);
    QUILLFEN_FUZZ_CHECK(line.size() <= ai::kMaxLineBytes);
    QUILLFEN_FUZZ_CHECK(quillfen::bounded_text::valid_utf8(line) == line);
    for (auto parse : {ai::parse_anthropic_line, ai::parse_openai_chunk, ai::parse_ollama_line}) {
      const ai::StreamEvent e = parse(line);
      if (e.kind == ai::StreamEvent::Kind::Text || e.kind == ai::StreamEvent::Kind::Error)
        QUILLFEN_FUZZ_CHECK(quillfen::bounded_text::valid_utf8(e.text) == e.text);
      if (e.kind == ai::StreamEvent::Kind::Text && parse != ai::parse_anthropic_line)
        QUILLFEN_FUZZ_CHECK(!e.text.empty());
    }
  }
  return 0;
}
