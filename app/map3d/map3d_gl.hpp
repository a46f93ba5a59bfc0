/*
 * Declares the types, constants and function table through which the renderer talks to OpenGL,
 * without including a GL header. The type aliases mirror the widths of GL's own types, and the
 * constants carry the values the GL standard fixes, so neither may be changed freely. Callers take
 * the table from api() and call through its fields.
 */
#pragma once
// The few OpenGL 3.3 core entry points and enum values the 3D map uses,
// looked up once through the window system after a context is current.
// Kept small and in our own names so nothing here collides with the
// platform's GL header that the window system may pull in elsewhere.
#include <cstddef>
#include <cstdint>

namespace quillfen::gl {

using Enum = unsigned int;
using Uint = unsigned int;
using Int = int;
using Sizei = int;
using Bitfield = unsigned int;
using Sizeiptr = std::ptrdiff_t;
using Intptr = std::ptrdiff_t;

inline constexpr Enum kTriangles = 0x0004, kLines = 0x0001;
inline constexpr Enum kFloat = 0x1406, kUnsignedByte = 0x1401;
// Switches for Enable, Disable and IsEnabled.
inline constexpr Enum kDepthTest = 0x0B71, kBlend = 0x0BE2, kCullFace = 0x0B44,
                      kScissorTest = 0x0C11;
inline constexpr Enum kLess = 0x0201;
// Blend factors for BlendFuncSeparate, which takes them for colour and alpha separately.
inline constexpr Enum kSrcAlpha = 0x0302, kOneMinusSrcAlpha = 0x0303, kOne = 1;
inline constexpr Bitfield kColorBufferBit = 0x4000, kDepthBufferBit = 0x0100;
inline constexpr Enum kArrayBuffer = 0x8892, kUniformBuffer = 0x8A11;
inline constexpr Enum kDynamicDraw = 0x88E8;
inline constexpr Enum kVertexShader = 0x8B31, kFragmentShader = 0x8B30;
inline constexpr Enum kCompileStatus = 0x8B81, kLinkStatus = 0x8B82, kInfoLogLength = 0x8B84;
// kFramebufferBinding is a GetIntegerv query, used to remember the caller's framebuffer before
// binding another.
inline constexpr Enum kFramebuffer = 0x8D40, kColorAttachment0 = 0x8CE0,
                      kDepthAttachment = 0x8D00, kFramebufferComplete = 0x8CD5,
                      kFramebufferBinding = 0x8CA6;
// kRgba8 and kDepthComponent32f name how a texture is stored; kRgba and kDepthComponent name the
// layout of pixel data passed in or read back.
inline constexpr Enum kTexture2d = 0x0DE1, kRgba8 = 0x8058, kRgba = 0x1908,
                      kDepthComponent32f = 0x8CAC, kDepthComponent = 0x1902;
inline constexpr Enum kTextureMinFilter = 0x2801, kTextureMagFilter = 0x2800,
                      kTextureWrapS = 0x2802, kTextureWrapT = 0x2803;
// These are Int rather than Enum because TexParameteri takes its value as a signed integer.
inline constexpr Int kLinear = 0x2601, kClampToEdge = 0x812F;
inline constexpr Enum kMaxTextureSize = 0x0D33, kViewport = 0x0BA2;
inline constexpr Enum kPackAlignment = 0x0D05;
// GetUniformBlockIndex returns this when the program has no active block of the given name.
inline constexpr Uint kInvalidIndex = 0xFFFFFFFFu;

// Each field bears the GL function's name without its "gl" prefix, because the loader builds the
// lookup name from it. A new field also needs its own QF_GL line in load_all; without one it stays
// null although api() succeeds. Parameters must agree with the GL function exactly, since the
// loader casts the pointer and the compiler cannot check it.
struct Api {
  Uint (*CreateShader)(Enum);
  void (*ShaderSource)(Uint, Sizei, const char* const*, const Int*);
  void (*CompileShader)(Uint);
  void (*GetShaderiv)(Uint, Enum, Int*);
  void (*GetShaderInfoLog)(Uint, Sizei, Sizei*, char*);
  void (*DeleteShader)(Uint);
  Uint (*CreateProgram)();
  void (*AttachShader)(Uint, Uint);
  void (*LinkProgram)(Uint);
  void (*GetProgramiv)(Uint, Enum, Int*);
  void (*GetProgramInfoLog)(Uint, Sizei, Sizei*, char*);
  void (*DeleteProgram)(Uint);
  void (*UseProgram)(Uint);
  Uint (*GetUniformBlockIndex)(Uint, const char*);
  void (*UniformBlockBinding)(Uint, Uint, Uint);
  Int (*GetUniformLocation)(Uint, const char*);
  void (*Uniform1i)(Int, Int);
  void (*GenVertexArrays)(Sizei, Uint*);
  void (*DeleteVertexArrays)(Sizei, const Uint*);
  void (*BindVertexArray)(Uint);
  void (*GenBuffers)(Sizei, Uint*);
  void (*DeleteBuffers)(Sizei, const Uint*);
  void (*BindBuffer)(Enum, Uint);
  void (*BindBufferBase)(Enum, Uint, Uint);
  void (*BufferData)(Enum, Sizeiptr, const void*, Enum);
  void (*BufferSubData)(Enum, Intptr, Sizeiptr, const void*);
  // With an array buffer bound, the last argument is a byte offset into that buffer, not an
  // address.
  void (*VertexAttribPointer)(Uint, Int, Enum, unsigned char, Sizei, const void*);
  void (*EnableVertexAttribArray)(Uint);
  void (*VertexAttribDivisor)(Uint, Uint);
  void (*DrawArrays)(Enum, Int, Sizei);
  void (*DrawArraysInstanced)(Enum, Int, Sizei, Sizei);
  void (*GenFramebuffers)(Sizei, Uint*);
  void (*DeleteFramebuffers)(Sizei, const Uint*);
  void (*BindFramebuffer)(Enum, Uint);
  void (*FramebufferTexture2D)(Enum, Enum, Enum, Uint, Int);
  Enum (*CheckFramebufferStatus)(Enum);
  void (*GenTextures)(Sizei, Uint*);
  void (*DeleteTextures)(Sizei, const Uint*);
  void (*BindTexture)(Enum, Uint);
  void (*TexImage2D)(Enum, Int, Int, Sizei, Sizei, Int, Enum, Enum, const void*);
  void (*TexParameteri)(Enum, Enum, Int);
  void (*Viewport)(Int, Int, Sizei, Sizei);
  void (*ClearColor)(float, float, float, float);
  void (*ClearDepth)(double);
  void (*Clear)(Bitfield);
  void (*Enable)(Enum);
  void (*Disable)(Enum);
  unsigned char (*IsEnabled)(Enum);
  void (*DepthFunc)(Enum);
  void (*DepthMask)(unsigned char);
  void (*BlendFuncSeparate)(Enum, Enum, Enum, Enum);
  void (*GetIntegerv)(Enum, Int*);
  void (*PixelStorei)(Enum, Int);
  void (*ReadPixels)(Int, Int, Sizei, Sizei, Enum, Enum, void*);
  Enum (*GetError)();
};

// The entry points of the current context, looked up on first use; null
// when no context is current or one of them is missing.
const Api* api();

}  // namespace quillfen::gl
