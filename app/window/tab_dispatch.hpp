#pragma once
// The tab viewer's dispatch on the tab kind. Each view of the program plugs
// in here as it is built: a tab kind whose view this build lacks is not
// available, so no menu, palette entry or pane offers it.
#include <optional>
#include <string>

#include "app/ui/dock_tab.hpp"

namespace quillfen::settings {
struct SettingsState;
}  // namespace quillfen::settings

namespace quillfen::window {

struct AppState;

bool tab_available(const dock_tab::DockTab& tab);
void tab_ui(AppState& app, const dock_tab::DockTab& tab);
// Every frame, before the docking area: the pod tools take in what their
// background tasks reported, whether their tabs are shown or not.
void pod_tools_step(AppState& app);
// The views' dialogs and the requests of the frame's tabs, after the
// docking area.
void tab_dialogs(AppState& app);
// Every frame: an open request of the metrics-server assistant brings the
// Settings tab forward at its section.
void metrics_server_step(AppState& app);
// Every frame, after the views' requests: the copilot's background reads,
// and its tab request (the copilot or the Settings tab to the front).
void copilot_step(AppState& app);
// The object lists' action outcomes, handed to the toasts.
void take_action_notices(AppState& app);
// The scope bar's row: the context picker of the shared selection scope.
void scope_bar_contexts_row(AppState& app);
// The first context the shared scope has chosen, if any.
std::optional<std::string> scope_context(AppState& app);
// Hands what the scope bar shows to the history collector, which samples it
// while neither a history read nor the settings name other clusters.
void share_shown_scope(AppState& app);
// Opens the Settings tab a view asked for (the sizing history's and the
// checks' way to the collector settings).
void open_requested_settings(AppState& app);

// The settings window's state, made on first use from the settings in force.
settings::SettingsState& settings_window(AppState& app);
// Every frame, after the dock: the settings window's modals, then its
// outcome: saved settings are handed to `apply_saved_settings` (which closes
// the tab), a close without saving closes the tab.
void settings_modals_step(AppState& app);
// The dock asks before it closes the Settings tab: false keeps it open (a
// question about unsaved edits, or a save still running).
bool settings_tab_may_close(AppState& app);

}  // namespace quillfen::window
