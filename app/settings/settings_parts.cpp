/*
 * Works out which collector version entry is marked and what a click on it changes, and draws the
 * rows of the namespaces window. Nothing is kept between calls: the version text, the Other flag,
 * the chosen names and the open flag belong to the caller and are changed in place. For each entry
 * in turn, `collector_version_entries` asks for the mark and then applies a click, so a click
 * already affects the entries drawn after it.
 */
#include "app/settings/settings_parts.hpp"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::settings_parts {

// App is judged by the current text, Latest by the text at the start. If "latest" was set and App
// is clicked, Latest still draws as marked in that frame and loses the mark in the next. A version
// such as "1.2" with `other` false marks no entry.
bool collector_version_selected(CollectorVersionEntry entry, std::string_view version_at_start,
                                const std::string& version, bool other) {
  switch (entry) {
    case CollectorVersionEntry::App:
      return !other && version.empty();
    case CollectorVersionEntry::Latest:
      return !other && version_at_start == "latest";
    case CollectorVersionEntry::Other:
      return other;
  }
  return false;
}

// Choosing Other keeps a version already typed: "1.2" stays, while "latest" becomes empty.
void collector_version_click(CollectorVersionEntry entry, std::string_view version_at_start,
                             std::string& version, bool& other) {
  switch (entry) {
    case CollectorVersionEntry::App:
      version.clear();
      other = false;
      break;
    case CollectorVersionEntry::Latest:
      version = "latest";
      other = false;
      break;
    case CollectorVersionEntry::Other:
      other = true;
      // The user types a version: "latest" is not one to edit.
      if (version_at_start == "latest") version.clear();
      break;
  }
}

// `version_at_start` must not view `version` itself: a click rewrites that string while later
// entries still read the view.
void collector_version_entries(std::string_view version_at_start, std::string& version, bool& other,
                               std::string_view app_label, std::string_view other_label) {
  const std::pair<CollectorVersionEntry, std::string> entries[] = {
      {CollectorVersionEntry::App, std::string(app_label)},
      {CollectorVersionEntry::Latest, "latest"},
      {CollectorVersionEntry::Other, std::string(other_label)}};
  for (const auto& [entry, label] : entries) {
    // The ID comes from the entry, so two entries with the same label text stay separate items.
    ImGui::PushID(static_cast<int>(entry));
    // Each entry reads the state as the entries before it left it.
    if (ImGui::Selectable(label.c_str(),
                          collector_version_selected(entry, version_at_start, version, other)))
      collector_version_click(entry, version_at_start, version, other);
    ImGui::PopID();
  }
}

void namespaces_loading_row(i18n::Language language) {
  widgets::spinner(ImGui::GetFontSize());
  ImGui::SameLine();
  widgets::muted_label(i18n::tr(language, "loadingNamespaces"));
}

void namespace_chips(const std::vector<std::string>& names, std::vector<std::string>& chosen) {
  widgets::WrapRow row;
  const float pad = ImGui::GetStyle().FramePadding.x * 2;
  std::optional<std::string> clicked;
  for (const auto& name : names) {
    ImGui::PushFont(fonts::body());
    row.place(ImGui::CalcTextSize(name.c_str()).x + pad);
    ImGui::PopFont();
    ImGui::PushID(name.c_str());
    const bool on = std::find(chosen.begin(), chosen.end(), name) != chosen.end();
    if (widgets::selectable_button(on, name).clicked) clicked = name;
    ImGui::PopID();
  }
  // Toggled after the loop, because changing `chosen` inside it would draw the remaining chips
  // from a different list than the first ones.
  if (clicked) widgets::toggle_string(chosen, *clicked);
}

void namespaces_close_button(i18n::Language language, bool& open) {
  if (widgets::toggle_button(true, i18n::tr(language, "close")).clicked) open = false;
}

}  // namespace quillfen::settings_parts
