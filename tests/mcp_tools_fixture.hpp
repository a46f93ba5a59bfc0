#pragma once
// The cluster tools called as a client calls them (arguments checked, then
// run in the frame) against the fake API server: an empty one, or another
// fixture's (the demo cluster).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/mcp/exec.hpp"
#include "core/mcp/tools.hpp"
#include "tests/catalogue_cluster.hpp"

namespace mcp_tools_test {

template <class Base>
class ToolsOn : public Base {
 protected:
  quillfen::mcp_protocol::McpToolSettings settings_;

  std::expected<std::string, std::string> tool(std::string_view name, const nlohmann::json& args) {
    auto call = quillfen::mcp_tools::mcp_call_tool(name, args, settings_);
    if (!call) return std::unexpected("(arguments) " + call.error());
    return this->run(quillfen::mcp_exec::execute_tool(std::move(*call), settings_));
  }
  // The answer of a tool that answers JSON; a failure fails the test.
  nlohmann::json answer(std::string_view name, const nlohmann::json& args) {
    auto text = tool(name, args);
    EXPECT_TRUE(text.has_value()) << name << ": " << (text ? "" : text.error());
    if (!text) return nullptr;
    EXPECT_LE(quillfen::mcp_exec::chars(*text), 60'000u) << name;
    return nlohmann::json::parse(*text);
  }
  std::string error(std::string_view name, const nlohmann::json& args) {
    auto text = tool(name, args);
    EXPECT_FALSE(text.has_value()) << name << " answered " << (text ? text->substr(0, 300) : "");
    return text ? std::string() : text.error();
  }
  void put(nlohmann::json object) {
    auto r = this->cluster_->put_object(std::move(object));
    ASSERT_TRUE(r) << r.error();
  }
  void put_namespace(const std::string& name) {
    put({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", name}}}});
  }
};

using ToolsTest = ToolsOn<catalogue_test::ClusterTest>;

}  // namespace mcp_tools_test
