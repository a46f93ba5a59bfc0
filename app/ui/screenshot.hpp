#pragma once
// Screenshots of the window: the drawn frame read back from the GPU, and
// RGBA images written as PNG files.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/ui/textures.hpp"

namespace quillfen::ui {

// The current framebuffer (before the swap), top row first.
Rgba read_framebuffer(int width, int height);
std::expected<void, std::string> write_png(const std::filesystem::path& path, const Rgba& image);
// A capture's text beside its image (what the frame drew).
std::expected<void, std::string> write_text_file(const std::filesystem::path& path,
                                                 std::string_view text);

}  // namespace quillfen::ui
