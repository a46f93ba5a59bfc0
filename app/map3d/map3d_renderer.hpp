#pragma once
// The 3D map's small GPU renderer: ray-traced sphere impostors, boxes made
// in the vertex stage, and blended lines, drawn into an offscreen colour and
// depth target of its own that the view then shows as an image inside the
// toolkit's frame. One renderer per program (one context); only one map
// draws in 3D at a time.
//
// `graph_gpu3d`, `gl`: the 3D renderer on the window's GL 3.3 core context: our own small loader
// of the entry points it uses (`gl::api`, through the window system), three GLSL 330 programs
// sharing a 128-byte uniform block (ray-traced sphere impostors writing their hit depth, boxes
// made from the vertex index, blended lines without depth writes), an offscreen colour and depth
// target shown as an image in the toolkit's frame; vertex buffers grow by powers of two from 32
// bytes, never shrink, and an unchanged list is not written again (`VertexSlotState`); the
// target is remade only when the frame size changes (at most 4096 a side).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/map3d/map3d_buffers.hpp"
#include "app/map3d/map3d_camera.hpp"

struct ImDrawList;

namespace quillfen::graph_gpu3d {

// Everything one frame hands to the GPU.
struct Graph3dCallback {
  std::vector<float> spheres;  // 8 floats: centre x, y, z, radius, r, g, b, a
  std::vector<float> lines;    // 7 floats a vertex: x, y, z, r, g, b, a; pairs are segments
  std::vector<float> boxes;    // 12 floats: centre xyz _, half extents xyz _, r, g, b, a
  std::array<float, 32> globals{};  // view_proj by columns, eye, right, up, light
  std::uint32_t width = 1, height = 1;  // physical pixels
  std::array<float, 4> clear_colour{0, 0, 0, 1};
  bool operator==(const Graph3dCallback&) const = default;
};

std::array<float, 32> make_globals(const graph_view3d::ViewProjection& vp);

class Graph3dRenderer {
 public:
  // Builds the programs and vertex arrays on the current GL context; null
  // with `error` set when the context lacks what is needed.
  static std::unique_ptr<Graph3dRenderer> create(std::string* error);
  ~Graph3dRenderer();
  Graph3dRenderer(const Graph3dRenderer&) = delete;
  Graph3dRenderer& operator=(const Graph3dRenderer&) = delete;

  // Draws the frame into the offscreen target (created or resized as the
  // frame needs) and returns the colour texture; the caller's framebuffer
  // and viewport are put back. A frame equal to the last one drawn is not
  // drawn again: the target holds it.
  unsigned render(const Graph3dCallback& frame);
  // The frames drawn so far (not those the target already held).
  std::uint64_t frames_drawn() const { return frames_drawn_; }
  FrameSize size() const { return size_; }
  unsigned colour_texture() const { return colour_; }
  // The offscreen frame as RGBA bytes, top row first.
  std::vector<std::uint8_t> read_pixels() const;

  struct Slot {
    unsigned buffer = 0;
    VertexSlotState state;
  };
  const Slot& sphere_slot() const { return spheres_; }
  const Slot& line_slot() const { return lines_; }
  const Slot& box_slot() const { return boxes_; }
  unsigned target_generation() const { return target_generation_; }

 private:
  Graph3dRenderer() = default;
  bool build(std::string* error);
  void ensure_targets(FrameSize size);
  void upload(Slot& slot, const std::vector<float>& floats);

  unsigned sphere_program_ = 0, box_program_ = 0, line_program_ = 0;
  unsigned sphere_vao_ = 0, box_vao_ = 0, line_vao_ = 0;
  unsigned globals_ = 0;
  Slot spheres_, lines_, boxes_;
  unsigned framebuffer_ = 0, colour_ = 0, depth_ = 0;
  FrameSize size_{0, 0};
  bool has_targets_ = false;
  unsigned target_generation_ = 0;
  int max_texture_ = 4096;
  std::optional<Graph3dCallback> drawn_;  // what the target holds
  std::uint64_t frames_drawn_ = 0;
};

// Builds the program's renderer on the current GL context, in place of any
// earlier one, and sets ui::gpu_available to whether it could: the 3D view
// is offered only when its programs compiled and linked there. The window
// calls it once its context is up.
bool create_graph3d_pipelines();
// The renderer create_graph3d_pipelines built; null when it could not.
Graph3dRenderer* shared_renderer();
// Lets the renderer go while its context is still current.
void drop_graph3d_pipelines();

// Draws the frame now and places its image over `rect` (points) in the
// painter. Without a renderer the rectangle keeps what lies beneath.
void graph3d_paint_callback(ImDrawList* painter, float min_x, float min_y, float max_x,
                            float max_y, const Graph3dCallback& frame);

}  // namespace quillfen::graph_gpu3d
