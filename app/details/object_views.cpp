/*
 * Ties the object views together: it builds their shared ObjectViews, advances it frame by frame
 * and turns window outcomes into tab changes. make_object_views installs the loaders, and
 * object_views_frame then polls the running reads and applies the start-up presets once a context
 * is selected. object_dialogs_host draws the dialogs and the details window and passes requests to
 * carry_out, which opens YAML or events itself and queues the remaining tools in
 * pod_tool_requests. The details window is open exactly while views.details holds a value.
 */
#include "app/details/object_views.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "app/objects/objects_model.hpp"
#include "app/selection/selection_dialogs.hpp"
#include "app/shell/bg_async.hpp"
#include "app/ui/capture.hpp"
#include "core/cluster/client.hpp"
#include "core/log.hpp"
#include "core/resources/kind_tables.hpp"
#include "core/resources/summary.hpp"

namespace quillfen::objects {

namespace {

constexpr std::string_view kTarget = "quillfen_app::object_views";

// An empty preset counts as absent, so callers need only one test.
std::optional<std::string> env_text(const char* name) {
  auto v = capture::preset(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace

// Reads a single object and turns it into the same summary form that open_details takes. The
// target is captured by copy because the task outlives the call. A failure at any step comes back
// as text in the result.
RowLoader cluster_row_loader() {
  return [](const ObjectTarget& t) {
    using Result = std::expected<ObjectSummary, std::string>;
    return bg::spawn_background([t]() -> boost::asio::awaitable<Result> {
      auto client_op = k8s_client::client_for_context(t.context);
      auto client = co_await std::move(client_op);
      if (!client) co_return std::unexpected(client.error());
      // The last field marks the kind as namespaced, judged only by whether the target has a
      // namespace. A target with an empty namespace text instead of none would count as
      // namespaced.
      kube::Resource resource{t.group, t.version, t.plural, t.kind, t.namespace_.has_value()};
      auto get_op = client->get(std::move(resource), t.namespace_, t.name);
      auto got = co_await std::move(get_op);
      if (!got)
        co_return std::unexpected(
            fmt::format("Failed to get object '{}': {}", t.name, got.error().to_string()));
      std::vector<nlohmann::json> items;
      items.push_back(std::move(*got));
      auto rows = resources::summarize_objects(std::move(items), t.context, t.kind, t.group,
                                               t.version, t.plural);
      if (rows.empty()) co_return std::unexpected(std::string("The object could not be read"));
      co_return std::move(rows.front());
    });
  };
}

// Splits "kind/namespace/name" at the first two slashes. "Pod/default/web" has them at 3 and 11,
// so the namespace is the 7 characters from 4. "Node//n1" gives no namespace, "Pod/web" gives no
// target, and later slashes stay in the name.
std::optional<ObjectTarget> preset_target(std::string_view text, const std::string& context) {
  const auto first = text.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  ObjectTarget t;
  t.context = context;
  t.kind = std::string(text.substr(0, first));
  const auto ns = text.substr(first + 1, second - first - 1);
  t.name = std::string(text.substr(second + 1));
  if (t.kind.empty() || t.name.empty()) return std::nullopt;
  if (!ns.empty()) t.namespace_ = std::string(ns);
  auto gv = resources::kind_group_version(t.kind);
  // A kind missing from the table falls back to the core group, written as an empty group, and
  // version v1.
  t.group = gv ? gv->first : "";
  t.version = gv ? gv->second : "v1";
  t.plural = resources::kind_plural(t.kind);
  return t;
}

ViewPresets presets_from_environment(bool capture, objects::SelectionScope& scope) {
  ViewPresets p;
  // Every preset is a capture's: a normal start opens no dialog or window.
  if (!capture) return p;
  if (auto dialog = env_text("QUILLFEN_OBJECT_DIALOG")) {
    if (*dialog == "contexts") scope.contexts_dialog_open = true;
    if (*dialog == "namespaces") scope.namespaces_dialog_open = true;
  }
  p.details = env_text("QUILLFEN_OBJECT_DETAILS");
  p.events = env_text("QUILLFEN_OBJECT_EVENTS");
  p.yaml = env_text("QUILLFEN_OBJECT_YAML");
  return p;
}

std::unique_ptr<ObjectViews> make_object_views(const ObjectViewsOptions& options) {
  auto views = std::make_unique<ObjectViews>();
  views->selection = objects_selection::make_selection_host(
      options.default_contexts, options.default_namespaces,
      objects_selection::kubeconfig_contexts_loader(),
      objects_selection::cluster_namespaces_loader(), std::chrono::steady_clock::now());
  views->events_loader = objects_events::cluster_events_loader();
  views->moments_loader = history_moments_loader();
  views->row_loader = cluster_row_loader();
  views->make_yaml = [] { return yaml::spawn_yaml_worker(); };
  // Must come after the selection host is made: the dialog preset sets flags in its scope, which
  // the assignment above would otherwise overwrite.
  views->presets = presets_from_environment(options.capture, views->selection.scope);
  return views;
}

// Creates the YAML state on first use, so no worker is started until YAML is asked for. Later
// calls return the same state.
yaml::YamlTabState& yaml_state(ObjectViews& views) {
  if (!views.yaml) views.yaml.emplace(views.make_yaml ? views.make_yaml() : yaml::YamlTabState{});
  return *views.yaml;
}

// Replaces the details already open, together with their pending reads, so an answer for the
// earlier object cannot land in the new window. The counter goes up first, giving each opening its
// own id.
void open_object_details(ObjectViews& views, const ObjectSummary& row) {
  views.details =
      open_details(row, ++views.request_counter, views.events_loader, views.moments_loader);
}

void show_object_events(ObjectViews& views, const ObjectTarget& target) {
  objects_events::set_events_target(views.events, target);
}

void show_object_yaml(ObjectViews& views, const ObjectTarget& target) {
  yaml::open_yaml(yaml_state(views), target);
}

// Carries out a request and names the tab to bring forward. Logs, terminal, metrics, startup
// breakdown and AskAi are only queued here, so they answer None.
TabToFront carry_out(ObjectViews& views, const tab_request::TabRequest& request) {
  switch (request.kind) {
    case tab_request::ObjectTabRequest::Yaml:
      show_object_yaml(views, request.target);
      return TabToFront::Yaml;
    case tab_request::ObjectTabRequest::Events:
      show_object_events(views, request.target);
      return TabToFront::Events;
    case tab_request::ObjectTabRequest::Logs:
    case tab_request::ObjectTabRequest::Terminal:
    case tab_request::ObjectTabRequest::Metrics:
    case tab_request::ObjectTabRequest::StartupBreakdown:
    case tab_request::ObjectTabRequest::AskAi:
      views.pod_tool_requests.push_back(request);
      return TabToFront::None;
    default:
      return TabToFront::None;
  }
}

void object_views_frame(ObjectViews& views, std::chrono::steady_clock::time_point now) {
  objects_selection::selection_frame(views.selection, now);
  if (views.details) poll_details(*views.details, now);
  const auto& contexts = views.selection.scope.contexts;
  // Presets name no context and take the first selected one, so they wait, still set, until the
  // selection has one.
  if (contexts.empty()) return;
  const std::string& context = contexts.front();
  auto& p = views.presets;
  if (p.events)
    if (auto t = preset_target(*p.events, context)) {
      show_object_events(views, *t);
      p.events.reset();
    }
  if (p.yaml)
    if (auto t = preset_target(*p.yaml, context)) {
      show_object_yaml(views, *t);
      p.yaml.reset();
    }
  // p.details stays set while its row is being read; the test for a pending row is what prevents a
  // second read in the next frame.
  if (p.details && !views.pending_preset_row && views.row_loader)
    if (auto t = preset_target(*p.details, context))
      views.pending_preset_row = views.row_loader(*t);
  if (views.pending_preset_row) {
    auto row = views.pending_preset_row->try_recv();
    // Only an unfinished read returns here. Every other result clears both the slot and the
    // preset, so a failed read is logged once and not tried again.
    if (!row && row.error() == bg::Pending::Empty) return;
    views.pending_preset_row.reset();
    p.details.reset();
    if (row && *row)
      open_object_details(views, **row);
    else
      log::warn(kTarget, "The details preset's object could not be read: {}",
                row ? row->error() : std::string("the read ended without an answer"));
  }
}

std::vector<TabToFront> object_dialogs_host(ObjectViews& views, i18n::Language language,
                                            std::vector<std::string>* label_filters,
                                            const TabAvailable& available) {
  std::vector<TabToFront> front;
  auto& scope = views.selection.scope;
  {
    const capture::ViewScope shown("contexts-dialog");
    objects_selection::contexts_dialog(language, scope, views.selection.contexts);
  }
  {
    const capture::ViewScope shown("namespaces-dialog");
    objects_selection::namespaces_dialog(language, scope);
  }
  if (!views.details) return front;
  // Used when the caller has no filter list: no chip is lit, and a click on one is ignored below.
  static const std::vector<std::string> no_filters;
  const capture::ViewScope shown("details");
  const auto out = object_details_window(language, *views.details,
                                         label_filters ? *label_filters : no_filters, available);
  if (out.toggle_label && label_filters)
    objects_model::toggle_in_list(*label_filters, *out.toggle_label);
  // At most one of these runs per frame, with a tab request winning over a plain close. Each drops
  // the details last, because the events target is still read from them. Toggling a label is
  // handled before and leaves the window open.
  if (out.view_events) {
    front.push_back(
        carry_out(views, {tab_request::ObjectTabRequest::Events, target_of_summary(views.details->object)}));
    views.details.reset();
  } else if (out.tab_request) {
    front.push_back(carry_out(views, {out.tab_request->first, out.tab_request->second}));
    views.details.reset();
  } else if (out.close) {
    views.details.reset();
  }
  return front;
}

}  // namespace quillfen::objects
