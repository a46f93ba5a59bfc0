// Capture presets of the events view, read once in the life of the window:
// the mode ("by-reason" or "log"), a query, and a reason whose group opens.
// They let the capture scripts show each face of the view without input.
#include <cstdlib>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/events_view.hpp"
#include "app/diag_views/presets.hpp"

namespace quillfen::diag_views {

void apply_events_presets(EventsViewState& state, app_diagnostics::DiagnosticsState& panel) {
  auto& memory = ui::memory();
  if (auto mode = env_once(memory, "QUILLFEN_DIAG_EVENTS_MODE", "events")) {
    if (*mode == "by-reason") state.mode = EventsMode::ByReason;
    else if (*mode == "log") state.mode = EventsMode::Log;
  }
  if (auto query = env_once(memory, "QUILLFEN_DIAG_EVENTS_QUERY", "events")) state.filter.text = *query;
  if (auto reason = env_once(memory, "QUILLFEN_DIAG_EVENTS_OPEN", "events"))
    panel.expanded_event_groups.insert(*reason);
}

}  // namespace quillfen::diag_views
