#pragma once
// The window's side of the update state (core/updates/state.hpp): whether
// the banner shows and how it is outlined, the progress texts, how this
// copy was installed, and the restart into an installed version, which the
// UI thread runs once when the state says the program is ready for it.
//
// `updater` (app side): install kind detection, banner rules, progress texts, the restart after
// an install (instance lock released first, AppImage variables dropped); the check, download
// and install are core/updates.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/i18n.hpp"
#include "core/updates/manifest.hpp"
#include "core/updates/state.hpp"

namespace quillfen::updater {

// From the executable's path and the environment: an AppImage names itself in
// APPIMAGE; a program a Debian package installed is listed by dpkg; a folder
// holding "uninstall.exe" is an NSIS install; anything else is Unknown.
InstallKind detect_install_kind(const std::optional<std::filesystem::path>& executable,
                                const char* appimage_env,
                                const std::filesystem::path& dpkg_info = dpkg_info_dir());

// Whether the banner shows: while downloading, installing and restarting
// always; available, saved and failed unless dismissed; never otherwise.
bool banner_shown(const UpdateState& state, bool dismissed);
// A failure other than a cancellation outlines the banner in red.
bool outline_red(const UpdateState& state);

struct DownloadProgress {
  std::optional<float> fraction;  // only with a known, non-zero total
  std::string text;
};
DownloadProgress progress_text(i18n::Language language, std::uint64_t done,
                               std::optional<std::uint64_t> total);
// The percent shown beside the bar: the fraction as a whole number, or "…".
std::string percent_text(const DownloadProgress& progress);

// The environment a restarted program gets: this one without the variables
// an AppImage run sets for itself ("APPIMAGE", "APPDIR", "ARGV0", "OWD").
std::vector<std::string> restart_environment(char** environ_list);

// Starts a program with arguments and an environment and lets it run on its
// own (it is not waited for). The error is the system's text.
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                const std::vector<std::string>& environment);

// The restart step, each frame: when the state is Restarting and no restart
// was tried in this process, releases the instance lock (so the new program
// becomes the running instance), then starts the program. True when it
// started and the window should close; a program that cannot be started
// turns the state into Failed (IoFailed with the system's text).
bool restart_step(Updater& updater, const std::function<void()>& release_instance);

// Capture mode's preset (QUILLFEN_UPDATE_STATE): "uptodate", "check-failed",
// "available", "available-nopackage", "downloading", "installing",
// "restarting" (the restart counts as tried, so nothing is started),
// "saved", "saved-deb", "failed-signature", "failed-install",
// "failed-cancelled". False for another word.
bool apply_capture_preset(Updater& updater, std::string_view word);

}  // namespace quillfen::updater
