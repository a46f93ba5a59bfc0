// Test-only helper of tests/scripts/mcp_client.sh: the MCP server with the
// small test tool set (tests/mcp_test_tools.hpp) in place of the cluster
// tools, so that the SDK client and the Inspector can call tools, be refused
// and cancel a slow call.
//   quillfen-mcp-test-server stdio
//   quillfen-mcp-test-server http PORT TOKEN   (until standard input ends)
//   quillfen-mcp-test-server window PORT       (the profile's settings: HTTP on at PORT;
//                                               prints the profile's token, made when missing)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/mcp_server/http.hpp"
#include "core/mcp_server/stdio.hpp"
#include "core/mcp_server/token.hpp"
#include "core/settings/settings.hpp"
#include "tests/mcp_test_tools.hpp"

using namespace quillfen;

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  auto tools = std::make_shared<quillfen::testing::TestTools>();
  if (mode == "stdio") return mcp_stdio::run_mcp_stdio(tools);
  if (mode == "window" && argc == 3) {
    settings::AppSettings settings = settings::default_settings();
    settings.mcp.http_enabled = true;
    settings.mcp.http_port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    if (auto saved = settings::save_settings(settings); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      return 1;
    }
    auto token = mcp_ui::read_mcp_token();
    if (!token) {
      auto made = mcp_ui::create_mcp_token();
      if (!made) {
        std::fprintf(stderr, "%s\n", made.error().c_str());
        return 1;
      }
      token = *made;
    }
    std::printf("%s\n", token->c_str());
    return 0;
  }
  if (mode == "http" && argc == 4) {
    auto listener = mcp_http::bind_listener(static_cast<std::uint16_t>(std::atoi(argv[2])));
    if (!listener) {
      std::fprintf(stderr, "bind: %s\n", listener.error().text.c_str());
      return 1;
    }
    const auto port = listener->port();
    auto state = std::make_shared<mcp_http::McpHttpState>(
        mcp_protocol::new_server_context([] { return mcp_protocol::McpToolSettings{}; }, tools),
        argv[3], port);
    auto server = mcp_http::run_http_server(std::move(*listener), state);
    std::printf("%u\n", port);
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    server->stop();
    return 0;
  }
  std::fprintf(stderr, "usage: quillfen-mcp-test-server stdio | http PORT TOKEN | window PORT\n");
  return 2;
}
