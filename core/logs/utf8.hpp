#pragma once
// The length of the UTF-8 sequence a byte starts: 1 for ASCII and for a
// byte that starts none (texts here were repaired on arrival); the length
// of a text's leading run of ASCII, or of printable ASCII, read eight bytes
// at a time (the line readers copy such runs whole); whether the bytes at a
// place are one whole, well-formed sequence.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillfen::logs {

inline std::size_t utf8_length(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Whether s[i..] starts a well-formed UTF-8 sequence of `len` (2 to 4)
// bytes: all its continuation bytes, no overlong form, no surrogate,
// nothing past U+10FFFF.
inline bool valid_utf8_sequence(std::string_view s, std::size_t i, std::size_t len) {
  if (len < 2 || len > 4 || i + len > s.size()) return false;
  const auto b0 = static_cast<unsigned char>(s[i]);
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
  if (len == 2) return b0 >= 0xC2;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (len == 3) return !(b0 == 0xE0 && b1 < 0xA0) && !(b0 == 0xED && b1 >= 0xA0);
  return !(b0 == 0xF0 && b1 < 0x90) && b0 <= 0xF4 && !(b0 == 0xF4 && b1 >= 0x90);
}

namespace utf8_detail {
inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
inline std::uint64_t word_at(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
// Whether every byte of `w` is below 0x80.
inline bool all_ascii(std::uint64_t w) {
  return (w & kHighs) == 0;
}
// Whether every byte of `w` is 0x20 to 0x7E (exact: no byte is 0x80 or more
// once all_ascii holds, so neither test borrows across bytes falsely).
inline bool all_printable(std::uint64_t w) {
  if (!all_ascii(w)) return false;
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  const std::uint64_t del = w ^ (kOnes * 0x7F);
  const std::uint64_t is_del = (del - kOnes) & ~del & kHighs;
  return (below_space | is_del) == 0;
}
}  // namespace utf8_detail

// How many leading bytes of `s` are ASCII (below 0x80).
inline std::size_t ascii_run(std::string_view s) {
  std::size_t i = 0;
  while (i + 8 <= s.size() && utf8_detail::all_ascii(utf8_detail::word_at(s.data() + i))) i += 8;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// How many leading bytes of `s` are printable ASCII (0x20 to 0x7E).
inline std::size_t printable_ascii_run(std::string_view s) {
  std::size_t i = 0;
  while (i + 8 <= s.size() && utf8_detail::all_printable(utf8_detail::word_at(s.data() + i)))
    i += 8;
  while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
         static_cast<unsigned char>(s[i]) < 0x7F)
    ++i;
  return i;
}

}  // namespace quillfen::logs
