#pragma once
// The built-in configuration: the document config.toml compiled into the
// program (assets/core/config.toml), parsed once per process on first use.
// It gives the defaults of the user's settings, the names of the program's
// folders and log file, and fixed endpoints. A file of that name on disk is
// never read. The member initialisers below are the built-in values; they
// stand in when the document does not map, and must equal it.
//
// `config`: the built-in configuration `AppConfig` (13 sections), parsed once on first use
// (`config::app_config`).
//
// Threads: Configuration (`config::app_config`): one process-wide `AppConfig`, a function-local
// static parsed on first use (any thread; later callers wait for the first), read-only
// afterwards. Settings are values: every `settings::load_settings` reads the file anew, nothing
// is cached; only the settings window saves, through a temporary file renamed over
// `settings.json`.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillfen::config {

struct AppSection {
  std::string identifier = "com.quillfen.quillfen-app";
  std::string log_file_name = "quillfen";
  friend bool operator==(const AppSection&, const AppSection&) = default;
};

struct WindowSection {
  std::uint32_t width_percent = 80;
  std::uint32_t height_percent = 80;
  friend bool operator==(const WindowSection&, const WindowSection&) = default;
};

struct RefreshSection {
  std::uint64_t interval_ms = 2000;
  std::uint64_t events_interval_ms = 10000;
  std::uint64_t metrics_polling_interval_ms = 15000;
  std::uint64_t graph_refresh_interval_ms = 60000;
  friend bool operator==(const RefreshSection&, const RefreshSection&) = default;
};

struct LogsSection {
  bool rotation_enabled = true;
  bool rotation_on_startup = false;
  std::uint64_t rotation_max_size_mb = 50;
  std::uint32_t rotation_max_age_days = 30;
  std::int64_t pod_logs_tail_lines = 100;
  std::uint64_t pod_logs_polling_interval_secs = 5;
  friend bool operator==(const LogsSection&, const LogsSection&) = default;
};

struct MetricsSection {
  bool auto_install_metrics_server = false;
  std::string retention_period = "1h";
  friend bool operator==(const MetricsSection&, const MetricsSection&) = default;
};

struct HistorySection {
  std::uint32_t retention_days = 7;
  std::uint64_t sample_interval_ms = 30000;
  bool collection_enabled = true;
  friend bool operator==(const HistorySection&, const HistorySection&) = default;
};

struct GraphSection {
  bool show_labels = false;
  std::uint64_t max_recent_events = 3;
  friend bool operator==(const GraphSection&, const GraphSection&) = default;
};

struct ApiSection {
  std::string telemetry_api_url = "https://telemetry.quillfen.com";
  std::string telemetry_endpoint = "/api/v1/telemetry";
  friend bool operator==(const ApiSection&, const ApiSection&) = default;
};

struct KubernetesSection {
  std::string metrics_server_manifest_url =
      "https://github.com/kubernetes-sigs/metrics-server/releases/download/v0.9.1/"
      "components.yaml";
  std::uint64_t exec_plugin_timeout_secs = 60;
  std::uint64_t max_answer_size_mb = 1024;
  friend bool operator==(const KubernetesSection&, const KubernetesSection&) = default;
};

struct DefaultsSection {
  std::string layout = "horizontal";
  std::string language = "en";
  bool auto_refresh_enabled = true;
  bool pod_logs_streaming_default = true;
  bool show_request_info = false;
  bool telemetry_enabled = false;
  friend bool operator==(const DefaultsSection&, const DefaultsSection&) = default;
};

struct TraySection {
  bool close_to_tray = true;
  friend bool operator==(const TraySection&, const TraySection&) = default;
};

struct CollectorSection {
  std::string image_repository = "ghcr.io/quillfen/quillfen-collector";
  std::string pull_secret;
  friend bool operator==(const CollectorSection&, const CollectorSection&) = default;
};

struct UpdateSection {
  std::string manifest_url = "https://downloads.quillfen.com/releases/latest.json";
  friend bool operator==(const UpdateSection&, const UpdateSection&) = default;
};

struct AppConfig {
  AppSection app;
  WindowSection window;
  RefreshSection refresh;
  LogsSection logs;
  MetricsSection metrics;
  HistorySection history;
  GraphSection graph;
  ApiSection api;
  KubernetesSection kubernetes;
  DefaultsSection defaults;
  TraySection tray;
  CollectorSection collector;
  UpdateSection update;
  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// Calls visit(section, key, value) for every key of the document, in its
// order; `value` is the field of `config` (const or not, as `config` is).
template <class Config, class Visit>
void visit_keys(Config& config, Visit&& visit) {
  visit("app", "identifier", config.app.identifier);
  visit("app", "log_file_name", config.app.log_file_name);
  visit("window", "width_percent", config.window.width_percent);
  visit("window", "height_percent", config.window.height_percent);
  visit("refresh", "interval_ms", config.refresh.interval_ms);
  visit("refresh", "events_interval_ms", config.refresh.events_interval_ms);
  visit("refresh", "metrics_polling_interval_ms", config.refresh.metrics_polling_interval_ms);
  visit("refresh", "graph_refresh_interval_ms", config.refresh.graph_refresh_interval_ms);
  visit("logs", "rotation_enabled", config.logs.rotation_enabled);
  visit("logs", "rotation_on_startup", config.logs.rotation_on_startup);
  visit("logs", "rotation_max_size_mb", config.logs.rotation_max_size_mb);
  visit("logs", "rotation_max_age_days", config.logs.rotation_max_age_days);
  visit("logs", "pod_logs_tail_lines", config.logs.pod_logs_tail_lines);
  visit("logs", "pod_logs_polling_interval_secs", config.logs.pod_logs_polling_interval_secs);
  visit("metrics", "auto_install_metrics_server", config.metrics.auto_install_metrics_server);
  visit("metrics", "retention_period", config.metrics.retention_period);
  visit("history", "retention_days", config.history.retention_days);
  visit("history", "sample_interval_ms", config.history.sample_interval_ms);
  visit("history", "collection_enabled", config.history.collection_enabled);
  visit("graph", "show_labels", config.graph.show_labels);
  visit("graph", "max_recent_events", config.graph.max_recent_events);
  visit("api", "telemetry_api_url", config.api.telemetry_api_url);
  visit("api", "telemetry_endpoint", config.api.telemetry_endpoint);
  visit("update", "manifest_url", config.update.manifest_url);
  visit("collector", "image_repository", config.collector.image_repository);
  visit("collector", "pull_secret", config.collector.pull_secret);
  visit("kubernetes", "metrics_server_manifest_url", config.kubernetes.metrics_server_manifest_url);
  visit("kubernetes", "exec_plugin_timeout_secs", config.kubernetes.exec_plugin_timeout_secs);
  visit("kubernetes", "max_answer_size_mb", config.kubernetes.max_answer_size_mb);
  visit("defaults", "layout", config.defaults.layout);
  visit("defaults", "language", config.defaults.language);
  visit("defaults", "auto_refresh_enabled", config.defaults.auto_refresh_enabled);
  visit("defaults", "pod_logs_streaming_default", config.defaults.pod_logs_streaming_default);
  visit("defaults", "show_request_info", config.defaults.show_request_info);
  visit("defaults", "telemetry_enabled", config.defaults.telemetry_enabled);
  visit("tray", "close_to_tray", config.tray.close_to_tray);
}

// The process-wide configuration; the first call loads it (thread-safe), every
// later call returns the same instance. Never fails.
const AppConfig& app_config();

// Parses the built-in document; on any failure logs the warning and returns
// the built-in values. Called by app_config.
AppConfig load_config();

// Maps a TOML text onto AppConfig, or gives the reason it does not map (with
// its line and column where there is one).
std::expected<AppConfig, std::string> parse_config(std::string_view text);

// The built-in document as compiled in.
std::string_view builtin_config_text();

// The metrics-server release manifest that the kubectl install applies: a
// copy of the configured address, or QUILLFEN_METRICS_SERVER_MANIFEST_URL
// when that is set (a mirror, or a local copy where there is no internet).
std::string metrics_server_manifest_url();

}  // namespace quillfen::config
