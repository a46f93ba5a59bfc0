#include "core/text.hpp"

#include <locale>
#include <stdexcept>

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

namespace quillfen::text {

namespace {

// The case tables of the C library's UTF-8 locale, when the system has one.
const std::ctype<wchar_t>* unicode_case() {
  // The locale lives for the process, as the facet it gives out does; the
  // static that holds it is read below, so the compiler keeps it and a leak
  // check finds the locale reachable.
  struct Case {
    std::locale locale;
    const std::ctype<wchar_t>* facet;
  };
  static const Case* found = []() -> const Case* {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      try {
        std::locale locale(name);
        const auto* facet = &std::use_facet<std::ctype<wchar_t>>(locale);
        return new Case{std::move(locale), facet};
      } catch (const std::runtime_error&) {
      }
    }
    return nullptr;
  }();
  return found ? found->facet : nullptr;
}

// The code point of the well-formed sequence at `pos` and its length; 0 for
// a byte that starts none.
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& cp) {
  const auto c = static_cast<unsigned char>(s[pos]);
  std::size_t len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
  if (len == 0 || c > 0xf4 || pos + len > s.size()) return 0;
  cp = c & (len == 2 ? 0x1f : len == 3 ? 0x0f : 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  if ((len == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
      (len == 4 && (cp < 0x10000 || cp > 0x10ffff)))
    return 0;
  return len;
}

}  // namespace

std::string lower_case(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const std::ctype<wchar_t>* facet = nullptr;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = decode_at(s, i, cp);
    if (len == 0) {
      out += c;
      ++i;
      continue;
    }
    if (!facet) facet = unicode_case();
    if (facet) {
      const wchar_t lower = facet->tolower(static_cast<wchar_t>(cp));
      const auto mapped = static_cast<char32_t>(lower);
      // Surrogates and values past Unicode are not letters' images.
      if (mapped <= 0x10ffff && (mapped < 0xd800 || mapped > 0xdfff)) cp = mapped;
    }
    append_utf8(out, cp);
    i += len;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

}  // namespace quillfen::text
