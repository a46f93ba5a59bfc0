#pragma once
// Images for the toolkit: SVG (rasterised with librsvg) and PNG or other
// raster files (stb_image), uploaded as GPU textures and cached by URI and
// size. Without a GL context (tests) nothing is uploaded and images are
// skipped.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::ui {

struct Rgba {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // straight RGBA, row after row
};

// Rasterises an SVG document at the given pixel size (fit, centred). With
// `white_mask` every pixel becomes white with its coverage as alpha, so a
// tint multiplies into the tint colour whatever the drawing's own colour.
std::optional<Rgba> rasterize_svg(std::string_view svg, int width, int height, bool white_mask);
std::optional<Rgba> decode_image(std::string_view bytes);

// Whether the window's GL context is up: images are uploaded only then.
void set_gl_ready(bool ready);
bool gl_ready();

// Whether the 3D map's pipelines could be built on that context (set by
// graph_gpu3d::create_graph3d_pipelines): a context alone does not make a
// 3D view, and without one the map offers 2D only.
void set_gpu_available(bool available);
bool gpu_available();

// The texture of an image source ("bytes://..." URI plus its bytes) at a
// pixel size; uploaded on first use.
std::optional<ImTextureID> texture(std::string_view uri, std::string_view bytes, int width,
                                   int height, bool white_mask);
void drop_textures();

}  // namespace quillfen::ui
