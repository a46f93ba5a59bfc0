// Glyph coverage: the glyph ranges the font builder makes hold every
// character of the text tables, and the faces the program loads draw each
// of them, so no language shows boxes.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/i18n.hpp"
#include "app/ui/fonts.hpp"
#include "tests/build_paths.hpp"
#include "tests/ui_context.hpp"

using namespace quillfen;

namespace {

std::set<unsigned> table_chars(i18n::Language lang) {
  std::set<unsigned> out;
  const std::string code(i18n::language_code(lang));
  for (const char* dir : {"main", "extra"}) {
    std::ifstream in(std::filesystem::path(quillfen::build_paths::source_dir()) / "assets/i18n" /
                     dir / (code + ".json"));
    std::stringstream s;
    s << in.rdbuf();
    auto doc = nlohmann::json::parse(s.str(), nullptr, false);
    if (!doc.is_object()) continue;
    for (const auto& [key, text] : doc.items())
      if (text.is_string())
        for (unsigned cp : fonts::code_points(text.get<std::string>())) out.insert(cp);
  }
  return out;
}

struct Face {
  FT_Face face = nullptr;
};

}  // namespace

TEST(GlyphCoverage, EveryTextCharacterIsInTheRangesAndHasAGlyph) {
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face latin = nullptr;
  ASSERT_EQ(FT_New_Face(lib, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &latin), 0);
  std::size_t checked = 0;
  for (auto lang : i18n::kAllLanguages) {
    const bool cjk =
        lang == i18n::Language::Ja || lang == i18n::Language::Zh || lang == i18n::Language::Ko;
    std::set<i18n::Language> loaded;
    if (cjk) loaded.insert(lang);
    const auto ranges = fonts::glyph_ranges(loaded);
    // Every language names the CJK languages in their script: the first CJK
    // face found serves those characters when the language needs no fallback.
    FT_Face fallback = nullptr;
    {
      const auto candidates = fonts::cjk_candidates(cjk ? lang : i18n::Language::Ja);
      std::filesystem::path found;
      for (const auto& c : candidates)
        if (std::filesystem::exists(c)) {
          found = c;
          break;
        }
      ASSERT_FALSE(found.empty()) << "no CJK font for " << i18n::language_code(lang);
      const int face = !cjk                         ? 0
                       : lang == i18n::Language::Ko ? 1
                       : lang == i18n::Language::Zh ? 2
                                                    : 0;
      ASSERT_EQ(FT_New_Face(lib, found.c_str(), face, &fallback), 0);
    }
    auto chars = table_chars(lang);
    auto english = table_chars(i18n::Language::En);
    chars.insert(english.begin(), english.end());
    for (unsigned cp : chars) {
      if (cp < 0x20 || cp > 0xffff) continue;
      ++checked;
      EXPECT_TRUE(fonts::ranges_contain(ranges, cp))
          << "U+" << std::hex << cp << " of " << i18n::language_code(lang) << " not in the ranges";
      const bool drawn =
          FT_Get_Char_Index(latin, cp) != 0 || (fallback && FT_Get_Char_Index(fallback, cp) != 0);
      EXPECT_TRUE(drawn) << "U+" << std::hex << cp << " of " << i18n::language_code(lang)
                         << " has no glyph";
    }
    if (fallback) FT_Done_Face(fallback);
  }
  EXPECT_GT(checked, 0u);
  // The language names of the picker are always covered.
  const auto base = fonts::glyph_ranges({});
  for (unsigned cp : fonts::code_points("日本語 中文 한국어 Français"))
    EXPECT_TRUE(fonts::ranges_contain(base, cp));
  // So are the frames and bars full-screen programs draw in the terminal.
  for (unsigned cp : fonts::code_points("┌─┬┐│├┼┤└┴┘═║╔╗╚╝▀▄█░▒▓"))
    EXPECT_TRUE(fonts::ranges_contain(base, cp)) << std::hex << cp;
  FT_Done_Face(latin);
  FT_Done_FreeType(lib);
}

TEST(GlyphCoverage, CandidatesFollowTheLanguage) {
  EXPECT_TRUE(fonts::cjk_candidates(i18n::Language::En).empty());
  auto ja = fonts::cjk_candidates(i18n::Language::Ja);
  auto zh = fonts::cjk_candidates(i18n::Language::Zh);
  ASSERT_GE(ja.size(), 3u);
  EXPECT_NE(ja[0].string().find("YuGothM"), std::string::npos);
  EXPECT_NE(zh[0].string().find("msyh"), std::string::npos);
  EXPECT_NE(fonts::cjk_candidates(i18n::Language::Ko)[0].string().find("malgun"),
            std::string::npos);
}

// The terminal draws whatever programs print: characters the monospace face
// lacks are added at the next rebuild, at most one rebuild each half second,
// and a character no face has costs that one rebuild only.
TEST(GlyphCoverage, TerminalCharactersJoinTheMonospaceFaceAtTheNextRebuild) {
  quillfen::testing::HeadlessGui gui;
  auto advance = [](float seconds) {
    ImGui::GetIO().DeltaTime = seconds;
    ImGui::NewFrame();
    ImGui::EndFrame();
  };
  auto rebuild = [] {
    fonts::build_atlas();
    unsigned char* px;
    int w, h;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  };
  auto mono = [] { return fonts::get(fonts::Face::Mono, fonts::kMono); };
  constexpr ImWchar kZhe = 0x416, kDragon = 0x9f8d, kPrivate = 0xe000;
  ASSERT_EQ(mono()->FindGlyphNoFallback(kZhe), nullptr);
  ASSERT_EQ(mono()->FindGlyphNoFallback(kDragon), nullptr);

  fonts::want_glyphs(mono(), "Жизнь 龍 \xee\x80\x80");
  EXPECT_FALSE(fonts::atlas_dirty()) << "the atlas was built just now";
  // Past the gap, whatever the last build cost: the gap is ten builds long,
  // and on a busy machine one build has taken more than 3 s.
  advance(3600.0f);
  ASSERT_TRUE(fonts::atlas_dirty());
  rebuild();
  EXPECT_NE(mono()->FindGlyphNoFallback(kZhe), nullptr);
  bool cjk_font = false;
  for (const auto& c : fonts::cjk_candidates(i18n::Language::Ja))
    cjk_font |= std::filesystem::exists(c);
  if (cjk_font) {
    EXPECT_NE(mono()->FindGlyphNoFallback(kDragon), nullptr);
  }
  EXPECT_EQ(mono()->FindGlyphNoFallback(kPrivate), nullptr);
  EXPECT_EQ(fonts::body()->FindGlyphNoFallback(kZhe), nullptr)
      << "the interface faces keep their ranges";

  fonts::want_glyphs(mono(), "Жизнь 龍 \xee\x80\x80");
  advance(30.0f);
  EXPECT_FALSE(fonts::atlas_dirty()) << "nothing new was asked for";
}
