#include "core/text.hpp"

namespace quillfen::text {

bool space_at(std::string_view s, std::size_t pos, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[pos]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
    len = 1;
    return true;
  }
  auto byte = [&](size_t i) -> unsigned {
    return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0u;
  };
  // U+0085, U+00A0
  if (c == 0xc2 && (byte(1) == 0x85 || byte(1) == 0xa0)) {
    len = 2;
    return true;
  }
  // U+1680
  if (c == 0xe1 && byte(1) == 0x9a && byte(2) == 0x80) {
    len = 3;
    return true;
  }
  if (c == 0xe2) {
    // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
    if (byte(1) == 0x80 && ((byte(2) >= 0x80 && byte(2) <= 0x8a) || byte(2) == 0xa8 ||
                            byte(2) == 0xa9 || byte(2) == 0xaf)) {
      len = 3;
      return true;
    }
    if (byte(1) == 0x81 && byte(2) == 0x9f) {
      len = 3;
      return true;
    }
  }
  // U+3000
  if (c == 0xe3 && byte(1) == 0x80 && byte(2) == 0x80) {
    len = 3;
    return true;
  }
  return false;
}

std::string_view trim(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && space_at(s, 0, len)) s.remove_prefix(len);
  // Trailing: step back over the longest white-space sequence that ends the text.
  for (bool again = true; again && !s.empty();) {
    again = false;
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
      const std::size_t pos = s.size() - back;
      if (space_at(s, pos, len) && len == back) {
        s.remove_suffix(back);
        again = true;
        break;
      }
    }
  }
  return s;
}

}  // namespace quillfen::text
