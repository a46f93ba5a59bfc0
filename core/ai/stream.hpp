#pragma once
// Reading a streamed answer: the body cut into lines, and the meaning of one
// line for each provider (Anthropic's server-sent events, the OpenAI-style
// chat-completion chunks, Ollama's JSON lines). The parsers are pure and
// never fail: a line they do not understand is Ignore.
#include <cstddef>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/provider.hpp"

namespace quillfen::ai {

struct StreamEvent {
  enum class Kind : std::uint8_t { Text, Done, Error, Ignore };
  Kind kind = Kind::Ignore;
  std::string text;  // Text: the piece; Error: the message

  static StreamEvent ignore() { return {}; }
  static StreamEvent done() { return {Kind::Done, {}}; }
  static StreamEvent piece(std::string t) { return {Kind::Text, std::move(t)}; }
  static StreamEvent error(std::string t) { return {Kind::Error, std::move(t)}; }
  friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

inline constexpr std::string_view kRefusalText =
    "The model declined to answer this request (stop_reason: refusal).";

// SSE: white space trimmed; only "data:" lines count; "[DONE]" is Done; the
// JSON payload goes to parse_anthropic_event.
StreamEvent parse_anthropic_line(std::string_view line);
// content_block_delta text_delta -> Text; message_delta with stop_reason
// "refusal" -> Error; message_stop -> Done; error -> "Anthropic API error: {}".
StreamEvent parse_anthropic_event(const nlohmann::json& event);
// SSE as above; an "error" member -> "API error: {}"; the first choice's
// non-empty delta.content -> Text.
StreamEvent parse_openai_chunk(std::string_view line);
// One JSON object a line: "error" -> "Ollama error: {}"; non-empty
// message.content -> Text; else done true -> Done.
StreamEvent parse_ollama_line(std::string_view line);

// A streamed line longer than this fails the turn (AiError::LineTooLong).
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
inline constexpr std::string_view kLineTooLong = "An answer line is longer than 1 MiB";

// The longest answer a turn hands on: past it the turn ends with
// AiError::AnswerTooLong and keeps what came. A provider that never ends its
// answer (a local model looping without its end token) is cut here, long
// before its text could fill the memory or the screen.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

// Counts an answer's bytes as its pieces arrive.
class AnswerCap {
 public:
  explicit AnswerCap(std::size_t limit = kMaxAnswerBytes) : limit_(limit) {}
  // The part of `piece` that still fits, cut on a character's boundary;
  // once a piece did not fit whole, passed() is true and nothing more fits.
  std::string_view take(std::string_view piece);
  bool passed() const { return passed_; }

 private:
  std::size_t limit_;
  std::size_t used_ = 0;
  bool passed_ = false;
};

// The bytes of a stream after its last line feed.
struct LineBuffer {
  std::string bytes;
  std::size_t scanned = 0;  // bytes known to hold no line feed
};

// Appends the chunk and takes out every line it completes, in order: the
// bytes before a line feed, as UTF-8 with U+FFFD for bad bytes, trailing
// carriage returns removed (an empty line is a line). A line, or the rest
// without a line feed, longer than kMaxLineBytes is kLineTooLong.
std::expected<std::vector<std::string>, std::string> split_stream_lines(LineBuffer& buffer,
                                                                        std::string_view chunk);
// The last line of a stream that ended without a line feed; none when empty.
std::optional<std::string> take_rest_line(LineBuffer& buffer);

}  // namespace quillfen::ai
