/*
 * Cuts and words the text of tool answers, keeping no state between calls. The character cuts
 * share one scan that turns a character index into a byte offset, with npos for a text that ends
 * sooner. The log tail works on bytes and borrows only the scan's test for the middle of a
 * character.
 */
#include "core/mcp_server/format.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/api_client/error.hpp"

namespace quillfen::mcp_format {

const std::string_view kTruncationNote =
    "\n[Truncated by Quillfen: this answer exceeded 60,000 characters. Narrow the query.]";

namespace {

bool continuation(unsigned char byte) {
  // UTF-8 continuation bytes are 0x80 to 0xBF: "é" is C3 A9, and A9 & C0 gives 80, so only C3
  // counts as a character.
  return (byte & 0xC0) == 0x80;
}

// The byte offset where character `count` starts, or npos when the text has
// no more than `count` characters.
std::size_t offset_of_char(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (continuation(static_cast<unsigned char>(text[i]))) continue;
    if (seen == count) return i;
    ++seen;
  }
  return std::string_view::npos;
}

}  // namespace

std::string truncate_mcp_answer(std::string text) {
  // Characters of the note, counted once: it is ASCII.
  const std::size_t keep = kMaxAnswerChars - kTruncationNote.size();
  if (offset_of_char(text, kMaxAnswerChars) == std::string_view::npos) return text;
  // The text has more than 60,000 characters here, so this offset exists; npos would make resize
  // throw.
  text.resize(offset_of_char(text, keep));
  text.append(kTruncationNote);
  return text;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  return text.substr(0, offset_of_char(text, count));
}

std::pair<std::string, std::size_t> tail_lines(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return {std::string(text), 0};
  std::size_t cut = text.size() - max_bytes;
  while (cut < text.size() && continuation(static_cast<unsigned char>(text[cut]))) ++cut;
  // With "ab\ncd\nef" and 4 bytes, the cut is at "d", the next feed at 5, and the result is "ef"
  // with 2 feeds dropped. Without a feed after the cut the result is empty.
  const std::size_t feed = text.find('\n', cut);
  const std::size_t start = feed == std::string_view::npos ? text.size() : feed + 1;
  const auto dropped =
      static_cast<std::size_t>(std::count(text.begin(), text.begin() + start, '\n'));
  return {std::string(text.substr(start)), dropped};
}

std::string duration_text(std::int64_t seconds) {
  const std::int64_t s = std::max<std::int64_t>(seconds, 0);
  if (s >= 86'400) return fmt::format("{}d{}h", s / 86'400, (s % 86'400) / 3'600);
  if (s >= 3'600) return fmt::format("{}h{}m", s / 3'600, (s % 3'600) / 60);
  if (s < 60) return fmt::format("{}s", s);
  return fmt::format("{}m", s / 60);
}

std::string error_text(const kube::Error& error) {
  if (error.kind == kube::ErrorKind::Api && error.status)
    return fmt::format("{} (HTTP {})", error.status->message, error.code());
  return error.to_string();
}

}  // namespace quillfen::mcp_format
