#pragma once
// The object views around the object list and their host: the shared
// selection scope with its dialogs, the details window, the events tab and
// the YAML tab. The shell keeps one ObjectViews, hands it the object
// list's requests each frame and draws the dialogs after the docking area.
//
// `objects` (views host): `ObjectViews`: scope, details slot, events tab, YAML tab and their
// capture presets; `object_dialogs_host` draws the dialogs after the docking area;
// app/window/tab_dispatch.cpp plugs the YAML and events tabs in, gives every canvas (ObjectList,
// Canvas(n)) an object list of its own that follows the scope, and hands the lists' action
// outcomes to the toasts.
//
// Threads: Object views (`objects::ObjectViews`, UI thread): the contexts, namespace, events,
// pod moments and capture-preset reads are shell-runtime jobs whose receivers the views poll
// each frame; a read without an answer fails after 30 s. The YAML tab has its own worker thread
// (`yaml`), started when the tab is first shown, which serves the newest request of a burst: it
// starts core's read (`object_yaml::get_object_yaml`) on the shell runtime and waits for its
// answer at most 30 s.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/details/details_window.hpp"
#include "app/ui/tab_request.hpp"
#include "app/events/events_state.hpp"
#include "app/i18n.hpp"
#include "app/selection/selection_host.hpp"
#include "app/yaml/yaml_worker.hpp"

namespace quillfen::objects {

// Reads one object as a row (the capture presets open its details).
using RowLoader =
    std::function<bg::Receiver<std::expected<ObjectSummary, std::string>>(const ObjectTarget&)>;
RowLoader cluster_row_loader();

// Capture presets: texts "kind/namespace/name" (an empty middle part for
// cluster-scoped objects), applied once the first context is chosen.
struct ViewPresets {
  std::optional<std::string> details;  // QUILLFEN_OBJECT_DETAILS
  std::optional<std::string> events;   // QUILLFEN_OBJECT_EVENTS
  std::optional<std::string> yaml;     // QUILLFEN_OBJECT_YAML (capture mode only)
};
// Reads the presets from the environment; QUILLFEN_OBJECT_DIALOG opens a
// selection dialog of `scope`.
ViewPresets presets_from_environment(bool capture, objects::SelectionScope& scope);

// The target a preset names in a context, or none for a malformed text
// (fewer than two slashes, or no kind or name).
std::optional<ObjectTarget> preset_target(std::string_view text, const std::string& context);

struct ObjectViews {
  objects_selection::SelectionHost selection;
  objects_events::EventsTabState events;
  std::optional<ObjectDetailsState> details;
  std::optional<yaml::YamlTabState> yaml;  // its worker starts on first use
  std::uint64_t request_counter = 0;       // numbers details and events reads
  ViewPresets presets;

  objects_events::EventsLoader events_loader;
  MomentsLoader moments_loader;
  RowLoader row_loader;
  std::function<yaml::YamlTabState()> make_yaml;
  std::optional<bg::Receiver<std::expected<ObjectSummary, std::string>>> pending_preset_row;
  // Requests for the pod tools (logs) and the copilot, taken by the shell,
  // which owns them.
  std::vector<tab_request::TabRequest> pod_tool_requests;
};

struct ObjectViewsOptions {
  std::vector<std::string> default_contexts;
  std::vector<std::string> default_namespaces;
  bool capture = false;
};
// With the cluster readers; tests replace the loaders afterwards.
std::unique_ptr<ObjectViews> make_object_views(const ObjectViewsOptions& options);

yaml::YamlTabState& yaml_state(ObjectViews& views);
void open_object_details(ObjectViews& views, const ObjectSummary& row);
void show_object_events(ObjectViews& views, const ObjectTarget& target);
void show_object_yaml(ObjectViews& views, const ObjectTarget& target);

// What the shell brings to the front after a request: nothing, the YAML tab
// or the events tab.
enum class TabToFront : std::uint8_t { None, Yaml, Events };
// Carries out a tab request of a row or the details window. Requests for
// views this build lacks are dropped.
TabToFront carry_out(ObjectViews& views, const tab_request::TabRequest& request);

// Once per frame before the views draw: selection reads, details reads,
// capture presets.
void object_views_frame(ObjectViews& views, std::chrono::steady_clock::time_point now);

// The dialogs, after the docking area: contexts and namespaces dialogs, the
// details window. `label_filters` is the object list's, toggled by the
// details window's chips.
std::vector<TabToFront> object_dialogs_host(ObjectViews& views, i18n::Language language,
                                            std::vector<std::string>* label_filters,
                                            const TabAvailable& available);

}  // namespace quillfen::objects
