// The body of one diagnostics view: a match on the kind, each arm a view of
// its own file.
#include "app/diag_views/view_inputs.hpp"

namespace quillfen::diag_views {

void diagnostics_tab_ui(const ViewInputs& in) {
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
