#include "app/shell/startup_log.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/shell/file_logger.hpp"
#include "core/log.hpp"
#include "core/version.hpp"
#include "core/settings/files.hpp"

extern char** environ;

namespace quillfen::startup {

namespace {
constexpr std::string_view kTarget = "quillfen_app::startup";

constexpr std::string_view os_family() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macos";
#elif defined(_WIN32)
  return "windows";
#else
  return "unknown";
#endif
}

constexpr std::string_view architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#else
  return "unknown";
#endif
}
}  // namespace

std::vector<std::string> start_banner() {
  const std::string rule(80, '=');
  return {rule, "QUILLFEN APPLICATION START (imgui)", fmt::format("Version: {}", version::text()),
          fmt::format("OS: {} {}", os_family(), architecture()), rule};
}

void init_logging(const LoggingPlan& plan) {
  if (plan.rotate_on_startup) {
    if (auto error = plan.rotate_on_startup())
      std::fprintf(stderr, "log rotation failed: %s\n", error->c_str());
  }
  if (!plan.log_path) return;
  // The log may quote what the program read: its folders are the owner's.
  (void)settings::files::create_owner_folders(plan.log_path->parent_path());  // failure: no file
  FileLogger& logger = log_file_slot(*plan.log_path);
  // The banner opens this run's part of the file; what start-up logged
  // before the file was open follows it, with its own times.
  if (StartupSink* early = startup_sink()) {
    for (const auto& line : start_banner()) logger.write({log::Level::Info, kTarget, line});
    early->attach(logger);
    return;
  }
  if (log::set_sink(&logger)) log::set_max_level(log::Level::Info);
  if (log::level_enabled(log::Level::Info))
    for (const auto& line : start_banner()) log::info(kTarget, "{}", line);
}

std::expected<void, std::string> open_log_folder(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return std::unexpected(std::string("no log directory on this system"));
  if (auto ec = settings::files::create_owner_folders(*dir)) return std::unexpected(ec.message());
  // The desktop's own opener; nothing waits for the file manager itself.
  const char* program = "xdg-open";
  std::string folder = dir->string();
  char* argv[] = {const_cast<char*>(program), folder.data(), nullptr};
  pid_t pid = 0;
  if (int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ); rc != 0)
    return std::unexpected(fmt::format("{}: {}", program, std::strerror(rc)));
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();  // reap it when it ends
  return {};
}

std::optional<WindowPlacement> apply_initial_window_size(
    InitialWindowSize& state, std::optional<std::pair<double, double>> monitor) {
  if (state.applied || !monitor) return std::nullopt;
  const auto [mw, mh] = *monitor;
  if (!(mw >= 800 && mh >= 600)) return std::nullopt;
  const auto clamp = [](std::uint32_t p) { return static_cast<double>(std::clamp(p, 50u, 100u)); };
  WindowPlacement placement;
  placement.width = std::round(mw * clamp(state.width_percent) / 100.0);
  placement.height = std::round(mh * clamp(state.height_percent) / 100.0);
  placement.x = std::max(0.0, (mw - placement.width) / 2);
  placement.y = std::max(0.0, (mh - placement.height) / 2);
  log::info(kTarget, "Window size set to {}x{} ({}% x {}%)", placement.width, placement.height,
            state.width_percent, state.height_percent);
  state.applied = true;
  return placement;
}

}  // namespace quillfen::startup
