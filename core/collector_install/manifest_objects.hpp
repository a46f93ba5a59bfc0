#pragma once
// The rendered collector manifest read back as objects, one per document:
// what the install applies and what the removal and its preview look for.
//
// `collector_install::manifest_objects`: the text cut at its "---" lines, each document read as
// a Kubernetes object (mapping; `apiVersion`, `kind` and `metadata` optional, the rest kept as
// read). A comment-only document is an empty object. A document that does not read as an object
// fails the whole reading with "The collector manifest could not be read (document {n}): {}"
// (n counts from 1): a dropped document would silently leave an object out of an install.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::collector_install {

std::expected<std::vector<nlohmann::json>, std::string> manifest_objects(std::string_view text);

// An object's group and version from its apiVersion ("apps/v1" -> apps, v1;
// "v1" -> the core group); none for an empty text or one with an empty side.
struct GroupVersion {
  std::string group;
  std::string version;
  bool operator==(const GroupVersion&) const = default;
};
std::optional<GroupVersion> group_version(std::string_view api_version);

// Whether the object carries both apiVersion and kind as texts.
bool has_type(const nlohmann::json& object);

}  // namespace quillfen::collector_install
