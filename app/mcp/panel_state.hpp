#pragma once
// The MCP panel's state, shared by the panel (panel.hpp) and the HTTP
// server's controller (controller.hpp), which the window's update calls every
// frame. Its fields live on the UI thread; the tool settings, the running
// server's state and the call log are shared with the server's threads, each
// under its own lock. Nothing of it is saved: every run starts with the stdio
// transport chosen and the server stopped.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "app/shell/bg.hpp"
#include "app/ui/confirm.hpp"
#include "core/mcp_server/http.hpp"
#include "core/mcp_server/snippets.hpp"

namespace quillfen::mcp_ui {

using mcp_snippets::McpClientKind;
using mcp_snippets::McpTransport;
using MonoTime = std::chrono::steady_clock::time_point;

struct Stopped {};
struct Listening {
  std::uint16_t port = 0;
};
struct PortInUse {
  std::uint16_t port = 0;
};
struct Error {
  std::string message;
  std::uint16_t port = 0;
};
using McpServerStatus = std::variant<Stopped, Listening, PortInUse, Error>;

struct NotRequested {};
struct Loading {};
struct Loaded {
  std::vector<std::string> names;
};
struct Failed {
  std::string message;
};
using McpContextsLoad = std::variant<NotRequested, Loading, Loaded, Failed>;

// The tool settings the running HTTP server enforces, refreshed every frame.
struct SharedToolSettings {
  mutable std::shared_mutex mutex;
  mcp_protocol::McpToolSettings value;
};

struct RunningServer {
  std::unique_ptr<mcp_http::ServerHandle> handle;  // dropping it stops the server
  std::shared_ptr<mcp_http::McpHttpState> state;
};

// A start waiting for its token (read or made off the UI thread).
struct PendingStart {
  std::uint16_t port = 0;
  bg::Receiver<std::expected<std::string, std::string>> token;
};

struct McpPanelState {
  McpContextsLoad contexts_load;
  std::optional<bg::Receiver<std::expected<std::vector<std::string>, std::string>>> contexts_rx;
  std::optional<std::string> token;
  std::optional<std::string> token_error;
  std::optional<std::string> port_text;
  std::optional<widgets::ConfirmRequest> regenerate_request;
  std::optional<std::pair<MonoTime, McpClientKind>> snippet_copied;
  std::optional<MonoTime> token_copied;
  McpServerStatus status;
  std::shared_ptr<SharedToolSettings> tool_settings = std::make_shared<SharedToolSettings>();
  std::optional<RunningServer> server;
  std::shared_ptr<mcp_protocol::McpServerState> call_log;
  std::optional<bool> applied_http_enabled;
  std::uint16_t applied_port = 0;
  McpTransport transport = McpTransport::Stdio;

  // Work under way off the UI thread.
  std::optional<PendingStart> pending_start;
  std::optional<bg::Receiver<std::optional<std::string>>> token_read;
  // The stored token was looked for once: with none stored (the HTTP server
  // never turned on) it is not read again every frame, each read's end
  // asking for the next frame; a start or a regeneration sets `token`.
  bool token_looked_up = false;
  std::optional<bg::Receiver<std::expected<std::string, std::string>>> regenerating;

  // Capture presets: the regenerate question opens once a token is known;
  // once the server runs, its log holds one call of this tool.
  bool ask_regenerate_on_draw = false;
  std::optional<std::string> capture_call;

  // The tools a started server serves (the cluster tools unless a test
  // gives its own).
  std::shared_ptr<const mcp_protocol::ToolSet> tools;
};

}  // namespace quillfen::mcp_ui
