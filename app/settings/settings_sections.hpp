#pragma once
// The bodies of the settings window's sections (internal to app/settings),
// and the small rules behind them that the tests reach without drawing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/i18n.hpp"
#include "app/settings/settings_state.hpp"
#include "app/settings/settings_tab.hpp"

namespace quillfen::settings {

void refresh_section(SettingsState& state, i18n::Language language);
void startup_section(SettingsState& state, i18n::Language language, const SettingsTabInputs& in);
void window_section(SettingsState& state, i18n::Language language);
void display_section(SettingsState& state, i18n::Language language);
void log_rotation_section(SettingsState& state, i18n::Language language);
void metrics_section(SettingsState& state, i18n::Language language, const SettingsTabInputs& in);
void graph_section(SettingsState& state, i18n::Language language);
void ai_section(SettingsState& state, i18n::Language language);
void telemetry_section(SettingsState& state, i18n::Language language);
void mcp_section(SettingsState& state, i18n::Language language, const SettingsTabInputs& in);

// ---- startup ----

struct WordKey {
  std::string_view word;
  std::string_view key;
};
// The object types a canvas may show: (kind, label key), in the chips' order.
extern const std::vector<WordKey> kCanvasObjectTypes;
// The layouts of the default-layout combo: (stored word, label key).
extern const std::vector<WordKey> kLayoutPresets;

// The default contexts the kubeconfig no longer has, in stored order; none
// while the contexts are being read.
std::vector<std::string> missing_contexts(const std::vector<std::string>& defaults,
                                          const std::optional<std::vector<KubeContextInfo>>& contexts);
// A click on a context chip: toggled, and the namespaces emptied with the
// last context.
void toggle_default_context(AppSettings& working, const std::string& name);
// The namespaces button's text: "Namespaces (3)" or "Select Namespaces".
std::string namespaces_button_text(i18n::Language language, const std::vector<std::string>& chosen);
// The canvas a refused save pointed at, while that refusal stands: the
// save check is run again on the working copy.
std::optional<std::size_t> highlighted_canvas(const SettingsState& state);

// ---- metrics ----

struct RetentionWindow {
  std::string_view word;
  std::uint64_t polling_ms;
};
extern const std::vector<RetentionWindow> kRetentionWindows;
// The row of a stored word; an unknown word counts as "1h".
std::size_t retention_index(std::string_view word);
// A window picked: the word and its polling interval, together.
void pick_retention(AppSettings& working, std::size_t index);

// ---- graph ----

// The slider's seconds for a stored interval: whole seconds within 10..300.
std::uint64_t graph_seconds(std::uint64_t interval_ms);

// ---- ai ----

// Whether a Claude Code model text is one of the buttons' choices (empty,
// opus, sonnet, haiku; trimmed, any case), and which alias it is.
bool claude_model_known(std::string_view model);
std::string claude_model_alias(std::string_view model);

// ---- logs ----

// The words of a log action's outcome in `language`; empty for none.
std::string log_action_text(i18n::Language language, const LogActionStatus& status);

}  // namespace quillfen::settings
