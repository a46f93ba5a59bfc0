#pragma once
// Reading one object from its context and writing it as YAML.
//
// `object_yaml`: `get_object_yaml`: one object from its context as YAML.
#include <expected>
#include <optional>
#include <string>

#include "core/api_client/client.hpp"
#include "core/object_yaml/text.hpp"

namespace quillfen::object_yaml {

// GETs the object by name (namespaced when `ns` is given and not empty)
// and writes it as YAML; a Secret's values are masked unless
// `reveal_secrets` is set. The error is the client cache's sentence or the
// API client's error text.
kube::Task<std::expected<std::string, std::string>> get_object_yaml(
    std::string context, std::string name, std::optional<std::string> ns, std::string kind,
    std::string group, std::string version, std::string plural, bool reveal_secrets = false);

}  // namespace quillfen::object_yaml
