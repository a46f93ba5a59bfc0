#pragma once
// Screenshots of the window: RGBA images written as PNG files (the frame is
// read back by app/window/frame_shot.*).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/ui/textures.hpp"

namespace quillfen::ui {

std::expected<void, std::string> write_png(const std::filesystem::path& path, const Rgba& image);
// A capture's text beside its image (what the frame drew).
std::expected<void, std::string> write_text_file(const std::filesystem::path& path,
                                                 std::string_view text);

}  // namespace quillfen::ui
