#include "app/ui/screenshot.hpp"

#include <GL/gl.h>
#include <stb_image_write.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

// Declared by the library's implementation only.
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int stride_bytes,
                                                int x, int y, int n, int* out_len);

namespace quillfen::ui {

Rgba read_framebuffer(int width, int height) {
  Rgba img{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  std::vector<std::uint8_t> raw(img.pixels.size());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y)
    std::memcpy(&img.pixels[static_cast<std::size_t>(y) * row],
                &raw[static_cast<std::size_t>(height - 1 - y) * row], row);
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
  return img;
}

std::expected<void, std::string> write_png(const std::filesystem::path& path, const Rgba& image) {
  // Every row filtered "up" (the difference to the row above) instead of the
  // encoder's per-row choice of all five: the file is about 2 % larger, and a
  // reader undoes the whole image with one addition per row, which is what
  // the GUI checks' Python reader can do quickly. The library keeps this in a
  // global; screenshots are only written on the UI thread.
  stbi_write_force_png_filter = 2;
  int len = 0;
  unsigned char* png = stbi_write_png_to_mem(image.pixels.data(), image.width * 4, image.width,
                                             image.height, 4, &len);
  if (!png) return std::unexpected("the image could not be encoded");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string error;
  if (!out)
    error = std::strerror(errno);
  else
    out.write(reinterpret_cast<const char*>(png), len);
  if (error.empty() && !out) error = "write failed";
  std::free(png);
  if (!error.empty()) return std::unexpected(error);
  return {};
}

std::expected<void, std::string> write_text_file(const std::filesystem::path& path,
                                                 std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(std::string(std::strerror(errno)));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) return std::unexpected(std::string("write failed"));
  return {};
}

}  // namespace quillfen::ui
