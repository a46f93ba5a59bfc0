#include "app/shell/updater.hpp"

#include <string_view>

#include <fmt/format.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/log.hpp"

namespace quillfen::updater {

InstallKind detect_install_kind(const std::optional<std::filesystem::path>& executable,
                                const char* appimage_env, const std::filesystem::path& dpkg_info) {
  namespace fs = std::filesystem;
  if (appimage_env && *appimage_env) return {InstallKind::Kind::AppImage, fs::path(appimage_env)};
  if (!executable || executable->empty()) return {};
  std::error_code ec;
  if (fs::exists(executable->parent_path() / "uninstall.exe", ec))
    return {InstallKind::Kind::Nsis, *executable};
  // dpkg lists every file a package installed in <package>.list.
  const std::string name = executable->filename().string();
  if (!name.empty() && fs::exists(dpkg_info / (name + ".list"), ec))
    return {InstallKind::Kind::Deb, *executable};
  return {};
}

bool banner_shown(const UpdateState& state, bool dismissed) {
  if (std::holds_alternative<Downloading>(state) || std::holds_alternative<Installing>(state) ||
      std::holds_alternative<Restarting>(state))
    return true;
  if (std::holds_alternative<Available>(state) || std::holds_alternative<Saved>(state) ||
      std::holds_alternative<Failed>(state))
    return !dismissed;
  return false;
}

bool outline_red(const UpdateState& state) {
  const auto* failed = std::get_if<Failed>(&state);
  return failed && failed->failure.kind != UpdateFailure::Kind::Cancelled;
}

DownloadProgress progress_text(i18n::Language language, std::uint64_t done,
                               std::optional<std::uint64_t> total) {
  const auto mb = [](std::uint64_t bytes) {
    return fmt::format("{:.1f}", static_cast<double>(bytes) / 1'000'000.0);
  };
  DownloadProgress out;
  if (total && *total != 0) {
    out.fraction = std::min(1.0f, static_cast<float>(done) / static_cast<float>(*total));
    out.text =
        i18n::tr_args(language, "updateDownloadedOf", {{"done", mb(done)}, {"total", mb(*total)}});
  } else {
    out.text = i18n::tr_args(language, "updateDownloadedMb", {{"done", mb(done)}});
  }
  return out;
}

std::string percent_text(const DownloadProgress& progress) {
  if (!progress.fraction) return "…";
  const double p = std::round(static_cast<double>(*progress.fraction) * 100.0);
  const double top = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
  return std::to_string(static_cast<std::uint32_t>(std::clamp(std::isnan(p) ? 0.0 : p, 0.0, top)));
}

std::vector<std::string> restart_environment(char** environ_list) {
  std::vector<std::string> out;
  if (!environ_list) return out;
  for (char** e = environ_list; *e; ++e) {
    std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name == "APPIMAGE" || name == "APPDIR" || name == "ARGV0" || name == "OWD") continue;
    out.emplace_back(entry);
  }
  return out;
}

std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                const std::vector<std::string>& environment) {
  std::vector<char*> argv;
  std::string program_text = program.string();
  argv.push_back(program_text.data());
  std::vector<std::string> args = arguments;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environment;
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child starts in a session of its own, so the end of this program
  // (and of its terminal) does not take it along.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program_text.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return {};
}

bool restart_step(Updater& updater, const std::function<void()>& release_instance) {
  const UpdateState state = state_snapshot(updater);
  const auto* restart = std::get_if<Restarting>(&state);
  if (!restart || updater.restart_started) return false;
  updater.restart_started = true;
  // The new program must find the instance lock free, or it would only ask
  // this one to show itself and end.
  if (release_instance) release_instance();
  auto started =
      start_detached(restart->program, restart->arguments, restart_environment(::environ));
  if (!started) {
    log::error("quillfen_app::updater", "Cannot start {}: {}", restart->program.string(),
               started.error());
    set_state(updater, Failed{{UpdateFailure::Kind::IoFailed, started.error()}, restart->offer});
    return false;
  }
  log::info("quillfen_app::updater", "Restarting into version {}", restart->offer.version);
  return true;
}

bool apply_capture_preset(Updater& updater, std::string_view word) {
  UpdateOffer offer;
  offer.version = "9.9.9";
  offer.notes = "Faster maps.\nFixes the log viewer's search.";
  offer.package = Asset{"https://updates.invalid/quillfen_9.9.9_amd64.deb", "c2ln"};
  const std::uint64_t mib = 1024 * 1024;
  UpdateOffer bare = offer;
  bare.package.reset();
  UpdateState state;
  if (word == "uptodate") {
    state = UpToDate{};
  } else if (word == "check-failed") {
    state = CheckFailed{"HTTP 503 Service Unavailable"};
    updater.report_check_errors = true;
  } else if (word == "available") {
    state = Available{offer};
  } else if (word == "available-nopackage") {
    state = Available{bare};
  } else if (word == "downloading") {
    state = Downloading{offer, 40 * mib, 10 * mib};
  } else if (word == "installing") {
    state = Installing{offer};
  } else if (word == "restarting") {
    state = Restarting{offer, "/nonexistent/quillfen", {}};
    updater.restart_started = true;
  } else if (word == "saved") {
    state = Saved{offer, "/home/user/Downloads/Quillfen-9.9.9.tar.gz", false};
  } else if (word == "saved-deb") {
    state = Saved{offer, "/home/user/Downloads/quillfen_9.9.9_amd64.deb", true};
  } else if (word == "failed-signature") {
    state = Failed{{UpdateFailure::Kind::SignatureInvalid, "signature does not match"}, offer};
  } else if (word == "failed-install") {
    state = Failed{{UpdateFailure::Kind::InstallFailed, "pkexec exited with 126"}, offer};
  } else if (word == "failed-cancelled") {
    state = Failed{{UpdateFailure::Kind::Cancelled, ""}, offer};
  } else {
    return false;
  }
  set_state(updater, std::move(state));
  return true;
}

}  // namespace quillfen::updater
