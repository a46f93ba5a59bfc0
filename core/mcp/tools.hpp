#pragma once
// Readers of the MCP tools' arguments that more than one tool shares.
//
// `mcp_tools`: readers of the MCP tools' shared arguments: `namespace_list` ("namespaces", each
// a valid namespace name).
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::mcp_tools {

// The names of a "namespaces" array argument in order, each a valid
// namespace name; the first element that is not fails the read.
std::expected<std::vector<std::string>, std::string> namespace_list(
    const nlohmann::json& array, std::string_view argument = "namespaces");

}  // namespace quillfen::mcp_tools
