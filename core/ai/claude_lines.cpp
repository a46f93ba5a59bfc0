/*
 * Interprets what the claude tool prints, without throwing on malformed input. parse_stream_line
 * classifies one line of a run, stream_line_or_error maps that class onto an ai::StreamEvent, and
 * parse_auth_status reads the sign-in answer. failure_detail picks and shortens the text for a
 * failure message. Nothing here keeps state between calls.
 */
#include "core/ai/claude_lines.hpp"

#include <nlohmann/json.hpp>

#include "core/ai/error.hpp"
#include "core/ai/json_read.hpp"
#include "core/text.hpp"

namespace quillfen::claude_code {

using nlohmann::json;
namespace json_read = ai::json_read;

std::optional<std::string> event_subtype(std::optional<std::string> text, const json& line) {
  if (text) return text;
  return json_read::text_at(line, {"subtype"});
}

ClaudeLine parse_stream_line(std::string_view line) {
  json value = json::parse(text::trim(line), nullptr, false);
  if (value.is_discarded()) return {};
  // Tested before the type, so the mark counts on any kind of line, even one that also says
  // "result".
  if (json_read::text_at(value, {"error"}) == "authentication_failed")
    return {ClaudeLine::Kind::AuthFailed, {}};
  const auto type = json_read::text_at(value, {"type"});
  if (type == "result") {
    if (!json_read::flag_at(value, {"is_error"})) return {ClaudeLine::Kind::Done, {}};
    auto result = json_read::text_at(value, {"result"});
    // An empty result counts as absent so that the subtype can stand in: is_error true, result ""
    // and subtype "error_max_turns" give "Claude Code error: error_max_turns".
    if (result && result->empty()) result.reset();
    return {
        ClaudeLine::Kind::Error,
        "Claude Code error: " + event_subtype(std::move(result), value).value_or("unknown error")};
  }
  if (type == "stream_event") {
    const json* event = json_read::member(value, "event");
    if (!event) return {};
    ai::StreamEvent e = ai::parse_anthropic_event(*event);
    switch (e.kind) {
      case ai::StreamEvent::Kind::Text:
        return {ClaudeLine::Kind::Text, std::move(e.text)};
      case ai::StreamEvent::Kind::Error:
        return {ClaudeLine::Kind::Error, std::move(e.text)};
      default:
        return {};
    }
  }
  return {};
}

ai::StreamEvent stream_line_or_error(std::string_view line) {
  ClaudeLine parsed = parse_stream_line(line);
  switch (parsed.kind) {
    case ClaudeLine::Kind::Text:
      return ai::StreamEvent::piece(std::move(parsed.text));
    case ClaudeLine::Kind::Done:
      return ai::StreamEvent::done();
    case ClaudeLine::Kind::Error:
      return ai::StreamEvent::error(std::move(parsed.text));
    case ClaudeLine::Kind::AuthFailed:
      return ai::StreamEvent::error(std::string(ai::kLoggedOutText));
    case ClaudeLine::Kind::Ignore:
      break;
  }
  return ai::StreamEvent::ignore();
}

std::string failure_detail(std::string_view primary, std::string_view fallback) {
  std::string_view chosen = text::trim(primary);
  if (chosen.empty()) chosen = text::trim(fallback);
  // The last 500 characters: step back over 500 character starts.
  std::size_t chars = 0;
  std::size_t pos = chosen.size();
  while (pos > 0 && chars < 500) {
    --pos;
    // In UTF-8 a byte of the form 10xxxxxx continues a character, so just the others are counted
    // and the cut falls on a character start. For 600 two-byte characters, 1200 bytes, pos stops
    // at 200.
    if ((static_cast<unsigned char>(chosen[pos]) & 0xC0) != 0x80) ++chars;
  }
  return std::string(chosen.substr(pos));
}

std::optional<std::pair<bool, std::string>> parse_auth_status(std::string_view text) {
  json value = json::parse(text::trim(text), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  const json* logged_in = json_read::member(value, "loggedIn");
  // The string "true" or a missing member is no answer; auth_status_within then reports Failed.
  if (!logged_in || !logged_in->is_boolean()) return std::nullopt;
  return std::pair(logged_in->get<bool>(), json_read::text_at(value, {"authMethod"}).value_or(""));
}

}  // namespace quillfen::claude_code
