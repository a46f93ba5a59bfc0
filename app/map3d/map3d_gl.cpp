/*
 * Fills one shared table of GL function pointers through GLFW and hands it out only when every
 * entry was found. A failed attempt is repeated on the next call.
 */
#include "app/map3d/map3d_gl.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace quillfen::gl {

namespace {

template <typename F>
bool load(F& slot, const char* name) {
  slot = reinterpret_cast<F>(glfwGetProcAddress(name));
  return slot != nullptr;
}

bool load_all(Api& a) {
  bool ok = true;
// The lookup stands before "&& ok" so that it still runs after an earlier miss. The field name
// makes the GL name: Clear becomes "glClear".
#define QF_GL(field) ok = load(a.field, "gl" #field) && ok
  QF_GL(CreateShader); QF_GL(ShaderSource); QF_GL(CompileShader); QF_GL(GetShaderiv);
  QF_GL(GetShaderInfoLog); QF_GL(DeleteShader); QF_GL(CreateProgram); QF_GL(AttachShader);
  QF_GL(LinkProgram); QF_GL(GetProgramiv); QF_GL(GetProgramInfoLog); QF_GL(DeleteProgram);
  QF_GL(UseProgram); QF_GL(GetUniformBlockIndex); QF_GL(UniformBlockBinding);
  QF_GL(GetUniformLocation); QF_GL(Uniform1i); QF_GL(GenVertexArrays);
  QF_GL(DeleteVertexArrays); QF_GL(BindVertexArray); QF_GL(GenBuffers); QF_GL(DeleteBuffers);
  QF_GL(BindBuffer); QF_GL(BindBufferBase); QF_GL(BufferData); QF_GL(BufferSubData);
  QF_GL(VertexAttribPointer); QF_GL(EnableVertexAttribArray); QF_GL(VertexAttribDivisor);
  QF_GL(DrawArrays); QF_GL(DrawArraysInstanced); QF_GL(GenFramebuffers);
  QF_GL(DeleteFramebuffers); QF_GL(BindFramebuffer); QF_GL(FramebufferTexture2D);
  QF_GL(CheckFramebufferStatus); QF_GL(GenTextures); QF_GL(DeleteTextures); QF_GL(BindTexture);
  QF_GL(TexImage2D); QF_GL(TexParameteri); QF_GL(Viewport); QF_GL(ClearColor);
  QF_GL(ClearDepth); QF_GL(Clear); QF_GL(Enable); QF_GL(Disable); QF_GL(IsEnabled);
  QF_GL(DepthFunc); QF_GL(DepthMask); QF_GL(BlendFuncSeparate); QF_GL(GetIntegerv);
  QF_GL(PixelStorei); QF_GL(ReadPixels); QF_GL(GetError);
#undef QF_GL
  return ok;
}

}  // namespace

const Api* api() {
  // One program window, one context kind: the first successful lookup holds.
  static Api table{};
  static bool loaded = false;
  // After the first success the context is no longer asked for, so callers must still have one
  // current when they use the table.
  if (loaded) return &table;
  // GLFW can look up GL functions only while a context is current on the calling thread.
  if (!glfwGetCurrentContext()) return nullptr;
  if (!load_all(table)) return nullptr;
  loaded = true;
  return &table;
}

}  // namespace quillfen::gl
