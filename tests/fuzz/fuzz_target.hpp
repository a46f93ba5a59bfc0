// One fuzz target per parser of outside input. A target file defines its
// body with QUILLFEN_FUZZ_TARGET(name) { ... }: built with libFuzzer
// (QUILLFEN_LIBFUZZER) it is the program's LLVMFuzzerTestOneInput; in the
// normal build it registers itself with the replay program, which runs it
// over the saved corpus and reproducers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillfen::fuzz {

using Entry = int (*)(const std::uint8_t*, std::size_t);

struct Registration {
  Registration(const char* name, Entry entry);
};

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Whether `s` is UTF-8 that a text field may hold: whole sequences, no
// surrogates, nothing past U+10FFFF.
inline bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// A broken promise of the parser (not a refusal of bad input): stop here so
// that the fuzzer saves the input.
[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace quillfen::fuzz

#define QUILLFEN_FUZZ_CHECK(cond) \
  do {                            \
    if (!(cond)) ::quillfen::fuzz::broken(#cond); \
  } while (false)

#ifdef QUILLFEN_LIBFUZZER
#define QUILLFEN_FUZZ_TARGET(name) \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#else
#define QUILLFEN_FUZZ_TARGET(name)                                                           \
  static int quillfen_fuzz_##name(const std::uint8_t* data, std::size_t size);               \
  static const ::quillfen::fuzz::Registration quillfen_fuzz_registration_##name(#name,       \
                                                                                quillfen_fuzz_##name); \
  static int quillfen_fuzz_##name(const std::uint8_t* data, std::size_t size)
#endif
