#pragma once
// The release feed's "latest.json": its reading (`parse_manifest`) and the
// decision for this copy (`evaluate_manifest`): up to date, or an offer of
// the newer version with the package that fits how this copy was installed.
//
// The document names `version` (Semantic Versioning, leading "v" allowed)
// and optionally `notes`, `pub_date`, `updates_until`, and either a table
// `platforms` of package key -> {url, signature} or one `url` and
// `signature` (the single-package form, kept under the key ""). A member of
// the wrong JSON type fails the reading; null counts as absent; unknown
// members are ignored.
#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/updates/semver.hpp"
#include "core/updates/state.hpp"

namespace quillfen::updater {

// The largest manifest read; a longer answer is refused.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

struct UpdateManifest {
  SemVer version;
  std::optional<std::string> notes;  // as written; none when only white space
  std::optional<std::string> pub_date;
  std::optional<std::chrono::system_clock::time_point> updates_until;
  std::map<std::string, Asset> packages;  // by key
};

// Errors: "latest.json: {reader's message}", "latest.json: version {text}:
// {message}", "latest.json: neither `platforms` nor `url` and `signature`".
std::expected<UpdateManifest, std::string> parse_manifest(std::string_view text);

// "{os}-{arch}" as the build names them: "linux-x86_64", "linux-aarch64".
std::string platform_key();

// The package keys tried for an install kind, in order: Deb takes
// "{platform}-deb" then ""; AppImage, Nsis and App take "{platform}-{kind}",
// then "{platform}", then ""; Unknown none.
std::vector<std::string> candidate_keys(const InstallKind& kind, std::string_view platform);

// "appimage", "deb", "nsis", "app"; none for Unknown.
std::optional<std::string_view> install_kind_word(const InstallKind& kind);

// UpToDate, or Available with the canonical version, the notes and the
// first candidate's package (none when no key fits). A running version that
// cannot be read orders before every release.
UpdateState evaluate_manifest(const UpdateManifest& manifest, std::string_view running_version,
                              const InstallKind& kind,
                              std::string_view platform = platform_key());

}  // namespace quillfen::updater
