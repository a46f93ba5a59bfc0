#pragma once
// The Settings tab: the list of sections on the left, the page of the
// section shown on the right, the footer with the version and the save bar;
// and the modal step the application runs every frame, shown or not (the
// discard question, the metrics-server assistant's confirmation, the team
// access question, the namespaces picker).
#include <optional>
#include <string>
#include <vector>

#include "app/i18n.hpp"
#include "app/settings/settings_state.hpp"
#include "core/resources/types.hpp"
#include "core/updates/state.hpp"

namespace quillfen::mcp_ui {
struct McpPanelState;
}  // namespace quillfen::mcp_ui

namespace quillfen::settings {

// What the tab hands down to the sections, unchanged.
struct SettingsTabInputs {
  // The kubeconfig's contexts; none while they are being read.
  std::optional<std::vector<KubeContextInfo>> contexts;
  // The context the window serves now (the collector's one target when set).
  std::optional<std::string> current_context;
  // The current context as a one-element list when set, else empty.
  std::vector<std::string> target_contexts;
  // The contexts the views show, for the metrics-server assistant's order.
  std::vector<std::string> in_use;
  mcp_ui::McpPanelState* mcp = nullptr;
  // Capture mode: scroll the MCP page to its end (QUILLFEN_MCP_SCROLL=end).
  bool mcp_scroll_end = false;
  // The window's update handle, for the Updates section.
  updater::Updater* updater = nullptr;
};

// One frame of the tab: the polls, the namespace listing's restart, then
// the body and the footer.
void settings_tab_ui(SettingsState& state, i18n::Language language, const SettingsTabInputs& in);

// The pieces, in the order the tab draws them.
void settings_body_layout(SettingsState& state, i18n::Language language, const SettingsTabInputs& in);
void section_nav(SettingsState& state, i18n::Language language);
void section_body(SettingsState& state, i18n::Language language, const SettingsTabInputs& in);
void settings_general_sections(SettingsState& state, i18n::Language language,
                               const SettingsTabInputs& in);
void version_footer(SettingsState& state, i18n::Language language);
void save_bar(SettingsState& state, i18n::Language language);

// Every frame, after the dock: the discard question, the assistant's
// confirmation, the team access question and the namespaces picker; then the save's end is taken even
// when the tab is hidden.
void show_settings_modals(SettingsState& state, i18n::Language language);
// The picker's content: the namespaces of the default contexts, a click
// toggles one in `chosen`; the footer's Close clears `open`.
void namespaces_window_body(i18n::Language language, std::vector<std::string>& chosen,
                            const NamespaceFetch& fetch, bool& open);
void namespaces_window_footer(i18n::Language language, const std::vector<std::string>& chosen,
                              bool& open);

}  // namespace quillfen::settings
