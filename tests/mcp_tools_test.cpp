// The MCP tools' shared argument readers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/mcp/tools.hpp"

using namespace quillfen;

namespace {

TEST(McpToolsTest, NamespaceListStep) {
  using nlohmann::json;
  EXPECT_EQ(mcp_tools::namespace_list(json::array()).value(), std::vector<std::string>{});
  EXPECT_EQ(mcp_tools::namespace_list(json{"default", "kube-system"}).value(),
            (std::vector<std::string>{"default", "kube-system"}));
  EXPECT_EQ(mcp_tools::namespace_list(json{"default", 3}).error(),
            "`namespaces` must hold strings.");
  const auto upper = mcp_tools::namespace_list(json{"Default", 3});
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error(),
            "Invalid namespace name 'Default': only lowercase alphanumerics, '-' and '.' are "
            "allowed");
}

}  // namespace
