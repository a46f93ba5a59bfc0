#pragma once
// The screenshot of a frame: the frame's draw data drawn and read back as
// the picture a capture writes.
#include <imgui.h>

#include <optional>

#include "app/ui/textures.hpp"

namespace quillfen::frame_shot {

// Draws `data` over `clear` with the toolkit's OpenGL renderer (its context
// current) and reads the picture back, top row first, at the size the frame
// was laid out for (its display size in framebuffer pixels). None when that
// size is empty or the picture cannot be had.
std::optional<ui::Rgba> draw_and_read(ImDrawData* data, const ImVec4& clear);

}  // namespace quillfen::frame_shot
