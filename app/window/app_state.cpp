/*
 * Runs the main window frame by frame: update() draws the menu bar, the scope bar, the docked tabs
 * and the dialogs over them, in that order. The steps share AppState, above all the dock tree, the
 * canvases, the settings, the toasts and the data worker. Menu and palette choices come back as
 * values or ids and are carried out after the tabs have been drawn. The window draws only on
 * input, so a step that waits on time or background work asks for a later repaint itself. A
 * capture run is driven from both ends of update(): capture_step() starts a recording and the last
 * lines collect it.
 */
#include "app/window/app_state.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "app/collector/local_history.hpp"
#include "app/mcp/controller.hpp"
#include "app/ai/ai_panel.hpp"
#include "app/metrics_server/assistant.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/dock_view.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/input.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/modal.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/screenshot.hpp"
#include "app/ui/widgets.hpp"
#include "app/window/share_dialog.hpp"
#include "app/window/tab_dispatch.hpp"
#include "app/shell/telemetry_start.hpp"
#include "app/window/update_dialog.hpp"
#include "core/log.hpp"

namespace quillfen::window {
namespace {

using dock_tab::DockTab;
using dock_tab::TabKind;

// The two heights stack: the scope bar starts at y = 34 and the docking area at 34 + 36 = 70.
// update() passes them on, so a new panel height has to enter that sum too.
constexpr float kTopPanelHeight = 34;
constexpr float kScopeBarHeight = 36;

// The variable is looked up once per process, so setting it later has no effect. Only its presence
// counts, not its value.
bool frame_log_enabled() {
  static const bool on = std::getenv("QUILLFEN_FRAME_LOG") != nullptr;
  return on;
}

// Connects the dock view's callbacks to the application state. It holds a plain reference and is
// built on the stack for each docking_area() call, so it must not outlive the AppState.
class Viewer : public dock::TabViewer {
 public:
  explicit Viewer(AppState& app) : app_(app) {}
  std::string title(const DockTab& tab) override { return app_.tab_title(tab); }
  void ui(const DockTab& tab) override {
    // A capture's record names each tab's texts by its id without "tab-".
    std::string id = dock_tab::tab_id(tab).value_or(dock_tab::tab_gui_id(tab));
    // Four characters are dropped only when the prefix is there: "tab-pods" is recorded as "pods",
    // while an id without the prefix passes whole. The view points into `id`, which is declared
    // first and so outlives the scope.
    capture::ViewScope scope(std::string_view(id).substr(id.starts_with("tab-") ? 4 : 0));
    tab_ui(app_, tab);
  }
  bool shown(const DockTab& tab) override { return tab_available(tab); }
  // Only the settings tab can refuse to close; the other kinds are let go without a question.
  bool may_close(const DockTab& tab) override {
    return tab.kind != TabKind::Settings || settings_tab_may_close(app_);
  }

 private:
  AppState& app_;
};

// Top panels: full-width windows without decoration on the panel colour.
bool begin_panel(const char* id, float y, float height, bool menu_bar) {
  const auto& p = palette::current_palette();
  ImGui::SetNextWindowPos(ImVec2(0, y));
  ImGui::SetNextWindowSize(ImVec2(ImGui::GetIO().DisplaySize.x, height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, p.bg0.vec4());
  ImGui::PushStyleColor(ImGuiCol_MenuBarBg, p.bg0.vec4());
  ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;
  if (menu_bar) flags |= ImGuiWindowFlags_MenuBar;
  bool open = ImGui::Begin(id, nullptr, flags);
  // Begin has already used these colours and variables for the window itself. Popping them here
  // keeps them from leaking into popups and child windows opened by the panel's content.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  // The bar's height follows the frame padding while its items are drawn.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(8, (height - 1 - ImGui::GetFontSize()) * 0.5f));
  // The frame padding is still pushed at this point and end_panel() pops it. Callers must
  // therefore call end_panel() even when this returns false, which ImGui requires of End as well.
  return open;
}

// Closes what begin_panel() opened: draws the border on the panel's last pixel row, then removes
// the frame padding left on the style stack. The content leaves that row free by computing with
// height - 1.
void end_panel() {
  const auto& p = palette::current_palette();
  ImVec2 min = ImGui::GetWindowPos();
  ImVec2 size = ImGui::GetWindowSize();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, min.y + size.y - 1),
                                      ImVec2(min.x + size.x, min.y + size.y - 1), p.border.u32());
  ImGui::PopStyleVar();
  ImGui::End();
}

}  // namespace

std::string AppState::tab_title(const DockTab& tab) const {
  auto canvas_title = [&](std::uint64_t index) -> std::string {
    // A tab may carry an index past the end of `canvases`, so the bound is tested before the title
    // is read. Out of range, untitled and blank canvases all get the generic name.
    if (index < canvases.size() && canvases[index].title) {
      const std::string& t = *canvases[index].title;
      // all_of is true for an empty range, so an empty title counts as blank too. The parameter is
      // unsigned char because isspace is undefined for negative char values, which UTF-8 bytes can
      // be.
      if (!std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isspace(c) != 0; }))
        return t;
    }
    return std::string(i18n::tr(language, "panelObjectList"));
  };
  switch (tab.kind) {
    // The object list tab is canvas 0 under its own kind; add_canvas() keeps the same pairing when
    // it opens the first canvas.
    case TabKind::ObjectList:
      return canvas_title(0);
    case TabKind::Canvas:
      return canvas_title(tab.n);
    case TabKind::Ai:
      if (ai) return ai_panel::tab_title(*ai, language);
      return std::string(i18n::tr(language, "aiCopilot"));
    // Maps are numbered only while more than one is open. tab.n counts from zero, so with two open
    // the map with n = 1 gets the suffix 2, and a lone map shows no number whatever its n.
    case TabKind::Graph: {
      int open = 0;
      for (std::uint64_t n = 0; n < dock_tab::kMaxGraphMaps; ++n)
        if (dock.contains(DockTab::graph(n))) ++open;
      std::string t(i18n::tr(language, "graphClusterMap"));
      if (open > 1) t += " " + std::to_string(tab.n + 1);
      return t;
    }
    default:
      return std::string(i18n::tr(language, dock_tab::tab_title_key(tab)));
  }
}

// The creation time comes from the steady clock, the same one toasts_step() expires against, so a
// change of the system time does not shorten or stretch a toast. Without the repaint request the
// message would wait for the next input.
void AppState::push_toast(std::string text, ToastKind kind) {
  toasts.push_back({std::move(text), std::chrono::steady_clock::now(), toast_lifetime(kind), kind});
  ui::request_repaint("toast added");
}

// Takes over settings that the settings tab has left in settings_ui, once per save. The order
// matters: old and new canvases are compared before `settings` is overwritten, and the layout,
// language and theme are derived from it afterwards.
void AppState::apply_saved_settings() {
  if (!settings_ui.saved_settings) return;
  settings::AppSettings saved = std::move(*settings_ui.saved_settings);
  // A moved-from optional still holds a value, so it is reset explicitly; otherwise the next frame
  // would apply an emptied settings object.
  settings_ui.saved_settings.reset();
  const bool canvases_changed = layout::startup_canvases_text(settings.startup_canvases) !=
                                layout::startup_canvases_text(saved.startup_canvases);
  settings = std::move(saved);
  if (canvases_changed) {
    log::info("quillfen_app",
              "Startup canvases changed: rebuilding the layout so the setting takes effect");
    // reset_layout() reads `settings`, so it has to come after the assignment above.
    reset_layout();
  }
  language = i18n::language_from_code(settings.language).value_or(i18n::Language::En);
  fonts::load_cjk_fallback_fonts(language);
  theme = palette::theme_from_word(settings.theme);
  palette::apply_theme(theme);
  // The open tabs stay where they are: only the selector follows the word.
  layout_preset = layout::selector_preset(settings.default_layout);
  // The language has been switched by now, so the confirmation already appears in the newly chosen
  // one.
  push_toast(std::string(i18n::tr(language, "settingsSaved")), ToastKind::Success);
  // Saving closes the settings tab. It is removed from the dock directly, without passing through
  // Viewer::may_close().
  if (auto at = dock.find_tab(DockTab::settings())) dock.remove_tab(*at);
}

// Throws away the saved and the current arrangement and builds the start-up one from the settings.
// The dock and the canvases are replaced together because canvas tabs refer to canvases by index.
void AppState::reset_layout() {
  layout::remove_layout_files(app_dir);
  auto [d, seeds] = layout::initial_dock(settings.default_layout, settings.startup_canvases);
  dock = std::move(d);
  canvases = std::move(seeds);
  // The lists start again with the kinds of the new canvases.
  object_lists.clear();
  layout_preset = layout::selector_preset(settings.default_layout);
}

// Rearranges the tabs that are open now into the lanes of the selected preset. When no tree can be
// built from them the current dock stays untouched.
void AppState::arrange_by_preset() {
  if (auto rebuilt = layout::lanes_to_dock_tree(
          layout::preset_lanes(layout_preset, layout::all_dock_tabs(dock))))
    dock = std::move(*rebuilt);
}

void AppState::add_canvas() {
  // The size before the push is the index of the new canvas. With one canvas present n is 1 and
  // the tab is canvas(1), whose title tab_title() reads from canvases[1].
  const std::size_t n = canvases.size();
  canvases.push_back({{}, std::string(i18n::tr(language, "panelNewObjectList"))});
  layout::open_tab(dock, n == 0 ? DockTab::object_list() : DockTab::canvas(n));
}

// Opens the lowest free map number, so closed ones are reused: with 0 and 2 open, the next is 1.
// When none is free, a toast says so instead.
void AppState::open_next_graph_map() {
  for (std::uint64_t n = 0; n < dock_tab::kMaxGraphMaps; ++n) {
    if (!dock.contains(DockTab::graph(n))) {
      layout::open_tab(dock, DockTab::graph(n));
      return;
    }
  }
  push_toast(i18n::tr_args(language, "graphMapsAllOpen", {{"count", "4"}}), ToastKind::Info);
}

// Writes two independent reports to stderr: the frame count after at least 5 seconds and the
// repaint causes after at least 10. The elapsed time is only checked when a frame is drawn, so an
// idle window reports late. `closing` forces both out early.
void AppState::frame_log(bool closing) {
  if (!frame_log_enabled()) return;
  static std::atomic<std::uint64_t> frames{0};
  static std::mutex window_mutex, causes_mutex;
  static std::optional<ui::Clock::time_point> window_start;
  static std::optional<ui::Clock::time_point> report_start;
  static std::map<std::string, std::uint32_t> causes;
  const auto now = ui::Clock::now();
  // The increment comes before the report, so the call that prints is part of the count it prints.
  const std::uint64_t count = ++frames;
  {
    std::lock_guard lock(window_mutex);
    if (!window_start) window_start = now;
    const auto elapsed = now - *window_start;
    if (elapsed >= std::chrono::seconds(5) || (closing && count > 0)) {
      std::fprintf(stderr, "frames: %llu in %.1f s\n", static_cast<unsigned long long>(count),
                   std::chrono::duration<float>(elapsed).count());
      frames = 0;
      window_start = now;
    }
  }
  std::lock_guard lock(causes_mutex);
  if (!report_start) report_start = now;
  for (auto& c : ui::take_repaint_causes()) ++causes[c];
  if (now - *report_start >= std::chrono::seconds(10) || (closing && !causes.empty())) {
    std::vector<std::pair<std::string, std::uint32_t>> list(causes.begin(), causes.end());
    causes.clear();
    // The map yields causes in alphabetical order and the stable sort keeps that order among equal
    // counts, so ties print the same way each time. Only the six most frequent are shown, but the
    // counts of all are cleared.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = 0; i < list.size() && i < 6; ++i)
      std::fprintf(stderr, "  repaint cause x%u: %s\n", list[i].second, list[i].first.c_str());
    report_start = now;
  }
}

void AppState::capture_step(Frame& frame) {
  if (!capture) return;
  const auto now = std::chrono::steady_clock::now();
  // The views ask for a frame themselves whenever their data changes; the
  // capture only needs a steady pulse so the warm-up's end and the frame
  // counting below are reached. A pulse every second, not every vsync: under
  // software GL each pulse draws a frame and its settle frames, and at 250 ms
  // those were two thirds of a capture's CPU. The last pulse lands on the
  // warm-up's end.
  // A view still showing its placeholder holds the shot past the warm-up,
  // 60 s at most (a busy machine reading the 10,000-pod cluster needs that
  // much; the GUI scripts' time limit allows for it); meanwhile a pulse
  // every 250 ms.
  // A capture told what its check looks for (QUILLFEN_CAPTURE_AWAIT) is held
  // the same way until a frame past the warm-up drew it.
  constexpr auto kMaxHold = std::chrono::seconds(60);
  constexpr unsigned kSettleFrames = 2;
  // Once a searched frame has drawn the awaited text, awaited_drawn ends this wait. An empty text
  // means there is nothing to wait for.
  const bool awaiting = !capture->awaited.empty() && !capture->awaited_drawn;
  // take_hold() stands first so that it is called on each frame; behind `awaiting` it would be
  // skipped whenever that is true. The time limit ends both kinds of hold: with a warm-up of 5 s,
  // a hold counts until 65 s after the start.
  const bool held = (capture::take_hold() || awaiting) &&
                    now - capture->started < capture->warmup + kMaxHold;
  // Only the first click is noted, and only if a delay after a click was asked for, so further
  // clicks do not push the shot back.
  if (capture->after_click && !capture->clicked &&
      (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right)))
    capture->clicked = now;
  // A click can only bring the shot forward. With a warm-up of 10 s and a delay of 500 ms, a click
  // at 3 s makes it due at 3.5 s, while a click at 9.8 s leaves it at 10 s.
  const auto due = capture->clicked
                       ? std::min(capture->started + capture->warmup,
                                  *capture->clicked + *capture->after_click)
                       : capture->started + capture->warmup;
  if (!capture->shot_requested) {
    constexpr auto kPulse = std::chrono::milliseconds(1000);
    constexpr auto kHeldPulse = std::chrono::milliseconds(250);
    // With 3 s left the next pulse comes after 1 s, with 400 ms left after 400 ms. Once the time
    // is past, the difference would be zero or negative, so the 250 ms pulse takes its place.
    const auto left = due > now ? std::chrono::duration_cast<ui::Clock::duration>(due - now)
                                : ui::Clock::duration(kHeldPulse);
    ui::request_repaint_after(std::min<ui::Clock::duration>(kPulse, left), "capture");
  }
  // Windows that size themselves to their content need a few frames, and the
  // initial window size lands after the first: the shot waits for those too,
  // so a slow start never captures an unsettled frame.
  // A view that held has its data now, and the toolkit sizes much of a
  // frame by the one before: the shot waits for a few frames laid out with
  // it, as it does for the first frames.
  ++capture->frames;
  // Counts frames in a row without a hold; a single held frame starts it again from zero.
  capture->settled = held ? 0 : capture->settled + 1;
  if (!capture->shot_requested && now >= due && capture->frames >= 4 &&
      capture->settled >= kSettleFrames) {
    // The image comes back through frame.screenshot_event. shot_requested stays set until then,
    // which prevents a second request and ends the pulses.
    frame.screenshot = true;
    capture->shot_requested = true;
    // What this frame draws is recorded for the file beside the screenshot.
    capture::begin_frame();
  } else if (awaiting && !capture->shot_requested && now >= due) {
    // This frame is recorded only to search it for the awaited text. The end of update() does the
    // search and stores the answer for the next capture_step().
    capture->looking = true;
    capture::begin_frame();
  }
  if (!frame.screenshot_event) return;
  const ui::Rgba& img = *frame.screenshot_event;
  // Four bytes per pixel: 100 x 50 needs 20,000. The first factor is widened so the product is not
  // computed in int. For a negative size the result is meaningless, but the next condition tests
  // the sizes first and never gets to it.
  const std::size_t want = static_cast<std::size_t>(img.width) * 4 * img.height;
  if (img.width <= 0 || img.height <= 0 || want > img.pixels.size()) {
    std::fprintf(stderr, "capture: image buffer has an unexpected size\n");
  } else if (auto written = ui::write_png(capture->path, img); !written) {
    std::fprintf(stderr, "capture: cannot write %s: %s\n", capture->path.c_str(),
                 written.error().c_str());
  } else {
    std::fprintf(stderr, "capture: wrote %s\n", capture->path.c_str());
    const std::string record_path = capture::record_path(capture->path);
    if (auto saved = ui::write_text_file(record_path, capture->record); !saved)
      std::fprintf(stderr, "capture: cannot write %s: %s\n", record_path.c_str(),
                   saved.error().c_str());
    else
      std::fprintf(stderr, "capture: wrote %s\n", record_path.c_str());
  }
  // The run ends whether or not the files could be written; a failure is only reported on stderr.
  // `capture` is empty from here on, so later steps of the same frame must test it before use.
  frame.close = true;
  capture.reset();
  // The window closes now: what the frame log has counted so far is told,
  // however short the run was.
  frame_log(true);
}

void AppState::apply_initial_window_size(Frame& frame) {
  if (initial_size.applied) return;
  // A monitor size below 800 x 600, including zero, is not used. `applied` stays false, so the
  // next frame tries again.
  if (frame.monitor_size.x < 800 || frame.monitor_size.y < 600) return;
  // Percentages outside 50 to 100 are pulled to the nearer end: 30 becomes 50. On a monitor 1920
  // wide, 80 percent gives 1536.
  const auto pct = [](unsigned v) { return std::clamp(v, 50u, 100u); };
  frame.set_inner_size =
      ImVec2(std::round(frame.monitor_size.x * pct(initial_size.width_percent) / 100.0f),
             std::round(frame.monitor_size.y * pct(initial_size.height_percent) / 100.0f));
  initial_size.applied = true;
}

void AppState::shortcuts() {
  // The modifier is tested first, so a plain K is not consumed and still reaches text fields.
  if (ui::command_held() && ui::consume_native_key(ui::kKeyK)) toggle_palette(palette);
  // Availability is tested last, so the key combination is consumed even when there is no settings
  // tab to open.
  if (ui::command_held() && ui::consume_native_key(ui::kKeyComma) &&
      tab_available(DockTab::settings()))
    layout::open_tab(dock, DockTab::settings());
}

void AppState::scope_bar(float top, float height) {
  if (begin_panel("scope-bar", top, height, false)) {
    // The picker's buttons keep their usual size, centred in the bar.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 3));
    // Centres the row in the bar without its border row: at height 36 and a frame height of 19 the
    // offset is (36 - 1 - 19) / 2 = 8. Rounding down keeps the text on whole pixels.
    ImGui::SetCursorPos(ImVec2(8, std::floor((height - 1 - ImGui::GetFrameHeight()) * 0.5f)));
    ImGui::BeginGroup();
    scope_bar_contexts_row(*this);
    if (data_worker && data_worker->pending_context()) {
      ImGui::SameLine(0, 8);
      // The spinner is lower than the buttons and gets its own offset: (36 - 1 - 12) / 2 = 11.5,
      // rounded down to 11.
      ImGui::SetCursorPosY(std::floor((height - 1 - 12) * 0.5f));
      widgets::spinner(12);
    }
    if (start.demo_without_kubeconfig) {
      ImGui::SameLine(0, 16);
      ImGui::AlignTextToFramePadding();
      // The translated text goes in as an argument to "%s", so a percent sign in it is not read as
      // a format. The temporary string lives until the call returns.
      ImGui::TextColored(palette::current_palette().amber.vec4(), "%s",
                         std::string(i18n::tr(language, "demoClusterNoKubeconfig")).c_str());
    }
    ImGui::EndGroup();
    ImGui::PopStyleVar();
  }
  end_panel();
}

// Returns a borrowed pointer, null while there is no worker or no answer yet. Callers test it
// before use.
const data::DataAnswer* AppState::latest_data() const {
  return data_worker && data_worker->latest_answer() ? &*data_worker->latest_answer() : nullptr;
}

// Passes scope changes to the data worker and takes in its answers. At most once per run it
// returns a preferred context to switch to, chosen when the first answer with contexts arrives;
// update() makes that request later in the frame.
std::optional<std::string> AppState::data_worker_step() {
  if (!data_worker) return std::nullopt;
  const std::optional<std::string> scope = scope_context(*this);
  // The outer optional is empty until the first call, which only records the scope. After that a
  // change from "dev" to "prod" requests "prod", while a change to no scope requests nothing.
  if (scope_context_seen && *scope_context_seen != scope && scope)
    data::request_context(*data_worker, *scope);
  scope_context_seen = scope;
  const data::DataAnswer* answer = data::drain_answers(*data_worker);
  // The start-up report counts only the contexts this first read reached.
  if (answer) telemetry::note_first_answer(answer->contexts.size());
  if (!answer || answer->contexts.empty() || contexts_restored) return std::nullopt;
  // Set before the search, so a search without a match is not repeated and cannot switch the
  // context later in the session.
  contexts_restored = true;
  // The preferred names form the outer loop, so their order decides: with preferences b, a and
  // contexts a, b the result is b.
  for (const auto& name : preferred_contexts)
    for (const auto& c : answer->contexts)
      if (c.name == name) return name;
  return std::nullopt;
}

void AppState::docking_area(float top) {
  const auto& p = palette::current_palette();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, top));
  // A window shorter than the two bars would give a negative height, which ImGui does not treat as
  // empty; the limit keeps it at zero or more.
  ImGui::SetNextWindowSize(ImVec2(display.x, std::max(0.0f, display.y - top)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, p.bg0.vec4());
  ImGui::Begin("dock-area", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  Viewer viewer(*this);
  const float gap = 6;
  // The corners are absolute screen positions: in a window of 1200 x 800 with top 70, the dock
  // spans (6, 76) to (1194, 794).
  dock::show_dock(dock, viewer, ImVec2(gap, top + gap), ImVec2(display.x - gap, display.y - gap));
  ImGui::End();
}

void AppState::layout_persistence() {
  const auto now = std::chrono::steady_clock::now();
  layout::save_layout_if_changed(
      layout_saver, dock, layout::startup_canvases_text(settings.startup_canvases), app_dir, now);
  // The window draws only on input: a change made inside the save interval
  // asks for the frame that writes it, so it is never left unwritten.
  if (layout_saver.enabled && now - layout_saver.last_check < layout::kSaveInterval) {
    // The texts are compared so that a wake-up is requested only when something is unsaved;
    // otherwise an idle window would keep redrawing.
    auto text = layout::layout_text(dock);
    if (text && text != layout_saver.last_written)
      ui::request_repaint_after(layout_saver.last_check + layout::kSaveInterval - now,
                                "layout not written yet");
  }
}

// Share and About only set flags here. share_step() and the about window run later in the same
// update() and open in this frame.
void AppState::carry_out(const MenuAction& action, Frame& frame) {
  switch (action.kind) {
    case MenuActionKind::OpenTab:
      layout::open_tab(dock, action.tab);
      break;
    case MenuActionKind::NewGraphMap:
      open_next_graph_map();
      break;
    case MenuActionKind::MetricsServer:
      metrics_tab::open_assistant(std::nullopt);
      break;
    case MenuActionKind::About:
      about.open = true;
      break;
    case MenuActionKind::Share:
      share_open = true;
      break;
    case MenuActionKind::Quit:
      frame.close = true;
      break;
  }
}

// Builds the palette's entries for the current state. Their ids are a contract with
// carry_out_palette(): a new id needs a branch there or must be one that parse_tab_id()
// understands. Tabs that are not available are left out.
std::vector<PaletteItem> AppState::palette_items() const {
  const auto tr = [&](std::string_view key) { return std::string(i18n::tr(language, key)); };
  const std::string actions = tr("paletteActions");
  std::vector<PaletteItem> items;
  auto action = [&](std::string id, std::string_view key, std::optional<std::string> hint = {}) {
    items.push_back({std::move(id), actions, tr(key), std::move(hint), false, false});
  };
  if (tab_available(DockTab::object_list())) action("new-canvas", "newCanvas");
  if (tab_available(DockTab::graph(0))) {
    action("new-graph", "graphSideBySide");
    action("tab-graph", "graphClusterMap");
  }
  if (tab_available(DockTab::diagnostics())) action("tab-diagnostics", "panelDiagnostics");
  action("reset-layout", "paletteResetLayout");
  if (tab_available(DockTab::settings())) action("tab-settings", "settings", "Ctrl+,");
  action("metrics-server", "msPaletteEntry");
  action("share", "shareTitle");
  action("about", "about");
  // The panels this build has, by their tab ids.
  std::vector<std::pair<std::string, TabKind>> panels;
  for (const auto& [id, tab] : {std::pair{"tab-pods", DockTab::object_list()},
                                {"tab-logs", DockTab::logs()}, {"tab-yaml", DockTab::yaml()},
                                {"tab-events", DockTab::events()}, {"tab-ai", DockTab::ai()}})
    if (tab_available(tab)) panels.emplace_back(id, tab.kind);
  std::vector<dock_tab::DiagViewKind> diag_views;
  for (auto k : dock_tab::kDiagViewKinds)
    if (tab_available(DockTab::diag_view(k))) diag_views.push_back(k);
  std::vector<dock_tab::PodToolKind> pod_tools;
  for (auto k : dock_tab::kPodToolKinds)
    if (tab_available(DockTab::pod_tool(k))) pod_tools.push_back(k);
  palette::panel_entries(panels, diag_views, pod_tools, actions, language, items);
  if (const data::DataAnswer* answer = latest_data()) {
    const std::string contexts_group = tr("paletteContexts");
    for (const auto& c : answer->contexts)
      items.push_back(
          {"ctx:" + c.name, contexts_group, c.name, c.cluster, c.name == answer->context, true});
    // Ask AI about a pod of the served context (listed while the palette is open).
    if (answer->context && answer->objects && tab_available(DockTab::ai())) {
      const std::string ask = tr("aiAskAi");
      // A pod without a namespace gives an id such as "ask-ai:/web-0", with the slash still in
      // place, so the name can be split off again.
      for (const auto& pod : *answer->objects)
        items.push_back({"ask-ai:" + pod.namespace_.value_or("") + "/" + pod.name, ask,
                         ask + ": " + pod.name, pod.namespace_, false, false});
    }
  }
  return items;
}

// Carries out the entry with this id. Fixed ids are compared first, then the prefixes, and what
// remains is read as a tab id. An id that matches nothing changes nothing.
void AppState::carry_out_palette(const std::string& id) {
  if (id == "share")
    share_open = true;
  else if (id == "about")
    about.open = true;
  else if (id == "metrics-server")
    metrics_tab::open_assistant(std::nullopt);
  else if (id == "new-graph")
    open_next_graph_map();
  else if (id == "new-canvas")
    add_canvas();
  else if (id == "reset-layout")
    reset_layout();
  else if (id.starts_with("ctx:")) {
    if (data_worker) data::request_context(*data_worker, id.substr(4));
  } else if (id.starts_with("ask-ai:")) {
    // For "ask-ai:default/web-0" the rest is "default/web-0" and the slash is at 7, giving
    // namespace "default" and pod "web-0". The context is not in the id and is taken from the
    // latest answer.
    const std::string_view rest = std::string_view(id).substr(7);
    const auto slash = rest.find('/');
    const data::DataAnswer* answer = latest_data();
    if (ai && answer && answer->context && slash != std::string_view::npos)
      ai_panel::point_at(*ai, *answer->context, std::string(rest.substr(0, slash)), "Pod",
                         std::string(rest.substr(slash + 1)));
  } else if (auto tab = dock_tab::parse_tab_id(id); tab && tab_available(*tab))
    layout::open_tab(dock, *tab);
  // The choice is carried out after the tabs of this frame were drawn, so one more frame is needed
  // to show its effect.
  ui::request_repaint("palette choice");
}

void AppState::command_palette_step() {
  const capture::ViewScope shown("palette");
  // The palette offers Ask AI for the served context's pods: the data
  // worker lists them from the time it is first opened.
  if (palette.open && data_worker) data::want_pods(*data_worker, true);
  const auto tr = [&](std::string_view key) { return std::string(i18n::tr(language, key)); };
  const PaletteTexts texts{tr("palettePlaceholder"), tr("paletteNoResult"), tr("paletteFooter")};
  if (auto chosen = command_palette(palette, palette_items(), texts)) carry_out_palette(chosen->id);
}

void AppState::mcp_step() {
  // The panel state is created on first use and then kept. The sync below runs on each frame, so
  // changed settings reach the server without a separate notice.
  if (!mcp) mcp = std::make_shared<mcp_ui::McpPanelState>();
  mcp_ui::sync_http_server(*mcp, settings.mcp);
}

void AppState::share_step() {
  const capture::ViewScope shown("share");
  if (share_modal(language, share_open))
    push_toast(std::string(i18n::tr(language, "shareCopied")), ToastKind::Success);
}

void AppState::update_step(Frame& frame) {
  const updater::UpdateState snapshot = updater::state_snapshot(updater);
  // Progress comes from outside the input loop; without this pulse the window would not show it
  // until the next input.
  if (updater::in_progress(snapshot))
    ui::request_repaint_after(std::chrono::milliseconds(250), "update in progress");
  // True means the restart is under way and this instance has to close, so nothing more is drawn
  // for the update.
  if (updater::restart_step(updater, start.release_instance)) {
    frame.close = true;
    return;
  }
  // A restart that failed has just changed the state: show that one.
  const updater::UpdateState shown = updater::state_snapshot(updater);
  if (!updater::banner_shown(shown, updater.dismissed)) return;
  const auto& p = palette::current_palette();
  const capture::ViewScope scope("update");
  updater::update_dialog_window(updater::outline_red(shown) ? p.red : p.border, language, updater,
                                shown);
}

void AppState::toasts_step() {
  // Removes expired toasts and gives the wait until the next expiry. That wait becomes a repaint
  // request, since otherwise a toast would stay visible until some input arrived.
  if (auto next = expire_toasts(toasts, std::chrono::steady_clock::now()))
    ui::request_repaint_after(*next, "next toast expiry");
  if (toasts.empty()) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The pivot (1, 1) places the window's lower right corner 16 pixels in from the display's, so
  // the stack grows up and to the left as toasts are added.
  ImGui::SetNextWindowPos(ImVec2(display.x - 16, display.y - 16), ImGuiCond_Always, ImVec2(1, 1));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  ImGui::Begin("toasts", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  auto dismissed = toast_stack(toasts);
  ImGui::End();
  // The erase waits until the stack has been drawn, so the list does not change while it is being
  // walked. The index is checked against the size first.
  if (dismissed && *dismissed < toasts.size())
    toasts.erase(toasts.begin() + static_cast<std::ptrdiff_t>(*dismissed));
}

// Draws one frame. capture_step() comes early because it starts the recording that the following
// steps write into, and layout changes are held back until docking_area() is done with the dock.
void AppState::update(Frame& frame) {
  frame_log();
  capture_step(frame);
  if (capture::recording()) {
    const std::uint8_t theme = palette::theme_byte();
    capture::state("window", theme == 1 ? "light" : theme == 2 ? "contrast" : "dark");
  }
  apply_initial_window_size(frame);
  shortcuts();

  bool preset_changed = false, new_canvas = false;
  std::optional<MenuAction> action;
  // Lowers the minimum window size so that the style cannot force the panel to be taller than the
  // height it is given.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  if (begin_panel("menu-bar", 0, kTopPanelHeight, true)) {
    if (ImGui::BeginMenuBar()) {
      action = menu_bar(preset_changed, new_canvas);
      ImGui::EndMenuBar();
    }
  }
  end_panel();
  ImGui::PopStyleVar();

  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  scope_bar(kTopPanelHeight, kScopeBarHeight);
  ImGui::PopStyleVar();
  share_shown_scope(*this);
  open_requested_settings(*this);
  const std::optional<std::string> preferred = data_worker_step();

  pod_tools_step(*this);
  metrics_server_step(*this);
  docking_area(kTopPanelHeight + kScopeBarHeight);
  tab_dialogs(*this);
  copilot_step(*this);
  if (preferred && data_worker) data::request_context(*data_worker, *preferred);

  settings_modals_step(*this);
  apply_saved_settings();
  // The menu's choices wait from menu_bar() until here, after the dock has been drawn, and still
  // come before layout_persistence(), which then sees the new arrangement.
  if (preset_changed) arrange_by_preset();
  if (new_canvas) add_canvas();
  layout_persistence();
  if (action) carry_out(*action, frame);
  command_palette_step();
  share_step();
  mcp_step();
  update_step(frame);
  about::about_window(language, about, scope_context_seen ? *scope_context_seen : std::nullopt);
  {
    const capture::ViewScope shown("confirm");
    widgets::confirm_modal(confirm);
  }
  // A history file the store could not use was kept aside: said once.
  if (auto news = local_history::kept_aside_news(language, history_kept_told))
    push_toast(std::move(*news), ToastKind::Error);
  {
    const capture::ViewScope shown("toasts");
    // Runs after the dialogs, so a toast pushed by any earlier step appears in the same frame and
    // the stack is raised above their windows.
    toasts_step();
  }
  // capture_step() may have ended the capture in this very frame, hence the first test. A search
  // frame only yields whether the awaited text was drawn; the frame of the shot yields the record
  // that is written beside the image.
  if (capture && capture::recording()) {
    if (capture->looking)
      capture->awaited_drawn = capture::finish_frame_drew(capture->awaited);
    else
      capture->record = capture::finish_frame();
    capture->looking = false;
  }
}

}  // namespace quillfen::window
