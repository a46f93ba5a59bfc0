#pragma once
// A small tool set for the MCP server's tests, behind the same seam as the
// cluster tools: "echo" answers its "text" argument, "slow" waits "ms"
// milliseconds (cancellable) then answers "slept", "long" answers "chars"
// characters of "é" (two bytes each), "refuse" is refused by its argument
// check, "fail" fails while it runs, "throws" throws from its preparation
// (argument "at": "prepare") or its run (any other), "secret" exists only
// with actions allowed. The settings each call saw are kept for the tests to read.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/mcp_server/tool_set.hpp"

namespace quillfen::testing {

class TestTools final : public mcp_protocol::ToolSet {
 public:
  nlohmann::json tools_list(const mcp_protocol::McpToolSettings& settings) const override {
    remember(settings);
    auto out = nlohmann::json::array();
    for (const char* name : {"echo", "fail", "long", "refuse", "slow", "throws"})
      out.push_back(describe(name));
    if (settings.allow_actions) out.push_back(describe("secret"));
    return out;
  }

  bool is_known_tool(std::string_view name) const override {
    for (const char* known : {"echo", "fail", "long", "refuse", "slow", "throws", "secret"})
      if (name == known) return true;
    return false;
  }

  std::expected<mcp_protocol::ToolRun, std::string> prepare(
      std::string_view name, const nlohmann::json& arguments,
      const mcp_protocol::McpToolSettings& settings) const override {
    remember(settings);
    const std::string tool(name);
    if (tool == "refuse") return std::unexpected("`what` is not a thing this tool takes.");
    if (tool == "secret" && !settings.allow_actions)
      return std::unexpected("Actions are not allowed.");
    if (tool == "echo") {
      std::string text = arguments.value("text", "");
      return [text]() -> boost::asio::awaitable<mcp_protocol::ToolOutcome> { co_return text; };
    }
    if (tool == "throws") {
      if (arguments.value("at", "") == "prepare")
        throw std::runtime_error("thrown while preparing");
      return []() -> boost::asio::awaitable<mcp_protocol::ToolOutcome> {
        throw std::logic_error("thrown while running");
        co_return std::string("never");
      };
    }
    if (tool == "fail")
      return []() -> boost::asio::awaitable<mcp_protocol::ToolOutcome> {
        co_return std::unexpected(std::string(70'000, 'x'));
      };
    if (tool == "long") {
      const std::size_t chars = arguments.value("chars", std::size_t{0});
      return [chars]() -> boost::asio::awaitable<mcp_protocol::ToolOutcome> {
        std::string out;
        for (std::size_t i = 0; i < chars; ++i) out += "\xC3\xA9";
        co_return out;
      };
    }
    if (tool == "slow") {
      const long ms = arguments.value("ms", 10'000L);
      return [ms]() -> boost::asio::awaitable<mcp_protocol::ToolOutcome> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                        std::chrono::milliseconds(ms));
        co_await timer.async_wait(boost::asio::use_awaitable);
        co_return std::string("slept");
      };
    }
    return [] () -> boost::asio::awaitable<mcp_protocol::ToolOutcome> { co_return std::string("ok"); };
  }

  std::vector<mcp_protocol::McpToolSettings> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  static nlohmann::json describe(const char* name) {
    nlohmann::json schema = {{"type", "object"}, {"properties", nlohmann::json::object()},
                             {"additionalProperties", true}};
    return {{"name", name},
            {"title", name},
            {"description", std::string("The test tool ") + name + "."},
            {"inputSchema", schema},
            {"annotations", {{"readOnlyHint", true}}}};
  }
  void remember(const mcp_protocol::McpToolSettings& s) const {
    std::lock_guard lock(mutex_);
    seen_.push_back(s);
  }
  mutable std::mutex mutex_;
  mutable std::vector<mcp_protocol::McpToolSettings> seen_;
};

}  // namespace quillfen::testing
