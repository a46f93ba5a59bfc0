/*
 * Turns raw input bytes into lines and each line into one action. feed and finish both close a
 * line through end_line, which hands it to the sink and resets the reader; classify_line keeps no
 * state and settles a line by its size, encoding, blankness and JSON, in that order.
 */
#include "core/mcp_server/lines.hpp"

#include "core/bounded_json.hpp"
#include "core/mcp_server/messages.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"

namespace quillfen::mcp_stdio {

using nlohmann::json;

void LineReader::feed(std::string_view bytes, const Sink& sink) {
  while (!bytes.empty()) {
    const std::size_t feed = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, feed);
    // Set even for bytes that are then discarded, so finish still reports an oversized last line
    // although line_ is empty.
    if (!piece.empty()) pending_ = true;
    // One byte more than the limit may be a carriage return before the feed.
    if (!overflow_ && line_.size() + piece.size() > max_bytes_ + 1) {
      overflow_ = true;
      std::string().swap(line_);
    }
    if (!overflow_) line_.append(piece);
    if (feed == std::string_view::npos) return;
    end_line(sink);
    bytes.remove_prefix(feed + 1);
  }
}

void LineReader::finish(const Sink& sink) {
  if (pending_) end_line(sink);
}

void LineReader::end_line(const Sink& sink) {
  Line line;
  // With a limit of 4, "abcd\r" is held as 5 bytes and passes as "abcd", while "abcde" is refused
  // by the next check.
  if (!overflow_ && !line_.empty() && line_.back() == '\r') line_.pop_back();
  if (overflow_ || line_.size() > max_bytes_)
    line.too_large = true;
  else
    line.text = line_;
  // line.text views line_, which is emptied below, so a sink must copy what it wants to keep.
  sink(line);
  overflow_ = false;
  pending_ = false;
  // A huge line's buffer is given back; a small one is reused.
  if (line_.capacity() > kReadBufferBytes * 16)
    std::string().swap(line_);
  else
    line_.clear();
}

std::string id_text(const json& id) {
  return id.dump();
}

LineAction classify_line(const LineReader::Line& line) {
  if (line.too_large)
    return Answer{mcp_protocol::error_response(nullptr, -32600, "Message too large")};
  if (!strict_json::is_valid_utf8(line.text))
    return Answer{mcp_protocol::error_response(nullptr, -32700,
                                               "Parse error: the line is not valid UTF-8")};
  if (text::trim(line.text).empty()) return Skip{};
  auto parsed = mcp_protocol::parse_message(line.text);
  if (!parsed)
    return Answer{mcp_protocol::error_response(nullptr, -32700, "Parse error: " + parsed.error())};
  json& value = *parsed;
  if (value.is_object()) {
    auto method = value.find("method");
    if (method != value.end() && method->is_string() &&
        method->get_ref<const std::string&>() == "notifications/cancelled") {
      auto params = value.find("params");
      // A cancellation that names no request is dropped here and never reaches the dispatcher.
      if (params == value.end() || !params->is_object()) return Skip{};
      auto request_id = params->find("requestId");
      if (request_id == params->end()) return Skip{};
      return Cancel{id_text(*request_id)};
    }
  }
  Dispatch out;
  // The id is read before value is moved into the message.
  if (value.is_object())
    if (auto id = value.find("id"); id != value.end()) out.id_text = id_text(*id);
  out.message = std::move(value);
  return out;
}

}  // namespace quillfen::mcp_stdio
