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
