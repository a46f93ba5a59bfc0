/*
 * Turns SVG and raster image bytes into straight RGBA pixels and, once the GL context is marked
 * ready, into textures that are kept for reuse. texture() is the main path: it looks in the cache,
 * picks rasterize_svg() or decode_image() by the URI's ending, uploads the pixels and stores the
 * id. The flags and the cache are plain globals without a lock, and the GL calls need the context
 * current on the calling thread. Call drop_textures() while the context is still up and still
 * marked ready, because otherwise the ids are forgotten without being deleted.
 */
#include "app/ui/textures.hpp"

#include <GL/gl.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <stb_image.h>

#include <map>
#include <tuple>

namespace quillfen::ui {
namespace {

bool g_gl = false;
bool g_gpu = false;
// The key has no trace of the bytes, so a URI must stand for the same image until drop_textures().
// An id of 0 records a source that failed.
std::map<std::tuple<std::string, int, int, bool>, GLuint> g_cache;

}  // namespace

std::optional<Rgba> rasterize_svg(std::string_view svg, int width, int height, bool white_mask) {
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return std::nullopt;
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (!handle) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  bool ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
  if (error) g_error_free(error);
  cairo_destroy(cr);
  std::optional<Rgba> out;
  if (ok) {
    // Cairo may still hold pending drawing, so it is flushed before the pixels are read directly.
    cairo_surface_flush(surface);
    Rgba img{width, height,
             std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // The stride is in bytes and may exceed width * 4, so rows are found by it and not by the
    // width.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int x = 0; x < width; ++x) {
        const std::uint32_t px = row[x];  // premultiplied ARGB in native order
        const std::uint8_t a = px >> 24;
        std::uint8_t r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
        if (white_mask) {
          r = g = b = 255;
        } else if (a != 0) {
          // Undoes the premultiplication: red 64 at alpha 128 becomes 64 * 255 / 128 = 127. Alpha
          // 0 is left out because it would divide by zero.
          r = static_cast<std::uint8_t>(r * 255 / a);
          g = static_cast<std::uint8_t>(g * 255 / a);
          b = static_cast<std::uint8_t>(b * 255 / a);
        }
        std::uint8_t* o = &img.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
        o[0] = r, o[1] = g, o[2] = b, o[3] = a;
      }
    }
    out = std::move(img);
  }
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return out;
}

std::optional<Rgba> decode_image(std::string_view bytes) {
  int w = 0, h = 0, n = 0;
  // The final 4 asks for RGBA whatever the file holds; n receives the file's own channel count and
  // is not used.
  unsigned char* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                              static_cast<int>(bytes.size()), &w, &h, &n, 4);
  if (!data) return std::nullopt;
  Rgba img{w, h, std::vector<std::uint8_t>(data, data + static_cast<std::size_t>(w) * h * 4)};
  stbi_image_free(data);
  return img;
}

void set_gl_ready(bool ready) {
  g_gl = ready;
}
bool gl_ready() {
  return g_gl;
}

void set_gpu_available(bool available) {
  g_gpu = available;
}
bool gpu_available() {
  return g_gpu;
}

std::optional<ImTextureID> texture(std::string_view uri, std::string_view bytes, int width,
                                   int height, bool white_mask) {
  // Checked before the cache, so a call made too early leaves no failure entry behind.
  if (!g_gl) return std::nullopt;
  auto key = std::make_tuple(std::string(uri), width, height, white_mask);
  if (auto it = g_cache.find(key); it != g_cache.end())
    return it->second ? std::optional<ImTextureID>(
                            reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(it->second)))
                      : std::nullopt;
  std::optional<Rgba> img =
      uri.ends_with(".svg") ? rasterize_svg(bytes, width, height, white_mask) : decode_image(bytes);
  GLuint tex = 0;
  if (img) {
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The default minifying filter expects mipmaps, and none are uploaded here.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, img->width, img->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 img->pixels.data());
  }
  g_cache[key] = tex;  // a failed source is not tried again
  if (!tex) return std::nullopt;
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex));
}

void drop_textures() {
  for (auto& [k, tex] : g_cache)
    if (tex && g_gl) glDeleteTextures(1, &tex);
  g_cache.clear();
}

}  // namespace quillfen::ui
