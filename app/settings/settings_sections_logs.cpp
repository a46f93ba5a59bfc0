// The log rotation and metrics server sections.
#include <imgui.h>

#include <algorithm>

#include "app/metrics_server/assistant_view.hpp"
#include "app/settings/settings_sections.hpp"
#include "app/settings/settings_widgets.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::settings {

// Each row pairs a window with the polling interval stored along with it. Longer windows poll less
// often, which keeps the number of polls per window between 120 and 360: 30m at 15 s gives 120, 2h
// at 30 s gives 240, and 30d at 7200 s gives 360. The order is that of the combo, and
// retention_index falls back on position 1, so "1h" has to stay second.
const std::vector<RetentionWindow> kRetentionWindows{
    {"30m", 15000},  {"1h", 15000},   {"2h", 30000},     {"6h", 60000},     {"12h", 120000},
    {"24h", 240000}, {"2d", 480000},  {"7d", 1680000},   {"30d", 7200000},
};

namespace {

void start_log_action(SettingsState& state, bool rotate) {
  const auto& job = rotate ? state.jobs.rotate_log : state.jobs.open_log_folder;
  // Both actions share one slot, and starting a second job would replace the receiver of the first
  // and lose its answer. The job may also be unset, and calling an empty std::function throws.
  if (state.log_action.is_running() || !job) return;
  state.log_action.start(job());
}

}  // namespace

std::string log_action_text(i18n::Language l, const LogActionStatus& status) {
  switch (status.kind) {
    case LogActionStatus::Kind::Rotated:
      return i18n::tr_args(l, "settingsRotated", {{"path", status.text}});
    case LogActionStatus::Kind::NothingToRotate:
      return text_of(l, "settingsNothingToRotate");
    case LogActionStatus::Kind::Error:
      return text_of(l, "error") + ": " + status.text;
    // Opening the folder has no text of its own, so this case falls out to the empty string below.
    case LogActionStatus::Kind::Opened:
      break;
  }
  return {};
}

void log_rotation_section(SettingsState& state, i18n::Language l) {
  const auto& p = palette::current_palette();
  auto& w = state.working;
  widgets::setting_row(w.log_rotation_enabled, text_of(l, "enableLogRotation"), text_of(l, "logRotationDescription"));
  // The toggle above may have changed the flag in this very frame. While rotation is off the
  // detail rows are hidden, but their values stay in the working copy.
  if (w.log_rotation_enabled) {
    ImGui::PushID("log-rotation");
    ImGui::Indent();
    widgets::setting_row(w.log_rotation_on_startup, text_of(l, "rotateOnStartup"),
                         text_of(l, "rotateOnStartupDescription"));
    slider_row(text_of(l, "maxFileSize"), size_mb_text(l, w.log_rotation_max_size_mb),
               w.log_rotation_max_size_mb, 10, 500, 10, size_mb_text(l, 10), size_mb_text(l, 500),
               text_of(l, "maxFileSizeDescription"), {1, unit_text(l, "sizeMegabytes", "value")});
    // The age field is 32 bits wide, so the slider edits a wide copy, which is capped and written
    // back after the row. The size above is bound directly.
    std::uint64_t days = w.log_rotation_max_age_days;
    slider_row(text_of(l, "maxAge"), age_days_text(l, days), days, 7, 90, 1, age_days_text(l, 7),
               age_days_text(l, 90), text_of(l, "maxAgeDescription"),
               {1, unit_text(l, "ageDays", "count")});
    w.log_rotation_max_age_days = static_cast<std::uint32_t>(std::min<std::uint64_t>(days, UINT32_MAX));
    ImGui::Unindent();
    ImGui::PopID();
  }
  ImGui::Dummy(ImVec2(0, 8));
  // Without a known path both the caption and the path line are left out.
  if (auto path = log_file_path()) {
    widgets::small_muted_label(text_of(l, "settingsLogFile"));
    widgets::text(path->string(), fonts::body(), p.text.u32());
  }
  // The actions run in the background; one at a time.
  const bool busy = state.log_action.is_running();
  // The busy flag was read once, before the buttons. A click that starts a job therefore does not
  // alter the rest of this frame; the disabled look and the spinner begin with the next one.
  ImGui::BeginDisabled(busy);
  if (widgets::button(text_of(l, "settingsRotateNow"), "settings-rotate-now").clicked)
    start_log_action(state, true);
  ImGui::SameLine();
  if (widgets::button(text_of(l, "settingsOpenLogFolder"), "settings-open-log-folder").clicked)
    start_log_action(state, false);
  ImGui::EndDisabled();
  if (busy) {
    ImGui::SameLine();
    widgets::spinner(12);
  }
  // The status outlives its job and is worded anew each frame, so it follows a change of language.
  if (state.log_action_status) {
    const std::string text = log_action_text(l, *state.log_action_status);
    if (state.log_action_status->kind == LogActionStatus::Kind::Error)
      widgets::text(text, fonts::body(), p.red.u32());
    else
      widgets::muted_label(text);
  }
}

// The position found doubles as the combo's value. An unknown word only selects "1h" on screen;
// the stored word stays until the user picks a window.
std::size_t retention_index(std::string_view word) {
  for (std::size_t i = 0; i < kRetentionWindows.size(); ++i)
    if (kRetentionWindows[i].word == word) return i;
  return 1;  // "1h"
}

void pick_retention(AppSettings& working, std::size_t index) {
  // An index past the table changes nothing. Otherwise both fields are set together so they cannot
  // drift apart: index 3 stores "6h" and 60000.
  if (index >= kRetentionWindows.size()) return;
  working.metrics_retention_period = std::string(kRetentionWindows[index].word);
  working.metrics_polling_interval_ms = kRetentionWindows[index].polling_ms;
}

void metrics_section(SettingsState& state, i18n::Language l, const SettingsTabInputs& in) {
  auto& w = state.working;
  widgets::setting_row(w.auto_install_metrics_server, text_of(l, "autoInstallMetricsServer"),
                       metrics_tab::auto_install_targets_text(l, w.default_contexts, in.contexts));
  // No list means the contexts are not known yet, which the dialog receives as something different
  // from a known but empty list.
  std::optional<std::vector<std::string>> names;
  if (in.contexts) {
    names.emplace();
    for (const auto& c : *in.contexts) names->push_back(c.name);
  }
  metrics_tab::metrics_server_install_dialog(state.metrics_assistant, l, names, in.in_use);

  ImGui::Dummy(ImVec2(0, 14));
  widgets::strong_label(text_of(l, "metricsHistoryRetention"));
  std::vector<std::pair<std::uint64_t, std::string>> windows;
  for (std::size_t i = 0; i < kRetentionWindows.size(); ++i)
    windows.emplace_back(i, format_window_label(l, kRetentionWindows[i].word));
  // The index is 64 bits wide to match the value type of the option list.
  std::uint64_t index = retention_index(w.metrics_retention_period);
  if (option_combo("settings-retention", index, windows, 200)) pick_retention(w, index);
  ImGui::AlignTextToFramePadding();
  widgets::muted_label(text_of(l, "pollingInterval"));
  ImGui::SameLine(0, 6);
  // The text comes from the stored interval, not from the table, so a value that matches no window
  // is shown as it is. Being drawn after the combo, it already reflects a pick made in this frame.
  widgets::text(format_interval_ms(l, w.metrics_polling_interval_ms), fonts::body(),
                palette::current_palette().text.u32(), false);
  widgets::muted_label(text_of(l, "metricsDescription"));
}

}  // namespace quillfen::settings
