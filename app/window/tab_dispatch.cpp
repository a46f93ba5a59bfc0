/*
 * Connects the docked tabs to the state behind them: it decides which tabs can be shown, draws the
 * body of the one asked for and carries out what one view asks of another. The state getters make
 * their object on first use and keep it in AppState, so later calls find it again. Requests are
 * queued while something is drawn; tab_dialogs and the step functions then empty the queues, point
 * the right state at the object and open its tab. The scope bar's selection, kept in the object
 * views, supplies the context for the lists, the diagnostics and the pod tools.
 */
#include "app/window/tab_dispatch.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "app/ai/ai_panel.hpp"
#include "app/details/object_views.hpp"
#include "app/diag_model/diag_data.hpp"
#include "app/diag_model/view_inputs.hpp"
#include "app/diag_views/collector_notice.hpp"
#include "app/diag_views/sizing_history_view.hpp"
#include "app/diag_views/view_tab.hpp"
#include "app/events/events_view.hpp"
#include "app/logs/logs_tab.hpp"
#include "app/logs/podtools.hpp"
#include "app/map_panel/map_panel.hpp"
#include "app/map_panel/map_panel_actions.hpp"
#include "app/mcp/panel.hpp"
#include "app/mcp/panel_state.hpp"
#include "app/metrics_server/assistant.hpp"
#include "app/metrics_server/assistant_view.hpp"
#include "app/objects/objects_tab.hpp"
#include "app/pod_metrics/pod_metrics_state.hpp"
#include "app/pod_metrics/pod_metrics_tab.hpp"
#include "app/pod_startup/startup_state.hpp"
#include "app/pod_startup/startup_tab.hpp"
#include "app/selection/selection_dialogs.hpp"
#include "app/settings/settings_save.hpp"
#include "app/settings/settings_tab.hpp"
#include "app/terminal/terminal_tab.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/widgets.hpp"
#include "app/window/app_state.hpp"
#include "app/yaml/yaml_tab.hpp"
#include "core/collector/collector.hpp"
#include "core/log.hpp"
#include "core/mcp_server/protocol.hpp"
#include "core/settings/settings.hpp"

namespace quillfen::window {

// A read of one object's row that is under way, with the action to finish when the row arrives.
// AppState has room for one: storing a newer read replaces the older, whose answer is then not
// used.
struct GraphActionRead {
  graph::GraphAction action = graph::GraphAction::Open;
  // Failure has two layers: the receiver may have nothing to give, and a value it does give may
  // itself be an error text.
  bg::Receiver<std::expected<ObjectSummary, std::string>> row;
};

namespace {

// The default contexts and namespaces are taken from the settings only when the views are made;
// later calls return the same object whatever the settings say by then. Callers that must not
// bring the views into being test app.object_views instead, as share_shown_scope does.
objects::ObjectViews& object_views(AppState& app) {
  if (!app.object_views) {
    objects::ObjectViewsOptions options;
    options.default_contexts = app.settings.default_contexts;
    options.default_namespaces = app.settings.default_namespaces;
    options.capture = app.capture.has_value();
    app.object_views = std::shared_ptr<objects::ObjectViews>(objects::make_object_views(options));
  }
  return *app.object_views;
}

// The canvas a tab shows: 0 for the ObjectList tab, n for Canvas(n).
std::uint64_t canvas_of(const dock_tab::DockTab& tab) {
  // Key 0 belongs to the ObjectList tab, so a Canvas tab needs a number of 1 or more to have a
  // list of its own.
  return tab.kind == dock_tab::TabKind::Canvas ? tab.n : 0;
}

// Keeps one list per canvas number and reads the settings only when that list is made. Indexing
// the map inserts an empty slot, which is filled before the function returns; the loops over
// app.object_lists dereference the slots without a test and depend on that.
objects::ObjectsTab& object_list(AppState& app, std::uint64_t canvas) {
  auto& slot = app.object_lists[canvas];
  if (!slot) {
    objects::ObjectsTab::Options options;
    options.refresh_interval_ms = app.settings.refresh_interval_ms;
    options.auto_refresh_enabled = app.settings.auto_refresh_enabled;
    if (app.app_dir) options.prefs_folder = app.app_dir->string();
    options.start_contexts = app.settings.default_contexts;
    // A canvas number past the end of app.canvases gives no kinds instead of an out-of-range read.
    // With 2 canvases, number 5 gets an empty list and, not being canvas 0, starts on Pod below.
    const std::vector<std::string> kinds = canvas < app.canvases.size()
                                               ? app.canvases[canvas].selected_object_types
                                               : std::vector<std::string>{};
    if (canvas == 0) {
      // The first canvas takes the start presets.
      auto presets = objects::start_presets(kinds, app.capture.has_value());
      options.start_kinds = std::move(presets.kinds);
      options.show_all_types = presets.show_all_types;
      options.all_rows = presets.all_rows;
      options.confirm_preset = std::move(presets.confirm);
      options.search = std::move(presets.search);
    } else {
      options.start_kinds = kinds.empty() ? std::vector<std::string>{"Pod"} : kinds;
    }
    // The list follows the shared selection scope, whose picker is in the
    // scope bar above the docking area: the header shows none of its own.
    options.scope_picker = [](i18n::Language) {};
    slot = std::make_shared<objects::ObjectsTab>(std::move(options));
  }
  return *slot;
}

// The list reads what the scope chose: its contexts (a context whose
// namespaces are all deselected reads nothing) and their namespaces.
void follow_scope(objects::ObjectListState& list, const objects::SelectionScope& scope) {
  if (list.detached) return;  // the panel picks its own
  std::vector<std::string> contexts;
  for (const auto& c : scope.contexts) {
    // An absent filter and an empty one differ: absent keeps the context, empty drops it. With
    // contexts a (no filter) and b (empty filter), the list reads only a.
    auto filter = objects::namespace_filter_for_context(scope, c);
    if (filter && filter->empty()) continue;
    contexts.push_back(c);
  }
  auto pairs = objects_selection::namespace_pairs(scope);
  // This runs whenever the tab is drawn, so the list is written to only on a real difference. The
  // order of the contexts counts: a, b followed by b, a is a change.
  if (contexts != list.contexts) list.contexts = std::move(contexts);
  if (pairs != list.namespaces) list.namespaces = std::move(pairs);
}

// Maps a request for an object's view to the tab that would serve it, which leaves tab_available
// as the one place that decides. tab_dialogs hands this function to the dialogs host. A value that
// no case names counts as unavailable.
bool view_available(tab_request::ObjectTabRequest r) {
  switch (r) {
    case tab_request::ObjectTabRequest::Yaml:
      return tab_available(dock_tab::DockTab::yaml());
    case tab_request::ObjectTabRequest::Events:
      return tab_available(dock_tab::DockTab::events());
    case tab_request::ObjectTabRequest::Logs:
      return tab_available(dock_tab::DockTab::logs());
    case tab_request::ObjectTabRequest::Terminal:
      return tab_available(dock_tab::DockTab::pod_tool(dock_tab::PodToolKind::Terminal));
    case tab_request::ObjectTabRequest::Metrics:
      return tab_available(dock_tab::DockTab::pod_tool(dock_tab::PodToolKind::PodMetrics));
    case tab_request::ObjectTabRequest::StartupBreakdown:
      return tab_available(dock_tab::DockTab::pod_tool(dock_tab::PodToolKind::PodStartup));
    case tab_request::ObjectTabRequest::AskAi:
      return tab_available(dock_tab::DockTab::ai());
  }
  return false;
}

// The streaming default from the settings matters only at creation; a later change of that setting
// does not reach an existing state through this call.
logs::LogsTabState& logs_state(AppState& app) {
  if (!app.logs)
    app.logs = std::shared_ptr<logs::LogsTabState>(
        logs::logs_capture_env(app.settings.pod_logs_streaming_default));
  return *app.logs;
}

// Made by whichever comes first: pod_tools_step, a queued request or the drawing of the tab. The
// state can therefore exist although its tab was never opened, and the same holds for the metrics
// and start-up states below.
terminal::TerminalState& terminal_state(AppState& app) {
  if (!app.terminal)
    app.terminal = std::make_shared<terminal::TerminalState>(
        terminal::new_terminal_state(app.capture.has_value()));
  return *app.terminal;
}

pod_metrics::PodMetricsState& pod_metrics_state(AppState& app) {
  if (!app.pod_metrics)
    app.pod_metrics =
        std::make_shared<pod_metrics::PodMetricsState>(pod_metrics::new_pod_metrics_state());
  return *app.pod_metrics;
}

pod_startup::PodStartupState& pod_startup_state(AppState& app) {
  if (!app.pod_startup)
    app.pod_startup =
        std::make_shared<pod_startup::PodStartupState>(pod_startup::new_startup_state());
  return *app.pod_startup;
}

// Within these functions only the drawing of a diagnostics tab leads here. carry_out_diag_actions
// tests app.diagnostics itself and so does not create the state.
app_diagnostics::DiagnosticsState& diagnostics_state(AppState& app) {
  if (!app.diagnostics)
    app.diagnostics =
        std::make_shared<app_diagnostics::DiagnosticsState>(app_diagnostics::diag_env_settings());
  return *app.diagnostics;
}

// What every diagnostics tab is handed: the scope bar's context and the
// kubeconfig's contexts once the data worker has read them. The scope bar
// reads the kubeconfig on its own: until its first list has chosen the
// scope's contexts, the tabs are starting up, not without a context.
diag_views::DiagScope diag_scope(AppState& app) {
  diag_views::DiagScope scope;
  scope.current_context = scope_context(app);
  const bool scope_read = object_views(app).selection.contexts.phase !=
                          objects_selection::ContextsStatus::Phase::NotRead;
  // Both halves are needed: an answer from the data worker that arrives while the scope's phase is
  // still NotRead is passed over, and the contexts are filled in by a later call.
  if (const data::DataAnswer* answer = app.latest_data(); answer && scope_read) {
    scope.contexts_known = true;
    for (const auto& c : answer->contexts) scope.contexts.push_back(c.name);
  }
  return scope;
}

// A pod's logs, shell, metrics or start-up asked for by a row or the
// details window: the tab points at it and comes forward. Ask AI points
// the copilot at the object (its target as the row made it).
void open_logs_requests(AppState& app) {
  if (!app.object_views) return;
  // The queue is swapped for an empty one before the loop, so a request added while another is
  // carried out lands in the new list and does not disturb the iteration. Both pod_tools_step and
  // tab_dialogs call this function; the swap makes sure a request is handled by just one of them.
  for (const auto& r :
       std::exchange(app.object_views->pod_tool_requests, std::vector<tab_request::TabRequest>{})) {
    if (r.kind == tab_request::ObjectTabRequest::AskAi) {
      // Without a copilot the request is dropped. No tab is opened here: copilot_step does that
      // when the panel itself asks for it.
      if (app.ai) ai_panel::set_target(*app.ai, r.target);
      continue;
    }
    if (r.kind == tab_request::ObjectTabRequest::Metrics) {
      pod_metrics::select_pod(pod_metrics_state(app), r.target.context,
                              r.target.namespace_.value_or(""), r.target.name);
      layout::open_tab(app.dock, dock_tab::DockTab::pod_tool(dock_tab::PodToolKind::PodMetrics));
      continue;
    }
    if (r.kind == tab_request::ObjectTabRequest::StartupBreakdown) {
      // Only starts the load; pod_tools_step polls for its result, so the tab can come forward
      // before there is anything to show.
      pod_startup::start_load(pod_startup_state(app), r.target.context,
                              r.target.namespace_.value_or(""), r.target.name);
      layout::open_tab(app.dock, dock_tab::DockTab::pod_tool(dock_tab::PodToolKind::PodStartup));
      continue;
    }
    if (r.kind == tab_request::ObjectTabRequest::Terminal) {
      // Sets the target and no more; the session is seen to by the ensure_session call in
      // pod_tools_step.
      terminal::set_target(terminal_state(app), r.target.context, r.target.namespace_.value_or(""),
                           r.target.name, std::nullopt);
      layout::open_tab(app.dock, dock_tab::DockTab::pod_tool(dock_tab::PodToolKind::Terminal));
      continue;
    }
    // YAML and events requests are not served from this queue. They go through objects::carry_out
    // and bring_to_front, so such an entry is skipped here.
    if (r.kind != tab_request::ObjectTabRequest::Logs) continue;
    logs::open_pod_logs(logs_state(app), r.target.context, r.target.namespace_.value_or(""),
                        r.target.name, std::nullopt);
    layout::open_tab(app.dock, dock_tab::DockTab::logs());
  }
}

// A capture preset's text, empty when unset or outside capture mode.
std::string preset_text(const char* name) {
  return capture::preset(name).value_or("");
}

// The capture presets of the metrics-server assistant: the install method,
// and a change asked for (and answered) as soon as the context's card
// offers it.
void metrics_server_presets(metrics_tab::MetricsServerAssistant& assistant) {
  // Only the exact word changes the method; an unset or different preset leaves the one the
  // assistant already has.
  if (preset_text("QUILLFEN_METRICS_SERVER_METHOD") == "helm")
    assistant.method = metrics_server::InstallMethod::Helm;
  assistant.ask_preset = metrics_tab::parse_ask_preset(preset_text("QUILLFEN_METRICS_SERVER_ASK"),
                                                       preset_text("QUILLFEN_METRICS_SERVER_ANSWER"));
}

mcp_ui::McpPanelState& mcp_state(AppState& app) {
  if (!app.mcp) app.mcp = std::make_shared<mcp_ui::McpPanelState>();
  return *app.mcp;
}

// The capture presets of the MCP panel: QUILLFEN_MCP_TRANSPORT=http,
// QUILLFEN_MCP_COPIED=token or a client (claude-code-command,
// claude-code-json, claude-desktop, cursor), QUILLFEN_MCP_ASK=regenerate,
// QUILLFEN_MCP_CALLED=TOOL (the running server's log holds one call of TOOL
// by the client "Capture Client"); QUILLFEN_MCP_SCROLL=end is the tab's.
void mcp_presets(mcp_ui::McpPanelState& state) {
  if (preset_text("QUILLFEN_MCP_TRANSPORT") == "http") state.transport = mcp_ui::McpTransport::Http;
  const std::string copied = preset_text("QUILLFEN_MCP_COPIED");
  const std::pair<std::string_view, mcp_ui::McpClientKind> clients[] = {
      {"claude-code-command", mcp_ui::McpClientKind::ClaudeCodeCommand},
      {"claude-code-json", mcp_ui::McpClientKind::ClaudeCodeJson},
      {"claude-desktop", mcp_ui::McpClientKind::ClaudeDesktop},
      {"cursor", mcp_ui::McpClientKind::Cursor}};
  // Far enough ahead that the note is still there when the shot is taken.
  const auto shown_until = std::chrono::steady_clock::now() + std::chrono::hours(1);
  if (copied == "token") state.token_copied = shown_until;
  // The words differ from one another, so at most one client matches; "token" and unknown words
  // match none and leave snippet_copied alone.
  for (auto& [word, kind] : clients)
    if (copied == word) state.snippet_copied = std::pair{shown_until, kind};
  if (preset_text("QUILLFEN_MCP_ASK") == "regenerate") state.ask_regenerate_on_draw = true;
  if (std::string tool = preset_text("QUILLFEN_MCP_CALLED"); !tool.empty())
    state.capture_call = std::move(tool);
}

// The capture's call of QUILLFEN_MCP_CALLED, recorded once the server runs.
void mcp_capture_call(mcp_ui::McpPanelState& state) {
  // Called on each drawing of the settings tab, and does nothing until call_log is there. The
  // reset at the end keeps the next drawing from recording the call again.
  if (!state.capture_call || !state.call_log) return;
  // The client introduces itself before the call is recorded, so that the log can show the call
  // under its name.
  mcp_protocol::mcp_initialize(
      *state.call_log,
      nlohmann::json{{"protocolVersion", mcp_protocol::PROTOCOL_VERSIONS[0]},
                     {"clientInfo", {{"name", "Capture Client"}, {"version", "1"}}}});
  mcp_protocol::record_tool_call(*state.call_log, *state.capture_call, true);
  state.capture_call.reset();
}

// Gathers the tab's inputs anew for each drawing. The contexts stay empty until the data worker
// has given its first answer.
void settings_tab(AppState& app) {
  auto& state = settings_window(app);
  settings::SettingsTabInputs in;
  if (const data::DataAnswer* answer = app.latest_data()) in.contexts = answer->contexts;
  in.current_context = scope_context(app);
  // At most one target is handed over, the scope's first context, even when several contexts are
  // selected.
  if (in.current_context) in.target_contexts = {*in.current_context};
  if (app.object_views) in.in_use = app.object_views->selection.scope.contexts;
  // `in` borrows the MCP state and the updater from app through plain pointers; it is a local that
  // ends with this call, while app keeps both.
  in.mcp = &mcp_state(app);
  in.updater = &app.updater;
  // Comes before the drawing so that a call recorded now is already in the log the tab shows.
  mcp_capture_call(*in.mcp);
  in.mcp_scroll_end = app.capture && preset_text("QUILLFEN_MCP_SCROLL") == "end";
  settings::settings_tab_ui(state, app.language, in);
}

// A value other than these two leaves the dock as it is, which lets callers pass on the result of
// carry_out without looking at it.
void bring_to_front(AppState& app, objects::TabToFront front) {
  if (front == objects::TabToFront::Yaml) layout::open_tab(app.dock, dock_tab::DockTab::yaml());
  if (front == objects::TabToFront::Events) layout::open_tab(app.dock, dock_tab::DockTab::events());
}

}  // namespace

// Says which tabs have a body in tab_ui. The two switches must be kept in step: a kind accepted
// here but without a case there would be shown as an empty tab.
bool tab_available(const dock_tab::DockTab& tab) {
  switch (tab.kind) {
    // Views add their kind here, with their body in tab_ui below.
    case dock_tab::TabKind::ObjectList:
    case dock_tab::TabKind::Canvas:
    case dock_tab::TabKind::Yaml:
    case dock_tab::TabKind::Events:
    case dock_tab::TabKind::Logs:
    case dock_tab::TabKind::Settings:
      return true;
    case dock_tab::TabKind::Ai:
      // There is a single copilot tab, number 0; the Ai kind with another number is refused.
      return tab.n == 0;
    case dock_tab::TabKind::PodTool:
      return tab.pod_tool_kind() == dock_tab::PodToolKind::Terminal ||
             tab.pod_tool_kind() == dock_tab::PodToolKind::PodMetrics ||
             tab.pod_tool_kind() == dock_tab::PodToolKind::PodStartup;
    case dock_tab::TabKind::Diagnostics:
      return true;
    case dock_tab::TabKind::DiagView:
      // The number has to stay below the size of the view table: with 8 entries, 7 is accepted and
      // 8 is not. tab_ui calls diag_kind() without a check of its own.
      return tab.n < std::size(dock_tab::kDiagViewKinds);
    case dock_tab::TabKind::Graph:
      return tab.n < dock_tab::kMaxGraphMaps;
    default:
      return false;
  }
}

// Draws one tab's body, fetching or making the state its kind needs. An unlisted kind draws
// nothing, and so does the copilot's tab while there is no copilot.
void tab_ui(AppState& app, const dock_tab::DockTab& tab) {
  switch (tab.kind) {
    case dock_tab::TabKind::ObjectList:
    case dock_tab::TabKind::Canvas: {
      auto& views = object_views(app);
      auto& list = object_list(app, canvas_of(tab));
      // The order matters: the scope is applied first, so that update already works with the
      // contexts chosen, and draw shows the list after both.
      follow_scope(list.list(), views.selection.scope);
      list.update(std::chrono::steady_clock::now());
      list.draw(app.language);
      break;
    }
    case dock_tab::TabKind::Yaml:
      yaml::yaml_tab_ui(app.language, objects::yaml_state(object_views(app)));
      break;
    case dock_tab::TabKind::Events: {
      auto& views = object_views(app);
      objects_events::EventsTabEnv env;
      env.language = app.language;
      env.auto_refresh = app.settings.auto_refresh_enabled;
      env.refresh_interval_ms = app.settings.events_refresh_interval_ms;
      env.loader = views.events_loader;
      // Passed as a pointer, so the events tab counts on in the views' own counter instead of
      // starting a separate one.
      env.request_counter = &views.request_counter;
      objects_events::events_table(views.events, env);
      break;
    }
    case dock_tab::TabKind::Logs: {
      logs::PodSnapshot snapshot;
      // The logs tab reads the served context's pods: the data worker lists
      // them from now on.
      if (app.data_worker) data::want_pods(*app.data_worker, true);
      const data::DataAnswer* answer = app.latest_data();
      // The context comes from the first source that has one: the scope bar, then the data
      // worker's answer, then the kubeconfig's current context.
      snapshot.context = scope_context(app);
      if (!snapshot.context && answer) snapshot.context = answer->context;
      if (!snapshot.context) snapshot.context = podtools::kube_current_context();
      // rows_ready is set only when the pods were really read, so the logs tab can tell a list
      // that is still to come from one that is empty.
      if (answer && answer->objects && answer->pods_read) {
        snapshot.rows_ready = true;
        for (const auto& row : *answer->objects)
          snapshot.pods.emplace_back(row.name, row.namespace_.value_or(""));
      }
      // Until the first answer the tab gets a null pointer, even if a context has already been
      // found for the snapshot.
      logs::logs_tab_ui(app.language, answer ? &snapshot : nullptr, logs_state(app));
      break;
    }
    case dock_tab::TabKind::PodTool:
      if (tab.pod_tool_kind() == dock_tab::PodToolKind::Terminal)
        terminal::terminal_tab_ui(app.language, terminal_state(app));
      else if (tab.pod_tool_kind() == dock_tab::PodToolKind::PodMetrics)
        pod_metrics::pod_metrics_tab_ui(app.language, pod_metrics_state(app));
      else if (tab.pod_tool_kind() == dock_tab::PodToolKind::PodStartup)
        pod_startup::startup_breakdown_tab(app.language, pod_startup_state(app));
      break;
    case dock_tab::TabKind::Settings:
      settings_tab(app);
      break;
    case dock_tab::TabKind::Diagnostics:
      diag_views::diagnostics_panel_tab(app.language, diagnostics_state(app), diag_scope(app));
      break;
    case dock_tab::TabKind::DiagView:
      diag_views::diagnostics_view_tab(tab.diag_kind(), app.language, diagnostics_state(app),
                                       diag_scope(app));
      break;
    case dock_tab::TabKind::Graph:
      // The map's number is narrowed to 8 bits, where 256 would become 0. The kMaxGraphMaps limit
      // in tab_available keeps larger numbers out, so it must not go above 256.
      graph::graph_tab_entry(app.language, static_cast<std::uint8_t>(tab.n));
      break;
    case dock_tab::TabKind::Ai:
      if (app.ai) ai_panel::conversation_view(app.language, *app.ai);
      break;
    default:
      break;
  }
}

// Moves the pod tools along without looking at which tabs are open. The queued requests come
// first, so a pod chosen through them is already the target when the session and the polls below
// run.
void pod_tools_step(AppState& app) {
  open_logs_requests(app);
  logs::drain_log_events(logs_state(app));
  std::optional<std::string> context = scope_context(app);
  if (!context) context = podtools::kube_current_context();
  terminal::ensure_session(terminal_state(app), context);
  pod_metrics::poll_pod_metrics(pod_metrics_state(app), context);
  pod_startup::poll_startup_load(pod_startup_state(app), context);
}

void metrics_server_step(AppState& app) {
  // The request is an optional inside an optional: the outer one says that something was asked,
  // the inner one may name a context. A request without a context still opens the Metrics section,
  // but clears the command context and does not scroll.
  if (auto request = metrics_tab::take_open_request()) {
    auto& state = settings_window(app);
    state.metrics_assistant.command_context = *request;
    state.metrics_assistant.scroll_to_command_context = request->has_value();
    state.section = settings::SettingsSection::Metrics;
    layout::open_tab(app.dock, dock_tab::DockTab::settings());
  }
}

// The state starts from the settings in force when it is made. The capture presets are applied at
// that moment only, so further calls do not overwrite what has changed in the state since.
settings::SettingsState& settings_window(AppState& app) {
  if (!app.settings_window) {
    app.settings_window =
        std::make_shared<settings::SettingsState>(settings::new_settings_state(app.settings));
    if (app.capture) {
      metrics_server_presets(app.settings_window->metrics_assistant);
      mcp_presets(mcp_state(app));
    }
  }
  return *app.settings_window;
}

void settings_modals_step(AppState& app) {
  // Tests the pointer instead of calling settings_window, which would create the state merely to
  // find that it has no dialog to show.
  if (!app.settings_window) return;
  auto& state = *app.settings_window;
  settings::show_settings_modals(state, app.language);
  auto outcome = settings::take_outcome(state);
  if (!outcome) return;
  if (auto* saved = std::get_if<settings::SettingsSaved>(&*outcome)) {
    // Applied later in the frame; that closes the tab too.
    app.settings_ui.saved_settings = std::move(saved->settings);
    return;
  }
  // Reached by an outcome other than a save, since a save returned above. The tab is looked up
  // first because the dock may no longer hold it.
  if (auto at = app.dock.find_tab(dock_tab::DockTab::settings())) app.dock.remove_tab(*at);
}

bool settings_tab_may_close(AppState& app) {
  return settings::discard_dialog(settings_window(app), app.language);
}

static ObjectTarget object_target(std::string context, std::optional<std::string> namespace_,
                                  std::string kind, std::string name) {
  ObjectTarget target;
  target.context = std::move(context);
  target.namespace_ = std::move(namespace_);
  target.kind = std::move(kind);
  target.name = std::move(name);
  // Looks the kind up through target.kind, because the parameter has been moved from by now. The
  // first match supplies group, version and plural; a kind that is not found leaves the three at
  // their defaults.
  if (auto types = objects::kinds_with_group_version({target.kind}); !types.empty()) {
    target.group = types.front().group;
    target.version = types.front().version;
    target.plural = types.front().plural;
  }
  return target;
}

// Open, YAML, events, logs and terminal of an object, as a map or a
// diagnostics row asks for them: all but Open and Scale at once, Open (and Scale) once the object's row is
// read, so the details window shows what the object list would.
static void start_object_action(AppState& app, graph::GraphAction action, const ObjectTarget& target) {
  auto& views = object_views(app);
  switch (action) {
    case graph::GraphAction::Yaml:
      bring_to_front(app, objects::carry_out(views, {tab_request::ObjectTabRequest::Yaml, target}));
      break;
    case graph::GraphAction::Events:
      bring_to_front(app, objects::carry_out(views, {tab_request::ObjectTabRequest::Events, target}));
      break;
    case graph::GraphAction::Logs:
      // Logs and terminal are only queued here. tab_dialogs calls open_logs_requests after both
      // callers of this function, so the tab still opens within the same call.
      views.pod_tool_requests.push_back({tab_request::ObjectTabRequest::Logs, target});
      break;
    case graph::GraphAction::Terminal:
      views.pod_tool_requests.push_back({tab_request::ObjectTabRequest::Terminal, target});
      break;
    case graph::GraphAction::Diagnose:
      if (app.ai)
        ai_panel::point_at(*app.ai, target.context, target.namespace_, target.kind, target.name);
      break;
    case graph::GraphAction::Open:
    case graph::GraphAction::Scale:
      // Without a row loader the action is dropped. Otherwise the new read takes the place of one
      // still under way: Open on a followed by Scale on b leaves only the read of b, and only the
      // scale dialog appears.
      if (views.row_loader)
        app.graph_action_read =
            std::make_shared<GraphActionRead>(GraphActionRead{action, views.row_loader(target)});
      break;
  }
}

// What the diagnostics rows asked for during the frame, in order; the list
// is emptied each frame.
static void carry_out_diag_actions(AppState& app) {
  if (!app.diagnostics) return;
  {
    // The braces end this view scope right after the install question, before the queued actions
    // are carried out.
    const capture::ViewScope shown("confirm");
    diag_views::install_question(*app.diagnostics);
  }
  for (auto& a : std::exchange(app.diagnostics->pending_actions, {})) {
    auto& o = a.object;
    if (a.kind == diag_views::DiagActionKind::AskAi) {
      if (app.ai) ai_panel::point_at(*app.ai, o.context, o.namespace_, o.kind, o.name);
      continue;
    }
    // A kind other than YAML and logs becomes Open; AskAi was dealt with above.
    const auto action = a.kind == diag_views::DiagActionKind::Yaml   ? graph::GraphAction::Yaml
                        : a.kind == diag_views::DiagActionKind::Logs ? graph::GraphAction::Logs
                                                                     : graph::GraphAction::Open;
    start_object_action(app, action, object_target(o.context, o.namespace_, o.kind, o.name));
  }
}

// What the maps' menus, cards, double clicks and attention list asked for, in
// the order asked: the details (Open), the copilot (Diagnose), YAML, events,
// the scale dialog of the first object list, or the pod's logs or terminal. Of several reads for details or scaling in one
// frame, the last asked wins.
static void carry_out_graph_action(AppState& app) {
  // New actions are started before the pending read is polled, so a newer Open or Scale replaces
  // the older read even if that one's row has just arrived.
  for (const auto& a : graph::take_map_actions())
    start_object_action(app, a.action, object_target(a.context, a.namespace_, a.kind, a.name));
  if (!app.graph_action_read) return;
  auto row = app.graph_action_read->row.try_recv();
  // Empty means the answer is still to come: the read stays in place and a later call polls again.
  // Any other error goes on to the toast below, as no row can be expected.
  if (!row && row.error() == bg::Pending::Empty) return;
  // Copied out first, because the reset on the next line gives up the object that holds it. The
  // row is already in a local.
  const auto action = app.graph_action_read->action;
  app.graph_action_read.reset();
  // Two failures end here: a read that closed without an answer gets the fixed text, and a read
  // that answered with an error shows that error's own text.
  if (!row || !*row) {
    app.push_toast(row ? row->error() : std::string("The object could not be read."),
                   ToastKind::Error);
    return;
  }
  if (action == graph::GraphAction::Scale) {
    if (tab_available(dock_tab::DockTab::object_list())) {
      // The first object list is made here if it does not exist yet. tab_dialogs draws the dialogs
      // of the lists further on, so the scale dialog can appear in the same call.
      objects::open_scale(object_list(app, 0).list(), **row);
      app.details_canvas = 0;
    }
    return;
  }
  objects::open_object_details(object_views(app), **row);
}

void copilot_step(AppState& app) {
  if (!app.ai) return;
  // Steps the panel first, so a tab request it raises is served right below. The exchange puts the
  // request back to Nothing, and one request opens its tab once.
  ai_panel::frame_step(*app.ai);
  switch (std::exchange(app.ai->tab_request, ai_panel::PanelTabRequest::Nothing)) {
    case ai_panel::PanelTabRequest::ShowCopilot:
      layout::open_tab(app.dock, dock_tab::DockTab::ai());
      break;
    case ai_panel::PanelTabRequest::OpenSettings:
      layout::open_tab(app.dock, dock_tab::DockTab::settings());
      break;
    case ai_panel::PanelTabRequest::Nothing:
      break;
  }
}

// Works in a fixed order: actions from diagnostics and maps, then the lists' own requests, then
// one pass over the pod tool queue that serves what the earlier steps added, and last the dialogs.
// A pod tool request raised by a dialog waits for the next pass.
void tab_dialogs(AppState& app) {
  auto& views = object_views(app);
  objects::object_views_frame(views, std::chrono::steady_clock::now());
  carry_out_diag_actions(app);
  carry_out_graph_action(app);
  for (auto& [canvas, tab] : app.object_lists) {
    objects::ObjectListState& list = tab->list();
    // The row is handed over and reset, so it opens the details once. The canvas is remembered
    // because the details can edit label filters, which belong to that list; if several lists ask
    // together, the one reached last wins.
    if (list.details) {
      objects::open_object_details(views, *list.details);
      list.details.reset();
      app.details_canvas = canvas;
    }
    for (const auto& request : list.tab_requests)
      bring_to_front(app, objects::carry_out(views, request));
    list.tab_requests.clear();
    if (std::exchange(list.open_contexts_dialog, false))
      views.selection.scope.contexts_dialog_open = true;
  }
  open_logs_requests(app);
  take_action_notices(app);
  // Uses find, as indexing would insert an empty slot that the loops over the lists would then
  // dereference. If the canvas has no list, the host gets no filters to edit.
  auto found = app.object_lists.find(app.details_canvas);
  objects::ObjectListState* list =
      found != app.object_lists.end() ? &found->second->list() : nullptr;
  // The dialogs host may change the filters through the pointer it is given. This copy allows a
  // comparison afterwards: if app=web was added to an empty list, the two differ and the list's
  // order is marked for rebuilding.
  const auto filters_before = list ? list->filter.label_filters : std::vector<std::string>{};
  for (auto front : objects::object_dialogs_host(
           views, app.language, list ? &list->filter.label_filters : nullptr, view_available))
    bring_to_front(app, front);
  if (list && list->filter.label_filters != filters_before) list->order_dirty = true;
  // The scale dialog and the confirmation of a delete or restart.
  const capture::ViewScope shown("object-dialogs");
  for (auto& [canvas, tab] : app.object_lists) tab->draw_dialogs(app.language);
}

// Turns the notices of the lists, shown or not, into toasts. The texts are moved out and the
// vectors cleared, so a notice appears once.
void take_action_notices(AppState& app) {
  for (auto& [canvas, tab] : app.object_lists) {
    for (auto& notice : tab->list().notices)
      app.push_toast(std::move(notice.text), notice.error ? ToastKind::Error : ToastKind::Success);
    tab->list().notices.clear();
  }
}

void scope_bar_contexts_row(AppState& app) {
  objects_selection::context_picker(app.language, object_views(app).selection.scope);
}

void open_requested_settings(AppState& app) {
  // No request and a request holding false are treated alike: neither opens anything.
  if (!settings::take_open_collector_request().value_or(false)) return;
  // If the collector section is not available, the settings tab still opens, on the section it
  // last had.
  if (settings::section_available(settings::SettingsSection::Collector))
    settings_window(app).section = settings::SettingsSection::Collector;
  layout::open_tab(app.dock, dock_tab::DockTab::settings());
}

void share_shown_scope(AppState& app) {
  // Before the views exist there is no selection to pass on, and sharing the scope is no reason to
  // create them.
  if (!app.object_views) return;
  auto [contexts, namespaces] = objects_selection::shown_scope(app.object_views->selection.scope);
  collector::show_scope(std::move(contexts), std::move(namespaces));
}

// Where one context has to stand for the whole selection, the first is taken: dev for dev and
// prod, nothing for an empty selection. The call makes the object views if they do not exist yet,
// so it is more than a plain read.
std::optional<std::string> scope_context(AppState& app) {
  const auto& contexts = object_views(app).selection.scope.contexts;
  if (contexts.empty()) return std::nullopt;
  return contexts.front();
}

}  // namespace quillfen::window
