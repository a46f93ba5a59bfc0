#include "core/mcp/server_tools.hpp"

namespace quillfen::mcp_tools {

namespace {

// The catalogue of the tools this build serves: none yet, so every name is
// unknown and tools/list is empty.
class ClusterTools final : public mcp_protocol::ToolSet {
 public:
  nlohmann::json tools_list(const mcp_protocol::McpToolSettings&) const override {
    return nlohmann::json::array();
  }
  bool is_known_tool(std::string_view) const override { return false; }
  std::expected<mcp_protocol::ToolRun, std::string> prepare(
      std::string_view name, const nlohmann::json&,
      const mcp_protocol::McpToolSettings&) const override {
    return std::unexpected("The tool " + std::string(name) + " is not served by this build.");
  }
};

}  // namespace

std::shared_ptr<const mcp_protocol::ToolSet> server_tools() {
  static const auto tools = std::make_shared<const ClusterTools>();
  return tools;
}

}  // namespace quillfen::mcp_tools
