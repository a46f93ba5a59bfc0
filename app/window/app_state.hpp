#pragma once
// The one central state of the user interface. The creator builds it once;
// the window calls update() once per frame on the UI thread.
//
// `window`: `run_window` (GLFW loop, waits for events), `AppState` and its per-frame update,
// creator, menu bar, scope bar (the shared scope's context picker, the data worker's spinner),
// command palette (actions, tabs, the data worker's contexts), saved settings applied live
// (`apply_saved_settings` on `settings_ui.saved_settings`), toasts, share dialog, update banner,
// capture and frame log; views plug into app/window/tab_dispatch.cpp.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/i18n.hpp"
#include "app/shell/data_worker.hpp"
#include "app/about/about_window.hpp"
#include "app/shell/updater.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/confirm.hpp"
#include "app/ui/dock.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/textures.hpp"
#include "app/window/command_palette.hpp"
#include "app/window/layout.hpp"
#include "app/window/run_window.hpp"
#include "app/window/toasts.hpp"

namespace quillfen::objects {
class ObjectsTab;
struct ObjectViews;
}  // namespace quillfen::objects
namespace quillfen::logs {
struct LogsTabState;
}  // namespace quillfen::logs
namespace quillfen::terminal {
struct TerminalState;
}  // namespace quillfen::terminal
namespace quillfen::settings {
struct SettingsState;
}  // namespace quillfen::settings
namespace quillfen::pod_metrics {
struct PodMetricsState;
}  // namespace quillfen::pod_metrics
namespace quillfen::pod_startup {
struct PodStartupState;
}  // namespace quillfen::pod_startup
namespace quillfen::app_diagnostics {
struct DiagnosticsState;
}  // namespace quillfen::app_diagnostics
namespace quillfen::ai_panel {
struct AiPanel;
}  // namespace quillfen::ai_panel
namespace quillfen::mcp_ui {
struct McpPanelState;
}  // namespace quillfen::mcp_ui

namespace quillfen::window {

struct CaptureState {
  std::string path;
  std::chrono::steady_clock::time_point started;
  std::chrono::seconds warmup{6};
  // QUILLFEN_CAPTURE_AFTER_CLICK: a script that clicks what the window shows
  // wants the shot of what the click opened, that long after the first
  // click, and the warm-up is then only the latest the shot is taken.
  std::optional<std::chrono::seconds> after_click;
  std::optional<std::chrono::steady_clock::time_point> clicked;
  bool shot_requested = false;
  unsigned frames = 0;  // frames drawn so far: the first ones still settle sizes
  unsigned settled = 0;  // frames drawn since one held the shot
  std::string record;   // what the shot frame drew (app/ui/capture.hpp), as JSON
  // QUILLFEN_CAPTURE_AWAIT: what the shot waits to see drawn; whether a
  // frame drew it, and whether the frame being drawn is recorded to look.
  std::vector<capture::Awaited> awaited;
  bool awaited_drawn = false;
  bool looking = false;
};

struct InitialSize {
  unsigned width_percent = 80, height_percent = 80;
  bool applied = false;
};

// What the window shell offers the update for one frame.
struct Frame {
  ImVec2 monitor_size{0, 0};
  // Set by the update.
  bool close = false;
  bool screenshot = false;
  std::optional<ImVec2> set_inner_size;
  // The screenshot taken after the previous frame was drawn, if one was asked for.
  std::optional<ui::Rgba> screenshot_event;
};

enum class MenuActionKind { OpenTab, NewGraphMap, MetricsServer, About, Share, Quit };
struct MenuAction {
  MenuActionKind kind = MenuActionKind::Quit;
  dock_tab::DockTab tab;
};

// The settings window's hand-over: it leaves the copy it saved here, and the
// update applies it later in the same frame.
struct SettingsUiState {
  std::optional<settings::AppSettings> saved_settings;
};

struct AppState {
  WindowStart start;               // the start-up handles
  settings::AppSettings settings;  // the settings in force
  std::optional<std::filesystem::path> app_dir;
  i18n::Language language = i18n::Language::En;
  palette::ThemeMode theme = palette::ThemeMode::Dark;
  layout::LayoutPreset layout_preset = layout::LayoutPreset::Horizontal;

  dock::DockState dock;
  std::vector<layout::CanvasSeed> canvases;
  layout::LayoutPersistence layout_saver;
  InitialSize initial_size;

  SettingsUiState settings_ui;
  // The shell's data worker: the kubeconfig's contexts and the served one.
  std::optional<data::DataWorker> data_worker;
  std::vector<std::string> preferred_contexts;  // the settings' default contexts
  bool contexts_restored = false;               // the preferred context was chosen once
  // The shared scope's first context as last seen, once the first frame ran.
  std::optional<std::optional<std::string>> scope_context_seen;
  CommandPaletteState palette;
  std::vector<Toast> toasts;
  // The number of the last local history file kept aside that a toast told.
  std::uint64_t history_kept_told = 0;
  std::optional<ConfirmRequest> confirm;
  bool share_open = false;
  updater::Updater updater;
  about::AboutState about;  // the About screen, open while `about.open`
  std::optional<CaptureState> capture;
  // One object list per canvas (0 is the ObjectList tab, n the Canvas(n)
  // tab), each made when its tab is first drawn (its fetch worker starts then).
  std::map<std::uint64_t, std::shared_ptr<objects::ObjectsTab>> object_lists;
  std::uint64_t details_canvas = 0;  // the list whose row the details window shows
  // Selection scope, details window, events and YAML tabs (tab_dispatch.cpp).
  std::shared_ptr<objects::ObjectViews> object_views;
  // The logs tab, made on the first frame; its stream is drained every
  // frame, shown or not (tab_dispatch.cpp).
  std::shared_ptr<logs::LogsTabState> logs;
  // The terminal tab, made on the first frame and polled every frame, shown
  // or not (tab_dispatch.cpp).
  std::shared_ptr<terminal::TerminalState> terminal;
  // The settings window (with the metrics-server assistant of its Metrics
  // Server section), made on first use; its modals and outcome are handled
  // every frame (tab_dispatch.cpp).
  std::shared_ptr<settings::SettingsState> settings_window;
  // The pod metrics and start-up breakdown tabs, made on the first frame and
  // polled every frame, shown or not (tab_dispatch.cpp).
  std::shared_ptr<pod_metrics::PodMetricsState> pod_metrics;
  std::shared_ptr<pod_startup::PodStartupState> pod_startup;
  // The state every diagnostics tab of the window shares (its loads, scope,
  // pending actions), made when the first diagnostics tab is drawn; the
  // pending actions are carried out after the dock (tab_dispatch.cpp).
  std::shared_ptr<app_diagnostics::DiagnosticsState> diagnostics;
  // The copilot: one conversation, made by the creator (its presets are
  // read then) and kept for the life of the window (tab_dispatch.cpp).
  std::shared_ptr<ai_panel::AiPanel> ai;
  // The object a map's Open or Scale asked for, while its row is read
  // (tab_dispatch.cpp).
  std::shared_ptr<struct GraphActionRead> graph_action_read;
  // The MCP panel's state with the HTTP server it runs, made with the state;
  // the server follows the settings in force every frame (mcp_step).
  std::shared_ptr<mcp_ui::McpPanelState> mcp;

  void update(Frame& frame);

  void push_toast(std::string text, ToastKind kind);
  // Makes the rest of the interface follow settings the settings window
  // saved: language and fonts, theme, layout preset, and the whole layout
  // when the start-up canvases changed. Acts only while the slot holds a value.
  void apply_saved_settings();
  void reset_layout();
  void arrange_by_preset();
  void add_canvas();
  void open_next_graph_map();
  std::string tab_title(const dock_tab::DockTab& tab) const;

  // Steps of the frame, in their order.
  // QUILLFEN_FRAME_LOG: frames every 5 s and repaint causes every 10 s on
  // standard error, and both once more when `closing`.
  void frame_log(bool closing = false);
  void capture_step(Frame& frame);
  void apply_initial_window_size(Frame& frame);
  void shortcuts();
  std::optional<MenuAction> menu_bar(bool& preset_changed, bool& new_canvas);
  void scope_bar(float top, float height);
  // Sends the scope's context when it changed, takes the newest answer and,
  // once, picks the first preferred context the answer lists.
  std::optional<std::string> data_worker_step();
  const data::DataAnswer* latest_data() const;
  void docking_area(float top);
  void layout_persistence();
  void carry_out(const MenuAction& action, Frame& frame);
  // The palette's entries of this frame: actions, tabs, then the contexts
  // of the data worker's newest answer; and what a chosen entry does.
  std::vector<PaletteItem> palette_items() const;
  void carry_out_palette(const std::string& id);
  void command_palette_step();
  void share_step();
  // Starts, restarts or stops the MCP HTTP server as the settings in force say.
  void mcp_step();
  // The update state: repaints while work runs, the restart after an
  // install, the banner.
  void update_step(Frame& frame);
  void toasts_step();
};

// The creator: builds the state from what start-up captured and the
// QUILLFEN_* presets. Needs a current toolkit context.
std::unique_ptr<AppState> create_app(const WindowStart& start);

// QUILLFEN_CAPTURE_WARMUP: an unsigned decimal number of seconds with an
// optional leading "+"; anything else gives none.
std::optional<std::uint64_t> parse_warmup(std::string_view text);

}  // namespace quillfen::window
