#pragma once
// The MCP server's JSON-RPC 2.0 dispatcher, shared by the stdio and the HTTP
// transports: one parsed message in, nothing (a notification) or one answer
// out, with a status class the HTTP transport turns into an HTTP status.
// It answers initialize, ping, server/discover, tools/list and tools/call,
// decides per request whether it is in the dated mode (the request declares
// DATED_PROTOCOL_VERSION in params._meta) and keeps the count and the last
// tool call for the MCP panel. The tools are reached through the `ToolSet`
// seam (tool_set.hpp).
//
// Every JSON object built here is an nlohmann::json, whose members are kept
// and written in byte-wise ascending key order.
//
// `mcp_protocol`: `handle_jsonrpc`: one parsed message in, nothing or an `McpReply` with its
// status class out; the dated mode per request; tool calls under 60 s; `McpServerState`, the
// count and last call the panel shows. The tools are reached through `ToolSet` (`tools_list`,
// `is_known_tool`, `prepare` giving a `ToolRun`; tool_set.hpp holds the contract).
// `mcp_tools::server_tools` (core/mcp/server_tools.*) is the cluster tools behind it; core/mcp
// includes core/mcp_server, never the other way.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/mcp_server/messages.hpp"
#include "core/mcp_server/tool_set.hpp"

namespace quillfen::mcp_protocol {

inline constexpr std::chrono::seconds kToolTimeLimit{60};

// The instructions sent with initialize and server/discover.
extern const std::string_view SERVER_INSTRUCTIONS;

struct McpLastCall {
  std::string tool;
  std::optional<std::string> client;
  std::chrono::system_clock::time_point at;
  bool ok = false;
};

// Shared by every call of one server and read by the MCP panel. The two
// locks are never held together.
struct McpServerState {
  std::atomic<std::uint64_t> calls{0};

  std::optional<McpLastCall> last_call() const;
  std::optional<std::string> client() const;

 private:
  friend void remember_client(McpServerState&, std::optional<std::string>);
  friend void record_tool_call(McpServerState&, std::string_view, bool);
  mutable std::mutex client_mutex_;
  std::optional<std::string> client_;
  mutable std::mutex last_call_mutex_;
  std::optional<McpLastCall> last_call_;
};

using SettingsProvider = std::function<McpToolSettings()>;

// What a transport hands every call of the dispatcher; cheap to copy and to
// share between concurrent calls.
struct McpServerContext {
  SettingsProvider settings;
  std::shared_ptr<McpServerState> state;
  std::shared_ptr<const ToolSet> tools;
  std::chrono::steady_clock::duration tool_time_limit = kToolTimeLimit;
};

McpServerContext new_server_context(SettingsProvider settings,
                                    std::shared_ptr<const ToolSet> tools);

enum class McpReplyStatus { Ok, BadRequest, NotFound };

struct McpReply {
  McpReplyStatus status = McpReplyStatus::Ok;
  nlohmann::json message;
};

// The HTTP status of a reply status: 200, 400, 404.
int http_status(McpReplyStatus status);

// Handles one parsed message. Suspends only while a tool runs; the caller
// may drop the operation at any time (the tool is then abandoned, nothing is
// answered and no call is recorded). A tool whose preparation or run throws
// is answered with a JSON-RPC internal error (-32603) and recorded as a
// failed call; its status is Ok, as for an unknown tool, so that an HTTP
// client reads the error rather than a failed transfer.
boost::asio::awaitable<std::optional<McpReply>> handle_jsonrpc(McpServerContext context,
                                                                nlohmann::json message);

nlohmann::json mcp_initialize(McpServerState& state, const nlohmann::json& params);

// params._meta["io.modelcontextprotocol/protocolVersion"] when it is a text.
std::optional<std::string> meta_protocol_version(const nlohmann::json* params);
// The description's title (when present, whatever it is), else its name;
// a text's first 64 characters, else nothing.
std::optional<std::string> client_name(const nlohmann::json* description);
void remember_client(McpServerState& state, std::optional<std::string> name);
void record_tool_call(McpServerState& state, std::string_view tool, bool ok);

}  // namespace quillfen::mcp_protocol
