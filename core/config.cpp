#include "core/config.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <limits>
#include <optional>

#include "core/embedded.hpp"
#include "core/log.hpp"

QUILLFEN_DECLARE_ASSET(quillfen_asset_config_toml)

namespace quillfen::config {

namespace {

constexpr std::string_view kTarget = "quillfen_core::config";

std::string where(const toml::node& node) {
  const toml::source_region& source = node.source();
  if (source.begin.line == 0) return {};
  return fmt::format(" at line {} column {}", source.begin.line, source.begin.column);
}

std::string describe(const toml::node& node) {
  if (auto s = node.as_string()) return fmt::format("string \"{}\"", s->get());
  if (auto i = node.as_integer()) return fmt::format("integer `{}`", i->get());
  if (auto f = node.as_floating_point()) return fmt::format("floating point `{}`", f->get());
  if (auto b = node.as_boolean()) return fmt::format("boolean `{}`", b->get());
  if (node.is_array()) return "array";
  if (node.is_table()) return "table";
  return "date or time";
}

// Reads the keys of one section, keeping the first failure.
class SectionReader {
 public:
  SectionReader(const toml::table& table, std::string_view name, std::string& error)
      : table_(table), name_(name), error_(error) {}

  SectionReader& key(std::string_view key, std::string& out, bool required = true) {
    if (const toml::node* node = find(key, required)) {
      if (auto s = node->as_string()) {
        out = s->get();
      } else {
        type_error(*node, key, "a string");
      }
    }
    return *this;
  }

  SectionReader& key(std::string_view key, bool& out) {
    if (const toml::node* node = find(key, true)) {
      if (auto b = node->as_boolean()) {
        out = b->get();
      } else {
        type_error(*node, key, "a boolean");
      }
    }
    return *this;
  }

  SectionReader& key(std::string_view key, std::int64_t& out) {
    if (const toml::node* node = find(key, true)) {
      if (auto i = node->as_integer()) {
        out = i->get();
      } else {
        type_error(*node, key, "i64");
      }
    }
    return *this;
  }

  SectionReader& key(std::string_view key, std::uint64_t& out) {
    return unsigned_key(key, out, "u64");
  }
  SectionReader& key(std::string_view key, std::uint32_t& out) {
    return unsigned_key(key, out, "u32");
  }

 private:
  const toml::table& table_;
  std::string_view name_;
  std::string& error_;

  const toml::node* find(std::string_view key, bool required) {
    if (!error_.empty()) return nullptr;
    const toml::node* node = table_.get(key);
    if (!node && required) {
      error_ = fmt::format("missing field `{}` in [{}]{}", key, name_, where(table_));
    }
    return node;
  }

  void type_error(const toml::node& node, std::string_view key, std::string_view expected) {
    error_ = fmt::format("invalid type: {}, expected {} for `{}.{}`{}", describe(node), expected,
                         name_, key, where(node));
  }

  template <class T>
  SectionReader& unsigned_key(std::string_view key, T& out, std::string_view expected) {
    if (const toml::node* node = find(key, true)) {
      auto i = node->as_integer();
      if (!i) {
        type_error(*node, key, expected);
      } else if (i->get() < 0 ||
                 static_cast<std::uint64_t>(i->get()) > std::numeric_limits<T>::max()) {
        error_ = fmt::format("invalid value: integer `{}`, expected {} for `{}.{}`{}", i->get(),
                             expected, name_, key, where(*node));
      } else {
        out = static_cast<T>(i->get());
      }
    }
    return *this;
  }
};

// The table of a section; nothing when it is absent (an error when required)
// or not a table.
const toml::table* section(const toml::table& root, std::string_view name, bool required,
                           std::string& error) {
  if (!error.empty()) return nullptr;
  const toml::node* node = root.get(name);
  if (!node) {
    if (required) error = fmt::format("missing section [{}]", name);
    return nullptr;
  }
  const toml::table* table = node->as_table();
  if (!table) {
    error = fmt::format("invalid type: {}, expected a table for [{}]{}", describe(*node), name,
                        where(*node));
  }
  return table;
}

}  // namespace

std::string_view builtin_config_text() {
  return QUILLFEN_ASSET_VIEW(quillfen_asset_config_toml);
}

std::expected<AppConfig, std::string> parse_config(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text, std::string_view("config.toml"));
  } catch (const toml::parse_error& e) {
    const toml::source_position& at = e.source().begin;
    return std::unexpected(
        fmt::format("{} at line {} column {}", e.description(), at.line, at.column));
  }

  AppConfig config;
  std::string error;
  if (auto t = section(root, "app", true, error)) {
    SectionReader(*t, "app", error)
        .key("identifier", config.app.identifier)
        .key("log_file_name", config.app.log_file_name);
  }
  if (auto t = section(root, "window", true, error)) {
    SectionReader(*t, "window", error)
        .key("width_percent", config.window.width_percent)
        .key("height_percent", config.window.height_percent);
  }
  if (auto t = section(root, "refresh", true, error)) {
    SectionReader(*t, "refresh", error)
        .key("interval_ms", config.refresh.interval_ms)
        .key("events_interval_ms", config.refresh.events_interval_ms)
        .key("metrics_polling_interval_ms", config.refresh.metrics_polling_interval_ms)
        .key("graph_refresh_interval_ms", config.refresh.graph_refresh_interval_ms);
  }
  if (auto t = section(root, "logs", true, error)) {
    SectionReader(*t, "logs", error)
        .key("rotation_enabled", config.logs.rotation_enabled)
        .key("rotation_on_startup", config.logs.rotation_on_startup)
        .key("rotation_max_size_mb", config.logs.rotation_max_size_mb)
        .key("rotation_max_age_days", config.logs.rotation_max_age_days)
        .key("pod_logs_tail_lines", config.logs.pod_logs_tail_lines)
        .key("pod_logs_polling_interval_secs", config.logs.pod_logs_polling_interval_secs);
  }
  if (auto t = section(root, "metrics", true, error)) {
    SectionReader(*t, "metrics", error)
        .key("auto_install_metrics_server", config.metrics.auto_install_metrics_server)
        .key("retention_period", config.metrics.retention_period);
  }
  if (auto t = section(root, "history", true, error)) {
    SectionReader(*t, "history", error)
        .key("retention_days", config.history.retention_days)
        .key("sample_interval_ms", config.history.sample_interval_ms)
        .key("collection_enabled", config.history.collection_enabled);
  }
  if (auto t = section(root, "graph", true, error)) {
    SectionReader(*t, "graph", error)
        .key("show_labels", config.graph.show_labels)
        .key("max_recent_events", config.graph.max_recent_events);
  }
  if (auto t = section(root, "api", true, error)) {
    SectionReader(*t, "api", error)
        .key("telemetry_api_url", config.api.telemetry_api_url)
        .key("telemetry_endpoint", config.api.telemetry_endpoint);
  }
  if (auto t = section(root, "kubernetes", true, error)) {
    SectionReader(*t, "kubernetes", error)
        .key("metrics_server_manifest_url", config.kubernetes.metrics_server_manifest_url);
  }
  if (auto t = section(root, "defaults", true, error)) {
    SectionReader(*t, "defaults", error)
        .key("layout", config.defaults.layout)
        .key("language", config.defaults.language)
        .key("auto_refresh_enabled", config.defaults.auto_refresh_enabled)
        .key("pod_logs_streaming_default", config.defaults.pod_logs_streaming_default)
        .key("show_request_info", config.defaults.show_request_info)
        .key("telemetry_enabled", config.defaults.telemetry_enabled);
  }
  if (auto t = section(root, "tray", false, error)) {
    SectionReader(*t, "tray", error).key("close_to_tray", config.tray.close_to_tray);
  }
  if (auto t = section(root, "collector", false, error)) {
    SectionReader(*t, "collector", error)
        .key("image_repository", config.collector.image_repository)
        .key("pull_secret", config.collector.pull_secret, false);
  }
  if (auto t = section(root, "update", false, error)) {
    SectionReader(*t, "update", error).key("manifest_url", config.update.manifest_url, false);
  }
  if (!error.empty()) return std::unexpected(error);
  return config;
}

AppConfig load_config() {
  auto config = parse_config(builtin_config_text());
  if (!config) {
    log::warn(kTarget, "Failed to parse config.toml: {}. Using defaults.", config.error());
    return AppConfig{};
  }
  log::info(kTarget, "Configuration loaded from config.toml");
  return *std::move(config);
}

const AppConfig& app_config() {
  static const AppConfig config = load_config();
  return config;
}

}  // namespace quillfen::config
