// The capture presets (QUILLFEN_POD, QUILLFEN_START_TAB, ...) act in
// capture mode only: a normal start with them in its environment opens no
// tab, dialog, shell, log stream or poll of a pod.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/details/object_views.hpp"
#include "app/diag_model/diag_env.hpp"
#include "app/logs/logs_state.hpp"
#include "app/map_panel/map_panel.hpp"
#include "app/objects/objects_tab.hpp"
#include "app/pod_metrics/pod_metrics_state.hpp"
#include "app/pod_startup/startup_state.hpp"
#include "app/ui/capture.hpp"
#include "app/window/app_state.hpp"
#include "app/window/layout.hpp"
#include "settings_env.hpp"
#include "tests/scoped_env.hpp"
#include "ui_context.hpp"

using namespace quillfen;

namespace {

// What each preset reader made of the same environment.
struct PresetsSeen {
  // A flag is true when the reader moved away from its value without a preset, so two runs can be
  // compared field by field.
  bool metrics_pod, startup_pod, logs_pod, logs_search, object_types, object_dialog,
      object_details, diag_window, map_view, start_tab, palette;
};

// Reads the environment as it is at the moment of the call, so the variables must be set first.
// `capture` reaches just the readers that take it; the metrics, start-up, diagnostics and map
// calls are the same in both runs and have to tell the modes apart from the environment.
PresetsSeen presets_seen(bool capture) {
  PresetsSeen seen{};
  seen.metrics_pod = pod_metrics::new_pod_metrics_state().capture_pod.has_value();
  seen.startup_pod = pod_startup::new_startup_state().pending_pick.has_value();
  // The argument is a constant true in both runs, so a difference in the two logs flags cannot
  // come from `capture`.
  const auto logs = logs::logs_capture_env(true);
  seen.logs_pod = logs->capture_pod.has_value();
  seen.logs_search = !logs->search_text.empty();
  seen.object_types = objects::start_presets({}, capture).kinds != std::vector<std::string>{"Pod"};
  // The call reports through two channels: the open dialog is noted in `scope`, the details in the
  // returned views.
  objects::SelectionScope scope;
  const auto views = objects::presets_from_environment(capture, scope);
  seen.object_dialog = scope.contexts_dialog_open;
  seen.object_details = views.details.has_value();
  // 3600 seconds counts as untouched. The test sets 86400; a preset of 3600 would not show up
  // here.
  seen.diag_window = app_diagnostics::diag_env_presets().window_seconds != 3600;
  seen.map_view = graph::graph_panel_new(0, std::nullopt, false)->city;
  window::WindowStart start;
  // Both runs start from the same default settings, so a logs tab in one dock and not in the other
  // is the preset's doing.
  start.settings = settings::default_settings();
  start.capture_mode = capture;
  auto app = window::create_app(start);
  const auto tabs = layout::all_dock_tabs(app->dock);
  seen.start_tab = std::find(tabs.begin(), tabs.end(), dock_tab::DockTab::logs()) != tabs.end();
  seen.palette = app->palette.open;
  return seen;
}

TEST(CapturePresets, ActOnlyInCaptureMode) {
  quillfen::testing::TempProfile profile;
  profile.set("KUBECONFIG", profile.root() / "no-kubeconfig");
  quillfen::testing::HeadlessGui gui;
  quillfen::testing::ScopedEnvSet env;
  // The element type is deduced from the first entry, which is why that one spells out std::pair
  // and the others can be bare braces.
  for (auto [name, value] : {std::pair{"QUILLFEN_POD", "shop/web"},
                             {"QUILLFEN_LOGS_SEARCH", "error"},
                             {"QUILLFEN_OBJECT_TYPES", "Node"},
                             {"QUILLFEN_OBJECT_DIALOG", "contexts"},
                             {"QUILLFEN_OBJECT_DETAILS", "Pod/shop/web"},
                             {"QUILLFEN_DIAG_WINDOW", "86400"},
                             {"QUILLFEN_GRAPH_CITY", "1"},
                             {"QUILLFEN_START_TAB", "tab-logs"},
                             {"QUILLFEN_PALETTE_QUERY", "logs"}})
    env.set(name, std::string(value));

  // The nine presets are already set here, so the normal run shows that they do nothing by
  // themselves.
  env.set("QUILLFEN_CAPTURE", std::nullopt);
  EXPECT_FALSE(capture::mode());
  const PresetsSeen normal = presets_seen(false);
  env.set("QUILLFEN_CAPTURE", "");  // empty: no capture either
  EXPECT_FALSE(capture::preset("QUILLFEN_POD"));
  env.set("QUILLFEN_CAPTURE", (profile.root() / "shot.png").string());
  const PresetsSeen captured = presets_seen(true);

  // Pointers to members let one loop check both runs. A new flag in PresetsSeen needs an entry
  // here, or nothing checks it.
  const std::pair<const char*, bool PresetsSeen::*> fields[] = {
      {"pod metrics", &PresetsSeen::metrics_pod},   {"start-up", &PresetsSeen::startup_pod},
      {"logs pod", &PresetsSeen::logs_pod},         {"logs search", &PresetsSeen::logs_search},
      {"object types", &PresetsSeen::object_types}, {"object dialog", &PresetsSeen::object_dialog},
      {"details", &PresetsSeen::object_details},    {"diag window", &PresetsSeen::diag_window},
      {"map", &PresetsSeen::map_view},              {"start tab", &PresetsSeen::start_tab},
      {"palette", &PresetsSeen::palette}};
  for (const auto& [what, field] : fields) {
    EXPECT_FALSE(normal.*field) << what << " acted on a normal start";
    EXPECT_TRUE(captured.*field) << what << " ignored a capture";
  }
}

}  // namespace
