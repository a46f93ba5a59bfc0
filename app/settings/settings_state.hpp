#pragma once
// The settings window's state: a working copy of the settings beside the
// settings as last loaded or saved, the section shown, the AI provider
// fields being edited, and the window's background jobs (the namespaces of
// the default contexts, the save, the stored-key lookup, the log actions,
// the Claude Code check). The tab body, the sections and the modals edit it
// on the UI thread; the application takes `outcome` each frame.
//
// This header is the model (no toolkit calls). The jobs go through
// replaceable `SettingsJobs` (the shell runtime's in settings_jobs.cpp), so
// the tests drive the window without a cluster or a disk.
//
// `settings` (window): `SettingsState`, `SettingsSection` and its names for
// QUILLFEN_SETTINGS_SECTION, the job slots and their polls, saving and
// discarding (settings_save.cpp), the formatters (settings_format.cpp), the
// tab and its sections (settings_tab.cpp, settings_sections*.cpp), the
// modals (settings_modals.cpp), `request_open_collector`.
//
// Threads: the settings window (UI thread): its jobs run on the shell
// runtime through `bg::spawn_background` and hand one value back through a
// receiver polled at the start of each frame of the tab (and of the modal
// step, so a save also ends while the tab is hidden). Nothing here touches
// the disk or the network on the UI thread: the settings file, the key
// file, the log rotation and the namespace listing are all jobs.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/collector/collector_jobs.hpp"
#include "app/collector/team_access.hpp"
#include "app/i18n.hpp"
#include "app/metrics_server/assistant.hpp"
#include "app/settings/collector_state.hpp"
#include "app/shell/bg.hpp"
#include "app/ui/confirm.hpp"
#include "core/settings/settings.hpp"

namespace quillfen::settings {

enum class SettingsSection : std::uint8_t {
  General,
  Startup,
  Window,
  Display,
  Logs,
  Metrics,
  Collector,
  Graph,
  Ai,
  Telemetry,
  Updates,
  Mcp,
};
inline constexpr SettingsSection kAllSections[] = {
    SettingsSection::General, SettingsSection::Startup,   SettingsSection::Window,
    SettingsSection::Display, SettingsSection::Logs,      SettingsSection::Metrics,
    SettingsSection::Collector, SettingsSection::Graph,   SettingsSection::Ai,
    SettingsSection::Telemetry, SettingsSection::Updates, SettingsSection::Mcp};

// "general", "startup", ... "mcp": what QUILLFEN_SETTINGS_SECTION accepts.
std::string_view section_name(SettingsSection section);
// The exact name (case and blanks count), else none.
std::optional<SettingsSection> section_from_name(std::string_view name);
std::string_view section_title_key(SettingsSection section);
// Whether this build has the section's body; the list leaves out the
// others and a start section without a body falls back to the first one.
bool section_available(SettingsSection section);
// The sections of the list, in order.
std::vector<SettingsSection> listed_sections();

// A background job's slot: nothing, running (its receiver), or finished
// (its value). Finished values stay until the next job starts.
template <typename T>
struct JobSlot {
  std::optional<bg::Receiver<T>> running;
  std::optional<T> finished;

  bool is_running() const { return running.has_value(); }
  void start(bg::Receiver<T> receiver) {
    finished.reset();
    running = std::move(receiver);
  }
  // Takes the value when it arrived; a job gone without one leaves nothing.
  // True when the slot changed.
  bool poll() {
    if (!running) return false;
    auto value = running->try_recv();
    if (value) {
      finished = std::move(*value);
      running.reset();
      return true;
    }
    if (value.error() == bg::Pending::Disconnected) {
      running.reset();
      finished.reset();
      return true;
    }
    return false;
  }
  void clear() {
    running.reset();
    finished.reset();
  }
};

// The AI provider fields as the section edits them; they reach the working
// copy only through the check of a save.
struct AiEdit {
  AiProvider provider = AiProvider::None;
  std::string model;
  std::string base_url;  // an absent base URL is held as ""
  friend bool operator==(const AiEdit&, const AiEdit&) = default;
};
AiEdit ai_edit_of(const AiConfig& ai);

// The namespaces of the chosen default contexts, for the picker.
struct NamespaceFetch {
  struct Idle {};
  struct Pending {
    bg::Receiver<std::expected<std::vector<std::string>, std::string>> receiver;
  };
  struct Ready {
    std::vector<std::string> names;  // distinct, in the order first listed
  };
  struct Failed {
    std::string message;
  };
  std::variant<Idle, Pending, Ready, Failed> state;
};

struct SaveError {
  std::optional<SettingsSection> section;  // none: the file could not be written
  std::string message;                     // shown in the save bar
  friend bool operator==(const SaveError&, const SaveError&) = default;
};

struct SettingsSaved {
  AppSettings settings;
};
struct SettingsClosed {};
using SettingsOutcome = std::variant<SettingsSaved, SettingsClosed>;

// The outcome of "Rotate now" or "Open log folder"; the section words it in
// the language of the frame.
struct LogActionStatus {
  enum class Kind : std::uint8_t { Rotated, NothingToRotate, Opened, Error };
  Kind kind = Kind::Opened;
  std::string text;  // Rotated: the file the log went to; Error: the reason
  friend bool operator==(const LogActionStatus&, const LogActionStatus&) = default;
};

// What the Claude Code check found.
struct ClaudeFinding {
  enum class Kind : std::uint8_t { NotFound, SignedOut, SignedIn, Failed };
  Kind kind = Kind::NotFound;
  std::string path;    // SignedOut, SignedIn
  std::string detail;  // SignedIn: the sign-in method; Failed: why
  friend bool operator==(const ClaudeFinding&, const ClaudeFinding&) = default;
};

// One save as its job carries it out: the file, then (when one was typed)
// the provider key, then whether a key is stored now.
struct SaveRequest {
  AppSettings settings;
  std::optional<std::string> api_key;  // trimmed; "" removes the stored key
};
struct SaveResult {
  std::expected<void, std::string> written;
  std::optional<std::expected<void, std::string>> key;  // when a key was given
  bool key_stored = false;
};

// The window's background work, replaceable in tests.
struct SettingsJobs {
  std::function<bg::Receiver<std::expected<std::vector<std::string>, std::string>>(
      std::vector<std::string> contexts)>
      list_namespaces;
  std::function<bg::Receiver<SaveResult>(SaveRequest request)> save;
  std::function<bg::Receiver<bool>()> key_stored;
  std::function<bg::Receiver<LogActionStatus>()> rotate_log;
  std::function<bg::Receiver<LogActionStatus>()> open_log_folder;
  std::function<bg::Receiver<ClaudeFinding>()> claude_check;
};
// The jobs on the shell runtime (settings_jobs.cpp).
SettingsJobs shell_jobs();

struct SettingsState {
  metrics_tab::MetricsServerAssistant metrics_assistant;
  std::optional<SettingsOutcome> outcome;
  std::optional<LogActionStatus> log_action_status;
  JobSlot<LogActionStatus> log_action;  // "Rotate now" or "Open log folder" running
  NamespaceFetch namespace_fetch;
  AppSettings saved;
  AppSettings working;
  AiEdit ai_edit;
  std::vector<std::string> namespaces_requested_for;
  std::optional<std::string> pending_api_key;
  std::optional<widgets::ConfirmRequest> discard_confirm;
  std::optional<SaveError> save_error;
  JobSlot<ClaudeFinding> claude_code_check;
  bool api_key_stored = false;
  std::optional<bg::Receiver<bool>> key_lookup;
  // The save under way: its receiver and what it writes.
  std::optional<bg::Receiver<SaveResult>> save_job;
  std::optional<SaveRequest> saving;
  // The tab was closed while a save ran: it closes when the save ends.
  bool close_when_saved = false;
  bool namespaces_picker_open = false;
  bool claude_model_other = false;
  SettingsSection section = SettingsSection::General;
  SettingsJobs jobs;
  // The collector section (collector_section.hpp): its notice, its manifest
  // preview, its removal review, its job (a check, an install or a removal)
  // and the team access panel; the jobs and tasks are replaceable in tests.
  std::optional<std::string> collector_message;
  std::optional<std::string> collector_manifest;
  RemovalReview removal_review;
  JobSlot<CollectorStatusLines> collector_job;
  CollectorJobKind collector_job_kind = CollectorJobKind::Check;
  app_history_access::TeamAccessState team_access;
  CollectorJobs collector_jobs = shell_collector_jobs();
  app_history_access::TeamAccessTasks team_tasks = app_history_access::shell_tasks();
  CollectorPresets collector_presets;
};

// The state as the application makes it once, from the settings read at
// start: the start section from the capture preset QUILLFEN_SETTINGS_SECTION
// (exact name; any other text, or a normal start, gives general), the AI fields from `settings.ai`, and the
// stored-key lookup started.
SettingsState new_settings_state(AppSettings settings, SettingsJobs jobs = shell_jobs());
std::optional<SettingsSection> section_from_env();

// The frame's polls, in order: the collector job, the Claude Code check, the namespace listing,
// the restart of the listing when the default contexts changed, the log
// action, the key lookup and the save (settings_save.cpp).
void poll_jobs(SettingsState& state, i18n::Language language);
// Steps 3 and 4 alone: takes a finished listing, and starts a new one when
// the working copy's default contexts differ from those last listed.
void namespace_fetch_step(SettingsState& state);

// Whether a save is running: the sections are drawn disabled meanwhile.
bool saving(const SettingsState& state);

// Another view asks for the settings at the collector section: the request
// is the UI memory's bool "settings-open-collector", taken by the
// application's update on a later frame. Any thread.
void request_open_collector();
// Takes the request out of the memory: its value, none when there was none.
std::optional<bool> take_open_collector_request();

}  // namespace quillfen::settings
