#pragma once
// The cluster tools as the MCP server reaches them: the `ToolSet` the
// program's entry (stdio) and the window's HTTP server hand the dispatcher
// (the seam's contract: core/mcp_server/tool_set.hpp).
#include <memory>

#include "core/mcp_server/tool_set.hpp"

namespace quillfen::mcp_tools {

std::shared_ptr<const mcp_protocol::ToolSet> server_tools();

}  // namespace quillfen::mcp_tools
