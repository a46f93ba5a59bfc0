#pragma once
// The length of the UTF-8 sequence a byte starts: 1 for ASCII and for a
// byte that starts none (texts here were repaired on arrival).
#include <cstddef>

namespace quillfen::logs {

inline std::size_t utf8_length(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace quillfen::logs
