#pragma once
// One object of any kind as YAML text, and the API coordinates of a kind.
//
// `object_yaml`: `resolve_api_coordinates`; `to_yaml` (Secret values masked unless revealed),
// `to_yaml_in_key_order`.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::object_yaml {

struct ApiCoordinates {
  std::string group;  // empty for the core group
  std::string version;
  std::string plural;
  bool operator==(const ApiCoordinates&) const = default;
};

// Fills what the caller did not know from the built-in kind tables.
ApiCoordinates resolve_api_coordinates(std::string_view kind, std::string_view api_group,
                                       std::string_view api_version,
                                       std::string_view resource_plural);

// The text that stands for each value of a Secret's `data` and `stringData`
// while values are hidden.
inline constexpr std::string_view kMaskedValue = "********";

// YAML of an object: apiVersion, kind, metadata, then the other top-level
// members in key order; maps below in key order; every string in the style
// of scalar.hpp, so that YAML 1.1 and 1.2 readers read back the object. A
// Secret's values are masked unless `reveal_secrets` is set.
std::expected<std::string, std::string> to_yaml(const nlohmann::json& object, bool reveal_secrets);

// YAML of an object as it stands, every map in key order (byte order), no
// value masked: for callers that redacted the object themselves.
std::expected<std::string, std::string> to_yaml_in_key_order(const nlohmann::json& object);

}  // namespace quillfen::object_yaml
