// Object links of the events rows.
#include "app/diag_views/events_links.hpp"

#include <imgui.h>

#include <cstdlib>

#include "app/diag/diag_data.hpp"

namespace quillfen::diag_views {

// Turns an event's object text into a key and offers actions on that key, as menu entries or as
// buttons. A click performs nothing here: it appends an action with the key to the state's
// pending_actions. Menu and buttons use one log test, so both offer logs for the same objects. The
// environment lookup stands apart and keeps its once-only mark in the memory it is handed.
std::optional<DiagObjectKey> parse_object_ref(std::string_view context, std::string_view namespace_,
                                              std::string_view object) {
  // Only the first slash splits, so "Job/a/b" has the name "a/b". "Pod/" has its slash at 3 and
  // size 4, which leaves no name and gives no key.
  const auto slash = object.find('/');
  if (slash == std::string_view::npos || slash + 1 >= object.size()) return std::nullopt;
  DiagObjectKey key;
  key.context = std::string(context);
  key.kind = slash == 0 ? std::string("Pod") : std::string(object.substr(0, slash));
  key.name = std::string(object.substr(slash + 1));
  if (key.kind != "Node" && !namespace_.empty()) key.namespace_ = std::string(namespace_);
  return key;
}

DiagAction open_object_action(const DiagObjectKey& key) { return DiagAction{DiagActionKind::Open, key}; }

namespace {
bool has_logs(const DiagObjectKey& key) { return key.kind == "Pod" && key.namespace_.has_value(); }
}  // namespace

void problem_action_menu(i18n::Language l, app_diagnostics::DiagnosticsState& state, const DiagObjectKey& key) {
  auto entry = [&](std::string_view text_key, DiagActionKind kind) {
    if (ImGui::Selectable(std::string(i18n::tr(l, text_key)).c_str())) {
      state.pending_actions.push_back(DiagAction{kind, key});
      ImGui::CloseCurrentPopup();
    }
  };
  entry("diagActionOpen", DiagActionKind::Open);
  entry("viewYaml", DiagActionKind::Yaml);
  if (has_logs(key)) entry("viewLogs", DiagActionKind::Logs);
}

void object_context_menu(const char* popup_id, i18n::Language l, app_diagnostics::DiagnosticsState& state,
                         const DiagObjectKey& key) {
  // The popup hangs on the last item drawn, so this call must directly follow the row it belongs
  // to.
  if (ImGui::BeginPopupContextItem(popup_id)) {
    problem_action_menu(l, state, key);
    ImGui::EndPopup();
  }
}

void row_actions(i18n::Language l, app_diagnostics::DiagnosticsState& state, const DiagObjectKey& key) {
  auto button = [&](std::string_view text_key, DiagActionKind kind) {
    if (ImGui::Button(std::string(i18n::tr(l, text_key)).c_str()))
      state.pending_actions.push_back(DiagAction{kind, key});
    ImGui::SameLine();
  };
  button("diagActionOpen", DiagActionKind::Open);
  if (has_logs(key)) button("viewLogs", DiagActionKind::Logs);
  button("viewYaml", DiagActionKind::Yaml);
  // Each button ended with SameLine; without this the next widget would land beside the last
  // button.
  ImGui::NewLine();
}

std::optional<std::string> env_once(ui::Memory& memory, std::string_view variable, std::string_view view_key) {
  std::string flag = "diag-env-once";
  // The separators keep pairs apart: without them "AB" with "C" and "A" with "BC" would share one
  // flag.
  flag.append(1, '\x1f').append(variable).append(1, '\x1f').append(view_key);
  if (memory.contains(flag)) return std::nullopt;
  // Marked before the variable is read, so an unset or rejected value also uses up the one try.
  memory.insert<bool>(flag, true);
  const char* raw = std::getenv(std::string(variable).c_str());
  if (raw == nullptr || *raw == '\0') return std::nullopt;
  std::string value(raw);
  // Well-formed UTF-8 only: a preset is matched against object names.
  for (std::size_t i = 0; i < value.size();) {
    const auto lead = static_cast<unsigned char>(value[i]);
    const std::size_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                          : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    if (n == 0 || i + n > value.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(value[i + k]) & 0xC0) != 0x80) return std::nullopt;
    i += n;
  }
  return value;
}

}  // namespace quillfen::diag_views
