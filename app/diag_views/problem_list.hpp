#pragma once
// The diagnostics panel's body: the problems with their class chips and
// members, the capacity of the healthy nodes with the usage notes, then the
// summaries of the six views. Keeps no state but the panel's class filter;
// clicks queue actions on the panel state.
//
// Light header: no ImGui.
#include "app/diag_model/view_inputs.hpp"

namespace quillfen::diag_views {

void problem_list(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                  const diag_data::DiagPanelData& data, const diagnostics::DiagnosticsReport& report,
                  const DiagScope& scope);

}  // namespace quillfen::diag_views
