#include "app/ui/fonts.hpp"

#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

#include "app/ui/repaint.hpp"
#include "core/embedded.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

QUILLFEN_DECLARE_ASSET(quillfen_font_DejaVuSans)
QUILLFEN_DECLARE_ASSET(quillfen_font_DejaVuSans_Bold)
QUILLFEN_DECLARE_ASSET(quillfen_font_DejaVuSans_Oblique)
QUILLFEN_DECLARE_ASSET(quillfen_font_DejaVuSans_BoldOblique)
QUILLFEN_DECLARE_ASSET(quillfen_font_DejaVuSansMono)
QUILLFEN_DECLARE_ASSET(quillfen_font_DejaVuSansMono_Bold)

namespace quillfen::fonts {
namespace {

constexpr const char* kTarget = "quillfen_app::fonts";

struct Group {
  const char* name;   // font entry name
  const char* label;  // for the log
  bool loaded = false;
  std::filesystem::path path;
  int face = 0;  // face of a collection file
  i18n::Language language = i18n::Language::Ja;
};

Group g_cjk{"cjk-fallback", "Japanese and Chinese", false, {}, 0, i18n::Language::Ja};
Group g_hangul{"hangul-fallback", "Korean", false, {}, 0, i18n::Language::Ko};
bool g_dirty = true;

struct Key {
  Face face;
  int size;
  auto operator<=>(const Key&) const = default;
};
std::map<Key, ImFont*> g_fonts;
ImFontAtlas* g_atlas = nullptr;  // the atlas g_fonts belong to
ImGuiContext* g_atlas_context = nullptr;  // the context that owns g_atlas

// The fonts die with their context's atlas. Compared by address alone, a
// later context's new atlas can sit where the old one was and the dead
// fonts would be handed out again; so the end of the context forgets them
// (the toolkit has already deleted the atlas when it calls this).
void forget_fonts(ImGuiContext* context, ImGuiContextHook*) {
  if (context != g_atlas_context) return;
  g_fonts.clear();
  g_atlas = nullptr;
  g_atlas_context = nullptr;
  g_dirty = true;
}
std::vector<ImWchar> g_ranges;   // kept alive for the atlas
std::vector<ImWchar> g_mono_ranges;  // the interface's and the terminal's

// Characters the terminal met that the monospace font lacked. Programs print
// any script, and all of Unicode would make an atlas of hundreds of MiB, so
// the characters seen are added as they come, with a bound on how many are
// kept. A rebuild parses the large CJK file and stalls a frame, so rebuilds
// for them come at most every kRebuildGap and take at most a tenth of the time.
std::set<unsigned> g_wanted;
std::size_t g_wanted_built = 0;  // how many of them the atlas holds
double g_last_build = -1e9;      // ImGui::GetTime() of the last build
double g_build_seconds = 0;      // what the last build cost
constexpr double kRebuildGap = 0.5;
constexpr std::size_t kMaxWanted = 4096;

std::string_view face_data(Face face) {
  switch (face) {
    case Face::Regular:
      return QUILLFEN_ASSET_VIEW(quillfen_font_DejaVuSans);
    case Face::Bold:
      return QUILLFEN_ASSET_VIEW(quillfen_font_DejaVuSans_Bold);
    case Face::Italic:
      return QUILLFEN_ASSET_VIEW(quillfen_font_DejaVuSans_Oblique);
    case Face::BoldItalic:
      return QUILLFEN_ASSET_VIEW(quillfen_font_DejaVuSans_BoldOblique);
    case Face::Mono:
      return QUILLFEN_ASSET_VIEW(quillfen_font_DejaVuSansMono);
    case Face::MonoBold:
      return QUILLFEN_ASSET_VIEW(quillfen_font_DejaVuSansMono_Bold);
  }
  return {};
}

// Faces and sizes the interface draws with; the first is the default font.
constexpr std::pair<Face, int> kBuilt[] = {
    {Face::Regular, 13},    {Face::Regular, 11},    {Face::Regular, 15}, {Face::Bold, 11},
    {Face::Bold, 13},       {Face::Bold, 15},       {Face::Italic, 13},  {Face::Italic, 15},
    {Face::BoldItalic, 13}, {Face::BoldItalic, 15}, {Face::Mono, 12},    {Face::Mono, 13},
    // Names and small cells in monospace (11), object names as headings
    // (15), and strong names in cards and window titles.
    {Face::Mono, 11},       {Face::Mono, 15},       {Face::MonoBold, 13}, {Face::MonoBold, 15},
};

void add_text(std::set<unsigned>& cps, std::string_view text) {
  for (unsigned cp : code_points(text)) cps.insert(cp);
}

void add_language(std::set<unsigned>& cps, i18n::Language lang) {
  for (const auto& [key, text] : i18n::locales(lang)) add_text(cps, text);
  const auto& extra = i18n::extra_locales();
  if (auto it = extra.find(i18n::language_code(lang)); it != extra.end())
    for (const auto& [key, text] : it->second) add_text(cps, text);
}

bool is_cjk(i18n::Language l) {
  return l == i18n::Language::Ja || l == i18n::Language::Zh || l == i18n::Language::Ko;
}

// The whole file in one read of its size (a CJK font is some 16 MiB: read a
// character at a time it cost a good part of the start-up).
std::optional<std::string> read_whole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size <= 0) return std::nullopt;
  std::string data(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  in.read(data.data(), size);
  if (in.gcount() != size) return std::nullopt;
  return data;
}

std::string windir() {
  const char* w = std::getenv("WINDIR");
  return w && *w ? std::string(w) : std::string("C:\\Windows");
}

}  // namespace

void append_utf8(std::string& out, unsigned cp) {
  text::append_utf8(out, static_cast<char32_t>(cp));
}

std::size_t utf8_prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    if (continuation) continue;
    if (seen == chars) return i;
    ++seen;
  }
  return text.size();
}

std::vector<unsigned> code_points(std::string_view s) {
  std::vector<unsigned> out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned cp = 0;
    std::size_t len = 0;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c >> 5) == 0x6) {
      cp = c & 0x1f;
      len = 2;
    } else if ((c >> 4) == 0xe) {
      cp = c & 0x0f;
      len = 3;
    } else if ((c >> 3) == 0x1e) {
      cp = c & 0x07;
      len = 4;
    } else {
      ++i;
      continue;
    }
    if (i + len > s.size()) break;
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (!ok) {
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::vector<ImWchar> glyph_ranges(const std::set<i18n::Language>& cjk,
                                  const std::set<unsigned>& extra) {
  std::set<unsigned> cps = extra;
  for (unsigned cp = 0x20; cp <= 0x7e; ++cp) cps.insert(cp);
  for (unsigned cp = 0xa0; cp <= 0x17f; ++cp) cps.insert(cp);     // Latin-1, Latin Extended-A
  for (unsigned cp = 0x2010; cp <= 0x2027; ++cp) cps.insert(cp);  // dashes, quotes, bullets
  // Box drawing and block elements: full-screen programs in the terminal
  // draw their frames and bars with them.
  for (unsigned cp = 0x2500; cp <= 0x259f; ++cp) cps.insert(cp);
  for (unsigned cp :
       {0x2030u, 0x2039u, 0x203au, 0x2190u, 0x2191u, 0x2192u, 0x2193u, 0x2026u, 0x00d7u, 0x2713u,
        0x2715u, 0x25b8u, 0x25beu, 0x2212u, 0x2248u, 0x2264u, 0x2265u, 0xfffdu,
        // The signs of the rule checks' operators (not equal, contains, does not contain).
        0x2260u, 0x220bu, 0x220cu})
    cps.insert(cp);
  for (auto lang : i18n::kAllLanguages) {
    if (!is_cjk(lang) || cjk.contains(lang)) add_language(cps, lang);
    add_text(cps, i18n::tr(lang, i18n::language_name_key(lang)));
    const auto& m = i18n::tray_menu_labels(i18n::language_code(lang));
    for (auto t : {m.about,
                   m.settings,
                   m.exit,
                   m.graph,
                   m.map,
                   m.diagnostics,
                   m.diag_overview,
                   m.diag_saturation,
                   m.diag_timeline,
                   m.diag_state,
                   m.diag_sizing,
                   m.diag_events,
                   m.show_window,
                   m.hide_window,
                   m.pause_history,
                   m.resume_history,
                   m.history_collecting,
                   m.history_paused,
                   m.history_unavailable,
                   m.last_sample,
                   m.no_sample_yet})
      add_text(cps, t);
  }
  // The names of the languages as the language picker shows them.
  add_text(cps, "English Français Deutsch Español Italiano Português (Brasil) 日本語 中文 한국어");
  std::vector<ImWchar> ranges;
  unsigned start = 0, prev = 0;
  bool open = false;
  for (unsigned cp : cps) {
    if (cp == 0 || cp > 0xffff) continue;  // the toolkit's glyphs are 16-bit
    if (open && cp == prev + 1) {
      prev = cp;
      continue;
    }
    if (open) {
      ranges.push_back(static_cast<ImWchar>(start));
      ranges.push_back(static_cast<ImWchar>(prev));
    }
    start = prev = cp;
    open = true;
  }
  if (open) {
    ranges.push_back(static_cast<ImWchar>(start));
    ranges.push_back(static_cast<ImWchar>(prev));
  }
  ranges.push_back(0);
  return ranges;
}

bool ranges_contain(const std::vector<ImWchar>& ranges, unsigned cp) {
  for (std::size_t i = 0; i + 1 < ranges.size() && ranges[i] != 0; i += 2)
    if (cp >= ranges[i] && cp <= ranges[i + 1]) return true;
  return false;
}

std::vector<std::filesystem::path> cjk_candidates(i18n::Language language) {
  const std::string w = windir();
  const std::vector<std::filesystem::path> linux_cjk = {
      "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
      "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc",
      "/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc",
  };
  std::vector<std::filesystem::path> out;
  switch (language) {
    case i18n::Language::Ja:
    case i18n::Language::Zh:
      if (language == i18n::Language::Ja) {
        out = {w + "\\Fonts\\YuGothM.ttc", w + "\\Fonts\\msyh.ttc"};
      } else {
        out = {w + "\\Fonts\\msyh.ttc", w + "\\Fonts\\YuGothM.ttc"};
      }
      out.insert(out.end(), linux_cjk.begin(), linux_cjk.end());
      for (const char* p :
           {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
            "/System/Library/Fonts/Hiragino Sans GB.ttc", "/System/Library/Fonts/PingFang.ttc",
            "/System/Library/Fonts/STHeiti Light.ttc", "/mnt/c/Windows/Fonts/YuGothM.ttc",
            "/mnt/c/Windows/Fonts/msyh.ttc"})
        out.emplace_back(p);
      break;
    case i18n::Language::Ko:
      out = {w + "\\Fonts\\malgun.ttf"};
      out.insert(out.end(), linux_cjk.begin(), linux_cjk.end());
      for (const char* p : {"/usr/share/fonts/truetype/nanum/NanumGothic.ttf",
                            "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
                            "/System/Library/Fonts/AppleSDGothicNeo.ttc",
                            "/System/Library/Fonts/Supplemental/AppleGothic.ttf",
                            "/mnt/c/Windows/Fonts/malgun.ttf"})
        out.emplace_back(p);
      break;
    default:
      break;
  }
  return out;
}

void load_cjk_fallback_fonts(i18n::Language language) {
  Group* group = language == i18n::Language::Ko ? &g_hangul : is_cjk(language) ? &g_cjk : nullptr;
  if (!group || group->loaded) return;
  for (const auto& path : cjk_candidates(language)) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    std::ifstream probe(path, std::ios::binary);
    if (!probe) continue;
    group->path = path;
    group->loaded = true;
    group->language = language;
    // Noto's collection holds one face per region: JP, KR, SC, TC, HK.
    group->face = 0;
    if (path.extension() == ".ttc" && path.filename().string().starts_with("NotoSansCJK"))
      group->face = language == i18n::Language::Ko ? 1 : language == i18n::Language::Zh ? 2 : 0;
    log::info(kTarget, "{} fallback font: {}", group->label, path.string());
    g_dirty = true;
    return;
  }
  log::warn(kTarget, "No CJK font found on this system: {} text cannot be drawn", group->label);
}

bool atlas_dirty() {
  if (g_dirty || (ImGui::GetCurrentContext() && ImGui::GetIO().Fonts != g_atlas)) return true;
  return g_wanted.size() != g_wanted_built && ImGui::GetCurrentContext() &&
         ImGui::GetTime() - g_last_build >= std::max(kRebuildGap, 10 * g_build_seconds);
}

void want_glyphs(ImFont* font, std::string_view text) {
  bool added = false;
  for (unsigned cp : code_points(text)) {
    // The toolkit's glyphs are 16-bit; ASCII is always there.
    if (cp < 0x80 || cp > 0xffff) continue;
    if (font && font->FindGlyphNoFallback(static_cast<ImWchar>(cp))) continue;
    if (g_wanted.size() >= kMaxWanted) break;
    // A character no face has stays in the set, so it costs one rebuild.
    added |= g_wanted.insert(cp).second;
  }
  if (added)
    ui::request_repaint_after(
        std::chrono::duration_cast<ui::Clock::duration>(
            std::chrono::duration<double>(std::max(kRebuildGap, 10 * g_build_seconds) + 0.05)),
        "glyphs for the terminal");
}

void build_atlas() {
  const auto started = std::chrono::steady_clock::now();
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas* atlas = io.Fonts;
  atlas->Clear();
  g_fonts.clear();
  atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  atlas->TexDesiredWidth = 2048;

  std::set<i18n::Language> cjk;
  if (g_cjk.loaded) {  // one file serves both Japanese and Chinese
    cjk.insert(i18n::Language::Ja);
    cjk.insert(i18n::Language::Zh);
  }
  if (g_hangul.loaded) cjk.insert(i18n::Language::Ko);
  g_ranges = glyph_ranges(cjk);
  g_mono_ranges = glyph_ranges(cjk, g_wanted);

  // The fallback files are read for the build and released after it. The
  // language picker names Japanese, Chinese and Korean in their own script
  // in every language, so without a fallback for the interface language
  // those few characters still come from the first CJK face found.
  std::optional<std::string> cjk_data, hangul_data;
  Group names{"cjk-names", "language names", false, {}, 0, i18n::Language::Ja};
  // The terminal's characters need a CJK face even when the interface does
  // not: the language names' source serves them.
  const bool terminal_cjk =
      std::any_of(g_wanted.begin(), g_wanted.end(), [](unsigned cp) { return cp >= 0x1100; });
  if (!g_cjk.loaded && !g_hangul.loaded) {
    for (const auto& path : cjk_candidates(i18n::Language::Ja)) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(path, ec)) continue;
      if ((cjk_data = read_whole(path))) {
        names.loaded = true;
        names.path = path;
        break;
      }
    }
  }
  if (g_cjk.loaded) cjk_data = read_whole(g_cjk.path);
  if (g_hangul.loaded) {
    if (g_cjk.loaded && g_hangul.path == g_cjk.path)
      hangul_data.reset();
    else
      hangul_data = read_whole(g_hangul.path);
  }
  const std::string* hangul_bytes =
      hangul_data ? &*hangul_data : (g_hangul.loaded && cjk_data ? &*cjk_data : nullptr);

  for (const auto& [face, size] : kBuilt) {
    std::string_view data = face_data(face);
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;
    std::snprintf(cfg.Name, sizeof(cfg.Name), "face%d-%dpt", static_cast<int>(face), size);
    const ImWchar* ranges = face == Face::Mono || face == Face::MonoBold ? g_mono_ranges.data() : g_ranges.data();
    ImFont* font =
        atlas->AddFontFromMemoryTTF(const_cast<char*>(data.data()), static_cast<int>(data.size()),
                                    static_cast<float>(size), &cfg, ranges);
    auto merge = [&](const std::string* bytes, const Group& g) {
      if (!bytes) return;
      ImFontConfig m;
      m.FontDataOwnedByAtlas = false;
      m.MergeMode = true;
      m.FontNo = g.face;
      std::snprintf(m.Name, sizeof(m.Name), "%s-%dpt", g.name, size);
      atlas->AddFontFromMemoryTTF(const_cast<char*>(bytes->data()), static_cast<int>(bytes->size()),
                                  static_cast<float>(size), &m, ranges);
    };
    // Each merged source costs a parse of the large CJK file, so only the
    // faces interface texts are drawn in get it: regular, bold and the
    // monospace cells (timeline offsets, YAML, logs), and for the language
    // names alone only the body font.
    // The monospace sizes of the cells; names and headings in monospace
    // are Kubernetes names, which never hold CJK.
    const bool mono_cells = face == Face::Mono && (size == 12 || size == 13);
    const bool text_face = face == Face::Regular || mono_cells || (face == Face::Bold && size >= 13);
    const bool names_face = (face == Face::Regular && size == 13) || (mono_cells && terminal_cjk);
    if (cjk_data && (names.loaded ? names_face : text_face))
      merge(&*cjk_data, names.loaded ? names : g_cjk);
    if (g_hangul.loaded && text_face) merge(hangul_bytes, g_hangul);
    g_fonts[{face, size}] = font;
  }
  atlas->Build();
  // The merged sources must not be read again: the atlas is rebuilt only
  // through this function, which adds them anew. The toolkit keeps its own
  // copy of every source added without ownership (a CJK file is about
  // 19 MB), so the copy is freed here, not just forgotten.
  for (auto& cfg : atlas->ConfigData)
    if (cfg.MergeMode) {
      if (cfg.FontDataOwnedByAtlas) IM_FREE(cfg.FontData);
      cfg.FontData = nullptr, cfg.FontDataSize = 0;
    }
  io.FontDefault = g_fonts[{Face::Regular, 13}];
  g_atlas = atlas;
  if (g_atlas_context != ImGui::GetCurrentContext()) {
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = forget_fonts;
    ImGui::AddContextHook(ImGui::GetCurrentContext(), &hook);
    g_atlas_context = ImGui::GetCurrentContext();
  }
  g_dirty = false;
  g_wanted_built = g_wanted.size();
  g_last_build = ImGui::GetTime();
  g_build_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

ImFont* get(Face face, float size) {
  if (!ImGui::GetCurrentContext()) return nullptr;
  if (g_atlas != ImGui::GetIO().Fonts || g_fonts.empty()) return ImGui::GetFont();
  int s = static_cast<int>(size + 0.5f);
  auto it = g_fonts.find({face, s});
  if (it != g_fonts.end()) return it->second;
  // The nearest size of the face.
  ImFont* best = nullptr;
  int best_d = 1 << 30;
  for (const auto& [k, f] : g_fonts)
    if (k.face == face && std::abs(k.size - s) < best_d) best = f, best_d = std::abs(k.size - s);
  return best ? best : ImGui::GetFont();
}

}  // namespace quillfen::fonts
