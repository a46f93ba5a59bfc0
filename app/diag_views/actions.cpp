/*
 * Turns a row's object text into a key, and turns row clicks, context-menu entries and row buttons
 * into DiagActions. Right after drawing a row, a caller reaches open_on_click, which queues Open
 * on a click and then hands over to object_context_menu; that opens a popup whose entries come
 * from menu_entries. row_actions offers the same actions as buttons. These paths share the state's
 * pending_actions list, and the row's key gives both the popup and the buttons their ImGui id.
 */
#include "app/diag_views/actions.hpp"

#include <imgui.h>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/memory.hpp"

namespace quillfen::diag_views {

std::optional<DiagObjectKey> parse_object_ref(std::string_view context, std::string_view namespace_,
                                              std::string_view reference) {
  // The first slash splits: "Deployment/a/b" gives kind "Deployment" and name "a/b", while "/web"
  // has its slash at 0 and becomes a Pod named "web".
  const auto slash = reference.find('/');
  if (slash == std::string_view::npos || slash + 1 == reference.size()) return std::nullopt;
  DiagObjectKey key;
  key.context = std::string(context);
  key.kind = slash == 0 ? std::string("Pod") : std::string(reference.substr(0, slash));
  key.name = std::string(reference.substr(slash + 1));
  // Leaves a Node without a namespace, so its key has the same shape as the one node_row builds.
  if (key.kind != "Node" && !namespace_.empty()) key.namespace_ = std::string(namespace_);
  return key;
}

DiagAction open_action(const DiagObjectKey& key) { return {DiagActionKind::Open, key}; }

std::vector<DiagActionKind> menu_entries(const DiagObjectKey& key, bool ask_ai) {
  std::vector<DiagActionKind> out{DiagActionKind::Open, DiagActionKind::Yaml};
  if (key.kind == "Pod" && key.namespace_) out.push_back(DiagActionKind::Logs);
  if (ask_ai) out.push_back(DiagActionKind::AskAi);
  return out;
}

DiagAction action_for(DiagActionKind kind, const DiagObjectKey& key) { return {kind, key}; }

namespace {

std::string_view entry_key(DiagActionKind kind) {
  switch (kind) {
    case DiagActionKind::Open:
      return "diagActionOpen";
    case DiagActionKind::Yaml:
      return "viewYaml";
    case DiagActionKind::Logs:
      return "viewLogs";
    case DiagActionKind::AskAi:
      return "aiAskAi";
  }
  return "diagActionOpen";
}

// Stable across frames and distinct between rows: the menu of one row stays
// open while the list redraws.
std::string menu_id(const DiagObjectKey& key) {
  // An absent namespace goes in as an empty part, so the list has the same five positions for each
  // key.
  return memory_id({"diag-object-menu", key.context, key.kind, key.namespace_.value_or(""),
                    key.name});
}

}  // namespace

void problem_action_menu(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                         const DiagObjectKey& key, bool ask_ai) {
  for (auto kind : menu_entries(key, ask_ai)) {
    if (ImGui::MenuItem(std::string(i18n::tr(language, entry_key(kind))).c_str())) {
      state.pending_actions.push_back(action_for(kind, key));
      ImGui::CloseCurrentPopup();
    }
  }
}

void object_context_menu(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                         const DiagObjectKey& key, bool ask_ai) {
  const std::string id = menu_id(key);
  // Tests the last submitted item, so nothing may be drawn between the row and this call.
  // OpenPopup runs on the release frame alone; BeginPopup runs each frame and is true while the
  // popup stays open.
  if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
    ImGui::OpenPopup(id.c_str());
  if (ImGui::BeginPopup(id.c_str())) {
    problem_action_menu(language, state, key, ask_ai);
    ImGui::EndPopup();
  }
}

void open_on_click(const widgets::Response& row, i18n::Language language,
                   app_diagnostics::DiagnosticsState& state, const DiagObjectKey& key) {
  if (row.clicked) state.pending_actions.push_back(open_action(key));
  object_context_menu(language, state, key);
}

void row_actions(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                 const DiagObjectKey& key) {
  // The buttons have the same labels in each row; this scope keeps their ids apart and must be
  // closed by PopID.
  ImGui::PushID(menu_id(key).c_str());
  const bool logs = key.kind == "Pod" && key.namespace_;
  const DiagActionKind order[] = {DiagActionKind::Open, DiagActionKind::Logs, DiagActionKind::Yaml};
  bool first = true;
  for (auto kind : order) {
    // Skips before SameLine and `first` are touched, so a left-out Logs button leaves no gap.
    if (kind == DiagActionKind::Logs && !logs) continue;
    if (!first) ImGui::SameLine();
    first = false;
    if (widgets::button(i18n::tr(language, entry_key(kind))).clicked)
      state.pending_actions.push_back(action_for(kind, key));
  }
  ImGui::PopID();
}

}  // namespace quillfen::diag_views
