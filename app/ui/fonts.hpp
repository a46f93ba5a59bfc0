#pragma once
// The font sets: a proportional family (regular, bold, italic, bold italic)
// at the text sizes of the interface and a monospace family, compiled into
// the program, plus CJK fallback faces from the system's Noto CJK, limited to
// the characters the interface texts use.
//
// `fonts`: font sets (DejaVu compiled in; Noto CJK fallback limited to the texts' characters),
// glyph ranges.
#include <imgui.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/i18n.hpp"

namespace quillfen::fonts {

enum class Face { Regular, Bold, Italic, BoldItalic, Mono, MonoBold };

// Text sizes in points.
inline constexpr float kSmall = 11;
inline constexpr float kBody = 13;
inline constexpr float kHeading = 15;
inline constexpr float kMono = 12;

// The font of a face at a size (sizes 11, 12, 13 and 15 exist; others give
// the nearest). Falls back to the toolkit's default font before the build.
ImFont* get(Face face, float size);
inline ImFont* body() {
  return get(Face::Regular, kBody);
}
inline ImFont* strong() {
  return get(Face::Bold, kBody);
}
inline ImFont* small() {
  return get(Face::Regular, kSmall);
}
inline ImFont* heading() {
  return get(Face::Bold, kHeading);
}
inline ImFont* mono() {
  return get(Face::Mono, kMono);
}

// The code points the interface needs for a set of CJK languages: every
// character of the text tables of the other languages, the language names
// and menu labels of all nine, and all texts of the given CJK languages.
// `extra` adds code points of its own (the terminal's).
std::vector<ImWchar> glyph_ranges(const std::set<i18n::Language>& cjk,
                                  const std::set<unsigned>& extra = {});
// True when `ranges` (pairs, zero-terminated) hold the code point.
bool ranges_contain(const std::vector<ImWchar>& ranges, unsigned cp);

// The candidate files of a fallback group, in order ("cjk-fallback" for
// Japanese and Chinese, "hangul-fallback" for Korean; none for the others).
std::vector<std::filesystem::path> cjk_candidates(i18n::Language language);

// Adds the fallback face a language needs, once per group; marks the atlas
// for a rebuild. Logs when no candidate file exists.
void load_cjk_fallback_fonts(i18n::Language language);

// Builds the atlas of the current context (all faces and sizes, with the
// fallback faces added so far). Called once at start and whenever dirty.
void build_atlas();
bool atlas_dirty();

// The terminal shows what programs print, in any script: the characters of
// `text` that `font` has no glyph for are added to the monospace faces at
// the next rebuild (a CJK fallback face serves Han, kana and Hangul when the
// system has one). Cheap for characters the font already has.
void want_glyphs(ImFont* font, std::string_view text);

// Decodes UTF-8 into code points (invalid bytes are skipped).
std::vector<unsigned> code_points(std::string_view text);
// The length in bytes of the first `chars` characters of a UTF-8 text (all of
// it when it is shorter); a cut never falls inside a character.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t chars);
// Appends one code point to `out` in UTF-8 (the inverse of code_points).
void append_utf8(std::string& out, unsigned cp);

}  // namespace quillfen::fonts
