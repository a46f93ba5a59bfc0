/*
 * Each frame the lists are derived anew from the state, the scope and the report, drawn as
 * checkboxes, and a changed tick is written back to the state. Context ticks edit a working copy
 * that is stored once after the loop, whereas namespace ticks edit the stored list directly. An
 * empty namespace list stands for all namespaces.
 */
#include "app/diag_views/scope_picker.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/diag_model/diag_data.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::diag_views {

std::vector<std::string> offered_contexts(const std::vector<std::string>& kubeconfig,
                                          const std::vector<std::string>& working) {
  std::vector<std::string> out = kubeconfig;
  // Also searches the output, so a repeated choice is added once: [a, b] with [b, x, x] gives [a,
  // b, x].
  for (const auto& c : working)
    if (std::find(kubeconfig.begin(), kubeconfig.end(), c) == kubeconfig.end() &&
        std::find(out.begin(), out.end(), c) == out.end())
      out.push_back(c);
  return out;
}

std::vector<std::string> working_contexts(const std::optional<std::vector<std::string>>& chosen,
                                          const std::optional<std::string>& current) {
  // A stored choice wins even when it is empty; only an absent one falls back to the current
  // context.
  if (chosen) return *chosen;
  if (current) return {*current};
  return {};
}

std::vector<std::string> offered_namespaces(const diagnostics::DiagnosticsReport* report,
                                            const std::vector<std::string>& chosen) {
  std::vector<std::string> out;
  if (report)
    for (const auto& pod : report->pods) out.push_back(pod.namespace_);
  out.insert(out.end(), chosen.begin(), chosen.end());
  // unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void toggle_choice(std::vector<std::string>& choice, const std::string& name, bool checked) {
  // Appends without looking for a copy; the picker calls it only when a tick has changed.
  if (checked) choice.push_back(name);
  else std::erase(choice, name);
}

void scope_picker(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                  const DiagScope& scope, const diagnostics::DiagnosticsReport* report) {
  widgets::small_muted_label(i18n::tr(language, "contexts"));
  std::vector<std::string> working = working_contexts(state.contexts_override, scope.current_context);
  const auto contexts = offered_contexts(scope.contexts, working);
  bool changed = false;
  ImGui::PushFont(fonts::small());
  for (const auto& c : contexts) {
    bool checked = std::find(working.begin(), working.end(), c) != working.end();
    if (ImGui::Checkbox((c + "##diag-scope-context").c_str(), &checked)) {
      // The copy may have started from the current context alone: with a current, ticking b stores
      // [a, b].
      toggle_choice(working, c, checked);
      changed = true;
    }
  }
  ImGui::PopFont();
  // The picker never stores an empty choice: none means "the current context".
  if (changed) {
    if (working.empty()) state.contexts_override.reset();
    else state.contexts_override = std::move(working);
  }
  ImGui::Separator();
  widgets::small_muted_label(i18n::tr(language, "namespaces"));
  const auto namespaces = offered_namespaces(report, state.namespaces);
  ImGui::PushFont(fonts::small());
  // The part after ## is only an id, which keeps a context and a namespace of the same name apart.
  const std::string all = std::string(i18n::tr(language, "diagAllNamespaces")) + "##diag-scope-all";
  if (ImGui::Selectable(all.c_str(), state.namespaces.empty(), ImGuiSelectableFlags_DontClosePopups))
    state.namespaces.clear();
  // Runs over its own list, because a tick changes state.namespaces during the loop.
  for (const auto& ns : namespaces) {
    bool checked = std::find(state.namespaces.begin(), state.namespaces.end(), ns) != state.namespaces.end();
    if (ImGui::Checkbox((ns + "##diag-scope-namespace").c_str(), &checked))
      toggle_choice(state.namespaces, ns, checked);
  }
  ImGui::PopFont();
}

}  // namespace quillfen::diag_views
