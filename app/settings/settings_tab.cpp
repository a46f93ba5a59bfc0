#include "app/settings/settings_tab.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/settings/collector_section.hpp"
#include "app/settings/settings_save.hpp"
#include "app/settings/settings_sections.hpp"
#include "app/settings/updates_section.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/version.hpp"

namespace quillfen::settings {

namespace {

constexpr float kFooterHeight = 44;
constexpr float kNavWidth = 190;
constexpr float kPageMaxWidth = 760;

std::string title_of(i18n::Language language, SettingsSection section) {
  return std::string(i18n::tr(language, section_title_key(section)));
}

// The page may not grow wider than `max_width`: the window's content and
// work rectangles end there, so widgets sized to the available width, text
// wrapping and separators all stop at that edge.
void limit_page_width(float max_width) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const float right = w->ContentRegionRect.Min.x + std::min(w->ContentRegionRect.GetWidth(), max_width);
  w->ContentRegionRect.Max.x = std::min(w->ContentRegionRect.Max.x, right);
  w->WorkRect.Max.x = std::min(w->WorkRect.Max.x, right);
}

void report_capture_states(const SettingsState& state) {
  if (!capture::recording()) return;
  capture::state("settings", std::string("section-") + std::string(section_name(state.section)));
  if (has_unsaved_changes(state)) capture::state("settings", "unsaved");
  if (state.save_error) capture::state("settings", "save-error");
  if (saving(state)) capture::state("settings", "saving");
}

}  // namespace

void settings_tab_ui(SettingsState& state, i18n::Language language, const SettingsTabInputs& in) {
  poll_jobs(state, language);
  report_capture_states(state);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float body_height = std::max(0.0f, avail.y - kFooterHeight);
  ImGui::BeginChild("settings-body-area", ImVec2(avail.x, body_height), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  settings_body_layout(state, language, in);
  ImGui::EndChild();
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + body_height));
  ImGui::BeginChild("settings-footer", ImVec2(avail.x, std::min(kFooterHeight, avail.y)), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  version_footer(state, language);
  ImGui::EndChild();
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(avail);
}

void settings_body_layout(SettingsState& state, i18n::Language language, const SettingsTabInputs& in) {
  const float height = ImGui::GetContentRegionAvail().y;
  ImGui::BeginChild("settings-nav", ImVec2(kNavWidth, height), false, ImGuiWindowFlags_NoScrollbar);
  section_nav(state, language);
  ImGui::EndChild();
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
  ImGui::BeginChild("settings-body", ImVec2(0, height), false);
  limit_page_width(kPageMaxWidth);
  section_body(state, language, in);
  ImGui::EndChild();
}

void section_nav(SettingsState& state, i18n::Language language) {
  const auto& p = palette::current_palette();
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::PushFont(fonts::body());
  for (SettingsSection section : listed_sections()) {
    const bool marked = state.save_error && state.save_error->section == section;
    if (marked) ImGui::PushStyleColor(ImGuiCol_Text, p.red.vec4());
    const std::string label = title_of(language, section) + "##section-" + std::string(section_name(section));
    const float width = std::max(180.0f, ImGui::GetContentRegionAvail().x);
    if (ImGui::Selectable(label.c_str(), state.section == section, 0, ImVec2(width, 24)))
      state.section = section;
    if (marked) ImGui::PopStyleColor();
  }
  ImGui::PopFont();
}

void section_body(SettingsState& state, i18n::Language language, const SettingsTabInputs& in) {
  ImGui::Dummy(ImVec2(0, 4));
  widgets::section_heading(title_of(language, state.section));
  // A running save writes what is on screen: nothing is edited meanwhile.
  ImGui::BeginDisabled(saving(state));
  settings_general_sections(state, language, in);
  ImGui::EndDisabled();
  ImGui::Dummy(ImVec2(0, 24));
  if (in.mcp_scroll_end && state.section == SettingsSection::Mcp) ImGui::SetScrollHereY(1.0f);
}

void settings_general_sections(SettingsState& state, i18n::Language language,
                               const SettingsTabInputs& in) {
  switch (state.section) {
    case SettingsSection::General:
      refresh_section(state, language);
      break;
    case SettingsSection::Startup:
      startup_section(state, language, in);
      break;
    case SettingsSection::Window:
      window_section(state, language);
      break;
    case SettingsSection::Display:
      display_section(state, language);
      break;
    case SettingsSection::Logs:
      log_rotation_section(state, language);
      break;
    case SettingsSection::Metrics:
      metrics_section(state, language, in);
      break;
    case SettingsSection::Graph:
      graph_section(state, language);
      break;
    case SettingsSection::Ai:
      ai_section(state, language);
      break;
    case SettingsSection::Telemetry:
      telemetry_section(state, language);
      break;
    case SettingsSection::Mcp:
      mcp_section(state, language, in);
      break;
    case SettingsSection::Updates:
      if (in.updater)
        updater::updater_settings_panel(language, *in.updater, state.working.check_updates_on_startup);
      break;
    case SettingsSection::Collector:
      settings_collector_section(state, language, in);
      break;
  }
}

void version_footer(SettingsState& state, i18n::Language language) {
  ImGui::Separator();
  const float row_height = ImGui::GetFrameHeight();
  const float top = ImGui::GetCursorPosY() + std::max(0.0f, (kFooterHeight - 8 - row_height) * 0.5f);
  ImGui::SetCursorPosY(top);
  ImGui::Dummy(ImVec2(8, row_height));
  ImGui::SameLine(0, 0);
  ImGui::AlignTextToFramePadding();
  widgets::small_muted_label(std::string(i18n::tr(language, "version")) + " " +
                             std::string(version::text()));
  ImGui::SameLine(0, 8);
  ImGui::AlignTextToFramePadding();
  widgets::small_muted_label(std::string(i18n::tr(language, "buildDate")) + " " +
                             settings::build_date_text(version::build_date()));
  ImGui::SameLine();
  ImGui::SetCursorPosY(top);
  save_bar(state, language);
}

void save_bar(SettingsState& state, i18n::Language language) {
  const auto& p = palette::current_palette();
  const bool unsaved = has_unsaved_changes(state);
  const bool busy = saving(state);
  const auto& style = ImGui::GetStyle();
  widgets::RightToLeft rtl(8);
  rtl.place(8 - 8);  // 8 points from the right edge

  const std::string save_text(i18n::tr(language, "save"));
  ImGui::PushFont(fonts::strong());
  const float save_w = ImGui::CalcTextSize(save_text.c_str()).x + style.FramePadding.x * 2;
  ImGui::PopFont();
  rtl.place(save_w);
  const bool may_save = !busy && (unsaved || state.save_error);
  if (widgets::toggle_button(may_save, save_text).clicked) app_settings::save_settings(state, language);

  const std::string cancel_text = std::string(i18n::tr(language, "cancel")) + "##settings-cancel";
  ImGui::PushFont(fonts::body());
  const float cancel_w =
      ImGui::CalcTextSize(cancel_text.c_str(), nullptr, true).x + style.FramePadding.x * 2;
  rtl.place(cancel_w);
  ImGui::BeginDisabled(busy);
  if (ImGui::Button(cancel_text.c_str())) cancel_and_close(state);
  ImGui::EndDisabled();
  ImGui::PopFont();

  if (busy) {
    rtl.place(ImGui::GetFontSize());
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + style.FramePadding.y);
    widgets::spinner(ImGui::GetFontSize());
    return;
  }
  std::string status;
  palette::Color colour = p.amber;
  if (state.save_error) {
    status = state.save_error->message;
    colour = p.red;
  } else if (unsaved) {
    status = std::string(i18n::tr(language, "settingsUnsaved"));
  }
  if (status.empty()) return;
  ImGui::PushFont(fonts::body());
  // The message is cut to the room left of the buttons; the whole of it
  // shows on hover.
  const float room = std::max(40.0f, rtl.edge() - ImGui::GetWindowContentRegionMin().x - 260);
  const ImVec2 size = ImGui::CalcTextSize(status.c_str());
  const float width = std::min(room, size.x);
  rtl.place(width);
  ImGui::AlignTextToFramePadding();
  const ImVec2 pos(ImGui::GetCursorScreenPos().x,
                   ImGui::GetCursorScreenPos().y + style.FramePadding.y);
  const ImVec2 max(pos.x + width, pos.y + size.y);
  ImGui::ItemSize(ImVec2(width, ImGui::GetFrameHeight()));
  ImGui::PushStyleColor(ImGuiCol_Text, colour.u32());
  ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), pos, max, max.x, max.x, status.c_str(),
                            status.c_str() + status.size(), &size);
  ImGui::PopStyleColor();
  ImGui::PopFont();
  if (state.save_error && ImGui::IsMouseHoveringRect(pos, max)) widgets::tooltip(status);
}

}  // namespace quillfen::settings
