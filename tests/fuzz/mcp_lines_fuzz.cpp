// The stdio transport's input: any bytes, cut into any pieces, become lines
// of at most the limit (the reader never holds more than the limit and a
// carriage return), each read as nothing, an answer of the transport's own,
// a cancellation or a message, without throwing; and the fast JSON reading
// of a message gives what the plain reader gives.
#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/mcp_server/lines.hpp"
#include "core/mcp_server/messages.hpp"
#include "core/strict_json.hpp"
#include "tests/fuzz/fuzz_target.hpp"

QUILLFEN_FUZZ_TARGET(mcp_lines) {
  using namespace quillfen::mcp_stdio;
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 97;
  const std::size_t limit = 256;
  const auto text = quillfen::fuzz::text_of(data + 1, size - 1);
  LineReader reader(limit);
  std::size_t lines = 0;
  auto sink = [&](const LineReader::Line& line) {
    ++lines;
    QUILLFEN_FUZZ_CHECK(line.text.size() <= limit);
    QUILLFEN_FUZZ_CHECK(!line.too_large || line.text.empty());
    if (!line.too_large && quillfen::strict_json::is_valid_utf8(line.text)) {
      auto fast = quillfen::mcp_protocol::parse_message(line.text);
      auto plain = quillfen::bounded_json::parse(line.text);
      QUILLFEN_FUZZ_CHECK(fast.has_value() == plain.has_value());
      if (fast) QUILLFEN_FUZZ_CHECK(*fast == *plain && fast->dump() == plain->dump());
    }
    auto action = classify_line(line);
    if (auto* answer = std::get_if<Answer>(&action)) {
      QUILLFEN_FUZZ_CHECK(answer->message.at("id").is_null());
      (void)answer->message.dump();  // throws (and fails) on invalid UTF-8
    } else if (auto* dispatch = std::get_if<Dispatch>(&action)) {
      (void)dispatch->message.dump();
      if (dispatch->id_text) QUILLFEN_FUZZ_CHECK(!dispatch->id_text->empty());
    }
  };
  for (std::size_t at = 0; at < text.size(); at += piece) {
    reader.feed(text.substr(at, piece), sink);
    QUILLFEN_FUZZ_CHECK(reader.held() <= limit + 1);
  }
  reader.finish(sink);
  QUILLFEN_FUZZ_CHECK(lines <= text.size() + 1);
  return 0;
}
