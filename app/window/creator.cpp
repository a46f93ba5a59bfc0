// The application creator: runs once on the UI thread after the window and
// its GPU context exist, and builds the one central state.
#include <cstdlib>
#include <string>

#include "app/ai/ai_panel.hpp"
#include "app/shell/program_path.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/memory.hpp"
#include "app/window/app_state.hpp"
#include "app/window/tab_dispatch.hpp"
#include "core/collector/collector.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/updates/threads.hpp"

namespace quillfen::window {
namespace {

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xe  ? 3
                      : (c >> 3) == 0x1e ? 4
                                         : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += len;
  }
  return true;
}

// A variable that is present but not valid text counts as absent.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::optional<std::uint64_t> parse_warmup(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::unique_ptr<AppState> create_app(const WindowStart& start) {
  auto app = std::make_unique<AppState>();
  app->start = start;
  std::optional<settings::SettingsLoad::Refusal> refused = start.settings_refused;
  if (start.settings) {
    app->settings = *start.settings;
  } else {
    auto loaded = settings::load_settings_checked();
    app->settings = std::move(loaded.settings);
    refused = std::move(loaded.refused);
  }
  app->app_dir = start.app_dir;
  if (!app->app_dir)
    if (auto dir = settings::app_dir()) app->app_dir = *dir;
  const settings::AppSettings& s = app->settings;

  // Theme, language and fonts.
  app->theme = palette::theme_from_word(s.theme);
  palette::apply_theme(app->theme);
  app->language = i18n::language_from_code(s.language).value_or(i18n::Language::En);
  fonts::load_cjk_fallback_fonts(app->language);

  // How this copy was installed.
  app->updater.install_kind =
      updater::detect_install_kind(program_path::program_path(), std::getenv("APPIMAGE"));

  const auto capture_path = env_text("QUILLFEN_CAPTURE");
  const bool capture = (capture_path && !capture_path->empty()) || start.capture_mode;
  // The start-up check; capture mode draws presets, never the network's.
  if (s.check_updates_on_startup && !capture && start.update_check)
    updater::start_check(app->updater, bg::request_repaint, false);
  if (capture) {
    if (const auto preset = env_text("QUILLFEN_UPDATE_STATE"))
      updater::apply_capture_preset(app->updater, *preset);
    // QUILLFEN_ABOUT ("2d" or "3d") opens the About screen.
    if (env_text("QUILLFEN_ABOUT")) app->about.open = true;
  }

  // The dock: the default one from the settings, or the layout saved by the
  // previous run when the start-up canvases are unchanged.
  auto [dock, seeds] = layout::initial_dock(s.default_layout, s.startup_canvases);
  app->canvases = std::move(seeds);
  app->dock = std::move(dock);
  if (!capture) {
    if (auto saved = layout::load_saved_layout(layout::startup_canvases_text(s.startup_canvases),
                                               app->app_dir)) {
      if (layout::repair_saved_dock(*saved, app->canvases.size()))
        log::info("quillfen_app::layout",
                  "Saved layout named canvases beyond the known ones: they were renumbered");
      if (saved->has_tabs()) app->dock = std::move(*saved);
    }
  }
  layout::cover_canvas_tabs(app->canvases, app->dock);

  // Start tabs, the palette's query and a dialog: capture presets, which a
  // normal start ignores.
  if (auto tabs = capture ? env_text("QUILLFEN_START_TAB") : std::nullopt) {
    std::string_view rest = *tabs;
    while (true) {
      const auto comma = rest.find(',');
      if (auto tab = dock_tab::parse_tab_id(text::trim(rest.substr(0, comma)));
          tab && tab_available(*tab))
        layout::open_tab(app->dock, *tab);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (auto query = capture ? env_text("QUILLFEN_PALETTE_QUERY") : std::nullopt)
    open_with_query(app->palette, *query);

  // Capture state.
  if (capture && capture_path && !capture_path->empty()) {
    CaptureState c;
    c.path = *capture_path;
    c.started = std::chrono::steady_clock::now();
    const auto warmup_text = env_text("QUILLFEN_CAPTURE_WARMUP");
    c.warmup = std::chrono::seconds(warmup_text ? parse_warmup(*warmup_text).value_or(6) : 6);
    if (auto after = env_text("QUILLFEN_CAPTURE_AFTER_CLICK"))
      if (auto seconds = parse_warmup(*after)) c.after_click = std::chrono::seconds(*seconds);
    if (auto awaited = env_text("QUILLFEN_CAPTURE_AWAIT"); awaited && !awaited->empty())
      c.awaited = capture::parse_awaited(*awaited);
    app->capture = c;
  }
  if (auto dialog = capture ? env_text("QUILLFEN_START_DIALOG") : std::nullopt) {
    if (*dialog == "share") app->share_open = true;
  }

  // The data worker serves the kubeconfig's contexts and one context's pods;
  // the first preferred context it lists is asked for once.
  app->data_worker = data::spawn_data_worker();
  // The copilot, with its QUILLFEN_AI_TARGET and QUILLFEN_AI_AUTORUN presets.
  app->ai = ai_panel::start_from_env();
  // The local history records from start-up on, whether or not a history
  // view is ever opened: its path is set before the collector's first pass.
  diag_data::open_history_db();
  app->preferred_contexts = s.default_contexts;
  app->contexts_restored = s.default_contexts.empty();

  app->layout_preset = layout::selector_preset(s.default_layout);
  app->layout_saver.enabled = !capture;
  app->layout_saver.last_check = std::chrono::steady_clock::now();
  app->initial_size = {s.window_width_percent, s.window_height_percent, false};
  // A settings file that could not be read must not go unnoticed: the
  // defaults are in force and the file stays as it is until a save.
  if (refused)
    app->push_toast(i18n::tr_args(app->language, "settingsRefused",
                                  {{"reason", refused->reason}, {"file", refused->file.string()}}),
                    ToastKind::Error);
  return app;
}

}  // namespace quillfen::window
