#pragma once
// How well an object is doing, as the views colour and order it.
#include <cstdint>

namespace quillfen {

// Declaration order matters: default order puts lower values first, and
// problems-only keeps the first two.
enum class HealthClass : std::uint8_t { Bad = 0, Progressing = 1, Neutral = 2, Good = 3 };

}  // namespace quillfen
