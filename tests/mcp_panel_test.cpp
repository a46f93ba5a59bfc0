// The MCP panel's controller and model, headless: the server's start, stop,
// restart and failures as the saved settings change, the token's
// regeneration reaching a running server, and the texts the panel shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/mcp/controller.hpp"
#include "app/mcp/panel.hpp"
#include "app/mcp/panel_model.hpp"
#include "core/mcp_server/token.hpp"
#include "tests/mcp_http_client.hpp"
#include "tests/mcp_test_tools.hpp"
#include "tests/settings_env.hpp"
#include "tests/ui_context.hpp"

using namespace quillfen;
namespace ui = quillfen::mcp_ui;

namespace {

const std::string kPanelPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// A port nobody listens on (bound once, then let go).
std::uint16_t free_port() {
  auto l = mcp_http::bind_listener(0);
  return l ? l->port() : 0;
}

// Calls the controller until the start it began has its token.
void settle(ui::McpPanelState& state, const settings::McpSettings& settings) {
  ui::sync_http_server(state, settings);
  for (int i = 0; i < 500 && state.pending_start; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ui::sync_http_server(state, settings);
  }
  ASSERT_FALSE(state.pending_start);
}

int status_of(std::uint16_t port, const std::string& token) {
  auto r = quillfen::testing::post_mcp(port, token, kPanelPing);
  return r ? r->status : 0;
}

struct Fixture {
  quillfen::testing::TempProfile profile;
  ui::McpPanelState state;
  settings::McpSettings settings;
  Fixture() {
    state.tools = std::make_shared<quillfen::testing::TestTools>();
    settings.http_port = free_port();
  }
};

TEST(McpPanel, ControllerStartsRestartsAndStops) {
  Fixture f;
  settle(f.state, f.settings);  // off: nothing runs
  EXPECT_TRUE(std::holds_alternative<ui::Stopped>(f.state.status));
  EXPECT_FALSE(f.state.call_log);

  // On: the first start makes the token and listens.
  f.settings.http_enabled = true;
  settle(f.state, f.settings);
  ASSERT_TRUE(std::holds_alternative<ui::Listening>(f.state.status));
  ASSERT_TRUE(f.state.token);
  EXPECT_EQ(ui::read_mcp_token(), f.state.token);
  const std::uint16_t first_port = f.settings.http_port;
  EXPECT_EQ(status_of(first_port, *f.state.token), 200);
  auto* first_server = f.state.server->state.get();

  // Unchanged settings change nothing.
  settle(f.state, f.settings);
  EXPECT_EQ(f.state.server->state.get(), first_server);

  // The exposed contexts reach the running server without a restart.
  f.settings.contexts = {"demo"};
  f.settings.allow_actions = true;
  settle(f.state, f.settings);
  EXPECT_EQ(f.state.server->state.get(), first_server);
  EXPECT_EQ(f.state.server->state->server.settings().contexts, std::vector<std::string>{"demo"});
  EXPECT_TRUE(f.state.server->state->server.settings().allow_actions);

  // A call counts; a new port restarts, frees the old port, counts from 0.
  quillfen::testing::post_mcp(first_port, *f.state.token,
                              R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo"}})");
  EXPECT_EQ(f.state.call_log->calls.load(), 1u);
  auto old_log = f.state.call_log;
  f.settings.http_port = free_port();
  settle(f.state, f.settings);
  ASSERT_TRUE(std::holds_alternative<ui::Listening>(f.state.status));
  EXPECT_NE(f.state.call_log, old_log);
  EXPECT_EQ(f.state.call_log->calls.load(), 0u);
  EXPECT_TRUE(mcp_http::bind_listener(first_port)) << "the old port is still held";
  EXPECT_EQ(status_of(f.settings.http_port, *f.state.token), 200);

  // Off: stopped, the last server's calls still shown.
  quillfen::testing::post_mcp(f.settings.http_port, *f.state.token,
                              R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"refuse"}})");
  f.settings.http_enabled = false;
  settle(f.state, f.settings);
  EXPECT_TRUE(std::holds_alternative<ui::Stopped>(f.state.status));
  EXPECT_FALSE(f.state.server);
  ASSERT_TRUE(f.state.call_log);
  EXPECT_EQ(f.state.call_log->calls.load(), 1u);
  EXPECT_EQ(status_of(f.settings.http_port, *f.state.token), 0);
}

// Without a stored token (the HTTP server never turned on) the panel looks
// for one once: a read every frame, each asking for the next frame when it
// ends, kept the open section drawing without pause.
TEST(McpPanel, WithoutAStoredTokenItIsLookedForOnce) {
  Fixture f;
  quillfen::testing::HeadlessGui gui;
  settings::AppSettings app;
  const auto frame = [&] {
    quillfen::testing::HeadlessGui::frame(
        ImVec2(1000, 800), [&] { ui::mcp_panel(i18n::Language::En, app, f.state); });
  };
  frame();
  // The read runs in the background: a quick one has already ended within
  // the frame that started it.
  ASSERT_TRUE(f.state.token_read || f.state.token_looked_up);
  for (int i = 0; i < 500 && f.state.token_read; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    frame();
  }
  ASSERT_FALSE(f.state.token_read);
  EXPECT_FALSE(f.state.token);
  for (int i = 0; i < 3; ++i) {
    frame();
    EXPECT_FALSE(f.state.token_read) << "a new read at frame " << i;
  }
}

TEST(McpPanel, PortInUseUntilRetry) {
  Fixture f;
  // The holder takes a port of its own choosing: the fixture's free port was
  // only free when it looked, and another test running beside this one may
  // have taken it since.
  auto holder = mcp_http::bind_listener(0);
  ASSERT_TRUE(holder);
  f.settings.http_port = holder->port();
  f.settings.http_enabled = true;
  settle(f.state, f.settings);
  auto* in_use = std::get_if<ui::PortInUse>(&f.state.status);
  ASSERT_TRUE(in_use);
  EXPECT_EQ(in_use->port, f.settings.http_port);

  // Freed: no new attempt by itself, one with Retry.
  holder = std::unexpected(mcp_http::BindError{});
  settle(f.state, f.settings);
  EXPECT_TRUE(std::holds_alternative<ui::PortInUse>(f.state.status));
  ui::retry(f.state);
  settle(f.state, f.settings);
  EXPECT_TRUE(std::holds_alternative<ui::Listening>(f.state.status));
}

TEST(McpPanel, TokenFailureAndLateServerFailureShowError) {
  Fixture f;
  // A key file of the wrong length: no token can be made.
  std::filesystem::create_directories(f.profile.app_folder());
  std::ofstream(f.profile.app_folder() / ".key") << "short";
  f.settings.http_enabled = true;
  settle(f.state, f.settings);
  auto* error = std::get_if<ui::Error>(&f.state.status);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Invalid encryption key length");
  EXPECT_EQ(error->port, f.settings.http_port);
  EXPECT_EQ(f.state.token_error, std::optional<std::string>("Invalid encryption key length"));
  EXPECT_FALSE(f.state.server);

  // A server that stops serving after its start shows Error, not Listening.
  std::filesystem::remove(f.profile.app_folder() / ".key");
  ui::retry(f.state);
  settle(f.state, f.settings);
  ASSERT_TRUE(std::holds_alternative<ui::Listening>(f.state.status));
  f.state.server->state->set_failure("accept loop ended: Too many open files");
  settle(f.state, f.settings);
  error = std::get_if<ui::Error>(&f.state.status);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "accept loop ended: Too many open files");
  EXPECT_FALSE(f.state.server);
}

TEST(McpPanel, RegeneratedTokenRefusesTheOldOne) {
  Fixture f;
  f.settings.http_enabled = true;
  settle(f.state, f.settings);
  ASSERT_TRUE(f.state.token);
  const std::string old_token = *f.state.token;
  auto made = ui::create_mcp_token();
  ASSERT_TRUE(made);
  ui::apply_regenerated_token(f.state, *made);
  EXPECT_EQ(status_of(f.settings.http_port, old_token), 401);
  EXPECT_EQ(status_of(f.settings.http_port, *made), 200);
  EXPECT_TRUE(std::holds_alternative<ui::Listening>(f.state.status));
  EXPECT_EQ(f.state.token, made);
  // A failed regeneration keeps the old token.
  ui::apply_regenerated_token(f.state, std::unexpected(std::string("Failed to write the MCP token: x")));
  EXPECT_EQ(f.state.token, made);
  EXPECT_EQ(status_of(f.settings.http_port, *made), 200);
  EXPECT_TRUE(f.state.token_error);
}

TEST(McpPanel, PortField) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  } cases[] = {{"8080", 8080},  {" 8080 ", 8080}, {"+8080", 8080},        {"1024", 1024},
               {"65535", 65535}, {"80", std::nullopt}, {"65536", std::nullopt}, {"", std::nullopt},
               {"++80", std::nullopt}, {"80a", std::nullopt}, {"-1024", std::nullopt},
               {"0000008080", 8080}, {"99999999999999999999", std::nullopt}};
  for (auto& c : cases) EXPECT_EQ(ui::valid_port(c.text), c.port) << c.text;
}

TEST(McpPanel, StatusAndCallTexts) {
  using i18n::Language;
  EXPECT_EQ(ui::status_line(Language::En, ui::Stopped{}).text,
            "HTTP server off. The stdio command works without it.");
  EXPECT_EQ(ui::status_line(Language::En, ui::Listening{47821}).text,
            "Listening on http://127.0.0.1:47821/mcp");
  auto in_use = ui::status_line(Language::En, ui::PortInUse{8080});
  EXPECT_EQ(in_use.text, "Port 8080 is already in use: pick another port.");
  EXPECT_TRUE(in_use.retry);
  EXPECT_EQ(ui::status_line(Language::En, ui::Error{"boom", 9}).text, "Cannot listen on port 9: boom");

  const auto now = std::chrono::system_clock::now();
  struct Age {
    long long s;
    const char* text;
  } ages[] = {{59, "59s"},    {60, "1min"},    {3'599, "59min"}, {3'600, "1h"},
              {86'399, "23h"}, {86'400, "1d"}, {200'000, "2d"},  {-30, "0s"}};
  for (auto& a : ages)
    EXPECT_EQ(ui::age_text(Language::En, now - std::chrono::seconds(a.s), now), a.text) << a.s;

  mcp_protocol::McpLastCall last{"echo", "cli\x1b[31m\n", now - std::chrono::seconds(5), true};
  EXPECT_EQ(ui::call_log_line(Language::En, 1, last, now),
            "1 call since the app started. Last: echo, 5s, from cli[31m.");
  last.client.reset();
  EXPECT_EQ(ui::call_log_line(Language::En, 2, last, now),
            "2 calls since the app started. Last: echo, 5s.");
  EXPECT_FALSE(ui::call_log_line(Language::En, 0, std::nullopt, now));
  EXPECT_EQ(ui::shown_client_name("a\tb\xC2\x85" "c\xC3\xA9"), "abc\xC3\xA9");
}

TEST(McpPanel, ContextTicks) {
  std::vector<std::string> contexts = {"b"};
  ui::set_context_ticked(contexts, "a", true);
  EXPECT_EQ(contexts, (std::vector<std::string>{"b", "a"}));  // ticking order, not kubeconfig order
  contexts.push_back("b");
  ui::set_context_ticked(contexts, "b", false);
  EXPECT_EQ(contexts, std::vector<std::string>{"a"});
}

}  // namespace
