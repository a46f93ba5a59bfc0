#pragma once
// The update state: one value behind a lock, written by the check and
// download threads and copied by the UI each frame, with the offer that
// travels with it from Available on, and the handle the window keeps.
//
// `updater` spans two layers: this folder (core/updates: manifest, version
// rules, the feed's client, download and signature check, install per kind,
// the check and download threads) and app/shell/updater.* (progress texts,
// the restart into the new version) with the dialog in app/window.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillfen::updater {

// How the running executable was installed; the package of an update is
// chosen by it. `Unknown` cannot update itself.
struct InstallKind {
  enum class Kind : std::uint8_t { AppImage, Deb, Nsis, App, Unknown };
  Kind kind = Kind::Unknown;
  // AppImage: the AppImage file; Deb: the installed program; Nsis: the
  // installed program (its folder holds the uninstaller); App: the bundle.
  std::filesystem::path path;
  friend bool operator==(const InstallKind&, const InstallKind&) = default;
};

// Where dpkg lists the files of each installed package (the test build's
// folder instead), by which a Debian install is told.
std::filesystem::path dpkg_info_dir();

// One package of the feed: where it is and its minisign signature (the
// signature file's text in standard base64).
struct Asset {
  std::string url;
  std::string signature;
  friend bool operator==(const Asset&, const Asset&) = default;
};

struct UpdateOffer {
  std::string version;  // canonical, no leading "v"
  std::optional<std::string> notes;
  std::optional<Asset> package;  // none: this copy cannot update itself
  bool has_package() const { return package.has_value(); }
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

struct Endpoints;  // threads.hpp

// The handle the central state keeps for the life of the window. The three
// flags are the UI thread's alone; the threads see the slot and the cancel
// flag.
struct Updater {
  InstallKind install_kind;
  std::shared_ptr<StateSlot> slot = std::make_shared<StateSlot>();
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  bool report_check_errors = false;
  bool dismissed = false;        // the dialog of a finished state was closed
  bool restart_started = false;  // the restart after an install was tried
  // Where the threads look and what they trust; none: the built-in ones
  // (tests put a fake feed here).
  std::shared_ptr<const Endpoints> endpoints;
};

void set_state(Updater& updater, UpdateState state);
UpdateState state_snapshot(const Updater& updater);

// A check, a download, or a verification and install is running.
bool in_progress(const UpdateState& state);
// A check may start: not while one of those runs, nor while the program is
// restarting into an installed version.
bool check_allowed(const UpdateState& state);

}  // namespace quillfen::updater
