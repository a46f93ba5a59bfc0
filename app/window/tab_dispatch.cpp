#include "app/window/tab_dispatch.hpp"

#include <chrono>

#include "app/objects/objects_tab.hpp"
#include "app/window/app_state.hpp"

namespace quillfen::window {

namespace {

objects::ObjectsTab& objects_tab(AppState& app) {
  if (!app.objects_tab) {
    objects::ObjectsTab::Options options;
    options.refresh_interval_ms = app.settings.refresh_interval_ms;
    options.auto_refresh_enabled = app.settings.auto_refresh_enabled;
    if (app.app_dir) options.prefs_folder = app.app_dir->string();
    options.start_contexts = app.settings.default_contexts;
    app.objects_tab = std::make_shared<objects::ObjectsTab>(std::move(options));
  }
  return *app.objects_tab;
}

}  // namespace

bool tab_available(const layout::DockTab& tab) {
  switch (tab.kind) {
    // Views add their kind here, with their body in tab_ui below.
    case layout::TabKind::ObjectList:
      return true;
    default:
      return false;
  }
}

void tab_ui(AppState& app, const layout::DockTab& tab) {
  switch (tab.kind) {
    case layout::TabKind::ObjectList: {
      auto& list = objects_tab(app);
      list.update(std::chrono::steady_clock::now());
      list.draw(app.language);
      break;
    }
    default:
      break;
  }
}

}  // namespace quillfen::window
