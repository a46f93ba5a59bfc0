/*
 * Describes the sections through one table, builds the window's first state and carries the
 * background jobs forward frame by frame. new_settings_state fills the saved and the working copy
 * from the same settings and starts the stored-key lookup. After that, poll_jobs collects whatever
 * has arrived and files it in the state, ending with the save. An edit of the working copy's
 * default contexts is what restarts the namespace listing, since each step compares them with
 * those last asked for.
 */
#include "app/settings/settings_state.hpp"

#include <algorithm>
#include <array>

#include "app/settings/settings_save.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/repaint.hpp"

namespace quillfen::settings {

namespace {

struct SectionRow {
  SettingsSection section;
  std::string_view name;
  std::string_view title_key;
  bool available;
};

// The rows must stand in the order of the enum, because row_of uses the enum value as the index:
// Graph has the value 7 and needs the eighth row. A new section needs an enumerator, a row at the
// same position and a larger array size.
constexpr std::array<SectionRow, 12> kSections{{
    {SettingsSection::General, "general", "settingsSectionGeneral", true},
    {SettingsSection::Startup, "startup", "settingsSectionStartup", true},
    {SettingsSection::Window, "window", "settingsSectionWindow", true},
    {SettingsSection::Display, "display", "settingsSectionDisplay", true},
    {SettingsSection::Logs, "logs", "logRotation", true},
    {SettingsSection::Metrics, "metrics", "metricsServer", true},
    {SettingsSection::Collector, "collector", "collectorTitle", true},
    {SettingsSection::Graph, "graph", "graphVisualization", true},
    {SettingsSection::Ai, "ai", "aiCopilot", true},
    {SettingsSection::Telemetry, "telemetry", "telemetry", true},
    {SettingsSection::Updates, "updates", "updates", true},
    {SettingsSection::Mcp, "mcp", "settingsSectionMcp", true},
}};

const SectionRow& row_of(SettingsSection section) {
  return kSections[static_cast<std::size_t>(section)];
}

}  // namespace

std::string_view section_name(SettingsSection section) {
  return row_of(section).name;
}

std::optional<SettingsSection> section_from_name(std::string_view name) {
  for (const auto& row : kSections)
    if (row.name == name) return row.section;
  return std::nullopt;
}

std::string_view section_title_key(SettingsSection section) {
  return row_of(section).title_key;
}

bool section_available(SettingsSection section) {
  return row_of(section).available;
}

std::vector<SettingsSection> listed_sections() {
  std::vector<SettingsSection> out;
  for (const auto& row : kSections)
    if (row.available) out.push_back(row.section);
  return out;
}

AiEdit ai_edit_of(const AiConfig& ai) {
  // An absent base URL and an empty one look the same from here on.
  return {ai.provider, ai.model, ai.base_url.value_or("")};
}

std::optional<SettingsSection> section_from_env() {
  const auto value = capture::preset("QUILLFEN_SETTINGS_SECTION");
  if (!value) return std::nullopt;
  return section_from_name(*value);
}

SettingsState new_settings_state(AppSettings settings, SettingsJobs jobs) {
  SettingsState state;
  // The jobs go in first because the key lookup below is started from the state's own copy.
  state.jobs = std::move(jobs);
  if (auto section = section_from_env(); section && section_available(*section))
    state.section = *section;
  state.ai_edit = ai_edit_of(settings.ai);
  state.working = settings;
  // The move comes last: the AI fields and the working copy above still read from settings.
  state.saved = std::move(settings);
  // Whether a key is stored is read off the UI thread; until it answers the
  // key field shows the plain hint.
  if (state.jobs.key_stored) state.key_lookup = state.jobs.key_stored();
  return state;
}

void namespace_fetch_step(SettingsState& state) {
  if (auto* pending = std::get_if<NamespaceFetch::Pending>(&state.namespace_fetch.state)) {
    auto answer = pending->receiver.try_recv();
    if (answer) {
      if (!*answer) {
        // Assigning the variant destroys the Pending that the pointer refers to. The answer was
        // moved into a local beforehand, so it is still valid here.
        state.namespace_fetch.state = NamespaceFetch::Failed{std::move(answer->error())};
      } else {
        NamespaceFetch::Ready ready;
        for (auto& name : **answer) {
          // Blank names are dropped and a name found in several contexts is kept once: default,
          // kube-system, default gives two entries.
          if (name.empty()) continue;
          if (std::find(ready.names.begin(), ready.names.end(), name) == ready.names.end())
            ready.names.push_back(std::move(name));
        }
        state.namespace_fetch.state = std::move(ready);
      }
    } else if (answer.error() == bg::Pending::Disconnected) {
      // A job that ended without an answer is not retried by itself, as the contexts still equal
      // those last asked for.
      state.namespace_fetch.state = NamespaceFetch::Idle{};
    }
  }
  const auto& contexts = state.working.default_contexts;
  // The comparison includes the order, so the same contexts in another order are listed again.
  // Recording them before the start limits each change to one request.
  if (contexts == state.namespaces_requested_for) return;
  state.namespaces_requested_for = contexts;
  // A listing of other contexts is dropped: its answer is never used.
  state.namespace_fetch.state = NamespaceFetch::Idle{};
  if (!contexts.empty() && state.jobs.list_namespaces)
    state.namespace_fetch.state = NamespaceFetch::Pending{state.jobs.list_namespaces(contexts)};
}

void request_open_collector() {
  ui::memory().insert("settings-open-collector", true);
  // Without a repaint the request could wait in the memory until something else causes a frame.
  ui::request_repaint("settings asked for");
}

std::optional<bool> take_open_collector_request() {
  return ui::memory().take<bool>("settings-open-collector");
}

bool saving(const SettingsState& state) {
  return state.save_job.has_value();
}

void poll_jobs(SettingsState& state, i18n::Language language) {
  // An install or a removal changes what the team panel found: it asks again.
  if (state.collector_job.poll() && state.collector_job.finished &&
      state.collector_job_kind != CollectorJobKind::Check && !state.team_access.context.empty())
    app_history_access::start_access_tasks(state.team_access, state.team_tasks, true);
  state.claude_code_check.poll();
  namespace_fetch_step(state);
  // poll also reports a change when the job vanished without a value, hence the second test.
  if (state.log_action.poll() && state.log_action.finished) {
    // "Open log folder" reports only its failures: a success leaves the
    // last status as it was.
    if (state.log_action.finished->kind != LogActionStatus::Kind::Opened)
      state.log_action_status = state.log_action.finished;
    // The status has been copied by now; emptying the slot leaves that copy as the one the section
    // shows.
    state.log_action.finished.reset();
  }
  if (state.key_lookup) {
    auto stored = state.key_lookup->try_recv();
    if (stored) {
      state.api_key_stored = *stored;
      state.key_lookup.reset();
    } else if (stored.error() == bg::Pending::Disconnected) {
      // A lookup that ends without an answer leaves the flag as it was.
      state.key_lookup.reset();
    }
  }
  poll_save(state, language);
}

}  // namespace quillfen::settings
