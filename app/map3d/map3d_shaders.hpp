#pragma once
// GLSL 330 sources of the 3D map's three scene programs. Every program
// reads the same 128-byte uniform block. Clip depth is written as 0..1 of
// the projection's own range: the vertex stages map it onto GL's −1..1, so
// the window depth equals clip z ÷ clip w, the value the sphere fragments
// write for their ray hits.
namespace quillfen::graph_gpu3d::shaders {

inline constexpr const char* kGlobals = R"(#version 330 core
layout(std140) uniform Globals {
  mat4 view_proj;
  vec4 eye;
  vec4 right;
  vec4 up;
  vec4 light;
};
vec4 to_gl_clip(vec4 c) { return vec4(c.xy, 2.0 * c.z - c.w, c.w); }
const vec2 kCorners[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                 vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));
)";

// A camera-facing square of side 2r through the centre.
inline constexpr const char* kSphereVertex = R"(
layout(location = 0) in vec4 centre_radius;
layout(location = 1) in vec4 colour;
out vec3 v_centre;
out float v_radius;
out vec4 v_colour;
out vec2 v_corner;
void main() {
  vec2 c = kCorners[gl_VertexID];
  vec3 world = centre_radius.xyz + (right.xyz * c.x + up.xyz * c.y) * centre_radius.w;
  gl_Position = to_gl_clip(view_proj * vec4(world, 1.0));
  v_centre = centre_radius.xyz;
  v_radius = centre_radius.w;
  v_colour = colour;
  v_corner = c;
}
)";

// Ray-traced: the fragment's ray from the eye either misses (discarded, so
// what lies behind shows at the square's corners) or hits, and the hit's own
// depth is written so intersecting objects meet along their true curve.
inline constexpr const char* kSphereFragment = R"(
in vec3 v_centre;
in float v_radius;
in vec4 v_colour;
in vec2 v_corner;
out vec4 frag;
void main() {
  vec3 world = v_centre + (right.xyz * v_corner.x + up.xyz * v_corner.y) * v_radius;
  vec3 o = eye.xyz;
  vec3 d = normalize(world - o);
  vec3 oc = o - v_centre;
  float b = dot(oc, d);
  float k = dot(oc, oc) - v_radius * v_radius;
  float disc = b * b - k;
  if (disc < 0.0) discard;
  float t = -b - sqrt(disc);
  vec3 hit = o + d * t;
  vec3 n = normalize(hit - v_centre);
  vec3 l = normalize(light.xyz);
  float diffuse = max(dot(n, l), 0.0);
  vec3 h = normalize(l - d);
  float specular = pow(max(dot(n, h), 0.0), 32.0) * 0.25;
  float shade = 0.38 + 0.62 * diffuse;
  frag = vec4(v_colour.rgb * shade + vec3(specular), v_colour.a);
  vec4 clip = view_proj * vec4(hit, 1.0);
  gl_FragDepth = clamp(clip.z / clip.w, 0.0, 1.0);
}
)";

// 36 vertices a box: six faces of two triangles, made from the vertex index.
inline constexpr const char* kBoxVertex = R"(
layout(location = 0) in vec4 centre;
layout(location = 1) in vec4 half_extent;
layout(location = 2) in vec4 colour;
out vec4 v_colour;
flat out vec3 v_normal;
void main() {
  int face = gl_VertexID / 6;
  vec2 c = kCorners[gl_VertexID % 6];
  vec3 n; vec3 u; vec3 w;
  if (face == 0) { n = vec3(1, 0, 0); u = vec3(0, 1, 0); w = vec3(0, 0, 1); }
  else if (face == 1) { n = vec3(-1, 0, 0); u = vec3(0, 1, 0); w = vec3(0, 0, 1); }
  else if (face == 2) { n = vec3(0, 1, 0); u = vec3(1, 0, 0); w = vec3(0, 0, 1); }
  else if (face == 3) { n = vec3(0, -1, 0); u = vec3(1, 0, 0); w = vec3(0, 0, 1); }
  else if (face == 4) { n = vec3(0, 0, 1); u = vec3(1, 0, 0); w = vec3(0, 1, 0); }
  else { n = vec3(0, 0, -1); u = vec3(1, 0, 0); w = vec3(0, 1, 0); }
  vec3 local = n + u * c.x + w * c.y;
  vec3 world = centre.xyz + local * half_extent.xyz;
  gl_Position = to_gl_clip(view_proj * vec4(world, 1.0));
  v_colour = colour;
  v_normal = n;
}
)";

// Flat shading by the face; a little fill from the far side keeps faces
// turned away from the light apart.
inline constexpr const char* kBoxFragment = R"(
in vec4 v_colour;
flat in vec3 v_normal;
out vec4 frag;
void main() {
  vec3 l = normalize(light.xyz);
  float diffuse = max(dot(v_normal, l), 0.0);
  float fill = max(dot(v_normal, vec3(-l.x, 0.2, -l.z)), 0.0) * 0.18;
  float shade = 0.34 + 0.66 * diffuse + fill;
  frag = vec4(v_colour.rgb * shade, v_colour.a);
}
)";

inline constexpr const char* kLineVertex = R"(
layout(location = 0) in vec3 pos;
layout(location = 1) in vec4 colour;
out vec4 v_colour;
void main() {
  gl_Position = to_gl_clip(view_proj * vec4(pos, 1.0));
  v_colour = colour;
}
)";

inline constexpr const char* kLineFragment = R"(
in vec4 v_colour;
out vec4 frag;
void main() { frag = v_colour; }
)";

}  // namespace quillfen::graph_gpu3d::shaders
