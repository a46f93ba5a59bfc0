#pragma once
// The seam between the MCP server and its tools. The dispatcher
// (core/mcp_server/protocol.hpp) knows nothing of what a tool does: it reaches
// the tools only through a `ToolSet`, which the program's entry and the HTTP
// server's controller give it (the cluster tools of core/mcp, `server_tools`
// in core/mcp/server_tools.hpp) and which tests replace with small sets of
// their own.
//
// The contract, as the dispatcher relies on it:
// - `tools_list(settings)`: the JSON array of tool descriptions for
//   "tools/list", in catalogue order; each element an object with the members
//   annotations, description, inputSchema, name and title. The tools that
//   change the cluster are in it only when `allow_actions` is set. Never
//   fails, never waits.
// - `is_known_tool(name)`: true when `name` equals, byte for byte, the name of
//   a tool of the catalogue, whatever the settings say. The dispatcher answers
//   a name outside the catalogue itself ("Unknown tool: ..."), so `prepare`
//   is only ever asked about catalogue names.
// - `prepare(name, arguments, settings)`: checks and converts the arguments
//   (an object, possibly empty) without touching a cluster, and gives either a
//   ready call or a refusal text in English, which the client gets as a tool
//   result with isError true. A tool that the settings do not allow (a
//   changing tool without `allow_actions`) is refused here.
// - `ToolRun`, the ready call: awaited once, on the server's runtime, it
//   finishes with an answer text (success) or an error text. The dispatcher
//   runs it under a time limit (60 s) that starts when it is first awaited,
//   and may abandon it at any suspension point (the time limit, a client's
//   cancellation, a dropped HTTP connection): the run must then leave nothing
//   for the caller to clean up. Several runs may be under way at once, on two
//   threads.
// - The settings are one snapshot per request (`McpToolSettings`); a tool
//   reads the user's choices only from it.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::mcp_protocol {

// What the tools may do for one request, copied from the user's MCP settings.
struct McpToolSettings {
  std::vector<std::string> contexts;  // the exposed contexts; empty means every context
  bool expose_secret_values = false;
  bool allow_actions = false;
  friend bool operator==(const McpToolSettings&, const McpToolSettings&) = default;
};

// An answer text, or an error text.
using ToolOutcome = std::expected<std::string, std::string>;
using ToolRun = std::function<boost::asio::awaitable<ToolOutcome>()>;

class ToolSet {
 public:
  virtual ~ToolSet() = default;
  virtual nlohmann::json tools_list(const McpToolSettings& settings) const = 0;
  virtual bool is_known_tool(std::string_view name) const = 0;
  virtual std::expected<ToolRun, std::string> prepare(std::string_view name,
                                                      const nlohmann::json& arguments,
                                                      const McpToolSettings& settings) const = 0;
};

}  // namespace quillfen::mcp_protocol
