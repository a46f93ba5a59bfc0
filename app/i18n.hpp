#pragma once
// Interface texts by key. Every visible text is looked up in the language the
// user chose: first that language's main table, then its part of the combined
// table, then the same two for English, else the key itself (so a missing text
// shows as its key). Both table sets are built into the program and parsed
// once, on the first lookup; afterwards they are read without locks from any
// thread.
//
// `i18n`: interface texts by key: `Language`, `tr`, `tr_args`, `tr_plural`, option labels
// (`enum_option_labels`: the themes), menu labels; built-in tables parsed once on first lookup.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillfen::i18n {

enum class Language : std::uint8_t {
  En = 0,
  Fr = 1,
  De = 2,
  Es = 3,
  It = 4,
  Pt = 5,
  Ja = 6,
  Zh = 7,
  Ko = 8,
};

inline constexpr std::array<Language, 9> kAllLanguages = {Language::En, Language::Fr, Language::De,
                                                          Language::Es, Language::It, Language::Pt,
                                                          Language::Ja, Language::Zh, Language::Ko};

// The two-letter code: "en", "fr", "de", "es", "it", "pt", "ja", "zh", "ko".
std::string_view language_code(Language language);
// Exactly one of the nine codes (case-sensitive); anything else gives none.
std::optional<Language> language_from_code(std::string_view code);
// The key of the language's name ("english", "french", ...).
std::string_view language_name_key(Language language);

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
// Key to text of one language.
using LocaleTable = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// Both table sets: the main table of each language (index = Language value)
// and the combined table by language code.
struct TextTables {
  std::array<LocaleTable, 9> main;
  std::unordered_map<std::string, LocaleTable, TextHash, std::equal_to<>> extra;
};

// Parses the nine main documents (in Language order) and the combined document.
// Fails with the English sentence naming the broken document.
std::expected<TextTables, std::string> parse_tables(std::span<const std::string_view, 9> main_docs,
                                                    std::string_view extra_doc);

// The built-in tables, parsed on first use. A built-in document that does not
// parse stops the program: that is a defect of the shipped texts.
const TextTables& builtin_tables();
const LocaleTable& locales(Language language);
const std::unordered_map<std::string, LocaleTable, TextHash, std::equal_to<>>& extra_locales();

// The lookup chain over any table set; a miss gives none.
std::optional<std::string_view> find_text(const TextTables& tables, Language language,
                                          std::string_view key);

using Arg = std::pair<std::string_view, std::string_view>;

// The lookups over one table set (the built-in one behind the free functions
// below; tests hand in small tables of their own). A miss gives the key itself,
// as a view of the caller's key.
class Texts {
 public:
  explicit Texts(const TextTables& tables) : tables_(&tables) {}
  std::string_view tr(Language language, std::string_view key) const;
  std::string tr_args(Language language, std::string_view key, std::span<const Arg> args) const;
  std::string tr_plural(Language language, std::string_view key, std::int64_t count,
                        std::span<const Arg> args) const;

 private:
  const TextTables* tables_;
};

// The text of `key`; never fails. The view stays valid for the life of the
// program (texts of missing keys are kept once, so a temporary key is safe).
std::string_view tr(Language language, std::string_view key);
std::string tr_owned(Language language, std::string_view key);

// Replaces every "{name}" of the text that an argument names by its value,
// in one pass from left to right: inserted values are never searched again
// (a value holding "{count}" stays as written). The first argument of a name
// wins. There is no escape for braces; placeholders without an argument stay
// as written.
std::string substitute(std::string_view text, std::span<const Arg> args);
std::string substitute(std::string_view text, std::initializer_list<Arg> args);

std::string tr_args(Language language, std::string_view key, std::span<const Arg> args);
std::string tr_args(Language language, std::string_view key, std::initializer_list<Arg> args);

// key + "_one" when count is 1, else key + "_other" (0 and negative counts
// included); "count" is added after the caller's arguments.
std::string tr_plural(Language language, std::string_view key, std::int64_t count,
                      std::span<const Arg> args);
std::string tr_plural(Language language, std::string_view key, std::int64_t count,
                      std::initializer_list<Arg> args = {});

// Combo box options: (value, label) per value, in order; the label is the text
// of the value's key in `language`.
template <typename V>
std::vector<std::pair<V, std::string>> option_labels(
    Language language, std::span<const std::pair<V, std::string_view>> pairs) {
  std::vector<std::pair<V, std::string>> out;
  out.reserve(pairs.size());
  for (const auto& [value, key] : pairs) out.emplace_back(value, tr_owned(language, key));
  return out;
}
template <typename V>
std::vector<std::pair<V, std::string>> option_labels(
    Language language, std::initializer_list<std::pair<V, std::string_view>> pairs) {
  return option_labels<V>(
      language, std::span<const std::pair<V, std::string_view>>(pairs.begin(), pairs.size()));
}

// The nine languages with the keys of their names, for the language picker.
std::vector<std::pair<Language, std::string>> language_options(Language language);

// Fixed labels of the application menu, chosen by language code rather than
// looked up by key.
struct MenuLabels {
  std::string_view about;
  std::string_view settings;
  std::string_view exit;
  std::string_view graph;
  std::string_view map;
  std::string_view diagnostics;
  std::string_view diag_overview;
  std::string_view diag_saturation;
  std::string_view diag_timeline;
  std::string_view diag_state;
  std::string_view diag_sizing;
  std::string_view diag_events;
  std::string_view show_window;
  std::string_view hide_window;
  std::string_view pause_history;
  std::string_view resume_history;
  std::string_view history_collecting;
  std::string_view history_paused;
  std::string_view history_unavailable;
  std::string_view last_sample;  // holds {time}
  std::string_view no_sample_yet;
};

// The record of "fr", "de", "es", "it", "pt", "ja", "zh" or "ko"; any other
// text, "en" included, gives the English record.
const MenuLabels& tray_menu_labels(std::string_view code);

}  // namespace quillfen::i18n

// The combo boxes of the settings window draw their options from these
// builders on every frame, so a language change shows at once.
namespace quillfen::palette {
enum class ThemeMode : std::uint8_t;
}

namespace quillfen::i18n {

// The three themes, dark, light and contrast, with their labels.
std::vector<std::pair<palette::ThemeMode, std::string>> enum_option_labels(Language language);

}  // namespace quillfen::i18n
