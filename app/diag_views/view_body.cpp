// The body of one diagnostics view: a match on the kind, each arm a view of
// its own file.
#include "app/collector/local_history.hpp"
#include "app/collector/team_access.hpp"
#include "app/diag_model/diag_data.hpp"
#include "app/diag_model/view_inputs.hpp"
#include "app/diag_views/collector_notice.hpp"

namespace quillfen::diag_views {

void diagnostics_tab_ui(const ViewInputs& in) {
  // Every view of the scope may speak of its collectors: their checks start
  // as soon as a view of it is drawn, whichever view that is.
  if (in.state && in.data) start_collector_checks(*in.state, in.data->contexts);
  // A history the cluster just refused this user: where to ask for access.
  if (in.data) app_history_access::team_denied_notice(in.language, in.kind, in.data->contexts);
  // The views of what was recorded say so when nothing is being recorded.
  if (in.kind == DiagViewKind::Saturation || in.kind == DiagViewKind::Timeline ||
      in.kind == DiagViewKind::State || in.kind == DiagViewKind::Sizing)
    local_history::not_recorded_notice(in.language);
  switch (in.kind) {
    case DiagViewKind::Saturation:
      saturation_view(in);
      return;
    case DiagViewKind::Timeline:
      timeline_view(in);
      return;
    case DiagViewKind::State:
      state_bands_view(in);
      return;
    case DiagViewKind::Sizing:
      sizing_view(in);
      return;
    case DiagViewKind::Events:
      events_view(in);
      return;
    case DiagViewKind::Checks:
      checks_view(in);
      return;
  }
}

}  // namespace quillfen::diag_views
