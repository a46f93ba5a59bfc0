// The HTTP transport: the Host, Origin, token and protocol-header checks, and
// a running server on a free loopback port driven over raw sockets (status
// codes, headers, body limit, keep-alive, time limits, the connection cap,
// stop).
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "core/mcp_server/http.hpp"
#include "tests/mcp_http_client.hpp"
#include "tests/mcp_test_tools.hpp"

using namespace quillfen;
using quillfen::testing::Client;
using quillfen::testing::Response;
using nlohmann::json;
namespace h = mcp_http;

namespace {

TEST(McpHttp, HostOriginAndToken) {
  struct HostCase {
    std::optional<std::string_view> host;
    bool ok;
  } hosts[] = {{"127.0.0.1", true},      {"localhost", true},        {"[::1]", true},
               {"LOCALHOST:47821", true}, {"[::1]:47821", true},      {"localhost:47822", false},
               {std::nullopt, false},    {"evil.example", false},     {"127.0.0.1:47821 ", false},
               {"localhost.", false}};
  for (auto& c : hosts) EXPECT_EQ(h::host_allowed(c.host, 47821), c.ok) << c.host.value_or("(none)");

  struct OriginCase {
    std::optional<std::string_view> origin;
    bool ok;
  } origins[] = {{std::nullopt, true},           {"http://localhost:3000", true},
                 {"https://127.0.0.1", true},    {"HTTP://[::1]:9", true},
                 {"http://localhost:", true},    {"http://localhost:3000/", false},
                 {"null", false},                {"", false},
                 {"http://evil.example", false}, {"http://localhost.evil.example", false},
                 {"http://[::1", false},         {"ftp://localhost", false},
                 {"http://localhost:30a0", false}};
  for (auto& c : origins) EXPECT_EQ(h::origin_allowed(c.origin), c.ok) << c.origin.value_or("(none)");

  const std::string token = "quillfen_" + std::string(64, 'a');
  struct TokenCase {
    std::optional<std::string> header;
    bool ok;
  } tokens[] = {{"Bearer " + token, true},
                {"bearer  " + token + " ", true},
                {"BEARER \t" + token, true},
                {"Bearer", false},
                {"Bearer ", false},
                {"Basic " + token, false},
                {"Bearer " + token + "b", false},
                {"Bearer" + token, false},
                {std::nullopt, false}};
  for (auto& c : tokens) EXPECT_EQ(h::bearer_token_matches(c.header, token), c.ok) << c.header.value_or("(none)");
  EXPECT_FALSE(h::bearer_token_matches("Bearer ", ""));
}

TEST(McpHttp, HeaderValueDecoding) {
  EXPECT_EQ(h::decode_header_value("echo"), "echo");
  EXPECT_EQ(h::decode_header_value(""), "");
  EXPECT_EQ(h::decode_header_value("=?base64?ZWNobw==?="), "echo");
  EXPECT_EQ(h::decode_header_value("=?base64?ZWNobw?="), "echo");
  EXPECT_EQ(h::decode_header_value("=?base64?w6k=?="), "\xC3\xA9");
  EXPECT_EQ(h::decode_header_value("=?base64?="), "=?base64?=");  // not longer than 10
  EXPECT_FALSE(h::decode_header_value("=?base64?ZWN o?="));
  EXPECT_FALSE(h::decode_header_value("=?base64?ZWNob?="));  // a final group of one
  EXPECT_FALSE(h::decode_header_value("=?base64?/w==?="));   // 0xFF is not UTF-8
}

TEST(McpHttp, ProtocolHeaders) {
  const json dated_call = {{"jsonrpc", "2.0"}, {"id", 4}, {"method", "tools/call"},
                           {"params", {{"name", "echo"}, {"_meta", {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}}}}};
  auto with = [](std::map<std::string, std::string> values) {
    return h::HeaderLookup([values](std::string_view name) -> std::optional<std::string_view> {
      auto it = values.find(std::string(name));
      if (it == values.end()) return std::nullopt;
      return std::string_view(it->second);
    });
  };
  struct Case {
    std::map<std::string, std::string> headers;
    json message;
    std::optional<std::pair<int, std::string>> refusal;  // code, message
  } cases[] = {
      {{{"Mcp-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/call"}, {"Mcp-Name", "echo"}}, dated_call, std::nullopt},
      {{{"Mcp-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/call"}, {"Mcp-Name", "=?base64?ZWNobw==?="}}, dated_call, std::nullopt},
      {{{"Mcp-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/call"}}, dated_call,
       std::pair{-32020, "Header mismatch: Mcp-Name (missing) does not match the body's echo"}},
      {{{"Mcp-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/list"}, {"Mcp-Name", "echo"}}, dated_call,
       std::pair{-32020, "Header mismatch: Mcp-Method tools/list does not match the body's tools/call"}},
      {{{"Mcp-Method", "tools/call"}, {"Mcp-Name", "echo"}}, dated_call,
       std::pair{-32020, "Header mismatch: MCP-Protocol-Version (missing) does not match the body's 2026-07-28"}},
      {{}, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}, std::nullopt},
      {{{"Mcp-Protocol-Version", "2024-11-05"}}, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}, std::nullopt},
      {{{"Mcp-Protocol-Version", "2025-01-01"}}, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}},
       std::pair{-32022, "Unsupported protocol version"}},
  };
  for (auto& c : cases) {
    auto refused = h::check_protocol_headers(with(c.headers), c.message);
    ASSERT_EQ(refused.has_value(), c.refusal.has_value()) << c.message.dump();
    if (!refused) continue;
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body->at("error").at("code"), c.refusal->first);
    EXPECT_EQ(refused->body->at("error").at("message"), c.refusal->second);
    if (c.refusal->first == -32020) {
      EXPECT_EQ(refused->body->at("id"), 4);
    }
  }
}

// --- A running server ----------------------------------------------------------

struct Running {
  std::shared_ptr<quillfen::testing::TestTools> tools = std::make_shared<quillfen::testing::TestTools>();
  std::shared_ptr<h::McpHttpState> state;
  std::unique_ptr<h::ServerHandle> server;
  std::uint16_t port = 0;
  std::string token = "quillfen_" + std::string(64, '1');

  explicit Running(h::Limits limits = {}) {
    auto listener = h::bind_listener(0);
    EXPECT_TRUE(listener) << listener.error().text;
    port = listener->port();
    state = std::make_shared<h::McpHttpState>(
        mcp_protocol::new_server_context([] { return mcp_protocol::McpToolSettings{}; }, tools), token,
        port);
    state->limits = limits;
    server = h::run_http_server(std::move(*listener), state);
  }

  std::string request(std::string_view method, std::string_view target, std::string_view body,
                      std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> headers = {{"Host", "127.0.0.1:" + std::to_string(port)},
                                                  {"Authorization", "Bearer " + token},
                                                  {"Content-Type", "application/json"}};
    for (auto& [k, v] : extra) {
      if (v.empty())
        headers.erase(k);
      else
        headers[k] = v;
    }
    std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    for (auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
  }

  Response exchange(std::string_view method, std::string_view target, std::string_view body,
                    std::map<std::string, std::string> extra = {}) const {
    Client c(port);
    c.send(request(method, target, body, std::move(extra)));
    auto r = c.read_response();
    EXPECT_TRUE(r);
    return r.value_or(Response{});
  }
};

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

json error_of(const Response& r) {
  return json::parse(r.body).at("error");
}

TEST(McpHttp, Refusals) {
  Running s;
  auto ok = s.exchange("POST", "/mcp", kPing);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.headers["content-type"], "application/json");
  EXPECT_EQ(ok.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(s.exchange("POST", "/mcp?x=1", kPing).status, 200);

  struct Case {
    std::string method, target;
    std::map<std::string, std::string> headers;
    int status;
    std::string message;
  } cases[] = {
      {"POST", "/mcp/", {}, 404, "Not found: the MCP endpoint is /mcp"},
      {"POST", "/MCP", {}, 404, "Not found: the MCP endpoint is /mcp"},
      {"POST", "/mcp", {{"Host", "localhost:1"}}, 403, "Forbidden: unexpected Host"},
      {"GET", "/mcp", {{"Origin", "http://evil.example"}}, 403, "Forbidden: Origin is not local"},
      {"POST", "/mcp", {{"Origin", "null"}}, 403, "Forbidden: Origin is not local"},
      {"GET", "/mcp", {}, 405, "Only POST is served"},
      {"POST", "/mcp", {{"Authorization", "Bearer quillfen_wrong"}}, 401, "Unauthorized: missing or wrong bearer token"},
      {"POST", "/mcp", {{"Authorization", ""}}, 401, "Unauthorized: missing or wrong bearer token"},
  };
  for (auto& c : cases) {
    auto r = s.exchange(c.method, c.target, kPing, c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.headers["content-type"], "application/json");
    EXPECT_EQ(error_of(r).at("message"), c.message);
    EXPECT_EQ(error_of(r).at("code"), -32600);
    EXPECT_TRUE(json::parse(r.body).at("id").is_null());
    EXPECT_EQ(r.headers.count("allow"), c.status == 405 ? 1u : 0u);
    if (c.status == 405) {
      EXPECT_EQ(r.headers["allow"], "POST");
    }
    if (c.status == 401) {
      EXPECT_EQ(r.headers["www-authenticate"], "Bearer realm=\"quillfen\"");
    }
  }
  // The body of a refused request is never dispatched.
  EXPECT_TRUE(s.tools->seen().empty());

  // A regenerated token applies from the next request on.
  const std::string old_token = s.token;
  s.state->set_token("quillfen_" + std::string(64, '2'));
  EXPECT_EQ(s.exchange("POST", "/mcp", kPing).status, 401);
  s.token = s.state->token();
  EXPECT_EQ(s.exchange("POST", "/mcp", kPing).status, 200);
}

TEST(McpHttp, BodiesAndAnswers) {
  Running s;
  std::string exact = R"({"jsonrpc":"2.0","id":2,"method":"ping","pad":")";
  exact += std::string(h::kMaxBodyBytes - exact.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), h::kMaxBodyBytes);
  EXPECT_EQ(s.exchange("POST", "/mcp", exact).status, 200);
  std::string over = exact;
  over.insert(over.size() - 2, "x");
  auto large = s.exchange("POST", "/mcp", over);
  EXPECT_EQ(large.status, 413);
  EXPECT_EQ(error_of(large).at("message"), "Body too large or unreadable");

  auto bad = s.exchange("POST", "/mcp", "{\"jsonrpc\":");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(error_of(bad).at("code"), -32700);

  for (std::string body : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", R"({"jsonrpc":"2.0","id":3})"}) {
    auto quiet = s.exchange("POST", "/mcp", body);
    EXPECT_EQ(quiet.status, 202) << body;
    EXPECT_EQ(quiet.body, "");
    EXPECT_EQ(quiet.headers.count("content-type"), 0u);
  }
  EXPECT_EQ(s.exchange("POST", "/mcp", "[" + kPing + "]").status, 400);
  EXPECT_EQ(s.exchange("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})",
                       {{"Mcp-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "x"}})
                .status,
            404);
  auto header_version = s.exchange("POST", "/mcp", kPing, {{"Mcp-Protocol-Version", "2030-01-01"}});
  EXPECT_EQ(header_version.status, 400);
  EXPECT_EQ(error_of(header_version).at("code"), -32022);

  // A tool call answers through the dispatcher.
  auto called = s.exchange("POST", "/mcp", R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"}}})");
  EXPECT_EQ(json::parse(called.body).at("result").at("content").at(0).at("text"), "hi");
  EXPECT_EQ(s.state->server.state->calls.load(), 1u);
}

TEST(McpHttp, KeepAliveAndTimeLimits) {
  h::Limits limits;
  limits.head = std::chrono::milliseconds(300);
  limits.idle = std::chrono::milliseconds(600);
  limits.max_connections = 3;
  Running s(limits);

  // Two requests on one connection, then it idles until the idle limit.
  Client kept(s.port);
  kept.send(s.request("POST", "/mcp", kPing));
  ASSERT_TRUE(kept.read_response());
  kept.send(s.request("POST", "/mcp", kPing));
  ASSERT_TRUE(kept.read_response());
  EXPECT_FALSE(kept.closed_within(std::chrono::milliseconds(350)));
  EXPECT_TRUE(kept.closed_within(std::chrono::milliseconds(2000)));

  // A head that never ends is closed at the head's limit; so is a silent
  // new connection.
  Client slow_head(s.port), silent(s.port);
  slow_head.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1");
  EXPECT_TRUE(slow_head.closed_within(std::chrono::milliseconds(2000)));
  EXPECT_TRUE(silent.closed_within(std::chrono::milliseconds(2000)));

  // A body that stops arriving gets 413.
  h::Limits body_limits;
  body_limits.body = std::chrono::milliseconds(300);
  Running b(body_limits);
  Client stalled(b.port);
  std::string req = b.request("POST", "/mcp", kPing);
  stalled.send(req.substr(0, req.size() - 5));
  auto r = stalled.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
}

TEST(McpHttp, ConnectionCapAndStop) {
  h::Limits limits;
  limits.max_connections = 2;
  Running s(limits);
  Client a(s.port), b(s.port);
  a.send("P");
  b.send("P");
  for (int i = 0; i < 100 && s.server->open_connections() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(s.server->open_connections(), 2u);
  Client third(s.port);
  EXPECT_TRUE(third.closed_within(std::chrono::milliseconds(2000)));

  // A stop frees the port and ends the open connections, a call in progress too.
  Client calling(s.port);
  s.server->stop();
  EXPECT_TRUE(a.closed_within(std::chrono::milliseconds(2000)));
  auto again = h::bind_listener(s.port);
  EXPECT_TRUE(again) << again.error().text;

  // A port in use is told apart from other failures.
  auto taken = h::bind_listener(s.port);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().address_in_use);
}

TEST(McpHttp, StopAbandonsARunningTool) {
  Running s;
  Client c(s.port);
  c.send(s.request("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow","arguments":{"ms":5000}}})"));
  for (int i = 0; i < 100 && s.tools->seen().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto started = std::chrono::steady_clock::now();
  s.server->stop();
  EXPECT_FALSE(c.read_response());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(s.state->server.state->calls.load(), 0u);
}

}  // namespace
