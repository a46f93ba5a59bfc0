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

using namespace quillfen;

namespace {

std::set<unsigned> table_chars(i18n::Language lang) {
  std::set<unsigned> out;
  const std::string code(i18n::language_code(lang));
  for (const char* dir : {"main", "extra"}) {
    std::ifstream in(std::filesystem::path(QUILLFEN_SOURCE_DIR) / "assets/i18n" / dir /
                     (code + ".json"));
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
