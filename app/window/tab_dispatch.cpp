#include "app/window/tab_dispatch.hpp"

#include "app/window/app_state.hpp"

namespace quillfen::window {

bool tab_available(const layout::DockTab& tab) {
  switch (tab.kind) {
    // Views add their kind here, with their body in tab_ui below.
    default:
      return false;
  }
}

void tab_ui(AppState& app, const layout::DockTab& tab) {
  (void)app;
  switch (tab.kind) {
    default:
      break;
  }
}

}  // namespace quillfen::window
