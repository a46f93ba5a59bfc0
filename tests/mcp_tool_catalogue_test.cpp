// The tool catalogue: tools/list character for character against the
// published answers with 12 and with 15 tools, and the name look-up.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/mcp/tool_catalogue.hpp"
#include "tests/build_paths.hpp"

using namespace quillfen;
using nlohmann::json;

namespace {

// Builds the tools/list result as compact JSON and compares it with fixture files under the source
// tree, once with actions disallowed and once allowed, then checks the name look-up and the action
// mark of three tools.
std::string golden(const std::string& file) {
  std::ifstream in(std::string(build_paths::source_dir()) + "/tests/fixtures/mcp/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string listed(bool actions) {
  mcp_protocol::McpToolSettings settings;
  settings.allow_actions = actions;
  json result = json::object();
  result["tools"] = mcp_tools::tools_list(settings);
  return result.dump();
}

TEST(McpToolCatalogue, ToolsListIsThePublishedAnswer) {
  const std::string twelve = golden("tools_list_12.json");
  const std::string fifteen = golden("tools_list_15.json");
  // A fixture that cannot be opened reads as an empty string, so the test stops here, before
  // json::parse would throw on it.
  ASSERT_FALSE(twelve.empty());
  ASSERT_FALSE(fifteen.empty());
  EXPECT_EQ(listed(false), twelve);
  EXPECT_EQ(listed(true), fifteen);
  EXPECT_EQ(json::parse(twelve)["tools"].size(), 12u);
  EXPECT_EQ(json::parse(fifteen)["tools"].size(), 15u);
}

TEST(McpToolCatalogue, NamesAreLookedUpExactly) {
  EXPECT_EQ(mcp_tools::tool_catalogue().size(), 15u);
  EXPECT_TRUE(mcp_tools::is_known_tool("get_events"));
  EXPECT_FALSE(mcp_tools::is_known_tool("Get_events"));
  EXPECT_FALSE(mcp_tools::is_known_tool("get_events "));
  // The explicit length, ten letters plus the NUL, keeps the NUL in the view; a plain literal
  // would end before it and match.
  EXPECT_FALSE(mcp_tools::is_known_tool(std::string_view("get_events\0", 11)));
  const auto* restart = mcp_tools::find_tool("restart_workload");
  ASSERT_NE(restart, nullptr);
  EXPECT_EQ(restart->action, std::optional<bool>(false));
  EXPECT_EQ(mcp_tools::find_tool("scale_deployment")->action, std::optional<bool>(true));
  // No value differs from false, which restart_workload carries.
  EXPECT_EQ(mcp_tools::find_tool("get_topology")->action, std::nullopt);
}

}  // namespace
