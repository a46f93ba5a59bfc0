#pragma once
// Installing a verified package the way this copy was installed, on the
// download thread: Deb through pkexec with apt-get (else dpkg), AppImage by
// replacing the running file, App by unpacking and swapping bundles, Nsis by
// starting the installer at the restart. What cannot be installed is moved
// to the Downloads folder for the user (`Saved`).
//
// Just before a program or the rename gets the package, its BLAKE2b-512
// digest is taken again from a descriptor opened without following links
// and compared with the verified one, so a file swapped in the updates
// folder in between is never installed. The AppImage copy is written from
// that very descriptor.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/updates/feed.hpp"
#include "core/updates/state.hpp"

namespace quillfen::updater {

// The programs an install runs and the folders it uses; tests put their own
// in place.
struct InstallEnv {
  std::filesystem::path pkexec = "/usr/bin/pkexec";
  std::filesystem::path apt_get = "/usr/bin/apt-get";
  std::filesystem::path dpkg = "/usr/bin/dpkg";
  std::filesystem::path tar = "/usr/bin/tar";
  std::filesystem::path open = "/usr/bin/open";
  std::optional<std::filesystem::path> downloads;  // none: unknown
  std::vector<std::string> arguments;              // this run's, without the program
};

// The user's Downloads folder: XDG_DOWNLOAD_DIR, else its entry in
// user-dirs.dirs, else ~/Downloads when it exists.
std::optional<std::filesystem::path> downloads_dir();
// The command-line arguments of this process, without the program name.
std::vector<std::string> current_arguments();
// The system's programs and Downloads folder (the test build's recording
// programs and folder instead).
InstallEnv default_install_env();

// True when the file (opened without following a link) has the digest.
bool digest_matches(const std::filesystem::path& path, const Digest& digest);

// Restarting (program and arguments) or Saved; never fails otherwise.
UpdateState install_update(const UpdateOffer& offer, const InstallKind& kind,
                           const VerifiedPackage& package, const InstallEnv& env);
// Moves (or copies, then deletes) the package into the Downloads folder;
// where it lies when that is not possible.
Saved save_package(const UpdateOffer& offer, const std::filesystem::path& package, bool is_deb,
                   const InstallEnv& env);

// Runs a program and waits for it; its exit code, or none when it could not
// be started or did not exit normally.
std::optional<int> run_and_wait(const std::filesystem::path& program,
                                const std::vector<std::string>& arguments);

// "'...'" with each "'" written as "'\''": safe to paste into a shell.
std::string shell_quoted(std::string_view text);

}  // namespace quillfen::updater
