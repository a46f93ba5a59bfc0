// The small sections: refresh and panels, window, language and appearance,
// graph, telemetry, and the MCP panel's host.
#include <imgui.h>

#include <algorithm>

#include "app/mcp/panel.hpp"
#include "app/mcp/panel_state.hpp"
#include "app/settings/settings_sections.hpp"
#include "app/settings/settings_widgets.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::settings {

namespace {

// Callers pass both the slider limits and the stored value through here. Nothing is clamped, so a
// stored 40 reads "40%" although the window sliders start at 50.
std::string percent(std::uint64_t n) {
  return std::to_string(n) + "%";
}

// A slider row over a 32-bit field: the row works on a 64-bit copy, written
// back after it.
bool slider_row_u32(std::uint32_t& field, std::string_view label, std::string_view value_text,
                    std::uint64_t min, std::uint64_t max, std::uint64_t step,
                    std::string_view min_text, std::string_view max_text,
                    std::string_view description, const SliderUnit& unit) {
  // The row needs a 64-bit variable to edit, and a 32-bit field cannot be bound to it, so the edit
  // happens in this local.
  std::uint64_t wide = field;
  const bool moved =
      slider_row(label, value_text, wide, min, max, step, min_text, max_text, description, unit);
  // The copy goes back on each call, moved or not; when the row left it alone the field gets its
  // own value again. The cap comes before the narrowing because a plain cast would wrap:
  // 4294967297 would turn into 1 instead of staying at the 32-bit maximum.
  field = static_cast<std::uint32_t>(std::min<std::uint64_t>(wide, UINT32_MAX));
  return moved;
}

}  // namespace

// The rows edit the working copy in place, so their results are not needed here. The interval
// sliders are drawn whether or not automatic refresh is on.
void refresh_section(SettingsState& state, i18n::Language l) {
  auto& w = state.working;
  widgets::setting_row(w.auto_refresh_enabled, text_of(l, "enableAutoRefresh"),
                       text_of(l, "autoRefreshDescription"));
  // The field is in milliseconds, so the range of 1000 to 60000 in steps of 1000 is 1 to 60 whole
  // seconds. The value text is built before the row runs, so a move made in this frame reaches the
  // text in the next one.
  slider_row(text_of(l, "autoRefreshIntervalLabel"), format_interval_ms(l, w.refresh_interval_ms),
             w.refresh_interval_ms, 1000, 60000, 1000, format_interval_ms(l, 1000),
             format_interval_ms(l, 60000), text_of(l, "refreshIntervalDescription"),
             seconds_unit(l));
  // Same scheme with a coarser grid: 5 to 60 seconds in steps of 5.
  slider_row(text_of(l, "eventsRefreshIntervalLabel"),
             format_interval_ms(l, w.events_refresh_interval_ms), w.events_refresh_interval_ms,
             5000, 60000, 5000, format_interval_ms(l, 5000), format_interval_ms(l, 60000),
             text_of(l, "eventsRefreshIntervalDescription"), seconds_unit(l));
  widgets::setting_row(w.pod_logs_streaming_default, text_of(l, "enablePodLogsStreaming"),
                       text_of(l, "podLogsStreamingDescription"));
  widgets::setting_row(w.show_request_info, text_of(l, "showRequestInfo"),
                       text_of(l, "showRequestInfoDescription"));
}

void window_section(SettingsState& state, i18n::Language l) {
  auto& w = state.working;
  const SliderUnit percent_unit{1, "%"};
  // Width and height use the same grid, 50 to 100 in steps of 5, and the label texts at both ends
  // must be changed together with the numeric limits.
  slider_row_u32(w.window_width_percent, text_of(l, "windowWidthLabel"),
                 percent(w.window_width_percent), 50, 100, 5, percent(50), percent(100),
                 text_of(l, "windowWidthDescription"), percent_unit);
  slider_row_u32(w.window_height_percent, text_of(l, "windowHeightLabel"),
                 percent(w.window_height_percent), 50, 100, 5, percent(50), percent(100),
                 text_of(l, "windowHeightDescription"), percent_unit);
  ImGui::Dummy(ImVec2(0, 8));
  widgets::strong_label(text_of(l, "instances"));
  widgets::setting_row(w.allow_multiple_instances, text_of(l, "allowMultipleInstances"),
                       text_of(l, "allowMultipleInstancesDescription"));
}

void display_section(SettingsState& state, i18n::Language l) {
  auto& w = state.working;
  widgets::strong_label(text_of(l, "selectLanguage"));
  // A stored code that is not recognised shows as English. This only fills the local, so the
  // stored text stays as it was until a language is picked.
  i18n::Language chosen = i18n::language_from_code(w.language).value_or(i18n::Language::En);
  if (option_combo("settings-language", chosen, i18n::language_options(l), 260)) {
    w.language = std::string(i18n::language_code(chosen));
    // Its glyphs load now; the texts follow once the settings are saved.
    fonts::load_cjk_fallback_fonts(chosen);
  }
  widgets::muted_label(text_of(l, "languageDescription"));
  ImGui::Dummy(ImVec2(0, 14));
  widgets::strong_label(text_of(l, "selectTheme"));
  // The combo works on the enum while the settings hold a word, so the word is converted here and
  // turned back only after a pick.
  palette::ThemeMode theme = palette::theme_from_word(w.theme);
  const std::vector<std::pair<palette::ThemeMode, std::string>> themes{
      {palette::ThemeMode::Dark, text_of(l, "themeDark")},
      {palette::ThemeMode::Light, text_of(l, "themeLight")},
      {palette::ThemeMode::Contrast, text_of(l, "themeContrast")}};
  if (option_combo("settings-theme", theme, themes, 260)) {
    // Dark is the last branch, so a theme mode added to the list above also needs its own branch
    // here, or picking it would store "dark".
    w.theme = theme == palette::ThemeMode::Light      ? "light"
              : theme == palette::ThemeMode::Contrast ? "contrast"
                                                      : "dark";
    // The look changes at once, while the word in the working copy still has to be saved.
    palette::apply_theme(theme);
  }
  widgets::muted_label(text_of(l, "themeDescription"));
}

std::uint64_t graph_seconds(std::uint64_t interval_ms) {
  // The division drops the part below a second, then the result is held to the slider's range:
  // 45500 ms gives 45, 5000 ms gives 5 and so 10, and 400000 ms gives 400 and so 300.
  return std::clamp<std::uint64_t>(interval_ms / 1000, 10, 300);
}

void graph_section(SettingsState& state, i18n::Language l) {
  auto& w = state.working;
  // The slider works on this local in whole seconds, not on the millisecond field. That is why the
  // row takes only the text of seconds_unit and pairs it with 1, and why a move is multiplied by
  // 1000 on its way back: 120 is stored as 120000.
  std::uint64_t seconds = graph_seconds(w.graph_refresh_interval_ms);
  // Only a move of the slider writes the field: a stored value off the
  // slider's grid is shown where it falls and kept until the user moves it.
  if (slider_row(text_of(l, "graphRefreshInterval"), format_interval_ms(l, seconds * 1000), seconds,
                 10, 300, 10, format_interval_ms(l, 10000), format_interval_ms(l, 300000),
                 text_of(l, "graphRefreshDescription"), {1, seconds_unit(l).text}))
    w.graph_refresh_interval_ms = seconds * 1000;
  widgets::setting_row(w.graph_show_labels, text_of(l, "showNodeLabels"), text_of(l, "showNodeLabelsDescription"));
  widgets::setting_row(w.graph_click_focus, text_of(l, "graphClickFocus"),
                       text_of(l, "graphClickFocusDescription"));
}

void telemetry_section(SettingsState& state, i18n::Language l) {
  widgets::setting_row(state.working.telemetry_enabled, text_of(l, "enableTelemetry"),
                       text_of(l, "telemetryDescription"));
  widgets::small_muted_label(text_of(l, "telemetryDataInfo"));
}

void mcp_section(SettingsState& state, i18n::Language l, const SettingsTabInputs& in) {
  // The panel is optional input; without it the section draws nothing.
  if (!in.mcp) return;
  mcp_ui::mcp_panel(l, state.working, *in.mcp);
}

}  // namespace quillfen::settings
