#pragma once
// The per-frame entries of the diagnostics tabs and the collapsible section
// each view is shown in. One frame of a tab: the load step (once per GUI
// frame however many diagnostics tabs are visible), the data taken out of
// the shared state, the view state gate, the body, and the data put back
// unless newer data was stored meanwhile.
//
// `diag_views` (frame): the diagnostics tabs' frame: `diagnostics_view_tab` (a `DiagView` tab:
// its kind's section, open; Sizing and Events unscrolled, the others in a scroll child) and
// `diagnostics_panel_tab` (`problem_list`, then the six sections, closed), each frame running
// `app_diagnostics::start_load` (once per GUI frame), taking `panel_data` out of the state for
// the frame, the gate `view_state_gate` (`GateState`: no context, starting up, loading,
// unavailable, ready with red partial-collection lines), the body, and putting the data back
// unless newer data arrived. `panel_header` (title by problem count and colour, contexts and
// namespaces texts, data age, history note) with `refresh_control` and
// `scope_label`/`scope_picker` (writes `contexts_override` and `namespaces`); `busy` is
// `foreground_load` (a changed scope or a fresh load) with a load or a pending history
// part; `cached_causes` wraps `diag_logic::cached_causes` by language and
// `DiagPanelData::version` (the data's generation). `view_body` is one collapsible section (open
// state under "diag-section"+kind+own-tab in `ui::memory()`, `QUILLFEN_DIAG_OPEN=all`) with
// `section_summary`; it hands the arm the pods of the problem list's class filter (all for none
// or Nodes). Shared pieces: `parse_object_ref`, `open_action` (one name for opening
// by key, by object or from an action), `problem_action_menu`, `object_context_menu`
// and `open_on_click` (on the last drawn item), `row_actions`, `clickable_row`, `paint_chevron`,
// `env_once`, `memory_id`/`store_temp_value`/`remove_temp_value` over `ui::memory()`, and
// `format_millicores`/`format_bytes`/`format_local_datetime`, which are app/ui/diag_text's
// (`bytes_text`; `cpu_text` and `format_millicores` share one body). The shell:
// `AppState::diagnostics` (one per window, made with the first diagnostics tab),
// tab_dispatch.cpp draws `Diagnostics` and every `DiagView` kind through the frame and carries
// out `pending_actions` after the dock by the maps' road (`start_object_action`: YAML and logs
// at once, Open once the object's row is read, any kind).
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
                            const DiagScope& scope, const diag_data::DiagPanelData& data, DiagViewKind kind,
                            std::span<const diagnostics::DiagPodRow* const> pod_rows,
                            std::int64_t now_ms);

// QUILLFEN_DIAG_OPEN is exactly "all".
bool open_all_preset();

}  // namespace quillfen::diag_views
