#pragma once
// The catalogue of the cluster tools, as AI clients read it in tools/list:
// for each tool its name, title, description (written for the model that
// reads it, reproduced exactly: its wording is part of the wire interface),
// argument schemas and the hint whether it changes the cluster. The one
// source of tools/list, of the name check and of the argument check
// (tools.hpp).
//
// `mcp_tools` (catalogue): `ToolDefinition`, `mcp_tool_catalogue`, `tools_list`,
// `is_known_tool`, `find_tool`, the four shared schemas (`context_schema`, `namespaces_schema`,
// `kind_schema`, `api_group_schema`). Fixed data, built once on first use; safe from any thread.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "core/mcp_server/tool_set.hpp"

namespace quillfen::mcp_tools {

struct ToolDefinition {
  // Argument name to its schema ({"description", "type", ...}); empty for
  // a tool without arguments.
  nlohmann::json properties;
  std::string_view name;
  std::string_view title;
  std::string_view description;
  std::vector<std::string_view> required;  // in the order published
  // Absent for a read-only tool; for a tool that changes the cluster,
  // whether repeating the call changes nothing more (the idempotent hint).
  std::optional<bool> action;
};

// The fifteen definitions in catalogue order: the twelve read-only tools,
// then delete_object, scale_deployment and restart_workload.
const std::vector<ToolDefinition>& tool_catalogue();
// A copy the caller owns.
std::vector<ToolDefinition> mcp_tool_catalogue();

// The definition of exactly this name (byte for byte), or null.
const ToolDefinition* find_tool(std::string_view name);
bool is_known_tool(std::string_view name);

// The tool objects of a tools/list answer, in catalogue order; the action
// tools only when the settings allow actions.
nlohmann::json tools_list(const mcp_protocol::McpToolSettings& settings);

nlohmann::json context_schema();
nlohmann::json namespaces_schema();
nlohmann::json kind_schema();
nlohmann::json api_group_schema();

}  // namespace quillfen::mcp_tools
