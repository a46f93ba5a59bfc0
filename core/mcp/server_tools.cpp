#include "core/mcp/server_tools.hpp"

#include "core/mcp/exec.hpp"
#include "core/mcp/tool_catalogue.hpp"
#include "core/mcp/tools.hpp"

namespace quillfen::mcp_tools {

namespace {

// The cluster tools behind the dispatcher: the catalogue answers the list
// and the name check, the argument check makes the call, the frame runs it.
class ClusterTools final : public mcp_protocol::ToolSet {
 public:
  nlohmann::json tools_list(const mcp_protocol::McpToolSettings& settings) const override {
    return mcp_tools::tools_list(settings);
  }
  bool is_known_tool(std::string_view name) const override {
    return mcp_tools::is_known_tool(name);
  }
  std::expected<mcp_protocol::ToolRun, std::string> prepare(
      std::string_view name, const nlohmann::json& arguments,
      const mcp_protocol::McpToolSettings& settings) const override {
    auto call = mcp_call_tool(name, arguments, settings);
    if (!call) return std::unexpected(std::move(call.error()));
    // The run owns its copies: the dispatcher may drop it at any suspension.
    return [call = std::move(*call), settings]() { return mcp_exec::execute_tool(call, settings); };
  }
};

}  // namespace

std::shared_ptr<const mcp_protocol::ToolSet> server_tools() {
  static const auto tools = std::make_shared<const ClusterTools>();
  return tools;
}

}  // namespace quillfen::mcp_tools
