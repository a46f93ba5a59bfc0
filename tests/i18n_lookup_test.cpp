#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "app/i18n.hpp"
#include "app/ui/palette.hpp"
#include "app/window/layout.hpp"

namespace i18n = quillfen::i18n;
using i18n::Language;

namespace {

// Small tables: English and French main tables, Japanese main table, and the
// combined table with en, fr and ja members.
i18n::TextTables small_tables() {
  std::array<std::string_view, 9> main = {
      R"({"onlyEnMain": "EN main", "both": "EN both", "diagPodCount_one": "{count} pod",
          "diagPodCount_other": "{count} pods", "empty": "en empty",
          "podsIn_other": "{count} pods in {ns}"})",  // en
      R"({"both": "FR both", "empty": ""})",          // fr
      "{}",                                           // de
      "{}",
      "{}",
      "{}",
      R"({"onlyJaMain": "JA main"})",  // ja
      "{}",
      "{}"};
  std::string_view extra = R"({
    "en": {"onlyExtra": "EN extra", "graphMapsAllOpen": "{count} Graph Maps are already open"},
    "fr": {"onlyExtra": "FR extra"},
    "ja": {"graphMapsAllOpen": "JA {count} maps"}
  })";
  auto parsed = i18n::parse_tables(main, extra);
  EXPECT_TRUE(parsed.has_value()) << parsed.error();
  return std::move(*parsed);
}

}  // namespace

TEST(I18nLookup, FallbackChainLanguageThenEnglishThenKey) {
  const auto tables = small_tables();
  const i18n::Texts texts(tables);
  struct Case {
    Language language;
    std::string_view key;
    std::string_view want;
  } cases[] = {
      {Language::Fr, "both", "FR both"},                      // the language's main table
      {Language::Fr, "onlyExtra", "FR extra"},                // the language's combined part
      {Language::Fr, "onlyEnMain", "EN main"},                // English main table
      {Language::De, "onlyExtra", "EN extra"},                // English combined part
      {Language::Ja, "graphMapsAllOpen", "JA {count} maps"},  // ja combined, not English
      {Language::Ja, "onlyJaMain", "JA main"},
      {Language::En, "onlyJaMain", "onlyJaMain"},  // nowhere in English: the key
      {Language::Ko, "nowhere", "nowhere"},
      {Language::Fr, "empty", ""},  // an empty text counts as found
  };
  for (const auto& c : cases)
    EXPECT_EQ(texts.tr(c.language, c.key), c.want)
        << i18n::language_code(c.language) << " " << c.key;
}

TEST(I18nLookup, PluralPicksOneOnlyForExactlyOne) {
  const auto tables = small_tables();
  const i18n::Texts texts(tables);
  EXPECT_EQ(texts.tr_plural(Language::Fr, "diagPodCount", 1, {}), "1 pod");
  EXPECT_EQ(texts.tr_plural(Language::En, "diagPodCount", 0, {}), "0 pods");
  EXPECT_EQ(texts.tr_plural(Language::En, "diagPodCount", 2, {}), "2 pods");
  EXPECT_EQ(texts.tr_plural(Language::En, "diagPodCount", -1, {}), "-1 pods");
  // A key no table holds shows the suffixed key.
  EXPECT_EQ(texts.tr_plural(Language::En, "missingThing", 3, {}), "missingThing_other");
  // A value holding "{count}" is inserted as it stands, never filled later.
  const std::vector<i18n::Arg> args = {{"ns", "{count}x"}};
  EXPECT_EQ(texts.tr_plural(Language::Fr, "podsIn", 3, args), "3 pods in {count}x");
}

TEST(I18nLookup, SubstitutionOrderAndNoEscape) {
  using i18n::substitute;
  EXPECT_EQ(substitute("{a} and {a}", {{"a", "1"}}), "1 and 1");
  // One pass: what a value inserts is never searched again, by any argument.
  EXPECT_EQ(substitute("{a}", {{"a", "{count}"}, {"count", "3"}}), "{count}");
  EXPECT_EQ(substitute("{count} in {a}", {{"a", "{count}"}, {"count", "3"}}), "3 in {count}");
  EXPECT_EQ(substitute("{a}", {{"a", "{a}{a}"}}), "{a}{a}");
  EXPECT_EQ(substitute("{a}{", {{"a", "x"}}), "x{");
  EXPECT_EQ(substitute("{}{a", {{"a", "x"}}), "{}{a");
  EXPECT_EQ(substitute("{{flag}}", {{"flag", "on"}}), "{on}");
  EXPECT_EQ(substitute("{missing} stays", {{"other", "v"}}), "{missing} stays");
  EXPECT_EQ(substitute("no placeholders", {}), "no placeholders");
}

TEST(I18nLookup, LanguageCodes) {
  EXPECT_EQ(i18n::language_from_code("en"), Language::En);
  EXPECT_EQ(i18n::language_from_code("ko"), Language::Ko);
  EXPECT_EQ(i18n::language_from_code("pt"), Language::Pt);
  for (std::string_view bad : {"EN", "e", "eng", "", "xx", "en "})
    EXPECT_FALSE(i18n::language_from_code(bad).has_value()) << bad;
  for (Language l : i18n::kAllLanguages)
    EXPECT_EQ(i18n::language_from_code(i18n::language_code(l)), l);
}

TEST(I18nLookup, MenuLabelsByCode) {
  EXPECT_EQ(i18n::tray_menu_labels("en").about, "About Quillfen");
  EXPECT_EQ(i18n::tray_menu_labels("xx").about, "About Quillfen");
  EXPECT_EQ(i18n::tray_menu_labels("deu").exit, "Exit");
  EXPECT_EQ(i18n::tray_menu_labels("de").exit, "Beenden");
  EXPECT_EQ(i18n::tray_menu_labels("ko").no_sample_yet, "아직 수집된 샘플 없음");
  EXPECT_EQ(i18n::tray_menu_labels("fr").last_sample, "Dernier relevé à {time}");
}

TEST(I18nLookup, BrokenDocumentsAreNamed) {
  std::array<std::string_view, 9> main = {"{}", "{}", "{}", "{}", "{}", "{}", "{}", "{}", "{}"};
  main[2] = R"({"a": 1})";
  auto bad_member = i18n::parse_tables(main, "{}");
  ASSERT_FALSE(bad_member.has_value());
  EXPECT_NE(bad_member.error().find("locale de is not valid JSON"), std::string::npos);
  main[2] = "{";
  EXPECT_FALSE(i18n::parse_tables(main, "{}").has_value());
  main[2] = "{}";
  auto bad_extra = i18n::parse_tables(main, R"({"en": {"k": 1}})");
  ASSERT_FALSE(bad_extra.has_value());
  EXPECT_NE(bad_extra.error().find("extra locales are valid JSON"), std::string::npos);
}

// Against the tables built into the program, whatever they hold so far.
TEST(I18nLookup, BuiltInTables) {
  std::vector<std::thread> threads;  // concurrent first lookups share one parse
  std::array<const i18n::TextTables*, 4> seen{};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&seen, i] { seen[i] = &i18n::builtin_tables(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);

  // A key nowhere is its own text, and the view outlives a temporary key.
  std::string_view view;
  {
    std::string key = "noSuchKeyAnywhere";
    view = i18n::tr(Language::Fr, key);
  }
  EXPECT_EQ(view, "noSuchKeyAnywhere");
  EXPECT_EQ(i18n::tr_plural(Language::En, "noSuchKeyAnywhere", 3), "noSuchKeyAnywhere_other");

  // Every English key resolves in every language to some text, never the key
  // (a language that lacks it falls back to English).
  const auto& english = i18n::locales(Language::En);
  for (Language l : i18n::kAllLanguages)
    for (const auto& [key, text] : english)
      EXPECT_TRUE(i18n::find_text(i18n::builtin_tables(), l, key).has_value()) << key;

  // The combined table and the main tables hold disjoint keys.
  if (auto en = i18n::extra_locales().find("en"); en != i18n::extra_locales().end()) {
    for (const auto& [key, text] : en->second) EXPECT_EQ(english.count(key), 0u) << key;
  }

  // Telling rows, once the texts are in.
  if (i18n::tr(Language::En, "objectsPartial_one") != "objectsPartial_one") {
    EXPECT_EQ(i18n::tr_plural(Language::En, "objectsPartial", 1),
              "1 read failed: the list is partial");
  }
  if (i18n::tr(Language::En, "settingsSaved") != "settingsSaved") {
    EXPECT_EQ(i18n::tr(Language::En, "settingsSaved"), "Settings saved");
  }
}

// The combo-box builders: one entry per value, in the order given, labelled in
// the language asked for (falling back like any lookup).
TEST(I18nLookup, OptionLabelBuilders) {
  using quillfen::layout::LayoutPreset;
  using quillfen::palette::ThemeMode;
  const auto themes = quillfen::i18n::enum_option_labels(Language::En);
  ASSERT_EQ(themes.size(), 3u);
  EXPECT_EQ(themes[0], std::make_pair(ThemeMode::Dark, std::string("Dark")));
  EXPECT_EQ(themes[1], std::make_pair(ThemeMode::Light, std::string("Light")));
  EXPECT_EQ(themes[2], std::make_pair(ThemeMode::Contrast, std::string("High contrast")));
  const auto german = quillfen::i18n::enum_option_labels(Language::De);
  EXPECT_EQ(german[0].second, i18n::tr(Language::De, "themeDark"));
  EXPECT_NE(german[0].second, "themeDark");

  // The selector's eight values in its order; Single is labelled like the
  // object list when a caller passes it.
  const auto presets =
      quillfen::layout::preset_options(Language::En, quillfen::layout::kSelectablePresets);
  std::vector<std::string> labels;
  for (const auto& [value, label] : presets) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Tabs", "Horizontal", "Vertical", "2 Columns",
                                              "3 Columns", "2 Rows", "Grid 2×2", "Main + Side"}));
  EXPECT_EQ(presets.front().first, LayoutPreset::Tabs);
  EXPECT_EQ(presets.back().first, LayoutPreset::MainSide);
  const LayoutPreset odd[] = {LayoutPreset::MainSide, LayoutPreset::Single};
  const auto reordered = quillfen::layout::preset_options(Language::Fr, odd);
  ASSERT_EQ(reordered.size(), 2u);
  EXPECT_EQ(reordered[0].second, i18n::tr(Language::Fr, "layoutMainSide"));
  EXPECT_EQ(reordered[1].second, i18n::tr(Language::Fr, "panelObjectList"));
  EXPECT_TRUE(quillfen::layout::preset_options(Language::En, {}).empty());

  // The generic builder, for any enumeration.
  const auto langs = quillfen::i18n::option_labels<Language>(
      Language::En, {{Language::Ja, "japanese"}, {Language::Ko, "korean"}});
  EXPECT_EQ(langs[0].second, "日本語");
  EXPECT_EQ(langs[1].first, Language::Ko);
}
