/*
 * Builds the text that sets up an MCP client to reach this server. mcp_client_snippets splits on
 * the client kind: the command-line kind becomes one shell line whose path, header and environment
 * value pass through shell_quote, while the other kinds become a JSON document wrapped around
 * server_entry. Both branches take the HTTP address from endpoint_url. No state is kept between
 * calls.
 */
#include "core/mcp_server/snippets.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace quillfen::mcp_snippets {

using nlohmann::json;

namespace {

bool plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_./:=@").find(c) != std::string_view::npos;
}

// Stdio entries are the same for every JSON client and leave out port and token; HTTP entries
// leave out command and kubeconfig.
json server_entry(McpClientKind kind, McpTransport transport, const SnippetInput& input) {
  json entry = json::object();
  const std::string url = endpoint_url(input.port);
  const std::string bearer = fmt::format("Bearer {}", input.token);
  if (transport == McpTransport::Stdio) {
    entry["command"] = std::string(input.command);
    entry["args"] = json::array({"mcp"});
    if (input.kubeconfig) {
      json env = json::object();
      env["KUBECONFIG"] = std::string(*input.kubeconfig);
      entry["env"] = std::move(env);
    }
    return entry;
  }
  if (kind == McpClientKind::ClaudeDesktop) {
    entry["command"] = "npx";
    entry["args"] = json::array({"-y", kMcpRemotePackage, url, "--header", "Authorization:" + bearer});
    return entry;
  }
  json headers = json::object();
  headers["Authorization"] = bearer;
  entry["headers"] = std::move(headers);
  if (kind == McpClientKind::ClaudeCodeJson) entry["type"] = "http";
  entry["url"] = url;
  return entry;
}

}  // namespace

// Scans first, then quotes the text as a whole: it's becomes 'it'\''s' for Posix and 'it''s' for
// PowerShell. Empty text counts as needing quotes and gives '', since a bare empty word would
// vanish from the command line.
std::string shell_quote(std::string_view text, ShellStyle style) {
  bool needs = text.empty();
  for (char c : text) needs = needs || !plain(c);
  if (!needs) return std::string(text);
  const std::string_view inner_quote = style == ShellStyle::Posix ? "'\\''" : "''";
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += inner_quote;
    else
      out += c;
  }
  out += '\'';
  return out;
}

// dump throws on strings that are not UTF-8, so every text placed in a snippet must be UTF-8.
std::string pretty_json(const json& value) {
  return value.dump(2);
}

std::string endpoint_url(std::uint16_t port) {
  return fmt::format("http://127.0.0.1:{}/mcp", port);
}

std::string mcp_client_snippets(McpClientKind kind, McpTransport transport,
                                const SnippetInput& input, ShellStyle style) {
  if (kind == McpClientKind::ClaudeCodeCommand) {
    if (transport == McpTransport::Http)
      return fmt::format("claude mcp add --transport http quillfen {} --header {}",
                         endpoint_url(input.port),
                         shell_quote(fmt::format("Authorization: Bearer {}", input.token), style));
    std::string env;
    if (input.kubeconfig)
      env = " --env " + shell_quote(fmt::format("KUBECONFIG={}", *input.kubeconfig), style);
    return fmt::format("claude mcp add quillfen{} -- {} mcp", env,
                       shell_quote(input.command, style));
  }
  json root = json::object();
  json servers = json::object();
  servers["quillfen"] = server_entry(kind, transport, input);
  root["mcpServers"] = std::move(servers);
  return pretty_json(root);
}

}  // namespace quillfen::mcp_snippets
