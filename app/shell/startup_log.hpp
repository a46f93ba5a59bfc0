#pragma once
// Start-up logging: rotating the old log, opening the log file, registering
// the sink and writing the start banner; the settings window's rotate-now and
// open-folder actions; the first-frames window sizing from the settings.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillfen::settings {
struct AppSettings;
}

namespace quillfen::startup {

// What start-up logging needs of the settings store.
struct LoggingPlan {
  // The start-up rotation; gives the error text when it failed.
  std::function<std::optional<std::string>()> rotate_on_startup;
  // The log file; none means the program runs without a log.
  std::optional<std::filesystem::path> log_path;
};

// Never fails: a failed rotation is reported on standard error, a log file
// that cannot be opened leaves the sink registered without a file.
void init_logging(const LoggingPlan& plan);

// Start-up logging as the settings ask: their rotation and their log file.
void init_logging(const settings::AppSettings& settings);

// The settings window's rotate-now button: the settings' rotation under the
// log file's lock; gives the rotated file (none when there was no log file).
std::expected<std::optional<std::filesystem::path>, std::string> rotate_log_now();

// The settings window's open-folder button.
std::expected<void, std::string> open_log_folder();

// The five banner lines, as logged at start-up.
std::vector<std::string> start_banner();

// Creates the log folder and opens it in the desktop's file manager.
std::expected<void, std::string> open_log_folder(const std::optional<std::filesystem::path>& dir);

// The first-frames window sizing (owned by the central state).
struct InitialWindowSize {
  std::uint32_t width_percent = 100;
  std::uint32_t height_percent = 100;
  bool applied = false;
};

struct WindowPlacement {
  double width = 0;
  double height = 0;
  double x = 0;
  double y = 0;
};

// Called each frame with the monitor size the window shell reports (none
// while unknown). Once the monitor is at least 800 x 600 it gives the inner
// size and outer position to set (percentages clamped to 50..100), logs the
// size and marks the state applied; before and after that it gives none.
std::optional<WindowPlacement> apply_initial_window_size(
    InitialWindowSize& state, std::optional<std::pair<double, double>> monitor);

}  // namespace quillfen::startup
