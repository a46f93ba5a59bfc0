#pragma once
// The three themes by name. Below both the palette (which builds the colours
// of each) and the texts (which label them), so neither includes the other.
#include <cstdint>

namespace quillfen::palette {

enum class ThemeMode : std::uint8_t { Dark = 0, Light = 1, Contrast = 2 };

}  // namespace quillfen::palette
