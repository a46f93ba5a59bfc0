// Test helper: prints the built-in AppConfig values and the embedded
// config.toml text as one JSON document, so another TOML reader can check
// that both say the same (tests/scripts/config_toml_python.sh).
#include <iostream>
#include <nlohmann/json.hpp>

#include "core/config.hpp"

int main() {
  const quillfen::config::AppConfig c;
  nlohmann::ordered_json values = {
      {"app", {{"identifier", c.app.identifier}, {"log_file_name", c.app.log_file_name}}},
      {"window",
       {{"width_percent", c.window.width_percent}, {"height_percent", c.window.height_percent}}},
      {"refresh",
       {{"interval_ms", c.refresh.interval_ms},
        {"events_interval_ms", c.refresh.events_interval_ms},
        {"metrics_polling_interval_ms", c.refresh.metrics_polling_interval_ms},
        {"graph_refresh_interval_ms", c.refresh.graph_refresh_interval_ms}}},
      {"logs",
       {{"rotation_enabled", c.logs.rotation_enabled},
        {"rotation_on_startup", c.logs.rotation_on_startup},
        {"rotation_max_size_mb", c.logs.rotation_max_size_mb},
        {"rotation_max_age_days", c.logs.rotation_max_age_days},
        {"pod_logs_tail_lines", c.logs.pod_logs_tail_lines},
        {"pod_logs_polling_interval_secs", c.logs.pod_logs_polling_interval_secs}}},
      {"metrics",
       {{"auto_install_metrics_server", c.metrics.auto_install_metrics_server},
        {"retention_period", c.metrics.retention_period}}},
      {"history",
       {{"retention_days", c.history.retention_days},
        {"sample_interval_ms", c.history.sample_interval_ms},
        {"collection_enabled", c.history.collection_enabled}}},
      {"graph",
       {{"show_labels", c.graph.show_labels}, {"max_recent_events", c.graph.max_recent_events}}},
      {"api",
       {{"telemetry_api_url", c.api.telemetry_api_url},
        {"telemetry_endpoint", c.api.telemetry_endpoint}}},
      {"update", {{"manifest_url", c.update.manifest_url}}},
      {"collector",
       {{"image_repository", c.collector.image_repository},
        {"pull_secret", c.collector.pull_secret}}},
      {"kubernetes", {{"metrics_server_manifest_url", c.kubernetes.metrics_server_manifest_url}}},
      {"defaults",
       {{"layout", c.defaults.layout},
        {"language", c.defaults.language},
        {"auto_refresh_enabled", c.defaults.auto_refresh_enabled},
        {"pod_logs_streaming_default", c.defaults.pod_logs_streaming_default},
        {"show_request_info", c.defaults.show_request_info},
        {"telemetry_enabled", c.defaults.telemetry_enabled}}},
      {"tray", {{"close_to_tray", c.tray.close_to_tray}}},
  };
  nlohmann::ordered_json out = {
      {"builtin", values},
      {"embedded_text", std::string(quillfen::config::builtin_config_text())},
  };
  std::cout << out.dump(2) << "\n";
}
