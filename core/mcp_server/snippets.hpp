#pragma once
// Ready-made client configurations for the MCP panel: a command line for the
// Claude Code command-line tool, or a JSON block for Claude Code's project
// file, Claude Desktop and Cursor, over stdio (the client starts this
// program with `mcp`) or HTTP (the client connects to the window's loopback
// server with the bearer token). The server's name is always "quillfen".
// What a snippet runs is pinned: Claude Desktop reaches HTTP through
// mcp-remote at one version, never whatever npx finds newest.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::mcp_snippets {

enum class McpClientKind { ClaudeCodeCommand, ClaudeCodeJson, ClaudeDesktop, Cursor };
inline constexpr McpClientKind kClientKinds[] = {
    McpClientKind::ClaudeCodeCommand, McpClientKind::ClaudeCodeJson,
    McpClientKind::ClaudeDesktop, McpClientKind::Cursor};

enum class McpTransport { Stdio, Http };

// The bridge Claude Desktop runs for HTTP servers, at a fixed version.
inline constexpr std::string_view kMcpRemotePackage = "mcp-remote@0.15.1";

struct SnippetInput {
  std::string_view command;  // path of this program
  std::string_view token;    // the access token (shown masked, copied whole)
  std::optional<std::string_view> kubeconfig;
  std::uint16_t port = 0;
};

// Posix: single quotes, a quote inside written '\'' (sh, bash, zsh).
// PowerShell: single quotes, a quote inside doubled.
enum class ShellStyle { Posix, PowerShell };
inline constexpr ShellStyle kPlatformShell =
#ifdef _WIN32
    ShellStyle::PowerShell;
#else
    ShellStyle::Posix;
#endif

// The text unchanged when it is not empty and holds only ASCII letters,
// digits and - _ . / : = @; otherwise quoted for the shell.
std::string shell_quote(std::string_view text, ShellStyle style = kPlatformShell);

// Two-space indentation, keys in byte order, no line feed at the end.
std::string pretty_json(const nlohmann::json& value);

// "http://127.0.0.1:{port}/mcp".
std::string endpoint_url(std::uint16_t port);

std::string mcp_client_snippets(McpClientKind kind, McpTransport transport,
                                const SnippetInput& input, ShellStyle style = kPlatformShell);

}  // namespace quillfen::mcp_snippets
