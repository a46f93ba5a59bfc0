/*
 * Finds interface texts by language and key, fills in their placeholders and builds option and
 * menu labels. The embedded JSON documents are parsed together on first use into one constant
 * TextTables, which the free functions read through find_text. Texts runs the same lookup over a
 * table set chosen by its caller. Plural and argument forms first look up a text and then pass it
 * to substitute, which returns an owned string. The menu labels stand apart: they come from a
 * fixed array and need no parsed table.
 */
#include "app/i18n.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "app/theme_mode.hpp"
#include "core/embedded.hpp"

// A further language needs more than its asset here: a Language value, a place in kAllLanguages,
// and entries in kCodes, kNameKeys, the list in builtin_tables and kMenuLabels, at the same index
// in each, with the array sizes raised to match.
QUILLFEN_DECLARE_ASSET(quillfen_i18n_main_en)
QUILLFEN_DECLARE_ASSET(quillfen_i18n_main_fr)
QUILLFEN_DECLARE_ASSET(quillfen_i18n_main_de)
QUILLFEN_DECLARE_ASSET(quillfen_i18n_main_es)
QUILLFEN_DECLARE_ASSET(quillfen_i18n_main_it)
QUILLFEN_DECLARE_ASSET(quillfen_i18n_main_pt)
QUILLFEN_DECLARE_ASSET(quillfen_i18n_main_ja)
QUILLFEN_DECLARE_ASSET(quillfen_i18n_main_zh)
QUILLFEN_DECLARE_ASSET(quillfen_i18n_main_ko)
QUILLFEN_DECLARE_ASSET(quillfen_i18n_extra)

namespace quillfen::i18n {

namespace {

// Indexed by Language value, so the order must be that of the enum: De = 2 gives "de".
constexpr std::array<std::string_view, 9> kCodes = {"en", "fr", "de", "es", "it",
                                                    "pt", "ja", "zh", "ko"};
// Same order as kCodes. These are keys to look up, not names to show.
constexpr std::array<std::string_view, 9> kNameKeys = {"english",  "french",  "german",
                                                       "spanish",  "italian", "portuguese",
                                                       "japanese", "chinese", "korean"};

// There is no range check, and the result indexes every table of nine here, so the value must be
// one of the enumerators.
std::size_t index_of(Language language) {
  return static_cast<std::size_t>(language);
}

// One document of key -> text; every member must be a string. Gives the
// reason when the document is refused.
std::optional<std::string> fill_table(const nlohmann::json& doc, LocaleTable& table) {
  // Read the result the other way round from most optionals: a value is the reason for a refusal,
  // and nullopt means the table was filled.
  if (!doc.is_object()) return "the document is not a JSON object";
  table.reserve(doc.size());
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    // Members read before the refused one stay in `table`; parse_tables then drops its whole
    // result, so no half-filled table gets out.
    if (!it.value().is_string()) return fmt::format("the text of \"{}\" is not a string", it.key());
    table.emplace(it.key(), it.value().get<std::string>());
  }
  return std::nullopt;
}

// For defects the program cannot run with. Being noreturn, it lets the caller use the checked
// value afterwards without another branch.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

std::string_view language_code(Language language) {
  return kCodes[index_of(language)];
}

// Codes match exactly, so "EN" and "pt-BR" both give none; the length test turns away longer tags
// before the search.
std::optional<Language> language_from_code(std::string_view code) {
  if (code.size() != 2) return std::nullopt;
  for (Language language : kAllLanguages)
    if (kCodes[index_of(language)] == code) return language;
  return std::nullopt;
}

std::string_view language_name_key(Language language) {
  return kNameKeys[index_of(language)];
}

// All or nothing: the first broken document ends the parse and no tables are returned. Main
// documents are told apart by position alone, while the combined document names each language by
// its code.
std::expected<TextTables, std::string> parse_tables(std::span<const std::string_view, 9> main_docs,
                                                    std::string_view extra_doc) {
  TextTables tables;
  for (Language language : kAllLanguages) {
    std::string_view code = language_code(language);
    nlohmann::json doc;
    try {
      // The library reports bad syntax by throwing. The exception is caught here and turned into
      // the error value, so callers handle one kind of failure.
      doc = nlohmann::json::parse(main_docs[index_of(language)]);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(fmt::format("locale {} is not valid JSON: {}", code, e.what()));
    }
    if (auto refused = fill_table(doc, tables.main[index_of(language)]))
      return std::unexpected(fmt::format("locale {} is not valid JSON: {}", code, *refused));
  }
  nlohmann::json extra;
  try {
    extra = nlohmann::json::parse(extra_doc);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("extra locales are valid JSON: {}", e.what()));
  }
  // Checked before the loop because iterating a JSON array or a plain value would not give
  // language codes as keys.
  if (!extra.is_object())
    return std::unexpected("extra locales are valid JSON: the document is not a JSON object");
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    // Indexing creates the table for this code, and fill_table refuses a value that is not an
    // object. The code is not compared with kCodes; a table under another code is stored, but
    // find_text does not reach it.
    if (auto refused = fill_table(it.value(), tables.extra[it.key()]))
      return std::unexpected(
          fmt::format("extra locales are valid JSON: language {}: {}", it.key(), *refused));
  }
  return tables;
}

const TextTables& builtin_tables() {
  // A local static is initialised once even when several threads make the first call; the others
  // wait. Afterwards the tables are constant, which is why lookups need no lock.
  static const TextTables tables = [] {
    // Must be in Language order. Two swapped entries would still parse, and each language would
    // show the other's texts.
    const std::array<std::string_view, 9> docs = {
        QUILLFEN_ASSET_VIEW(quillfen_i18n_main_en), QUILLFEN_ASSET_VIEW(quillfen_i18n_main_fr),
        QUILLFEN_ASSET_VIEW(quillfen_i18n_main_de), QUILLFEN_ASSET_VIEW(quillfen_i18n_main_es),
        QUILLFEN_ASSET_VIEW(quillfen_i18n_main_it), QUILLFEN_ASSET_VIEW(quillfen_i18n_main_pt),
        QUILLFEN_ASSET_VIEW(quillfen_i18n_main_ja), QUILLFEN_ASSET_VIEW(quillfen_i18n_main_zh),
        QUILLFEN_ASSET_VIEW(quillfen_i18n_main_ko)};
    auto parsed = parse_tables(docs, QUILLFEN_ASSET_VIEW(quillfen_i18n_extra));
    if (!parsed) fatal(parsed.error());
    // Moved explicitly, since *parsed is not a plain local variable and would otherwise be copied
    // with all its tables.
    return std::move(*parsed);
  }();
  return tables;
}

const LocaleTable& locales(Language language) {
  return builtin_tables().main[index_of(language)];
}

const std::unordered_map<std::string, LocaleTable, TextHash, std::equal_to<>>& extra_locales() {
  return builtin_tables().extra;
}

// The result is a view into `tables`, so it lasts only as long as they do. TextHash is
// transparent, which lets the maps be searched by string_view without building a string. For a key
// found only in the combined table's English part, a French lookup tries French main, French
// combined and English main before it hits.
std::optional<std::string_view> find_text(const TextTables& tables, Language language,
                                          std::string_view key) {
  auto in_language = [&](Language lang) -> std::optional<std::string_view> {
    const LocaleTable& main = tables.main[index_of(lang)];
    if (auto it = main.find(key); it != main.end()) return std::string_view(it->second);
    // The combined table need not have a part for every language; a missing part counts as a miss.
    if (auto ex = tables.extra.find(language_code(lang)); ex != tables.extra.end())
      if (auto it = ex->second.find(key); it != ex->second.end())
        return std::string_view(it->second);
    return std::nullopt;
  };
  if (auto text = in_language(language)) return text;
  // Also runs when English was asked for and missed; the second try then simply misses again.
  return in_language(Language::En);
}

// On a miss the view points at the caller's key, so that key must outlive the result. The free tr
// keeps a copy instead.
std::string_view Texts::tr(Language language, std::string_view key) const {
  return find_text(*tables_, language, key).value_or(key);
}

std::string Texts::tr_args(Language language, std::string_view key,
                           std::span<const Arg> args) const {
  return substitute(tr(language, key), args);
}

// Picks the key by count and then fills the text: key "pods" with count 3 looks up "pods_other"
// and puts "3" in place of "{count}". `full` and `count_text` are locals that views point into;
// this holds because substitute copies everything into the returned string before they go.
std::string Texts::tr_plural(Language language, std::string_view key, std::int64_t count,
                             std::span<const Arg> args) const {
  const std::string full = fmt::format("{}_{}", key, count == 1 ? "one" : "other");
  const std::string count_text = fmt::format("{}", count);
  std::vector<Arg> all(args.begin(), args.end());
  // Added last because substitute takes the first argument of a name, so a "count" passed by the
  // caller wins, for example one with its digits grouped.
  all.emplace_back("count", count_text);
  return substitute(tr(language, full), all);
}

std::string_view tr(Language language, std::string_view key) {
  if (auto text = find_text(builtin_tables(), language, key)) return *text;
  // A missing key shows as itself. Keep one copy of it so the view outlives a
  // temporary key; misses are rare, so the lock costs nothing in practice.
  static std::mutex mutex;
  // Elements of an unordered_set keep their address when it rehashes, and nothing is erased here,
  // so views handed out earlier stay valid as the set grows.
  static std::unordered_set<std::string, TextHash, std::equal_to<>> missing;
  // Covers the search as well as the insertion, since another thread's insertion may rehash the
  // set in the middle of a find.
  std::lock_guard lock(mutex);
  auto it = missing.find(key);
  // Searching first means a key that misses on every frame is copied only once.
  if (it == missing.end()) it = missing.emplace(key).first;
  return *it;
}

std::string tr_owned(Language language, std::string_view key) {
  return std::string(tr(language, key));
}

std::string substitute(std::string_view text, std::span<const Arg> args) {
  // One pass over the text: a value goes in as it stands and is never read
  // again, so a name, a message or a label holding "{count}" stays as written.
  std::string out;
  out.reserve(text.size());
  // Start of the text not yet written out; everything before it is already in `out`.
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t open = text.find('{', from);
    // Without a further complete pair of braces nothing can be replaced, and the append after the
    // loop copies the rest.
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    // For "{{flag}}" the first name is "{flag". It holds a brace, so one "{" is written and the
    // search resumes at index 1. There the name is "flag", its value goes in, and the last "}" is
    // copied at the end, giving the value in single braces.
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const Arg* arg = nullptr;
    if (name.find('{') == std::string_view::npos)
      for (const auto& a : args)
        if (a.first == name) {
          arg = &a;
          break;
        }
    if (arg == nullptr) {
      // Not a placeholder of ours: keep the brace and look again behind it,
      // so "{{flag}}" still fills the inner "{flag}".
      out.append(text, from, open + 1 - from);
      // Moves on by one character rather than past the closing brace, which may belong to a
      // placeholder that opens later.
      from = open + 1;
      continue;
    }
    // Copies the text before the brace, then the value in place of the whole placeholder. The
    // value goes to `out` while the search goes on in `text`, so it is not scanned.
    out.append(text, from, open - from);
    out.append(arg->second);
    from = close + 1;
  }
  // `from` is at most text.size(), as after a placeholder at the very end, and then this appends
  // nothing.
  out.append(text, from, std::string_view::npos);
  return out;
}

// The span refers to the list's array, which lives until the caller's full expression ends; the
// returned string owns its text.
std::string substitute(std::string_view text, std::initializer_list<Arg> args) {
  return substitute(text, std::span<const Arg>(args.begin(), args.size()));
}

std::string tr_args(Language language, std::string_view key, std::span<const Arg> args) {
  return substitute(tr(language, key), args);
}

std::string tr_args(Language language, std::string_view key, std::initializer_list<Arg> args) {
  return tr_args(language, key, std::span<const Arg>(args.begin(), args.size()));
}

std::string tr_plural(Language language, std::string_view key, std::int64_t count,
                      std::span<const Arg> args) {
  // Goes through Texts rather than the free tr, so a missing plural key is not added to the kept
  // set. It still shows as the key with its suffix.
  return Texts(builtin_tables()).tr_plural(language, key, count, args);
}

std::string tr_plural(Language language, std::string_view key, std::int64_t count,
                      std::initializer_list<Arg> args) {
  return tr_plural(language, key, count, std::span<const Arg>(args.begin(), args.size()));
}

// Each name is given in `language`, not in the language it names: with German chosen, all nine
// labels are looked up in German.
std::vector<std::pair<Language, std::string>> language_options(Language language) {
  std::vector<std::pair<Language, std::string_view>> pairs;
  for (Language value : kAllLanguages) pairs.emplace_back(value, language_name_key(value));
  // The type is spelled out because it cannot be deduced through the conversion from vector to
  // span.
  return option_labels<Language>(language, pairs);
}

namespace {

// Rows in record order, columns in Language order (en fr de es it pt ja zh ko).
const std::array<MenuLabels, 9> kMenuLabels = {{
    {"About Quillfen",
     "Settings...",
     "Exit",
     "Graph",
     "Map",
     "Diagnostics",
     "Overview",
     "Saturation over time",
     "Timeline",
     "State over time",
     "Sizing",
     "Events",
     "Show Quillfen",
     "Hide Quillfen",
     "Pause history collection",
     "Resume history collection",
     "Collecting history",
     "History collection paused",
     "History collection unavailable",
     "Last sample at {time}",
     "No sample taken yet"},
    {"À propos de Quillfen",
     "Préférences...",
     "Quitter",
     "Graphe",
     "Carte",
     "Diagnostics",
     "Vue d'ensemble",
     "Saturation dans le temps",
     "Chronologie",
     "État dans le temps",
     "Dimensionnement",
     "Événements",
     "Afficher Quillfen",
     "Masquer Quillfen",
     "Suspendre la collecte d'historique",
     "Reprendre la collecte d'historique",
     "Collecte d'historique en cours",
     "Collecte d'historique suspendue",
     "Collecte d'historique indisponible",
     "Dernier relevé à {time}",
     "Aucun relevé pour l'instant"},
    {"Über Quillfen",
     "Einstellungen...",
     "Beenden",
     "Graph",
     "Karte",
     "Diagnose",
     "Übersicht",
     "Auslastung über Zeit",
     "Zeitverlauf",
     "Zustand über Zeit",
     "Dimensionierung",
     "Ereignisse",
     "Quillfen anzeigen",
     "Quillfen ausblenden",
     "Verlaufserfassung pausieren",
     "Verlaufserfassung fortsetzen",
     "Verlauf wird erfasst",
     "Verlaufserfassung pausiert",
     "Verlaufserfassung nicht verfügbar",
     "Letzte Messung um {time}",
     "Noch keine Messung"},
    {"Acerca de Quillfen",
     "Preferencias...",
     "Salir",
     "Grafo",
     "Mapa",
     "Diagnóstico",
     "Resumen",
     "Saturación en el tiempo",
     "Cronología",
     "Estado en el tiempo",
     "Dimensionamiento",
     "Eventos",
     "Mostrar Quillfen",
     "Ocultar Quillfen",
     "Pausar la recopilación del historial",
     "Reanudar la recopilación del historial",
     "Recopilando historial",
     "Recopilación del historial en pausa",
     "Recopilación del historial no disponible",
     "Última muestra a las {time}",
     "Aún no hay ninguna muestra"},
    {"Informazioni su Quillfen",
     "Impostazioni...",
     "Esci",
     "Grafo",
     "Mappa",
     "Diagnostica",
     "Panoramica",
     "Saturazione nel tempo",
     "Cronologia",
     "Stato nel tempo",
     "Dimensionamento",
     "Eventi",
     "Mostra Quillfen",
     "Nascondi Quillfen",
     "Sospendi la raccolta della cronologia",
     "Riprendi la raccolta della cronologia",
     "Raccolta della cronologia in corso",
     "Raccolta della cronologia sospesa",
     "Raccolta della cronologia non disponibile",
     "Ultimo campione alle {time}",
     "Ancora nessun campione"},
    {"Sobre o Quillfen",
     "Configurações...",
     "Sair",
     "Grafo",
     "Mapa",
     "Diagnóstico",
     "Visão geral",
     "Saturação ao longo do tempo",
     "Linha do tempo",
     "Estado ao longo do tempo",
     "Dimensionamento",
     "Eventos",
     "Mostrar o Quillfen",
     "Ocultar o Quillfen",
     "Pausar a coleta de histórico",
     "Retomar a coleta de histórico",
     "Coletando histórico",
     "Coleta de histórico pausada",
     "Coleta de histórico indisponível",
     "Última amostra às {time}",
     "Nenhuma amostra coletada ainda"},
    {"Quillfen について",
     "設定...",
     "終了",
     "グラフ",
     "マップ",
     "診断",
     "概要",
     "時間ごとの逼迫",
     "タイムライン",
     "時間ごとの状態",
     "サイジング",
     "イベント",
     "Quillfen を表示",
     "Quillfen を隠す",
     "履歴の収集を一時停止",
     "履歴の収集を再開",
     "履歴を収集中",
     "履歴の収集を一時停止中",
     "履歴の収集は利用できません",
     "最後の取得 {time}",
     "まだ取得していません"},
    {"关于 Quillfen", "设置...",      "退出",           "图谱",           "地图",
     "诊断",          "概览",         "随时间的饱和度", "时间线",         "随时间的状态",
     "资源配置",      "事件",         "显示 Quillfen",  "隐藏 Quillfen",  "暂停历史采集",
     "恢复历史采集",  "正在采集历史", "历史采集已暂停", "历史采集不可用", "上次采集于 {time}",
     "尚未采集"},
    {"Quillfen 정보",
     "설정...",
     "종료",
     "그래프",
     "맵",
     "진단",
     "개요",
     "시간별 포화도",
     "타임라인",
     "시간별 상태",
     "사이징",
     "이벤트",
     "Quillfen 보기",
     "Quillfen 숨기기",
     "기록 수집 일시 중지",
     "기록 수집 다시 시작",
     "기록 수집 중",
     "기록 수집 일시 중지됨",
     "기록 수집을 사용할 수 없음",
     "마지막 샘플 {time}",
     "아직 수집된 샘플 없음"},
}};

}  // namespace

// An unknown code falls back to index 0, the English record: "ja" picks index 6, while "JA" picks
// 0. The reference is to a static array and stays valid while the program runs.
const MenuLabels& tray_menu_labels(std::string_view code) {
  auto language = language_from_code(code);
  return kMenuLabels[language ? index_of(*language) : 0];
}

std::vector<std::pair<palette::ThemeMode, std::string>> enum_option_labels(Language language) {
  using palette::ThemeMode;
  // The order here is the order of the options. The explicit type is needed because nested braces
  // give the template nothing to deduce from.
  return option_labels<ThemeMode>(language, {{ThemeMode::Dark, "themeDark"},
                                             {ThemeMode::Light, "themeLight"},
                                             {ThemeMode::Contrast, "themeContrast"}});
}

}  // namespace quillfen::i18n
