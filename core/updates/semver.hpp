#pragma once
// Semantic Versioning 2.0.0 versions as release feeds write them: reading
// (an optional run of leading "v" characters), canonical text, precedence.
//
// Build metadata takes no part in the order: 0.5.1+2 is the same release as
// 0.5.1, so a copy of 0.5.1 is not offered 0.5.1+2 at every check. It does
// take part in equality (`same_version`), which the signature's trusted
// comment is held to.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::updater {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build-metadata identifiers
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Reads exactly a version ("1.2.3", "1.2.3-rc.1+build.5"); nothing trimmed.
// The error says what is wrong ("unexpected end of input while parsing
// minor version number", "invalid leading zero in major version number").
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Surrounding white space trimmed and every leading "v" removed, then read.
std::expected<SemVer, std::string> parse_release_version(std::string_view text);

// "1.2.3", then "-" and the pre-release, "+" and the build when present.
std::string canonical_text(const SemVer& v);

// Precedence: major, minor and patch, then the pre-release (none orders
// after any; numeric identifiers by value and before alphanumeric ones;
// a shorter prefix first). Build metadata is ignored.
std::strong_ordering precedence(const SemVer& a, const SemVer& b);

}  // namespace quillfen::updater
