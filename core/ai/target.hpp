#pragma once
// The object a copilot conversation is about (ObjectTarget: context, kind,
// name, optional namespace, and the group, version and plural that read it)
// made from its four identity parts.
//
// The kinds of the table below keep their rows; every other kind is looked
// up in the context's cached discovery (mcp_catalogue), and only a kind
// discovery does not know gets the by-rule plural (the kind lower-cased
// plus "s"), the core group and v1.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/api_client/client.hpp"
#include "core/resources/types.hpp"

namespace quillfen::ai {

// Whether the kind (exact text) has a row of the table.
bool is_table_kind(std::string_view kind);

// The target from the table, or by rule for a kind it lacks; an empty
// namespace is no namespace.
ObjectTarget kind_api_resource(std::string context, std::optional<std::string> ns, std::string kind,
                               std::string name);

// The same, with a kind outside the table read from the context's
// discovery: the resource of that kind (core group first), no sub-resource.
kube::Task<ObjectTarget> resolve_kind_api_resource(std::string context,
                                                   std::optional<std::string> ns, std::string kind,
                                                   std::string name);

// "apps/v1" -> ("apps", "v1"); "v1" -> ("", "v1"); "a/b/c" -> ("a", "b/c").
std::pair<std::string, std::string> split_api_version(std::string_view api_version);

}  // namespace quillfen::ai
