#pragma once
// The contexts and namespaces the diagnostics collect from: the content of
// the header's Scope menu. It writes the choice into the panel state
// (contexts_override, namespaces); the next load request follows it.
#include <optional>
#include <string>
#include <vector>

#include "app/diag_model/view_inputs.hpp"

namespace quillfen::diag_views {

// The contexts offered: the kubeconfig's in its order, then every chosen
// context it no longer names (still checked, so it can be unchecked).
std::vector<std::string> offered_contexts(const std::vector<std::string>& kubeconfig,
                                          const std::vector<std::string>& working);
// The working choice: the stored choice, else the current context alone.
std::vector<std::string> working_contexts(const std::optional<std::vector<std::string>>& chosen,
                                          const std::optional<std::string>& current);
// The namespaces offered: those of the report's pods and the chosen ones,
// sorted by bytes, each once.
std::vector<std::string> offered_namespaces(const diagnostics::DiagnosticsReport* report,
                                            const std::vector<std::string>& chosen);
// Checks or unchecks a name in a choice: checked appends it, unchecked
// removes every copy.
void toggle_choice(std::vector<std::string>& choice, const std::string& name, bool checked);

void scope_picker(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                  const DiagScope& scope, const diagnostics::DiagnosticsReport* report);

}  // namespace quillfen::diag_views
