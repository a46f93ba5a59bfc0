#pragma once
// The check and download threads. Each runs on a thread of its own with a
// single-threaded runtime, writes the shared state and asks for a repaint
// after every change; the UI thread never waits for them. A thread that
// cannot be started leaves a failed state (CheckFailed, or Failed with
// InstallFailed) instead of ending the program.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/updates/feed.hpp"
#include "core/updates/install.hpp"
#include "core/updates/state.hpp"

namespace quillfen::updater {

struct Endpoints {
  std::string manifest_url;
  std::chrono::milliseconds manifest_whole{std::chrono::seconds(20)};
  std::string public_key;
  web::ClientOptions client;
  std::optional<std::filesystem::path> folder;  // none: the updates folder
  std::optional<InstallEnv> install;            // none: the real programs
  std::string running_version = QUILLFEN_VERSION;
};
// The built-in feed, key and client.
Endpoints default_endpoints();

using Repaint = std::function<void()>;

// Starts a check unless one may not run (`check_allowed`): sets
// report_check_errors to `manual`, clears dismissed, sets Checking.
void start_check(Updater& updater, Repaint repaint, bool manual);
// Starts the download of the offer when the state is Available with a
// package: clears cancel, sets Downloading with no total and 0 done.
void start_download(Updater& updater, Repaint repaint);

// The thread bodies (tests run them on their own thread).
void check_thread(InstallKind kind, std::shared_ptr<StateSlot> slot, Repaint repaint,
                  Endpoints endpoints);
void download_thread(UpdateOffer offer, InstallKind kind, Repaint repaint,
                     std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<StateSlot> slot,
                     Endpoints endpoints);

}  // namespace quillfen::updater
