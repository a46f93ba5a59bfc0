// The MCP server's small texts: the log tail, durations, cluster errors, the
// client snippets and the access token.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/api_client/error.hpp"
#include "core/mcp_server/format.hpp"
#include "core/mcp_server/snippets.hpp"
#include "core/mcp_server/token.hpp"
#include "core/settings/settings.hpp"
#include "tests/settings_env.hpp"

using namespace quillfen;
namespace fs = std::filesystem;

namespace {

// Pins the exact texts the MCP server shows or hands out, mostly through tables of inputs and
// expected outputs. The formatting, quoting, snippet and masking tests call functions on values
// built in place and share nothing. The access token test works on files in a temporary profile
// instead, and its steps build on each other: tokens are created, the stored file is overwritten,
// and the key is removed last.
TEST(McpTexts, TailLines) {
  const std::string text = "aaa\nbbb\nccc";
  struct Case {
    std::size_t budget;
    const char* kept;
    // Counts the line feeds in the part cut away, not the lines lost: with budget 2 the cut falls
    // inside the last line, nothing is kept, and the count is 2.
    std::size_t dropped;
  } cases[] = {{5, "ccc", 2}, {2, "", 2}, {11, "aaa\nbbb\nccc", 0}, {100, "aaa\nbbb\nccc", 0},
               {7, "ccc", 2},  // the cut falls on a line start: that line goes too
               {8, "bbb\nccc", 1},
               {0, "", 2}};
  for (auto& c : cases) {
    // The cut starts at size minus budget and moves on past the next line feed. With 11 bytes and
    // budget 5 it starts at byte 6, inside `bbb`, which leaves `ccc`. With budget 8 it starts on
    // the line feed at byte 3, so `bbb` stays whole.
    auto [kept, dropped] = mcp_format::tail_lines(text, c.budget);
    EXPECT_EQ(kept, c.kept) << c.budget;
    EXPECT_EQ(dropped, c.dropped) << c.budget;
  }
  // The cut never falls inside a character, and the kept text fits.
  auto [kept, dropped] = mcp_format::tail_lines("\xC3\xA9\xC3\xA9\nb\n", 6);
  // The text has 7 bytes, so budget 6 puts the cut at byte 1, the second byte of the first é.
  // Moving on to the line feed drops the broken character with its line.
  EXPECT_EQ(kept, "b\n");
  EXPECT_EQ(dropped, 1u);
}

TEST(McpTexts, Durations) {
  struct Case {
    std::int64_t s;
    const char* text;
  } cases[] = {{-5, "0s"},   {0, "0s"},     {59, "59s"},      {60, "1m"},        {3'599, "59m"},
               {3'600, "1h0m"}, {3'660, "1h1m"}, {86'399, "23h59m"}, {86'400, "1d0h"}, {200'000, "2d7h"}};
  // At most two units are shown, and the rest is cut off, not rounded: 200000 s is 2 days, 7 hours
  // and 33 minutes, and reads `2d7h`. Seconds vanish from one minute up, and negative values read
  // as zero.
  for (auto& c : cases) EXPECT_EQ(mcp_format::duration_text(c.s), c.text) << c.s;
}

TEST(McpTexts, ClusterErrors) {
  kube::Error api;
  api.kind = kube::ErrorKind::Api;
  kube::Status status;
  status.code = 404;
  status.message = "pods \"x\" not found";
  api.status = status;
  api.http_status = 404;
  EXPECT_EQ(mcp_format::error_text(api), "pods \"x\" not found (HTTP 404)");
  kube::Error down;
  down.kind = kube::ErrorKind::Service;
  down.message = "connection refused";
  // Without an API status there is no HTTP code to add, so the error's own text is used unchanged.
  EXPECT_EQ(mcp_format::error_text(down), down.to_string());
}

TEST(McpTexts, ShellQuote) {
  using mcp_snippets::ShellStyle;
  struct Case {
    const char* in;
    const char* posix;
    const char* powershell;
  } cases[] = {
      {"/usr/local/bin/app", "/usr/local/bin/app", "/usr/local/bin/app"},
      {"KUBECONFIG=/a/b.yaml", "KUBECONFIG=/a/b.yaml", "KUBECONFIG=/a/b.yaml"},
      {"", "''", "''"},
      {"O'Brien", "'O'\\''Brien'", "'O''Brien'"},
      {"/my apps/q", "'/my apps/q'", "'/my apps/q'"},
      {"C:\\q.exe", "'C:\\q.exe'", "'C:\\q.exe'"},
      {"caf\xC3\xA9", "'caf\xC3\xA9'", "'caf\xC3\xA9'"},
      {"$(rm -rf ~)", "'$(rm -rf ~)'", "'$(rm -rf ~)'"},
  };
  // The styles differ only for a quote inside the text. A POSIX shell cannot escape it within
  // single quotes, so the string is closed, `\'` added and the string reopened; PowerShell doubles
  // it. An empty text still needs quotes, or the argument would disappear.
  for (auto& c : cases) {
    EXPECT_EQ(mcp_snippets::shell_quote(c.in, ShellStyle::Posix), c.posix) << c.in;
    EXPECT_EQ(mcp_snippets::shell_quote(c.in, ShellStyle::PowerShell), c.powershell) << c.in;
  }
}

TEST(McpTexts, Snippets) {
  using mcp_snippets::McpClientKind;
  using mcp_snippets::McpTransport;
  const mcp_snippets::SnippetInput plain{"/opt/q/quillfen", "quillfen_abc", std::nullopt, 8080};
  // The blank in the program path and the quote in the kubeconfig path force quoting in a command,
  // while JSON takes both as they are.
  const mcp_snippets::SnippetInput odd{"/my apps/quillfen", "quillfen_abc", "/home/o'b/k.yaml", 47821};
  auto snippet = [](McpClientKind k, McpTransport t, const mcp_snippets::SnippetInput& in) {
    return mcp_snippets::mcp_client_snippets(k, t, in, mcp_snippets::ShellStyle::Posix);
  };
  EXPECT_EQ(snippet(McpClientKind::ClaudeCodeCommand, McpTransport::Stdio, plain),
            "claude mcp add quillfen -- /opt/q/quillfen mcp");
  // The variable's name and value are quoted together as one word.
  EXPECT_EQ(snippet(McpClientKind::ClaudeCodeCommand, McpTransport::Stdio, odd),
            "claude mcp add quillfen --env 'KUBECONFIG=/home/o'\\''b/k.yaml' -- '/my apps/quillfen' mcp");
  EXPECT_EQ(snippet(McpClientKind::ClaudeCodeCommand, McpTransport::Http, plain),
            "claude mcp add --transport http quillfen http://127.0.0.1:8080/mcp --header "
            "'Authorization: Bearer quillfen_abc'");
  // Compares the layout as well: two-space indent and sorted keys. No `env` appears when no
  // kubeconfig is given.
  EXPECT_EQ(snippet(McpClientKind::Cursor, McpTransport::Stdio, plain),
            "{\n  \"mcpServers\": {\n    \"quillfen\": {\n      \"args\": [\n        \"mcp\"\n      ],\n"
            "      \"command\": \"/opt/q/quillfen\"\n    }\n  }\n}");
  const auto with_env = nlohmann::json::parse(snippet(McpClientKind::ClaudeDesktop, McpTransport::Stdio, odd));
  EXPECT_EQ(with_env["mcpServers"]["quillfen"]["env"]["KUBECONFIG"], "/home/o'b/k.yaml");
  const auto code_http = nlohmann::json::parse(snippet(McpClientKind::ClaudeCodeJson, McpTransport::Http, plain));
  // Parsing and dumping again removes the layout, so only keys and values are compared.
  EXPECT_EQ(code_http.dump(),
            R"({"mcpServers":{"quillfen":{"headers":{"Authorization":"Bearer quillfen_abc"},"type":"http","url":"http://127.0.0.1:8080/mcp"}}})");
  const auto cursor_http = nlohmann::json::parse(snippet(McpClientKind::Cursor, McpTransport::Http, plain));
  EXPECT_FALSE(cursor_http["mcpServers"]["quillfen"].contains("type"));
  // Claude Desktop runs a pinned mcp-remote; the header has no blank after the colon.
  const auto desktop = nlohmann::json::parse(snippet(McpClientKind::ClaudeDesktop, McpTransport::Http, plain));
  EXPECT_EQ(desktop["mcpServers"]["quillfen"].dump(),
            R"({"args":["-y","mcp-remote@0.15.1","http://127.0.0.1:8080/mcp","--header","Authorization:Bearer quillfen_abc"],"command":"npx"})");
  // A Windows path's backslash is doubled in JSON.
  const mcp_snippets::SnippetInput windows{"C:\\Q\\quillfen.exe", "", std::nullopt, 1};
  EXPECT_NE(snippet(McpClientKind::Cursor, McpTransport::Stdio, windows).find("C:\\\\Q\\\\quillfen.exe"),
            std::string::npos);
}

TEST(McpTexts, AccessToken) {
  quillfen::testing::TempProfile profile;
  EXPECT_FALSE(mcp_ui::read_mcp_token());
  auto first = mcp_ui::create_mcp_token();
  auto second = mcp_ui::create_mcp_token();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const auto& t : {*first, *second}) {
    // 9 characters of prefix and 64 after it.
    EXPECT_EQ(t.size(), 73u);
    EXPECT_TRUE(mcp_ui::is_valid_token(t)) << t;
  }
  // Creating a token replaces the stored one, so the first is no longer read back.
  EXPECT_EQ(mcp_ui::read_mcp_token(), second);
  const fs::path file = profile.app_folder() / "mcp-token.enc";
  // Never in clear text, owner-only.
  std::ifstream in(file, std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(stored.find("quillfen_"), std::string::npos);
  EXPECT_EQ(fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);

  // A stored text of another form reads as no token.
  auto store = [&](std::string_view text) {
    // Seals the text with the profile's own key, so that a refusal below comes from the token's
    // form and not from a failed decryption.
    auto key = settings::load_or_create_encryption_key();
    auto sealed = settings::encrypt_secret(
        *key, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(sealed->data()), static_cast<std::streamsize>(sealed->size()));
  };
  // In turn: nothing after the prefix, too short, another prefix, and the right length in upper
  // case.
  for (const std::string& bad : std::vector<std::string>{"quillfen_", "quillfen_abc", "other_0123", "quillfen_" + std::string(64, 'A')}) {
    store(bad);
    EXPECT_FALSE(mcp_ui::read_mcp_token()) << bad;
  }
  store("quillfen_" + std::string(64, 'e'));
  // The same way of storing works with a well-formed token, which shows that the refusals above
  // are due to the texts.
  EXPECT_TRUE(mcp_ui::read_mcp_token());
  // A new key makes the old file unreadable.
  fs::remove(profile.app_folder() / ".key");
  // The token file is still there; only the key it was sealed with is gone.
  EXPECT_FALSE(mcp_ui::read_mcp_token());
}

TEST(McpTexts, MaskedToken) {
  const std::string token = "quillfen_" + std::string(60, '0') + "9abc";
  const std::string bullets = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
  // The number of bullets is fixed and does not reveal the token's length.
  EXPECT_EQ(mcp_ui::masked_token(token), "quillfen_" + bullets + "9abc");
  // A text shorter than four characters is shown whole, and the prefix is written even when the
  // input lacks it.
  EXPECT_EQ(mcp_ui::masked_token("ab"), "quillfen_" + bullets + "ab");
  // The last four are counted in characters, not bytes: é, é, y and z take 6 bytes, and four bytes
  // would keep only one é.
  EXPECT_EQ(mcp_ui::masked_token("x\xC3\xA9\xC3\xA9yz"), "quillfen_" + bullets + "\xC3\xA9\xC3\xA9yz");
}

}  // namespace
