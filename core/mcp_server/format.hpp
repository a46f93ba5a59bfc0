#pragma once
// Small text functions of the MCP answers: the cut of a long tool answer, the
// tail of a long log within a byte budget, compact durations and the one-line
// text of a cluster client error. Lengths meant for a model count characters
// (Unicode scalar values); the log budget counts bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quillfen::kube {
struct Error;
}  // namespace quillfen::kube

namespace quillfen::mcp_format {

inline constexpr std::size_t kMaxAnswerChars = 60'000;
// "\n[Truncated by Quillfen: ...]": 83 characters.
extern const std::string_view kTruncationNote;

// A successful tool answer of at most 60,000 characters unchanged; a longer
// one as its first 59,917 characters and the note, 60,000 in all.
std::string truncate_mcp_answer(std::string text);

// The first `count` characters of `text` (all of it when it is shorter).
std::string_view first_chars(std::string_view text, std::size_t count);

// The end of `text` within `max_bytes`, starting after the first line feed at
// or after the cut, with the number of line feeds dropped.
std::pair<std::string, std::size_t> tail_lines(std::string_view text, std::size_t max_bytes);

// "2d3h", "4h5m", "7m", "42s"; 0 and less give "0s".
std::string duration_text(std::int64_t seconds);

// "{message} (HTTP {code})" for an error the API server answered with a
// status, else the error's own description.
std::string error_text(const kube::Error& error);

}  // namespace quillfen::mcp_format
