#pragma once
// The release feed over the network: the address rule (https only, the
// scheme written exactly so), the redirect policy (https targets, at most 9
// redirects), the client the updater builds for each fetch (its user agent,
// 15 s to connect, 60 s between bytes), the manifest fetch (no-cache, 20 s
// in all, 1 MiB at most), and the package download: streamed to
// "{name}.part" in the updates folder while the minisign verifier takes
// every piece, then the signature, the trusted comment's version and the
// package's first bytes are checked, and only then does the file get its
// name. Nothing of a package is kept in memory but its first 32 bytes.
//
// The updates folder is the user's alone: made 0700, and refused when it is
// a symlink, not owned by the user, or writable by group or others. There is
// no shared temporary fallback.
//
// Coroutines here run on the check or download thread's own runtime.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/updates/manifest.hpp"
#include "core/updates/minisign.hpp"
#include "core/updates/state.hpp"
#include "core/web/http_client.hpp"

namespace quillfen::updater {

// A package larger than this is refused, as is one longer than it said.
inline constexpr std::uint64_t kMaxPackageBytes = 1024ull * 1024 * 1024;

// "refusing {url}" unless the text begins with the bytes "https://".
std::expected<void, std::string> check_address(std::string_view url);
// For each redirect: "too many redirects" once 10 addresses were visited,
// else "refusing redirect to {url}" unless the target is https.
std::expected<void, std::string> redirect_policy(std::string_view target, std::size_t visited);

// The manifest's address: `[update] manifest_url`, trimmed (the test build's
// fake feed in a build with QUILLFEN_TEST_FEED). The environment cannot
// change it.
std::string manifest_endpoint();
// The one key the program trusts: the standard base64 of a minisign
// public-key file. Built in; the environment cannot replace it.
std::string updater_public_key();
// What every updater client is built with.
web::ClientOptions updater_client_options();
std::expected<web::HttpClient, std::string> updater_http_client(
    const web::ClientOptions& options);

// GET with the redirect policy; a 400..599 status fails with its text
// ("HTTP status client error (404 Not Found) for url (...)").
kube::Task<std::expected<web::HttpAnswer, std::string>> get_following(
    const web::HttpClient& client, std::string url,
    std::vector<std::pair<std::string, std::string>> headers, web::HttpLimits limits);

kube::Task<std::expected<UpdateManifest, std::string>> fetch_manifest_from(
    std::string url, web::ClientOptions options, std::chrono::milliseconds whole);
kube::Task<std::expected<UpdateManifest, std::string>> fetch_manifest();

// The updates folder: the local data folder's "updates"; none when the
// system has no local data folder.
std::optional<std::filesystem::path> updates_dir();
// Makes the folder (0700, parents as needed) and checks it is the user's
// alone. Errors: "{folder}: {why}".
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& folder);

// Progress into the shared state: at most one report in 100 ms unless
// forced; each report asks for a repaint.
struct ProgressReporter {
  std::shared_ptr<StateSlot> slot;
  std::function<void()> repaint;
  UpdateOffer offer;
  std::optional<std::chrono::steady_clock::time_point> last;
};
void report_progress(ProgressReporter& reporter, std::uint64_t done,
                     std::optional<std::uint64_t> total, bool forced);

struct VerifiedPackage {
  std::filesystem::path path;
  Digest digest;  // BLAKE2b-512 of the verified bytes
};

struct DownloadInput {
  Asset package;
  std::string public_key;  // base64 of the key file
  std::filesystem::path folder;
  std::string offered_version;
  InstallKind install_kind;
  web::ClientOptions client;
};
// Cancel is read before every piece and, while a piece is awaited, every
// 50 ms: a stalled download ends within 200 ms of it.
kube::Task<std::expected<VerifiedPackage, UpdateFailure>> download_package(
    DownloadInput input, ProgressReporter& reporter, std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace quillfen::updater
