// Start-up logging wired to the settings store: where the log file lives,
// how it is rotated, and the settings window's two log actions.
#include "app/shell/file_logger.hpp"
#include "app/shell/startup_log.hpp"
#include "core/settings/settings.hpp"

namespace quillfen::startup {

void init_logging(const settings::AppSettings& app_settings) {
  LoggingPlan plan;
  plan.rotate_on_startup = [&app_settings]() -> std::optional<std::string> {
    auto rotated = settings::rotate_log_on_startup(app_settings);
    if (rotated) return std::nullopt;
    return rotated.error();
  };
  plan.log_path = settings::log_file_path();
  init_logging(plan);
}

std::expected<std::optional<std::filesystem::path>, std::string> rotate_log_now() {
  FileLogger* logger = existing_log_file();
  if (logger == nullptr) return settings::rotate_log_now();
  std::expected<std::optional<std::filesystem::path>, std::string> result;
  if (!logger->rotate([&result] { result = settings::rotate_log_now(); }))
    return std::unexpected(std::string("log file lock poisoned"));
  return result;
}

std::expected<void, std::string> open_log_folder() {
  return open_log_folder(settings::log_dir());
}

}  // namespace quillfen::startup
