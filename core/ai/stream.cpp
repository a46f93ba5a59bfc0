/*
 * Turns the raw bytes of a provider's answer into stream events. split_stream_lines gathers chunks
 * in a LineBuffer and gives back whole lines; each line then goes to the parser of its provider,
 * which yields a piece of text, an end, an error or nothing. After the last chunk, take_rest_line
 * fetches a final line that had no line feed. AnswerCap bounds the text kept over a whole answer.
 * Lines that aren't valid JSON are ignored and don't end the turn.
 */
#include "core/ai/stream.hpp"

#include <nlohmann/json.hpp>

#include "core/ai/json_read.hpp"
#include "core/bounded_text.hpp"
#include "core/text.hpp"

namespace quillfen::ai {

namespace {

using nlohmann::json;

const json* nested(const json& obj, std::string_view a, std::string_view b) {
  return json_read::at(obj, {a, b});
}

// The JSON payload of an SSE data line; nothing for everything else. `done`
// is set for "[DONE]".
std::optional<json> sse_payload(std::string_view line, bool& done) {
  done = false;
  line = text::trim(line);
  // Blank lines, comments and fields such as "event:" are skipped; the Anthropic parser reads the
  // event type from the JSON itself.
  if (line.empty() || line.front() == ':' || !line.starts_with("data:")) return std::nullopt;
  std::string_view payload = line.substr(5);
  while (!payload.empty() && (payload.front() == ' ' || payload.front() == '\t'))
    payload.remove_prefix(1);
  payload = text::trim(payload);
  if (payload == "[DONE]") {
    done = true;
    return std::nullopt;
  }
  // With exceptions off, a parse failure gives a discarded value instead of throwing.
  json value = json::parse(payload, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string message_or_unknown(const json* error) {
  const json* message = error ? json_read::member(*error, "message") : nullptr;
  return message && message->is_string() ? message->get<std::string>() : "unknown error";
}

// Runs on whole lines only, so a character split between two chunks is joined again before its
// UTF-8 is checked.
std::string decoded_line(std::string_view bytes) {
  while (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  return bounded_text::valid_utf8(bytes);
}

}  // namespace

StreamEvent parse_anthropic_event(const json& event) {
  const json* type = json_read::member(event, "type");
  if (!type || !type->is_string()) return StreamEvent::ignore();
  const auto& t = type->get_ref<const std::string&>();
  if (t == "content_block_delta") {
    const json* kind = nested(event, "delta", "type");
    const json* piece = nested(event, "delta", "text");
    if (kind && *kind == "text_delta" && piece && piece->is_string())
      return StreamEvent::piece(piece->get<std::string>());
    return StreamEvent::ignore();
  }
  // A refusal comes as an ordinary stop reason, so it is turned into an error here; otherwise the
  // turn would look like a normal, perhaps empty, answer.
  if (t == "message_delta") {
    const json* reason = nested(event, "delta", "stop_reason");
    if (reason && *reason == "refusal") return StreamEvent::error(std::string(kRefusalText));
    return StreamEvent::ignore();
  }
  if (t == "message_stop") return StreamEvent::done();
  if (t == "error")
    return StreamEvent::error("Anthropic API error: " +
                              message_or_unknown(json_read::member(event, "error")));
  return StreamEvent::ignore();
}

StreamEvent parse_anthropic_line(std::string_view line) {
  bool done = false;
  auto payload = sse_payload(line, done);
  if (done) return StreamEvent::done();
  return payload ? parse_anthropic_event(*payload) : StreamEvent::ignore();
}

StreamEvent parse_openai_chunk(std::string_view line) {
  bool done = false;
  auto payload = sse_payload(line, done);
  if (done) return StreamEvent::done();
  if (!payload) return StreamEvent::ignore();
  if (const json* error = json_read::member(*payload, "error"))
    return StreamEvent::error("API error: " + message_or_unknown(error));
  const json* choices = json_read::member(*payload, "choices");
  // The emptiness check must come before the [0] below, which is undefined on an empty const
  // array.
  if (!choices || !choices->is_array() || choices->empty()) return StreamEvent::ignore();
  const json* content = nested((*choices)[0], "delta", "content");
  if (content && content->is_string() && !content->get_ref<const std::string&>().empty())
    return StreamEvent::piece(content->get<std::string>());
  return StreamEvent::ignore();
}

StreamEvent parse_ollama_line(std::string_view line) {
  line = text::trim(line);
  if (line.empty()) return StreamEvent::ignore();
  json value = json::parse(line, nullptr, false);
  if (value.is_discarded()) return StreamEvent::ignore();
  if (const json* error = json_read::member(value, "error"); error && error->is_string())
    return StreamEvent::error("Ollama error: " + error->get<std::string>());
  const json* content = nested(value, "message", "content");
  // Empty content is not a piece, so a closing object with "content": "" and "done": true falls
  // through to the done check.
  if (content && content->is_string() && !content->get_ref<const std::string&>().empty())
    return StreamEvent::piece(content->get<std::string>());
  const json* done = json_read::member(value, "done");
  if (done && done->is_boolean() && done->get<bool>()) return StreamEvent::done();
  return StreamEvent::ignore();
}

std::expected<std::vector<std::string>, std::string> split_stream_lines(LineBuffer& buffer,
                                                                        std::string_view chunk) {
  buffer.bytes.append(chunk);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Bytes before scanned are known to hold no line feed, so a long line arriving in many chunks
  // isn't searched from its start each time. With "ab" held, the chunk "c\nd" gives the line "abc"
  // and leaves "d" with scanned at 1.
  std::size_t from = buffer.scanned;
  for (std::size_t lf = buffer.bytes.find('\n', from); lf != std::string::npos;
       lf = buffer.bytes.find('\n', start)) {
    if (lf - start > kMaxLineBytes) return std::unexpected(std::string(kLineTooLong));
    lines.push_back(decoded_line(std::string_view(buffer.bytes).substr(start, lf - start)));
    start = lf + 1;
  }
  buffer.bytes.erase(0, start);
  buffer.scanned = buffer.bytes.size();
  // The unfinished tail is held to the same limit, or a line that never ends would grow the buffer
  // without bound.
  if (buffer.bytes.size() > kMaxLineBytes) return std::unexpected(std::string(kLineTooLong));
  return lines;
}

// Returns a view into the caller's piece. With a limit of 10 and 8 used, "abcde" yields "ab"; a
// character straddling the limit is left out whole. used_ never exceeds limit_, so the subtraction
// can't wrap.
std::string_view AnswerCap::take(std::string_view piece) {
  if (passed_) return {};
  if (piece.size() <= limit_ - used_) {
    used_ += piece.size();
    return piece;
  }
  // Stays set even if the cut left a few bytes free, so a later short piece can't slip in after
  // the gap.
  passed_ = true;
  const std::size_t kept = bounded_text::boundary_at_most(piece, limit_ - used_);
  used_ += kept;
  return piece.substr(0, kept);
}

// Meant for the end of the stream: called earlier, it would break a line in two. It empties the
// buffer even when it returns nothing.
std::optional<std::string> take_rest_line(LineBuffer& buffer) {
  std::string line = decoded_line(buffer.bytes);
  buffer.bytes.clear();
  buffer.scanned = 0;
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace quillfen::ai
