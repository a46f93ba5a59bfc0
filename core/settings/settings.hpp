#pragma once
// The user's settings (settings.json in the application folder), the
// program's per-user folders, the rotation of the log file, and the local key
// and cipher of the small secret files.
//
// Loading never fails: a missing, unreadable or refused file gives the
// defaults, most of which come from the built-in configuration. Saving writes
// the whole file atomically (a temporary file renamed over it) and keeps a
// refused file as a time-stamped copy before replacing it.
//
// `settings`: `AppSettings` and settings.json (strict reader, exact writer, atomic save),
// per-user folders, log rotation, local key and AES-256-GCM secret files.
#include <array>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"

namespace quillfen::settings {

// Which service answers the AI copilot. Stored as its word.
enum class AiProvider : std::uint8_t { None, Anthropic, OpenAiCompatible, Ollama, ClaudeCode };

// "none", "anthropic", "openai_compatible", "ollama", "claude_code".
std::string_view provider_word(AiProvider provider);
std::optional<AiProvider> provider_from_word(std::string_view word);

struct AiConfig {
  AiProvider provider = AiProvider::None;
  std::string model;
  std::optional<std::string> base_url;  // nothing: the provider's standard endpoint
  std::uint32_t max_context_lines = 100;
  friend bool operator==(const AiConfig&, const AiConfig&) = default;
};

struct McpSettings {
  bool http_enabled = false;
  std::uint16_t http_port = 47821;
  bool expose_secret_values = false;
  bool allow_actions = false;
  std::vector<std::string> contexts;  // empty: every context of the kubeconfig
  friend bool operator==(const McpSettings&, const McpSettings&) = default;
};

struct StartupCanvas {
  std::string title;
  std::vector<std::string> selected_object_types;
  friend bool operator==(const StartupCanvas&, const StartupCanvas&) = default;

  // Compact JSON of the list: [{"title":...,"selected_object_types":[...]}],
  // "[]" when empty. The shell compares it to tell whether the list changed.
  static std::expected<std::string, std::string> serialize_list(
      const std::vector<StartupCanvas>& canvases);
};

// Every field in file order; defaults from the built-in configuration where
// it has a counterpart. The first five are required in the file.
struct AppSettings {
  std::uint64_t refresh_interval_ms = config::app_config().refresh.interval_ms;
  bool auto_refresh_enabled = config::app_config().defaults.auto_refresh_enabled;
  bool pod_logs_streaming_default = config::app_config().defaults.pod_logs_streaming_default;
  bool show_request_info = config::app_config().defaults.show_request_info;
  std::uint64_t events_refresh_interval_ms = config::app_config().refresh.events_interval_ms;
  std::string default_layout = config::app_config().defaults.layout;
  std::vector<StartupCanvas> startup_canvases;
  std::vector<std::string> default_contexts;
  std::vector<std::string> default_namespaces;  // "namespace@@context"
  std::uint32_t window_width_percent = config::app_config().window.width_percent;
  std::uint32_t window_height_percent = config::app_config().window.height_percent;
  bool log_rotation_enabled = config::app_config().logs.rotation_enabled;
  bool log_rotation_on_startup = config::app_config().logs.rotation_on_startup;
  std::uint64_t log_rotation_max_size_mb = config::app_config().logs.rotation_max_size_mb;
  std::uint32_t log_rotation_max_age_days = config::app_config().logs.rotation_max_age_days;
  bool auto_install_metrics_server = config::app_config().metrics.auto_install_metrics_server;
  bool collector_keep_logs = false;
  std::string collector_version;
  std::string collector_pull_secret;
  std::string metrics_retention_period = config::app_config().metrics.retention_period;
  std::uint64_t metrics_polling_interval_ms =
      config::app_config().refresh.metrics_polling_interval_ms;
  std::uint64_t graph_refresh_interval_ms = config::app_config().refresh.graph_refresh_interval_ms;
  bool graph_show_labels = config::app_config().graph.show_labels;
  bool graph_click_focus = true;
  std::string language = config::app_config().defaults.language;
  std::string theme = "dark";
  bool allow_multiple_instances = false;
  bool check_updates_on_startup = true;
  std::string telemetry_api_url = config::app_config().api.telemetry_api_url;
  std::string telemetry_api_key;
  bool telemetry_enabled = config::app_config().defaults.telemetry_enabled;
  bool close_to_tray = config::app_config().tray.close_to_tray;
  bool close_to_tray_hint_shown = false;
  std::uint32_t history_retention_days = config::app_config().history.retention_days;
  std::uint64_t history_sample_interval_ms = config::app_config().history.sample_interval_ms;
  bool history_collection_enabled = config::app_config().history.collection_enabled;
  AiConfig ai;
  McpSettings mcp;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;

  // The settings as a JSON object with the file's 38 keys, in file order.
  static std::expected<nlohmann::ordered_json, std::string> serialize(const AppSettings& settings);
};

AppSettings default_settings();

// Reads the text of a settings file. The error names the problem and its line
// and column ("missing field `refresh_interval_ms` at line 4 column 1").
std::expected<AppSettings, std::string> parse_settings(std::string_view text);

// The file's text: pretty JSON, two spaces per level, no final line break.
std::expected<std::string, std::string> settings_text(const AppSettings& settings);

// Reads settings.json anew; any failure is logged and gives the defaults.
AppSettings load_settings();

// What a load found: the settings in force and, when a settings file was
// there but could not be read or was refused, the file and why. The file
// itself is left as it is.
struct SettingsLoad {
  AppSettings settings;
  struct Refusal {
    std::filesystem::path file;
    std::string reason;
  };
  std::optional<Refusal> refused;
};
SettingsLoad load_settings_checked();

// Writes the whole file. A file there that the reader refuses is first kept
// beside it as "settings.refused-<YYYYmmdd_HHMMSS>[_N].json".
std::expected<void, std::string> save_settings(const AppSettings& settings);

// The collector image chosen in the settings: the configured repository, a
// colon and the trimmed `collector_version`; nothing when no version is set.
std::optional<std::string> chosen_collector_image(const AppSettings& settings);

struct CollectorOptions {
  std::optional<std::string> pull_secret;
  bool keep_logs = false;
  friend bool operator==(const CollectorOptions&, const CollectorOptions&) = default;
};

// The pull secret named in the settings, else the configured one, else none
// (both trimmed); `keep_logs` from `collector_keep_logs`.
CollectorOptions collector_options(const AppSettings& settings);

// --- Folders and paths -------------------------------------------------------
// Linux: the configuration folder is $XDG_CONFIG_HOME (else ~/.config), the
// local data folder $XDG_DATA_HOME (else ~/.local/share).

// The application folder, created (owner-only) when missing.
std::expected<std::filesystem::path, std::string> app_dir();
// settings.json's path; creates its folder when missing, not the file.
std::expected<std::filesystem::path, std::string> settings_path();
// The per-user local data folder of the program ($XDG_DATA_HOME, else
// ~/.local/share, then "com.quillfen.quillfen-app"); nothing when the system
// has none. Creates nothing.
std::optional<std::filesystem::path> local_app_dir();
// The log folder; nothing when the system has no local data folder. Creates nothing.
std::optional<std::filesystem::path> log_dir();
// The log file, log_dir() / "<log_file_name>.log".
std::optional<std::filesystem::path> log_file_path();
// At start: removes what saves killed before their end left in the
// application and settings folders, the temporaries (files::
// remove_stale_temporaries) of settings.json, its refused copies, the local
// key and the named secret files, of processes no longer running. Logs what
// it removed.
void remove_stale_temporaries(std::span<const std::string_view> secret_files);
// A copy of the build date, or "Unknown".
std::string build_date_text(std::optional<std::string_view> build_date);

// --- Log rotation ------------------------------------------------------------

// Start-up rotation by the settings: empties the log file, or renames it to a
// time-stamped copy when it reached the size or age limit. The age is that of
// the file's first record (its modification time when no record can be read).
std::expected<void, std::string> rotate_log_on_startup(const AppSettings& settings);
// Renames the log file now; nothing when there is none.
std::expected<std::optional<std::filesystem::path>, std::string> rotate_log_now();
// Renames `path` to "<stem>_<YYYYmmdd_HHMMSS>.log" beside it (local time), or
// "<stem>_<YYYYmmdd_HHMMSS>_<N>.log" when that name is taken: an earlier copy
// is never overwritten.
std::expected<std::filesystem::path, std::string> rotate_log_file(const std::filesystem::path& path,
                                                                  std::string_view stem);

// "<stem>_<YYYYmmdd_HHMMSS>.log" for a local time; counter 0 gives no suffix.
std::string rotated_log_name(std::string_view stem, const std::tm& local_time, unsigned counter);

// --- Local secret storage ----------------------------------------------------

using EncryptionKey = std::array<std::uint8_t, 32>;

// The per-user key in "<app_dir>/.key"; made on the first call, exclusively
// (two processes never end up with two keys) and owner-only.
std::expected<EncryptionKey, std::string> load_or_create_encryption_key();
// AES-256-GCM: 12-byte nonce, ciphertext, 16-byte tag.
std::expected<std::vector<std::uint8_t>, std::string> encrypt_secret(
    const EncryptionKey& key, std::span<const std::uint8_t> secret);
// The secret, or nothing when the bytes are too short, altered or made with
// another key.
std::optional<std::vector<std::uint8_t>> decrypt_secret(const EncryptionKey& key,
                                                        std::span<const std::uint8_t> stored);

}  // namespace quillfen::settings
