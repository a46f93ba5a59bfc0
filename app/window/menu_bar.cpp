// The main window's menu bar: the application menu, the Diagnostics, Graph
// and View menus (each entry only when its view is part of this build), and
// at the right end the new-canvas button and the layout selector.
#include <imgui.h>

#include "app/diag_views/checks_rows.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "app/window/app_state.hpp"
#include "app/window/tab_dispatch.hpp"

namespace quillfen::window {
namespace {

using dock_tab::DiagViewKind;
using dock_tab::DockTab;
using dock_tab::PodToolKind;

// label and hover are views, so the text behind them has to outlive the menu() call that shows
// them.
struct Entry {
  std::string_view label;
  MenuAction action;
  std::string_view hover = {};
};

bool entry_available(const Entry& e) {
  if (e.action.kind == MenuActionKind::OpenTab) return tab_available(e.action.tab);
  // This action carries only a default tab, so the check is made with graph(0) instead.
  if (e.action.kind == MenuActionKind::NewGraphMap) return tab_available(DockTab::graph(0));
  return true;
}

// Shows the available entries and writes out only on a click, which lets all the menus share one
// result. separator_before counts positions in the full list, not in the filtered one; its default
// matches no entry.
void menu(const char* title, const std::vector<Entry>& entries, std::optional<MenuAction>& out,
          std::size_t separator_before = static_cast<std::size_t>(-1)) {
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entry_available(entries[i])) shown.push_back(i);
  // Leaving before the pushes keeps the style stack balanced, and a menu with nothing to offer
  // shows no title.
  if (shown.empty()) return;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 4));
  if (ImGui::BeginMenu(title)) {
    bool first = true;
    for (std::size_t i : shown) {
      // In the Graph menu the line belongs before entry 2; when entries 0 and 1 are filtered out
      // it is skipped, so no menu opens with a separator.
      if (i == separator_before && !first) ImGui::Separator();
      first = false;
      const Entry& e = entries[i];
      if (ImGui::MenuItem(std::string(e.label).c_str())) out = e.action;
      if (!e.hover.empty() && ImGui::IsItemHovered())
        widgets::tooltip(e.hover);
    }
    ImGui::EndMenu();
  }
  // Outside the if, because both values were pushed whether or not the menu is open.
  ImGui::PopStyleVar(2);
}

MenuAction open(DockTab tab) {
  return {MenuActionKind::OpenTab, tab};
}
MenuAction act(MenuActionKind k) {
  return {k, DockTab{}};
}

}  // namespace

// Both flags are only ever set to true here, so the caller has to clear them before the call. The
// chosen preset goes straight into layout_preset; the clicked menu action is the return value,
// empty on frames without a click.
std::optional<MenuAction> AppState::menu_bar(bool& preset_changed, bool& new_canvas) {
  const auto& L = i18n::tray_menu_labels(i18n::language_code(language));
  const auto tr = [&](std::string_view key) { return i18n::tr(language, key); };
  std::optional<MenuAction> out;

  menu("Quillfen",
       {{L.about, act(MenuActionKind::About)},
        {L.settings, open(DockTab::settings())},
        {tr("shareMenu"), act(MenuActionKind::Share)},
        {L.exit, act(MenuActionKind::Quit)}},
       out, 3);
  // The Diagnostics entries come from the checks pieces, their one list.
  const auto diag_items = checks::diagnostics_menu_items(
      language, {L.diag_overview, L.diag_saturation, L.diag_timeline, L.diag_state, L.diag_sizing,
                 L.diag_events});
  std::vector<Entry> diag_entries;
  for (const auto& [label, tab] : diag_items) diag_entries.push_back({label, open(tab)});
  menu(std::string(L.diagnostics).c_str(), diag_entries, out);
  menu(std::string(L.graph).c_str(),
       {{tr("graphClusterMap"), open(DockTab::graph(0)), tr("graphMenuMapHint")},
        {tr("graphSideBySide"), act(MenuActionKind::NewGraphMap), tr("graphNewMapHint")},
        {tr("diagSizingTitle"), open(DockTab::diag_view(DiagViewKind::Sizing)),
         tr("diagSizingMenuHint")}},
       out, 2);
  menu(std::string(tr("menuView")).c_str(),
       {{tr("panelObjectList"), open(DockTab::object_list())},
        {tr("panelLogs"), open(DockTab::logs())},
        {tr("panelYaml"), open(DockTab::yaml())},
        {tr("panelTerminal"), open(DockTab::pod_tool(PodToolKind::Terminal))},
        {tr("podMetrics"), open(DockTab::pod_tool(PodToolKind::PodMetrics))},
        {tr("startupBreakdown"), open(DockTab::pod_tool(PodToolKind::PodStartup))},
        {tr("metricsServer"), act(MenuActionKind::MetricsServer), tr("msPaletteEntry")}},
       out);

  // Right end, laid out from the right edge towards the left.
  const auto& p = palette::current_palette();
  // place takes the width in advance, so each item is measured before it is drawn, and the code
  // order is the reverse of the screen order: button, selector, label.
  widgets::RightToLeft rtl(10);
  if (tab_available(DockTab::object_list())) {
    const std::string label(tr("newCanvas"));
    const float w = 14 + 6 + ImGui::CalcTextSize(label.c_str()).x + 16;
    rtl.place(w);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    // The leading spaces leave room for the icon drawn over the button afterwards; the part after
    // ## goes into the ID and is not shown.
    if (ImGui::Button(("      " + label + "##new-canvas").c_str(), ImVec2(w, 0))) new_canvas = true;
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) widgets::tooltip(tr("addNewCanvas"));
    const float h = ImGui::GetItemRectSize().y;
    // A button 24 high puts the icon (24 - 14) / 2 = 5 below its top.
    ImGui::SetCursorScreenPos(ImVec2(pos.x + 8, pos.y + (h - 14) * 0.5f));
    widgets::icon_image(widgets::Icon::Plus).draw();
  }
  const float combo_w = 130;
  rtl.place(combo_w);
  ImGui::SetNextItemWidth(combo_w);
  // The label of the first option equal to the current value, else empty.
  const auto options = layout::preset_options(language, layout::kSelectablePresets);
  std::string current;
  // Single is not among the options, so with that preset the selector's preview stays empty.
  for (const auto& [preset, label] : options)
    if (preset == layout_preset) {
      current = label;
      break;
    }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
  if (ImGui::BeginCombo("##layout-selector", current.c_str())) {
    for (const auto& [preset, label] : options) {
      if (ImGui::Selectable(label.c_str(), preset == layout_preset)) {
        if (preset != layout_preset) preset_changed = true;
        layout_preset = preset;
      }
    }
    ImGui::EndCombo();
  }
  ImGui::PopStyleVar();
  const std::string layout_label(tr("layout"));
  rtl.place(ImGui::CalcTextSize(layout_label.c_str()).x);
  ImGui::AlignTextToFramePadding();
  // Passing the text through %s keeps a percent sign in a translation from being read as a format.
  ImGui::TextColored(p.muted.vec4(), "%s", layout_label.c_str());
  return out;
}

}  // namespace quillfen::window
