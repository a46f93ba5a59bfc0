#pragma once
// Outside text (server messages, answer bodies, plugin output) made safe to
// show and to log: valid UTF-8, and no longer than a few KiB.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillfen::bounded_text {

// Error texts and log lines are cut at this many bytes of outside text.
inline constexpr std::size_t kMaxBytes = 4096;
// A whole error text or log line, which may quote a few such pieces.
inline constexpr std::size_t kMaxLineBytes = 3 * kMaxBytes;

// `text` with every byte that does not start a well-formed UTF-8 sequence
// (stray continuation bytes, overlong forms, surrogates, code points past
// U+10FFFF, a sequence cut short) replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// The length of the longest prefix of `text` no longer than `max_bytes` that
// ends on a character boundary (never inside a multi-byte sequence).
std::size_t boundary_at_most(std::string_view text, std::size_t max_bytes);

// valid_utf8(text), cut on a character boundary at `max_bytes` when longer,
// with a mark saying how much was cut: "… [123 bytes cut]".
std::string cut(std::string_view text, std::size_t max_bytes = kMaxBytes);

}  // namespace quillfen::bounded_text
