#pragma once
// Access to documents compiled into the program (see cmake/embed.cmake).
// QUILLFEN_ASSET(sym) declares the byte array `sym` and expands to a
// std::string_view over it; use it at namespace or function scope in a .cpp.
#include <string_view>

#define QUILLFEN_DECLARE_ASSET(sym)                  \
  extern "C" const unsigned char sym[];              \
  extern "C" const unsigned long sym##_size;

#define QUILLFEN_ASSET_VIEW(sym) \
  std::string_view(reinterpret_cast<const char*>(sym), static_cast<std::size_t>(sym##_size))
