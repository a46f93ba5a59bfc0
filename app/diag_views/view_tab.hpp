#pragma once
// The per-frame entries of the diagnostics tabs and the collapsible section
// each view is shown in. One frame of a tab: the load step (once per GUI
// frame however many diagnostics tabs are visible), the data taken out of
// the shared state, the view state gate, the body, and the data put back
// unless newer data was stored meanwhile.
#include <cstdint>
#include <span>
#include <string>

#include "app/diag_model/view_inputs.hpp"

namespace quillfen::diag_views {

// A view tab (DockTab DiagView): its kind's section, open, alone.
void diagnostics_view_tab(DiagViewKind kind, i18n::Language language,
                          app_diagnostics::DiagnosticsState& state, const DiagScope& scope);
// The panel tab (DockTab Diagnostics): the problem list with the six view
// sections under it, closed.
void diagnostics_panel_tab(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                           const DiagScope& scope);

// One collapsible section: separator, clickable header (arrow, title,
// summary), and when open the view's content. Open by default in a view tab
// or with QUILLFEN_DIAG_OPEN=all, else closed; the panel's and a view tab's
// sections of one kind open and close apart.
void view_body(i18n::Language language, app_diagnostics::DiagnosticsState& state,
               const DiagScope& scope, const diag_data::DiagPanelData& data, DiagViewKind kind,
               bool own_tab);

// The one-line summary of a view's section header.
std::string section_summary(i18n::Language language, const app_diagnostics::DiagnosticsState& state,
                            const diag_data::DiagPanelData& data, DiagViewKind kind,
                            std::span<const diagnostics::DiagPodRow* const> pod_rows,
                            std::int64_t now_ms);

// QUILLFEN_DIAG_OPEN is exactly "all".
bool open_all_preset();

}  // namespace quillfen::diag_views
