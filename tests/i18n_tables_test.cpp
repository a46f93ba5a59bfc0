// Checks the built-in interface texts: the nine main tables, the nine members
// of the combined table, and that every key the code looks up is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/embedded.hpp"
#include "core/strict_json.hpp"
#include "tests/build_paths.hpp"

// Loads the table files from the source tree once, through tables(), and holds them against
// several rules: file layout, equal keys and placeholders across languages, paired plural forms
// and fixed texts. The assets declared here are the copies built into the program, which one test
// compares with those files. A last group scans the sources under core and app with a regular
// expression and looks up the keys it finds in the English tables. English is the reference
// throughout, so a check on its keys carries over to the other languages through the key set
// comparison.
QUILLFEN_DECLARE_ASSET(quillfen_i18n_extra)
QUILLFEN_DECLARE_ASSET(quillfen_i18n_main_de)
QUILLFEN_DECLARE_ASSET(quillfen_i18n_main_en)
QUILLFEN_DECLARE_ASSET(quillfen_i18n_main_es)
QUILLFEN_DECLARE_ASSET(quillfen_i18n_main_fr)
QUILLFEN_DECLARE_ASSET(quillfen_i18n_main_it)
QUILLFEN_DECLARE_ASSET(quillfen_i18n_main_ja)
QUILLFEN_DECLARE_ASSET(quillfen_i18n_main_ko)
QUILLFEN_DECLARE_ASSET(quillfen_i18n_main_pt)
QUILLFEN_DECLARE_ASSET(quillfen_i18n_main_zh)

namespace {

namespace fs = std::filesystem;
using Table = std::map<std::string, std::string>;

// Kept in alphabetical order, because the embedded combined table must list its members in exactly
// this sequence.
constexpr std::array<std::string_view, 9> kLanguages = {"de", "en", "es", "fr", "it",
                                                        "ja", "ko", "pt", "zh"};

// Binary mode leaves a BOM or carriage return in the text for the checks to see. A file that can't
// be opened gives an empty string, which parse_table then records as not a JSON object.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// For example, "main" and "de" give assets/i18n/main/de.json under the source directory.
fs::path table_path(std::string_view set, std::string_view code) {
  return fs::path(quillfen::build_paths::source_dir()) / "assets" / "i18n" / set /
         (std::string(code) + ".json");
}

// Collects the distinct names in braces: "{count} of {total}, {count}" gives count and total.
// Being a set, it lets a translation reorder or repeat a placeholder but not drop or rename one.
// Empty braces don't match, since a name needs at least one character.
std::set<std::string> placeholders(const std::string& text) {
  static const std::regex re(R"(\{([A-Za-z0-9_]+)\})");
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it)
    out.insert((*it)[1].str());
  return out;
}

// Parses one flat table document; records what is wrong with it in `errors`.
Table parse_table(std::string_view doc, const std::string& what, std::vector<std::string>& errors) {
  Table out;
  // The two encoding checks record their finding and go on, so one document can yield several
  // errors. The BOM needs its own check because the JSON parser skips it silently.
  if (doc.substr(0, 3) == "\xEF\xBB\xBF") errors.push_back(what + ": starts with a BOM");
  if (!quillfen::strict_json::is_valid_utf8(doc)) errors.push_back(what + ": not valid UTF-8");
  // With exceptions turned off, broken input comes back as a discarded value, so one bad file
  // doesn't stop the others from loading.
  const auto json = nlohmann::json::parse(doc, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    errors.push_back(what + ": not a JSON object");
    return out;
  }
  for (const auto& [key, value] : json.items()) {
    if (!value.is_string()) {
      errors.push_back(what + ": " + key + " is not a text");
      continue;
    }
    out[key] = value.get<std::string>();
  }
  return out;
}

// Both maps are keyed by language code and get an entry for each code even when its file is
// broken, so at("en") is valid after loading.
struct Tables {
  std::map<std::string, Table> main;
  std::map<std::string, Table> extra;
  std::vector<std::string> errors;
};

// The static is filled on the first call and shared by the tests. Errors are stored instead of
// raised here, since whichever test runs first triggers the load; the first test below reports
// them.
const Tables& tables() {
  static const Tables loaded = [] {
    Tables t;
    for (auto code : kLanguages) {
      const std::string c(code);
      t.main[c] = parse_table(read_file(table_path("main", code)), "main/" + c, t.errors);
      t.extra[c] = parse_table(read_file(table_path("extra", code)), "extra/" + c, t.errors);
    }
    return t;
  }();
  return loaded;
}

std::set<std::string> keys_of(const Table& table) {
  std::set<std::string> out;
  for (const auto& [k, v] : table) out.insert(k);
  return out;
}

TEST(I18nTables, FilesAreValidFlatJsonInUtf8) {
  const auto& t = tables();
  for (const auto& e : t.errors) ADD_FAILURE() << e;
  // Without these two checks, empty tables in every language would agree with each other and pass
  // the comparisons.
  EXPECT_FALSE(t.main.at("en").empty());
  EXPECT_FALSE(t.extra.at("en").empty());
}

TEST(I18nTables, FilesAreOneKeyPerLineInSortedOrder) {
  for (auto set : {"main", "extra"}) {
    for (auto code : kLanguages) {
      const auto doc = read_file(table_path(set, code));
      std::istringstream lines(doc);
      std::string line, previous;
      // Accepts two spaces, a key, a colon and a quoted text with an optional comma, and captures
      // the key. The dot doesn't match a carriage return, so a file with CRLF line ends fails.
      static const std::regex member(R"re(^  "([A-Za-z0-9_]+)": ".*",?$)re");
      while (std::getline(lines, line)) {
        if (line == "{" || line == "}") continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, member)) << set << "/" << code << ": " << line;
        // The comparison is strict, so it also catches a repeated key, which the JSON parse would
        // fold into one entry. It goes by character code, so digits sort before letters:
        // layout2Cols comes before layoutTabs. The first key passes because previous starts empty.
        EXPECT_LT(previous, m[1].str()) << set << "/" << code << ": keys out of order";
        previous = m[1].str();
      }
    }
  }
}

// Comparing whole key sets catches both a missing translation and a leftover key that English no
// longer has. Texts are then checked one by one, so a failure names the language and the key.
void check_against_english(const std::map<std::string, Table>& set, const std::string& name) {
  const auto& en = set.at("en");
  const auto en_keys = keys_of(en);
  for (auto code : kLanguages) {
    const auto& table = set.at(std::string(code));
    EXPECT_EQ(keys_of(table), en_keys) << name << "/" << code << ": key set differs from English";
    for (const auto& [key, text] : table) {
      EXPECT_FALSE(text.empty()) << name << "/" << code << ": " << key << " is empty";
      const auto it = en.find(key);
      // A key unknown to English was already reported by the set comparison, and there is no text
      // to compare it with.
      if (it == en.end()) continue;
      EXPECT_EQ(placeholders(text), placeholders(it->second))
          << name << "/" << code << ": placeholders of " << key << " differ from English";
    }
  }
}

TEST(I18nTables, EveryLanguageHasTheEnglishKeysAndPlaceholders) {
  check_against_english(tables().main, "main");
  check_against_english(tables().extra, "extra");
}

TEST(I18nTables, PluralKeysComeInPairs) {
  for (const auto* set : {&tables().main, &tables().extra}) {
    const auto keys = keys_of(set->at("en"));
    for (const auto& key : keys) {
      // An underscore in a key is reserved for plural forms. diagPodCount_one splits into base
      // diagPodCount and suffix one, so diagPodCount_other must exist and a bare diagPodCount must
      // not. A key without an underscore is skipped.
      const auto cut = key.rfind('_');
      if (cut == std::string::npos) continue;
      const auto base = key.substr(0, cut);
      const auto suffix = key.substr(cut + 1);
      ASSERT_TRUE(suffix == "one" || suffix == "other") << key << ": unknown suffix";
      EXPECT_TRUE(keys.contains(base + (suffix == "one" ? "_other" : "_one")))
          << key << " has no partner";
      EXPECT_FALSE(keys.contains(base)) << base << " exists beside its plural forms";
    }
  }
}

// Checking English is enough, as the other languages must have the same keys in each set.
TEST(I18nTables, MainAndCombinedTablesAreDisjoint) {
  const auto main_keys = keys_of(tables().main.at("en"));
  for (const auto& key : keys_of(tables().extra.at("en")))
    EXPECT_FALSE(main_keys.contains(key)) << key << " is in both table sets";
}

// Pins exact wording, including whether a singular form writes the number out, as
// checksSummary_one does, or keeps {count}, as objectsPartial_one does.
TEST(I18nTables, TellingRowsHaveTheirEnglishTexts) {
  const std::vector<std::pair<std::string, std::string>> extra = {
      {"objectsPartial_one", "{count} read failed: the list is partial"},
      {"objectsPartial_other", "{count} reads failed: the list is partial"},
      {"checksSummary_one", "1 rule failing now, {objects} objects"},
      {"checksSummary_other", "{count} rules failing now, {objects} objects"},
      {"graphMapsAllOpen", "{count} Graph Maps are already open: close one to open another."},
      {"settingsSaved", "Settings saved"},
      {"podToolsShellEndedWith", "The shell has ended: {reason}"},
      {"aboutLiveBuilding",
       "Reading {context}: {count} objects so far. The map builds up as the cluster answers."},
  };
  const std::vector<std::pair<std::string, std::string>> main = {
      {"diagPodCount_one", "{count} pod"},
      {"diagPodCount_other", "{count} pods"},
      {"themeDark", "Dark"},
      {"themeLight", "Light"},
      {"themeContrast", "High contrast"},
      {"panelObjectList", "Object List"},
      {"layoutTabs", "Tabs"},
      {"layoutHorizontal", "Horizontal"},
      {"layoutVertical", "Vertical"},
      {"layout2Cols", "2 Columns"},
      {"layout3Cols", "3 Columns"},
      {"layout2Rows", "2 Rows"},
      {"layoutGrid2x2", "Grid 2×2"},
      {"layoutMainSide", "Main + Side"},
  };
  // A missing key makes at() throw, which ends the test there instead of reporting a mismatch.
  for (const auto& [key, text] : extra) EXPECT_EQ(tables().extra.at("en").at(key), text) << key;
  for (const auto& [key, text] : main) EXPECT_EQ(tables().main.at("en").at(key), text) << key;
}

// Each name is written in its own language in all nine tables, so the English table must hold
// "Deutsch" for german, not a translation.
TEST(I18nTables, LanguageNamesAreTheSameInEveryLanguage) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"english", "English"}, {"french", "Français"},  {"german", "Deutsch"},
      {"spanish", "Español"}, {"italian", "Italiano"}, {"portuguese", "Português (Brasil)"},
      {"japanese", "日本語"}, {"chinese", "中文"},     {"korean", "한국어"},
  };
  for (auto code : kLanguages) {
    const auto& table = tables().main.at(std::string(code));
    for (const auto& [key, text] : names) EXPECT_EQ(table.at(key), text) << code << "/" << key;
  }
}

TEST(I18nTables, EmbeddedTablesAreTheFilesOnDisk) {
  const std::map<std::string, std::string_view> embedded_main = {
      {"de", QUILLFEN_ASSET_VIEW(quillfen_i18n_main_de)},
      {"en", QUILLFEN_ASSET_VIEW(quillfen_i18n_main_en)},
      {"es", QUILLFEN_ASSET_VIEW(quillfen_i18n_main_es)},
      {"fr", QUILLFEN_ASSET_VIEW(quillfen_i18n_main_fr)},
      {"it", QUILLFEN_ASSET_VIEW(quillfen_i18n_main_it)},
      {"ja", QUILLFEN_ASSET_VIEW(quillfen_i18n_main_ja)},
      {"ko", QUILLFEN_ASSET_VIEW(quillfen_i18n_main_ko)},
      {"pt", QUILLFEN_ASSET_VIEW(quillfen_i18n_main_pt)},
      {"zh", QUILLFEN_ASSET_VIEW(quillfen_i18n_main_zh)},
  };
  // Main tables are compared byte for byte, so even a changed line end shows up. The combined
  // table is compared by content further down, as it merges nine files.
  for (const auto& [code, doc] : embedded_main)
    EXPECT_EQ(doc, read_file(table_path("main", code))) << "embedded main table " << code;

  // ordered_json keeps members in document order; the plain json type would sort them, and the
  // order check below would prove nothing.
  const auto combined =
      nlohmann::ordered_json::parse(QUILLFEN_ASSET_VIEW(quillfen_i18n_extra), nullptr, false);
  ASSERT_FALSE(combined.is_discarded()) << "the combined table is not valid JSON";
  ASSERT_TRUE(combined.is_object());
  std::vector<std::string> members;
  for (const auto& [code, value] : combined.items()) members.push_back(code);
  EXPECT_EQ(members, std::vector<std::string>(kLanguages.begin(), kLanguages.end()));
  for (auto code : kLanguages) {
    const std::string c(code);
    ASSERT_TRUE(combined.contains(c));
    Table from_doc;
    for (const auto& [key, value] : combined[c].items()) from_doc[key] = value.get<std::string>();
    EXPECT_EQ(from_doc, tables().extra.at(c)) << "combined member " << c;
  }
}

// Keys the sources look up with a literal: tr(lang, "key"), tr_owned(lang, "key"),
// tr_args(lang, "key", ...), and tr_plural(lang, "key", ...), which needs both forms.
struct Lookup {
  // For a plural lookup this is the base without _one or _other.
  std::string key;
  bool plural;
  // Source path relative to the source directory, then a colon and the line, for failure messages.
  std::string where;
};

const std::regex& lookup_call() {
  // Group 1 is the character before tr, which keeps names such as str and attr from matching;
  // group 2 is the form and group 3 the key. The optional middle part skips arguments ahead of the
  // first literal but can't cross a quote or semicolon, so the match stays within one statement.
  // Whitespace may include newlines. The raw string needs its own delimiter because the pattern
  // itself contains a parenthesis followed by a quote.
  static const std::regex call(
      R"re((^|[^A-Za-z0-9_])tr(_owned|_args|_plural)?\s*\(\s*(?:[^;"]*?,\s*)?"([A-Za-z0-9_]+)")re");
  return call;
}

// Works on raw text, not parsed code, so a call written inside a comment counts too. A key held in
// a variable isn't seen.
std::vector<Lookup> scan_lookups() {
  const auto& call = lookup_call();
  std::vector<Lookup> out;
  for (auto dir : {"core", "app"}) {
    const auto root = fs::path(quillfen::build_paths::source_dir()) / dir;
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      const auto text = read_file(entry.path());
      for (auto it = std::sregex_iterator(text.begin(), text.end(), call);
           it != std::sregex_iterator(); ++it) {
        const auto line = std::count(text.begin(), text.begin() + it->position(0), '\n') + 1;
        out.push_back({(*it)[3].str(), (*it)[2].str() == "_plural",
                       fs::relative(entry.path(), quillfen::build_paths::source_dir()).string() +
                           ":" + std::to_string(line)});
      }
    }
  }
  return out;
}

TEST(I18nTables, ScannerFindsTheLookupForms) {
  // The pattern of the scan, on the call shapes the views write.
  const auto& call = lookup_call();
  // The shapes cover a nested call as the language argument, a call broken over two lines, and a
  // call with no language at all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(i18n::tr(lang, "settingsSaved"))", "settingsSaved"},
      {R"(tr_args(state.language(), "podToolsSavedTo", {{"path", p}}))", "podToolsSavedTo"},
      {R"(i18n::tr_plural(language, "diagPodCount", n, {}))", "diagPodCount"},
      {R"(tr_owned(lang,
            "cancel"))",
       "cancel"},
      {R"(i18n::tr("graphView3dHint"))", "graphView3dHint"},
  };
  for (const auto& [source, key] : cases) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(source, m, call)) << source;
    EXPECT_EQ(m[3].str(), key);
  }
  EXPECT_FALSE(std::regex_search(std::string(R"(str(lang, "x"))"), call));
  EXPECT_FALSE(std::regex_search(std::string(R"(attr("x"))"), call));
}

TEST(I18nTables, EveryKeyTheCodeLooksUpExists) {
  const auto& en_main = tables().main.at("en");
  const auto& en_extra = tables().extra.at("en");
  const auto known = [&](const std::string& key) {
    return en_main.contains(key) || en_extra.contains(key);
  };
  // A key may live in either table set. A plural lookup needs both forms, because which one is
  // used depends on the count at run time.
  for (const auto& lookup : scan_lookups()) {
    if (lookup.plural) {
      EXPECT_TRUE(known(lookup.key + "_one") && known(lookup.key + "_other"))
          << lookup.where << ": plural key " << lookup.key << " has no _one/_other texts";
    } else {
      EXPECT_TRUE(known(lookup.key)) << lookup.where << ": key " << lookup.key << " has no text";
    }
  }
}

}  // namespace
