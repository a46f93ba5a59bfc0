// Where the program keeps its per-user files. On Linux the roaming
// application data folder is the XDG configuration folder and the local one
// the XDG data folder.
#include <fmt/format.h>

#include <cstdlib>

#include "core/settings/files.hpp"
#include "core/settings/settings.hpp"

namespace quillfen::settings {

namespace fs = std::filesystem;

namespace {

// The application folder's fixed name (the configuration's identifier names
// the settings and log folders; both are this text).
constexpr std::string_view kAppFolder = "com.quillfen.quillfen-app";

// $<variable> when it holds an absolute path, else $HOME/<fallback>; nothing
// when neither is set.
std::optional<fs::path> xdg_folder(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && *value == '/') return fs::path(value);
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / fallback;
  return std::nullopt;
}

std::optional<fs::path> config_folder() {
  return xdg_folder("XDG_CONFIG_HOME", ".config");
}
std::optional<fs::path> local_data_folder() {
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}

}  // namespace

std::expected<fs::path, std::string> app_dir() {
  auto base = config_folder();
  if (!base) return std::unexpected("Cannot find config directory");
  fs::path dir = *base / kAppFolder;
  // It holds the secret files: a folder made here is for the owner alone.
  if (auto ec = files::create_owner_folders(dir))
    return std::unexpected(fmt::format("Failed to create app directory: {}", ec.message()));
  return dir;
}

std::expected<fs::path, std::string> settings_path() {
  const config::AppConfig& config = config::app_config();
  auto base = config_folder();
  if (!base) return std::unexpected("Could not find config directory");
  fs::path dir = *base / config.app.identifier;
  if (auto ec = files::create_owner_folders(dir)) return std::unexpected(ec.message());
  return dir / "settings.json";
}

std::optional<fs::path> local_app_dir() {
  auto base = local_data_folder();
  if (!base) return std::nullopt;
  return *base / kAppFolder;
}

std::optional<fs::path> log_dir() {
  const config::AppConfig& config = config::app_config();
  auto base = local_data_folder();
  if (!base) return std::nullopt;
  return *base / config.app.identifier / "logs";
}

std::optional<fs::path> log_file_path() {
  const config::AppConfig& config = config::app_config();
  auto dir = log_dir();
  if (!dir) return std::nullopt;
  return *dir / fmt::format("{}.log", config.app.log_file_name);
}

std::string build_date_text(std::optional<std::string_view> build_date) {
  return build_date ? std::string(*build_date) : std::string("Unknown");
}

}  // namespace quillfen::settings
