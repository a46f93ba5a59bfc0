// The four patch kinds the API server takes, and YAML read as JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/fakecluster/status.hpp"

namespace quillfen::fakecluster {

// RFC 7386: objects merge, null removes, everything else replaces.
json merge_patch(json target, const json& patch);
// RFC 6902; a failed test or a missing path is an error.
Result<> json_patch(const json& target, const json& patch);
// Merge patch that merges the lists real objects merge by key (containers
// by name, ports by containerPort, ...) and honours $patch: delete/replace
// and $setElementOrder / $retainKeys / $deleteFromPrimitiveList directives.
json strategic_merge_patch(json target, const json& patch);

// Several YAML (or JSON) documents; empty documents are skipped.
Result<std::vector<json>> parse_yaml_documents(std::string_view text);

}  // namespace quillfen::fakecluster
