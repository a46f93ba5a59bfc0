#pragma once
// The update state the window follows: one value behind a lock, shared with
// whatever checks for, downloads and installs a new version, and read by the
// UI as a copy each frame. Also the restart into an installed version, which
// the UI thread runs once when the state says the program is ready for it.
//
// `updater`: the update state shared with an updater (`UpdateState`, `Updater`,
// `set_state`/`state_snapshot`), install kind, progress texts, the restart after an install
// (instance lock released first, AppImage variables dropped); the banner "updater-banner" with
// the dialog of each state. No check, download or install exists yet: `Updater::start_download`
// is empty and the dialog then offers the web site instead of an install.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/i18n.hpp"

namespace quillfen::updater {

// How the running executable was installed; the package of an update is
// chosen by it.
struct InstallKind {
  enum class Kind : std::uint8_t { AppImage, Deb, Nsis, App, Unknown };
  Kind kind = Kind::Unknown;
  std::filesystem::path path;  // the installed file, for every kind but Unknown
};
// "appimage", "deb", "nsis", "app"; none for Unknown.
std::optional<std::string_view> install_kind_word(const InstallKind& kind);
// From the executable's path and the environment: an AppImage names itself in
// APPIMAGE; a program a Debian package installed is listed by dpkg; a folder
// holding "uninstall.exe" is an NSIS install; anything else is Unknown.
InstallKind detect_install_kind(const std::optional<std::filesystem::path>& executable,
                                const char* appimage_env,
                                const std::filesystem::path& dpkg_info = "/var/lib/dpkg/info");

struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  bool has_package = false;
  friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};

struct UpdateFailure {
  enum class Kind : std::uint8_t {
    InstallFailed,
    SignatureInvalid,
    WrongPackage,
    Cancelled,
    IoFailed
  };
  Kind kind = Kind::InstallFailed;
  std::string message;  // InstallFailed, IoFailed: the message; SignatureInvalid: the detail
  friend bool operator==(const UpdateFailure&, const UpdateFailure&) = default;
};

struct Idle {};
struct Checking {};
struct UpToDate {};
struct CheckFailed {
  std::string message;
};
struct Available {
  UpdateOffer offer;
};
struct Downloading {
  UpdateOffer offer;
  std::optional<std::uint64_t> total;
  std::uint64_t done = 0;
};
struct Installing {
  UpdateOffer offer;
};
struct Restarting {
  UpdateOffer offer;
  std::filesystem::path program;
  std::vector<std::string> arguments;
};
struct Saved {
  UpdateOffer offer;
  std::filesystem::path package;
  bool is_deb = false;
};
struct Failed {
  UpdateFailure failure;
  UpdateOffer offer;
};

using UpdateState = std::variant<Idle, Checking, UpToDate, CheckFailed, Available, Downloading,
                                 Installing, Restarting, Saved, Failed>;

// The state slot: the lock is held only to copy or replace the value.
class StateSlot {
 public:
  UpdateState get() const;
  void set(UpdateState state);

 private:
  mutable std::mutex mutex_;
  UpdateState state_ = Idle{};
};

// The handle the central state keeps for the life of the window.
struct Updater {
  InstallKind install_kind;
  std::shared_ptr<StateSlot> slot = std::make_shared<StateSlot>();
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  bool report_check_errors = false;
  bool dismissed = false;        // the dialog of a finished state was closed
  bool restart_started = false;  // the restart after an install was tried
  // Starts the download of the offer the state holds. The program has no
  // downloader yet: while this is empty the dialog offers no install.
  std::function<void(Updater&)> start_download;
};

void set_state(Updater& updater, UpdateState state);
UpdateState state_snapshot(const Updater& updater);

// A check, a download, or a verification and install is running.
bool in_progress(const UpdateState& state);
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

}  // namespace quillfen::updater
