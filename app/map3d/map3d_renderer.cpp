/*
 * Draws one frame's lines, boxes and spheres into an offscreen texture and places that texture in
 * the ImGui draw list. Creation links three programs and reserves a uniform buffer; after that
 * each render sizes the target, uploads the globals and vertex lists, draws, and gives the
 * caller's framebuffer back. The last frame is kept for comparison, so an equal one costs no GL
 * drawing. One renderer is held for the whole program, and all of this needs the GL context to be
 * current.
 */
#include "app/map3d/map3d_renderer.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/map3d/map3d_gl.hpp"
#include "app/map3d/map3d_scene.hpp"
#include "app/map3d/map3d_shaders.hpp"
#include "app/ui/textures.hpp"

namespace quillfen::graph_gpu3d {

// Packs 32 floats, 128 bytes: the matrix in 0 to 15, then four vectors of four floats each. A
// three-float vector would not do, as uniform block rules align it to 16 bytes; the fourth float
// fills that gap.
std::array<float, 32> make_globals(const graph_view3d::ViewProjection& vp) {
  std::array<float, 32> g{};
  std::copy(vp.view_proj.m.begin(), vp.view_proj.m.end(), g.begin());
  const auto put = [&](int at, graph_view3d::Vec3 v, float w) {
    g[at] = v.x, g[at + 1] = v.y, g[at + 2] = v.z, g[at + 3] = w;
  };
  put(16, vp.eye, 1.0f);
  put(20, vp.axes.right, 0.0f);
  put(24, vp.axes.up, 0.0f);
  put(28, graph_view3d::kLight, 0.0f);
  return g;
}

namespace {

// Returns 0 on failure, which GL never uses as a shader name, and touches error only then.
unsigned compile(const gl::Api& g, gl::Enum stage, const char* body, std::string* error) {
  const unsigned s = g.CreateShader(stage);
  // The shared globals text goes in front of each body, so all stages see the same block. Null
  // lengths mean that both strings end in a zero byte.
  const char* parts[2] = {shaders::kGlobals, body};
  g.ShaderSource(s, 2, parts, nullptr);
  g.CompileShader(s);
  gl::Int ok = 0;
  g.GetShaderiv(s, gl::kCompileStatus, &ok);
  if (!ok) {
    char log[1024] = {};
    g.GetShaderInfoLog(s, sizeof log, nullptr, log);
    if (error) *error = std::string("3D shader did not compile: ") + log;
    g.DeleteShader(s);
    return 0;
  }
  return s;
}

unsigned link(const gl::Api& g, const char* vertex, const char* fragment, std::string* error) {
  const unsigned vs = compile(g, gl::kVertexShader, vertex, error);
  if (!vs) return 0;
  const unsigned fs = compile(g, gl::kFragmentShader, fragment, error);
  if (!fs) {
    g.DeleteShader(vs);
    return 0;
  }
  const unsigned p = g.CreateProgram();
  g.AttachShader(p, vs);
  g.AttachShader(p, fs);
  g.LinkProgram(p);
  // Deleting an attached shader only marks it; GL frees it together with the program, so nothing
  // has to keep these names.
  g.DeleteShader(vs);
  g.DeleteShader(fs);
  gl::Int ok = 0;
  g.GetProgramiv(p, gl::kLinkStatus, &ok);
  if (!ok) {
    char log[1024] = {};
    g.GetProgramInfoLog(p, sizeof log, nullptr, log);
    if (error) *error = std::string("3D program did not link: ") + log;
    g.DeleteProgram(p);
    return 0;
  }
  // Binding point 0 is the one render attaches the globals buffer to. A program that does not use
  // the block reports kInvalidIndex and is left as it is.
  const unsigned block = g.GetUniformBlockIndex(p, "Globals");
  if (block != gl::kInvalidIndex) g.UniformBlockBinding(p, block, 0);
  return p;
}

// Attribute layout of one record kind: (location, floats, offset in floats).
struct Attribute {
  unsigned location;
  int floats;
  int offset;
};

// The vertex array is bound first because it stores the attribute setup, and the buffer before the
// pointers because each pointer captures the buffer bound at that moment. It runs again for each
// draw, since upload may have replaced the buffer. Both stay bound for the draw call.
void bind_attributes(const gl::Api& g, unsigned vao, unsigned buffer, int stride_floats,
                     std::initializer_list<Attribute> attributes, bool per_instance) {
  g.BindVertexArray(vao);
  g.BindBuffer(gl::kArrayBuffer, buffer);
  for (const Attribute& a : attributes) {
    g.EnableVertexAttribArray(a.location);
    g.VertexAttribPointer(a.location, a.floats, gl::kFloat, 0,
                          stride_floats * static_cast<int>(sizeof(float)),
                          reinterpret_cast<const void*>(static_cast<std::intptr_t>(
                              a.offset * sizeof(float))));
    // Divisor 1 moves to the next record once per instance, so all 36 vertices of a box read the
    // same one; 0 moves on with each vertex.
    g.VertexAttribDivisor(a.location, per_instance ? 1 : 0);
  }
}

}  // namespace

std::unique_ptr<Graph3dRenderer> Graph3dRenderer::create(std::string* error) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<Graph3dRenderer> r(new Graph3dRenderer());
  // After a failed build the destructor frees what was made so far, as names still at 0 are
  // skipped.
  if (!r->build(error)) return nullptr;
  return r;
}

bool Graph3dRenderer::build(std::string* error) {
  const gl::Api* g = gl::api();
  if (!g) {
    if (error) *error = "no OpenGL 3.3 context is current";
    return false;
  }
  // All three are linked before the check, so if several fail, error holds the message of the
  // last.
  sphere_program_ = link(*g, shaders::kSphereVertex, shaders::kSphereFragment, error);
  box_program_ = link(*g, shaders::kBoxVertex, shaders::kBoxFragment, error);
  line_program_ = link(*g, shaders::kLineVertex, shaders::kLineFragment, error);
  if (!sphere_program_ || !box_program_ || !line_program_) return false;
  g->GenVertexArrays(1, &sphere_vao_);
  g->GenVertexArrays(1, &box_vao_);
  g->GenVertexArrays(1, &line_vao_);
  g->GenBuffers(1, &globals_);
  g->BindBuffer(gl::kUniformBuffer, globals_);
  // Reserves room for the 32 floats of make_globals; render fills it.
  g->BufferData(gl::kUniformBuffer, 128, nullptr, gl::kDynamicDraw);
  g->BindBuffer(gl::kUniformBuffer, 0);
  gl::Int max_size = 0;
  g->GetIntegerv(gl::kMaxTextureSize, &max_size);
  // The default of 4096 stays when the query yields nothing.
  if (max_size > 0) max_texture_ = max_size;
  return true;
}

Graph3dRenderer::~Graph3dRenderer() {
  const gl::Api* g = gl::api();
  if (!g) return;
  for (unsigned p : {sphere_program_, box_program_, line_program_})
    if (p) g->DeleteProgram(p);
  for (unsigned* v : {&sphere_vao_, &box_vao_, &line_vao_})
    if (*v) g->DeleteVertexArrays(1, v);
  for (unsigned* b : {&globals_, &spheres_.buffer, &lines_.buffer, &boxes_.buffer})
    if (*b) g->DeleteBuffers(1, b);
  if (framebuffer_) g->DeleteFramebuffers(1, &framebuffer_);
  for (unsigned* t : {&colour_, &depth_})
    if (*t) g->DeleteTextures(1, t);
}

// Remakes the storage only when the size changes. The texture names are kept, so colour_texture
// stays the same across a resize and target_generation_ is what shows that the contents were
// replaced.
void Graph3dRenderer::ensure_targets(FrameSize size) {
  if (has_targets_ && size == size_) return;
  const gl::Api& g = *gl::api();
  if (!framebuffer_) g.GenFramebuffers(1, &framebuffer_);
  if (!colour_) g.GenTextures(1, &colour_);
  if (!depth_) g.GenTextures(1, &depth_);
  g.BindTexture(gl::kTexture2d, colour_);
  g.TexImage2D(gl::kTexture2d, 0, static_cast<gl::Int>(gl::kRgba8), size.width, size.height, 0,
               gl::kRgba, gl::kUnsignedByte, nullptr);
  // GL's default minifying filter expects mipmaps; with only level 0 present, the texture would
  // count as incomplete without this.
  g.TexParameteri(gl::kTexture2d, gl::kTextureMinFilter, gl::kLinear);
  g.TexParameteri(gl::kTexture2d, gl::kTextureMagFilter, gl::kLinear);
  g.TexParameteri(gl::kTexture2d, gl::kTextureWrapS, gl::kClampToEdge);
  g.TexParameteri(gl::kTexture2d, gl::kTextureWrapT, gl::kClampToEdge);
  g.BindTexture(gl::kTexture2d, depth_);
  g.TexImage2D(gl::kTexture2d, 0, static_cast<gl::Int>(gl::kDepthComponent32f), size.width,
               size.height, 0, gl::kDepthComponent, gl::kFloat, nullptr);
  g.TexParameteri(gl::kTexture2d, gl::kTextureMinFilter, 0x2600);  // nearest
  g.TexParameteri(gl::kTexture2d, gl::kTextureMagFilter, 0x2600);
  g.BindTexture(gl::kTexture2d, 0);
  g.BindFramebuffer(gl::kFramebuffer, framebuffer_);
  g.FramebufferTexture2D(gl::kFramebuffer, gl::kColorAttachment0, gl::kTexture2d, colour_, 0);
  g.FramebufferTexture2D(gl::kFramebuffer, gl::kDepthAttachment, gl::kTexture2d, depth_, 0);
  if (g.CheckFramebufferStatus(gl::kFramebuffer) != gl::kFramebufferComplete)
    std::fprintf(stderr, "3D map: the offscreen frame of %ux%u is incomplete\n", size.width,
                 size.height);
  size_ = size;
  has_targets_ = true;
  ++target_generation_;
}

void Graph3dRenderer::upload(Slot& slot, const std::vector<float>& floats) {
  const gl::Api& g = *gl::api();
  const UploadPlan plan = slot.state.plan(floats);
  if (plan.create) {
    // A buffer that has to be replaced gets a new name, so vertex arrays set up earlier must be
    // pointed at it again.
    if (slot.buffer) g.DeleteBuffers(1, &slot.buffer);
    g.GenBuffers(1, &slot.buffer);
    g.BindBuffer(gl::kArrayBuffer, slot.buffer);
    g.BufferData(gl::kArrayBuffer, static_cast<gl::Sizeiptr>(plan.capacity), nullptr,
                 gl::kDynamicDraw);
  } else {
    g.BindBuffer(gl::kArrayBuffer, slot.buffer);
  }
  if (plan.write)
    g.BufferSubData(gl::kArrayBuffer, 0, static_cast<gl::Sizeiptr>(floats.size() * sizeof(float)),
                    floats.data());
}

unsigned Graph3dRenderer::render(const Graph3dCallback& frame) {
  const gl::Api* gp = gl::api();
  if (!gp) return 0;
  // The window draws a settle frame after each change, and frames for the
  // rest of its parts: the target holds this frame already. On a software
  // GL driver drawing it again is most of what an idle 3D map costs.
  if (has_targets_ && drawn_ && *drawn_ == frame) return colour_;
  const gl::Api& g = *gp;
  // This must be read before ensure_targets, which may bind the offscreen framebuffer.
  gl::Int previous_fb = 0, previous_viewport[4] = {};
  g.GetIntegerv(gl::kFramebufferBinding, &previous_fb);
  g.GetIntegerv(gl::kViewport, previous_viewport);
  const bool scissor = g.IsEnabled(gl::kScissorTest);

  ensure_targets(clamp_frame_size(frame.width, frame.height, static_cast<std::uint32_t>(max_texture_)));
  g.BindBuffer(gl::kUniformBuffer, globals_);
  g.BufferSubData(gl::kUniformBuffer, 0, 128, frame.globals.data());
  g.BindBufferBase(gl::kUniformBuffer, 0, globals_);
  upload(spheres_, frame.spheres);
  upload(boxes_, frame.boxes);
  upload(lines_, frame.lines);

  g.BindFramebuffer(gl::kFramebuffer, framebuffer_);
  g.Viewport(0, 0, static_cast<gl::Sizei>(size_.width), static_cast<gl::Sizei>(size_.height));
  // Clearing obeys the scissor rectangle, so a leftover one would leave old pixels in the target.
  g.Disable(gl::kScissorTest);
  g.Disable(gl::kCullFace);
  g.ClearColor(frame.clear_colour[0], frame.clear_colour[1], frame.clear_colour[2], 1.0f);
  g.ClearDepth(1.0);
  // Clearing depth also obeys the depth mask; with writes off, the old depth would remain.
  g.DepthMask(1);
  g.Clear(gl::kColorBufferBit | gl::kDepthBufferBit);
  g.Enable(gl::kDepthTest);
  g.DepthFunc(gl::kLess);

  // Lines first, blended and without depth writes, so the objects drawn
  // after them cover them wherever their own depth test passes.
  const auto line_count = static_cast<gl::Sizei>(frame.lines.size() / graph_view3d::kLineFloats);
  if (line_count > 0) {
    g.UseProgram(line_program_);
    // Position in floats 0 to 2 and colour in 3 to 6: a stride of 28 bytes, with colour at byte
    // 12.
    bind_attributes(g, line_vao_, lines_.buffer, 7, {{0, 3, 0}, {1, 4, 3}}, false);
    g.Enable(gl::kBlend);
    // Alpha has its own factors so that the target stays opaque: a line of alpha 0.4 over the
    // cleared 1.0 gives 0.4 + 1.0 × 0.6 = 1.0.
    g.BlendFuncSeparate(gl::kSrcAlpha, gl::kOneMinusSrcAlpha, gl::kOne, gl::kOneMinusSrcAlpha);
    g.DepthMask(0);
    g.DrawArrays(gl::kLines, 0, line_count);
    // Depth writes must be back on before the boxes and spheres, which rely on them to hide one
    // another.
    g.DepthMask(1);
    g.Disable(gl::kBlend);
  }
  const auto box_count = static_cast<gl::Sizei>(frame.boxes.size() / graph_view3d::kBoxFloats);
  if (box_count > 0) {
    g.UseProgram(box_program_);
    bind_attributes(g, box_vao_, boxes_.buffer, 12, {{0, 4, 0}, {1, 4, 4}, {2, 4, 8}}, true);
    // Six faces of two triangles make 36 vertices; the buffer holds only one record per box.
    g.DrawArraysInstanced(gl::kTriangles, 0, 36, box_count);
  }
  const auto sphere_count =
      static_cast<gl::Sizei>(frame.spheres.size() / graph_view3d::kSphereFloats);
  if (sphere_count > 0) {
    g.UseProgram(sphere_program_);
    bind_attributes(g, sphere_vao_, spheres_.buffer, 8, {{0, 4, 0}, {1, 4, 4}}, true);
    // Six vertices are the two triangles of one quad per sphere.
    g.DrawArraysInstanced(gl::kTriangles, 0, 6, sphere_count);
  }

  // Framebuffer, viewport and scissor test return to the caller's values; depth test and face
  // culling are left off.
  g.Disable(gl::kDepthTest);
  g.UseProgram(0);
  g.BindVertexArray(0);
  g.BindBuffer(gl::kArrayBuffer, 0);
  g.BindFramebuffer(gl::kFramebuffer, static_cast<unsigned>(previous_fb));
  g.Viewport(previous_viewport[0], previous_viewport[1], previous_viewport[2],
             previous_viewport[3]);
  if (scissor) g.Enable(gl::kScissorTest);
  // Keeps a full copy, vertex lists included, for the comparison at the start of the next render.
  drawn_ = frame;
  ++frames_drawn_;
  return colour_;
}

// Gives an empty result before the first render. Otherwise it holds width × height × 4 bytes; with
// a height of 3, output row 0 comes from GL row 2.
std::vector<std::uint8_t> Graph3dRenderer::read_pixels() const {
  std::vector<std::uint8_t> out;
  const gl::Api* g = gl::api();
  if (!g || !has_targets_) return out;
  const std::size_t row = std::size_t{size_.width} * 4;
  std::vector<std::uint8_t> raw(row * size_.height);
  gl::Int previous_fb = 0;
  g->GetIntegerv(gl::kFramebufferBinding, &previous_fb);
  g->BindFramebuffer(gl::kFramebuffer, framebuffer_);
  g->PixelStorei(gl::kPackAlignment, 1);
  g->ReadPixels(0, 0, static_cast<gl::Sizei>(size_.width), static_cast<gl::Sizei>(size_.height),
                gl::kRgba, gl::kUnsignedByte, raw.data());
  g->BindFramebuffer(gl::kFramebuffer, static_cast<unsigned>(previous_fb));
  out.resize(raw.size());
  for (std::uint32_t y = 0; y < size_.height; ++y)  // GL rows run bottom-up
    std::copy_n(raw.data() + row * (size_.height - 1 - y), row, out.data() + row * y);
  return out;
}

namespace {

// A static is destroyed at program exit, when the context may be gone, hence
// drop_graph3d_pipelines.
std::unique_ptr<Graph3dRenderer>& program_renderer() {
  static std::unique_ptr<Graph3dRenderer> renderer;
  return renderer;
}

}  // namespace

bool create_graph3d_pipelines() {
  auto& renderer = program_renderer();
  // The earlier renderer goes first, so its GL objects are freed before new ones are made; a
  // failed create then leaves none.
  renderer.reset();
  std::string error;
  renderer = Graph3dRenderer::create(&error);
  if (!renderer) std::fprintf(stderr, "3D map: %s\n", error.c_str());
  ui::set_gpu_available(renderer != nullptr);
  return renderer != nullptr;
}

// The pointer is borrowed: a later create or drop makes it dangle.
Graph3dRenderer* shared_renderer() {
  return program_renderer().get();
}

void drop_graph3d_pipelines() {
  program_renderer().reset();
  ui::set_gpu_available(false);
}

void graph3d_paint_callback(ImDrawList* painter, float min_x, float min_y, float max_x,
                            float max_y, const Graph3dCallback& frame) {
  Graph3dRenderer* r = shared_renderer();
  if (!r || !painter) return;
  // The drawing happens here, while AddImage only records a command that ImGui carries out later.
  // A second, different frame rendered before then would show in both places, as they share one
  // texture.
  const unsigned texture = r->render(frame);
  if (!texture) return;
  // GL textures start at the bottom row: flip to show the frame upright.
  painter->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture)),
                    ImVec2(min_x, min_y), ImVec2(max_x, max_y), ImVec2(0, 1), ImVec2(1, 0));
}

}  // namespace quillfen::graph_gpu3d
