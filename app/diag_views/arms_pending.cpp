// Arms whose views have not landed yet. Each view's own file replaces its
// line here; this file goes once it is empty.
#include <imgui.h>

#include "app/diag_views/view_inputs.hpp"

namespace quillfen::diag_views {
namespace {
void not_yet() { ImGui::TextDisabled("This view is not built yet."); }
}  // namespace

void timeline_view(const ViewInputs&) { not_yet(); }
void state_bands_view(const ViewInputs&) { not_yet(); }

}  // namespace quillfen::diag_views
