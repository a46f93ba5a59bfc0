// The HTTP transport: the Host, Origin, token and protocol-header checks, and
// a running server on a free loopback port driven over raw sockets (status
// codes, headers, body limit, keep-alive, time limits, the connection cap,
// stop).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/mcp_server/http.hpp"
#include "core/mcp_server/runtime.hpp"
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
    EXPECT_EQ(refused->body->at("id"), c.message.at("id"));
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

// Keeps the server's two threads busy, as a flood keeps them, until it is
// dropped: what clients send meanwhile waits on their sockets, all of it
// there when the server next looks.
class HeldThreads {
 public:
  HeldThreads() {
    auto executor = mcp_ui::http_runtime();
    EXPECT_TRUE(executor) << executor.error();
    for (int i = 0; i < 2; ++i)
      boost::asio::post(*executor, [busy = busy_, go = go_] {
        ++*busy;
        go.wait();
      });
    while (*busy_ < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HeldThreads() { release_.set_value(); }

 private:
  std::promise<void> release_;
  std::shared_future<void> go_ = release_.get_future().share();
  std::shared_ptr<std::atomic<int>> busy_ = std::make_shared<std::atomic<int>>(0);
};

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
    // Without a body nothing is left unread: the connection is kept for a
    // next request, which is answered on it. With a body (never read
    // without the checks passed) it ends after the answer.
    Client client(s.port);
    client.send(s.request(c.method, c.target, "", c.headers));
    auto kept = client.read_response().value_or(Response{});
    EXPECT_EQ(kept.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(kept.headers.count("connection"), 0u) << c.status;
    client.send(s.request(c.method, c.target, kPing, c.headers));
    auto r = client.read_response().value_or(Response{});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.headers["connection"], "close") << c.status;
    EXPECT_TRUE(client.closed_within(std::chrono::milliseconds(2000))) << c.status;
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

  // A connection kept after its refusal serves a request that passes.
  {
    Client client(s.port);
    client.send(s.request("POST", "/mcp", "", {{"Authorization", "Bearer quillfen_wrong"}}));
    EXPECT_EQ(client.read_response().value_or(Response{}).status, 401);
    client.send(s.request("POST", "/mcp", kPing));
    auto r = client.read_response().value_or(Response{});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
  }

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
  // At the pending cap a new connection closes a stalled one: the oldest
  // that has sent nothing once it has had its grace, else the oldest head
  // that has had its own; one whose whole head came with it may also close
  // the oldest of those that have not, a silent one first. Without one it
  // is refused, save one that has sent nothing (a client whose head is on
  // its way looks the same), which is taken beyond the places. Below the
  // cap it is taken beside them.
  using std::chrono::milliseconds;
  struct Case {
    std::size_t cap;
    milliseconds grace, silent_grace;
    bool b_silent;  // b sends nothing (a always sends a byte of a head)
    char third;     // the new one sends 's' nothing, 'p' a byte, 'w' a whole head without the token
    char closed;    // 'a', 'b', 't' (the new one, refused) or none
  } cases[] = {{2, milliseconds(0), milliseconds(0), false, 's', 'a'},
               {2, milliseconds(60'000), milliseconds(0), false, 's', 0},
               {2, milliseconds(60'000), milliseconds(0), false, 'p', 't'},
               {2, milliseconds(60'000), milliseconds(0), false, 'w', 'a'},
               {100, milliseconds(60'000), milliseconds(0), false, 'p', 0},
               {2, milliseconds(60'000), milliseconds(0), true, 's', 'b'},
               {2, milliseconds(0), milliseconds(0), true, 'p', 'b'},
               {100, milliseconds(60'000), milliseconds(0), true, 's', 0},
               // A silent one within its grace stays while a head that had its time can go.
               {2, milliseconds(0), milliseconds(60'000), true, 'p', 'a'},
               // None has had its time.
               {2, milliseconds(60'000), milliseconds(60'000), true, 's', 0},
               {2, milliseconds(60'000), milliseconds(60'000), true, 'p', 't'},
               {2, milliseconds(60'000), milliseconds(60'000), true, 'w', 'b'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.cap << " " << c.grace.count() << " " << c.silent_grace.count() << " "
                 << c.b_silent << " " << c.third);
    h::Limits limits;
    limits.max_pending = c.cap;
    limits.pending_grace = c.grace;
    limits.silent_grace = c.silent_grace;
    limits.defer_accept = false;  // silent ones reach the slots at once
    Running s(limits);
    // a is taken before b connects: on a busy machine two connections made
    // one after the other can reach the listener the other way round.
    Client a(s.port);
    a.send("P");
    for (int i = 0; i < 100 && s.server->open_connections() < 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Client b(s.port);
    if (!c.b_silent) b.send("P");
    for (int i = 0; i < 100 && s.server->open_connections() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(s.server->open_connections(), 2u);
    // What the new one sends is there before the server takes it.
    std::optional<HeldThreads> held(std::in_place);
    Client third(s.port);
    if (c.third == 'p') third.send("P");
    if (c.third == 'w') third.send(s.request("POST", "/mcp", "", {{"Authorization", ""}}));
    held.reset();
    const std::map<char, Client*> clients = {{'a', &a}, {'b', &b}, {'t', &third}};
    if (c.closed) {
      EXPECT_TRUE(clients.at(c.closed)->closed_within(std::chrono::milliseconds(2000)));
    }
    for (auto [name, client] : clients) {
      if (name != c.closed) {
        EXPECT_FALSE(client->closed_within(std::chrono::milliseconds(50))) << name;
      }
    }
    if (!c.closed) {
      for (int i = 0; i < 100 && s.server->open_connections() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(s.server->open_connections(), 3u);
    }
  }

  Running s;
  Client idle(s.port);
  idle.send("P");
  // A stop frees the port and ends the open connections, a call in progress too.
  Client calling(s.port);
  s.server->stop();
  EXPECT_TRUE(idle.closed_within(std::chrono::milliseconds(2000)));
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

// Heads the HTTP reader cannot read are answered 400 with a JSON-RPC error;
// a Host or Origin that is given twice or is not visible ASCII is refused,
// whatever its other copy says. Each connection ends after its answer.
TEST(McpHttp, HeadsThatCannotBeReadOrTrusted) {
  Running s;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.port) + "\r\n";
  const std::string token = "Authorization: Bearer " + s.token + "\r\n";
  auto head = [&](std::string fields) {
    return "POST /mcp HTTP/1.1\r\n" + fields + token +
           "Content-Length: " + std::to_string(kPing.size()) + "\r\n\r\n" + kPing;
  };
  const std::string bad = "Bad request: the request head cannot be read";
  struct Case {
    std::string what, bytes;
    int status;
    std::string message;  // the start of it
  } cases[] = {
      {"a head over 8 KiB", head(host + "X-Pad: " + std::string(9'000, 'a') + "\r\n"), 400, bad},
      {"a NUL in a value", head(host + std::string("X-Pad: a\0b\r\n", 12)), 400, bad},
      {"an HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400, bad},
      {"two lengths",
       "POST /mcp HTTP/1.1\r\n" + host + token + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n" +
           kPing,
       400, bad},
      {"Host twice", head(host + "Host: evil.example\r\n"), 403, "Forbidden: unexpected Host"},
      {"the same Host twice", head(host + host), 403, "Forbidden: unexpected Host"},
      {"a Host above 126", head("Host: 127.0.0.1:" + std::to_string(s.port) + "\xC3\xA9\r\n"), 403,
       "Forbidden: unexpected Host"},
      {"an Origin above 126", head(host + "Origin: http://localhost\xFF\r\n"), 403,
       "Forbidden: Origin is not local"},
      {"Origin twice", head(host + "Origin: http://localhost\r\nOrigin: http://evil.example\r\n"),
       403, "Forbidden: Origin is not local"},
  };
  for (const auto& c : cases) {
    Client client(s.port);
    client.send(c.bytes);
    auto r = client.read_response();
    ASSERT_TRUE(r) << c.what << ": no answer";
    EXPECT_EQ(r->status, c.status) << c.what;
    EXPECT_EQ(r->headers["content-type"], "application/json") << c.what;
    const json body = json::parse(r->body);
    EXPECT_EQ(body.at("error").at("code"), -32600) << c.what;
    EXPECT_TRUE(body.at("error").at("message").get<std::string>().starts_with(c.message))
        << c.what << ": " << r->body;
    EXPECT_TRUE(body.at("id").is_null()) << c.what;
    EXPECT_TRUE(client.closed_within(std::chrono::milliseconds(2000))) << c.what;
  }
  // The same request with one Host and a readable Origin passes.
  auto passed = s.exchange("POST", "/mcp", kPing, {{"Origin", "http://localhost:3000"}});
  EXPECT_EQ(passed.status, 200);
  EXPECT_TRUE(s.tools->seen().empty());
}

// 100 heads that never end and 64 connections without the token, all open
// at once and more than the 128 pending places, leave a client with the
// token its answer: the heads' places are given to newer connections, and a
// refused connection, kept for its next request, is among the first to
// make room.
TEST(McpHttp, SlowHeadsAndTokenlessConnectionsLeaveRoomForTheToken) {
  h::Limits limits;
  limits.head = std::chrono::milliseconds(60'000);  // longer than the test: they never time out
  limits.max_pending = 128;
  Running s(limits);
  std::vector<std::unique_ptr<Client>> slow, tokenless;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<Client>(s.port));
    slow.back()->send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1");
  }
  for (int i = 0; i < 64; ++i) {
    tokenless.push_back(std::make_unique<Client>(s.port));
    tokenless.back()->send(s.request("POST", "/mcp", "", {{"Authorization", "Bearer quillfen_x"}}));
  }
  for (auto& c : tokenless) {
    auto r = c->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
  }
  // Answered at once, not when the heads' time runs out.
  const auto asked = std::chrono::steady_clock::now();
  auto ping = s.exchange("POST", "/mcp", kPing);
  EXPECT_EQ(ping.status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  // A pushed-out connection and the ping's own end on the server's threads
  // a moment after their clients see them end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (s.server->open_connections() > limits.max_pending && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LE(s.server->open_connections(), limits.max_pending);
}

// Connections that send nothing and come back as soon as they are closed,
// many more of them than the server keeps pending, while curl sends whole
// requests with the token, each on a connection of its own: every request is
// answered, and the system holds the silent ones back, so that none of them
// is even taken and pushed out to come back. Few pending places, so that
// silent ones taken as they came would turn them over within what the
// server takes to read a head (with 8 and no holding back, a busy machine's
// curl now and then had not written its head before eight more came); from
// four threads, so that the idle ones would queue to be accepted ahead of
// curl's, as a flood does.
TEST(McpHttp, IdleConnectionsThatReconnectLoseNoRequestWithTheToken) {
  h::Limits limits;
  limits.max_pending = 24;
  limits.silent_grace = std::chrono::milliseconds(5);
  Running s(limits);
  std::atomic<bool> flooding = true;
  std::atomic<int> reconnects = 0;
  std::atomic<int> connected = 0;
  auto flood_some = [&](int count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < count; ++i) {
      idle.push_back(std::make_unique<Client>(s.port));
      connected += idle.back()->connected();
    }
    std::vector<pollfd> fds;
    while (flooding && std::chrono::steady_clock::now() < end) {
      fds.clear();
      for (auto& c : idle) fds.push_back({c->fd(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0 || !idle[i]->closed_within(std::chrono::milliseconds(0))) continue;
        idle[i] = std::make_unique<Client>(s.port);
        ++reconnects;
      }
    }
  };
  std::vector<std::thread> flood;
  for (int t = 0; t < 4; ++t) flood.emplace_back(flood_some, 64);
  for (int i = 0; i < 200 && connected < 4 * 64; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(connected, 4 * 64);
  const int before = reconnects;
  const std::string url = "http://127.0.0.1:" + std::to_string(s.port) + "/mcp";
  std::string command = "curl -s -w '%{http_code}\\n' -H 'Connection: close' "
                        "-H 'Content-Type: application/json' -H 'Authorization: Bearer " +
                        s.token + "' --data '" + kPing + "'";
  constexpr int kRequests = 100;
  for (int i = 0; i < kRequests; ++i) command += " -o /dev/null " + url;
  std::string codes;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char line[64];
    while (std::fgets(line, sizeof line, out)) codes += line;
    ::pclose(out);
  }
  const int during = reconnects - before;
  flooding = false;
  for (auto& t : flood) t.join();
  // One status a request, in order; "000" for one closed with no answer.
  std::string lost;
  int statuses = 0;
  for (std::size_t at = 0, lf; (lf = codes.find('\n', at)) != std::string::npos; at = lf + 1) {
    const std::string code = codes.substr(at, lf - at);
    if (code != "200") lost += " #" + std::to_string(statuses) + ": " + code;
    ++statuses;
  }
  EXPECT_EQ(statuses, kRequests);
  EXPECT_EQ(lost, "");
  // The idle ones were held back all along: none was taken and closed.
  EXPECT_EQ(before + during, 0);
}

// With connections that send nothing connected before and after it, a client
// whose head comes a moment after it connected (a busy machine's client that
// lost the processor in between) is answered: the system holds the silent
// ones back until they send or their head's time has passed, so that they
// never fill the pending places ahead of it nor push it out. Handed over
// then, they are pushed out in their turn.
TEST(McpHttp, AHeadThatComesWithinTheSilentGraceIsAnswered) {
  h::Limits limits;
  limits.max_pending = 3;
  limits.head = std::chrono::milliseconds(1000);
  limits.pending_grace = std::chrono::milliseconds(60'000);
  limits.silent_grace = std::chrono::milliseconds(1500);
  Running s(limits);
  Client first(s.port), second(s.port);
  Client late(s.port);
  std::vector<std::unique_ptr<Client>> flood;
  for (int i = 0; i < 6; ++i) flood.push_back(std::make_unique<Client>(s.port));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(s.server->open_connections(), 0u);
  late.send(s.request("POST", "/mcp", kPing));
  auto answer = late.read_response();
  ASSERT_TRUE(answer) << "closed with no answer";
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(first.closed_within(std::chrono::milliseconds(5000)));
  EXPECT_TRUE(second.closed_within(std::chrono::milliseconds(5000)));
}

// A request with the token is answered while every pending place is taken
// by connections that stall (heads cut short, one byte, or nothing), none
// of which has had its time: the new connection is taken at once rather
// than after a wait for one of them, and one of them makes room for it, a
// silent one before any that sent part of a head. The stalled ones are not
// closed otherwise, and no request is closed unanswered.
TEST(McpHttp, ARequestWithTheTokenIsAnsweredWhileThePlacesAreFullOfStalledHeads) {
  constexpr std::size_t kPlaces = 16;
  struct Case {
    std::size_t silent;  // of the kPlaces, connected after the heads
  } cases[] = {{0}, {4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.silent << " silent");
    h::Limits limits;
    limits.max_pending = kPlaces;
    // Longer than the test: none of them has had its time.
    limits.head = limits.pending_grace = limits.silent_grace = std::chrono::milliseconds(600'000);
    limits.defer_accept = false;  // silent ones reach the places at once
    Running s(limits);
    // Each taken before the next connects, so that they are taken in order
    // (on a busy machine two connections made one after the other can reach
    // the listener the other way round).
    auto taken = [&](std::size_t count) {
      for (int i = 0; i < 400 && s.server->open_connections() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return s.server->open_connections() == count;
    };
    std::vector<std::unique_ptr<Client>> heads, silent;
    for (std::size_t i = 0; i + c.silent < kPlaces; ++i) {
      heads.push_back(std::make_unique<Client>(s.port));
      heads.back()->send(i % 2 ? "P" : "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1");
      ASSERT_TRUE(taken(i + 1));
    }
    for (std::size_t i = 0; i < c.silent; ++i) {
      silent.push_back(std::make_unique<Client>(s.port));
      ASSERT_TRUE(taken(heads.size() + i + 1));
    }
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
      Client client(s.port);
      client.send(s.request("POST", "/mcp", kPing));
      // Far within the stalled ones' time, which a wait for them would take.
      if (!client.readable_within(std::chrono::milliseconds(30'000))) break;
      auto r = client.read_response();
      ASSERT_TRUE(r) << "request " << i << " closed with no answer";
      EXPECT_EQ(r->status, 200);
      ++answered;
    }
    EXPECT_EQ(answered, 20);
    // One made room for the first request: the oldest silent one, else the
    // oldest head; the later ones found the place it left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (s.server->open_connections() > kPlaces - 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(s.server->open_connections(), kPlaces - 1);
    std::string closed;
    for (std::size_t i = 0; i < heads.size(); ++i)
      if (heads[i]->closed_within(std::chrono::milliseconds(20))) closed += " head " + std::to_string(i);
    for (std::size_t i = 0; i < silent.size(); ++i)
      if (silent[i]->closed_within(std::chrono::milliseconds(20))) closed += " silent " + std::to_string(i);
    EXPECT_EQ(closed, c.silent ? " silent 0" : " head 0");
  }
}

// At a full pool, the connection whose whole head has come is never the one
// closed for a new connection, even when it is the oldest heard and its
// head is still unread (the server's threads busy, as under a flood, while
// the head and the new connection come): a stalled one is closed for the
// new one, else the new one is refused.
TEST(McpHttp, AWholeHeadIsNeverClosedForANewConnection) {
  struct Case {
    const char* what;
    bool silent_stalled;  // the last place holds a connection silent past its grace, not a head
    bool whole_newcomer;  // the new one sends a whole head without the token, not a byte
    const char* closed;
  } cases[] = {
      {"heads within their grace: the new one is refused", false, false, "new"},
      {"a new whole head: the oldest head within its grace goes", false, true, "head 0"},
      {"one silent past its grace goes", true, false, "last"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h::Limits limits;
    limits.max_pending = 3;
    limits.head = limits.pending_grace = std::chrono::milliseconds(600'000);
    limits.silent_grace =
        c.silent_stalled ? std::chrono::milliseconds(0) : std::chrono::milliseconds(600'000);
    limits.defer_accept = false;  // the token's connection is taken before its head
    Running s(limits);
    auto taken = [&](std::size_t count) {
      for (int i = 0; i < 400 && s.server->open_connections() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return s.server->open_connections() == count;
    };
    Client token(s.port);
    ASSERT_TRUE(taken(1));
    Client head0(s.port);
    head0.send("P");
    ASSERT_TRUE(taken(2));
    Client last(s.port);
    if (!c.silent_stalled) last.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1");
    ASSERT_TRUE(taken(3));
    std::optional<Client> newcomer;
    {
      HeldThreads held;
      newcomer.emplace(s.port);
      newcomer->send(c.whole_newcomer ? s.request("POST", "/mcp", "", {{"Authorization", ""}})
                                      : "P");
      token.send(s.request("POST", "/mcp", kPing));
    }
    auto answer = token.read_response();
    if (!answer) {
      ADD_FAILURE() << "the request with the token was closed unanswered";
      continue;
    }
    EXPECT_EQ(answer->status, 200);
    if (c.whole_newcomer) {
      EXPECT_EQ(newcomer->read_response().value_or(Response{}).status, 401);
    }
    const std::map<std::string, Client*> others = {
        {"head 0", &head0}, {"last", &last}, {"new", &*newcomer}};
    EXPECT_TRUE(others.at(c.closed)->closed_within(std::chrono::milliseconds(2000)));
    for (auto [name, client] : others) {
      if (name != c.closed) {
        EXPECT_FALSE(client->closed_within(std::chrono::milliseconds(50))) << name;
      }
    }
  }
}

// Bytes that hold a blank line the parser still wants more before (it reads
// eight bytes of a version before it judges the line) are a head that has
// not all come: places full of them leave a request with the token room.
TEST(McpHttp, ABlankLineTheParserWantsMoreBeforeEndsNoHead) {
  h::Limits limits;
  limits.max_pending = 3;
  limits.head = limits.pending_grace = limits.silent_grace = std::chrono::milliseconds(600'000);
  Running s(limits);
  std::vector<std::unique_ptr<Client>> cut;
  for (std::size_t i = 0; i < limits.max_pending; ++i) {
    cut.push_back(std::make_unique<Client>(s.port));
    cut.back()->send("GET / \r\n\r\n");
    for (int k = 0; k < 400 && s.server->open_connections() < i + 1; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(s.server->open_connections(), limits.max_pending);
  Client token(s.port);
  {
    HeldThreads held;  // its head is there when the server takes it
    token.send(s.request("POST", "/mcp", kPing));
  }
  auto answer = token.read_response();
  ASSERT_TRUE(answer) << "the request with the token was refused";
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(cut[0]->closed_within(std::chrono::milliseconds(2000)));
}

// A connection that ends before its first byte (a FIN, or a reset) is
// closed, served by nothing: at a full pool of heads within their grace it
// makes no one leave, however many come.
TEST(McpHttp, AConnectionThatEndsBeforeItsFirstByteCostsNoOne) {
  struct Case {
    const char* what;
    bool defer_accept;
    bool reset;
  } cases[] = {{"a FIN, held back by the system", true, false},
               {"a FIN, taken at once", false, false},
               {"a reset, taken at once", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h::Limits limits;
    limits.max_pending = 3;
    limits.head = limits.pending_grace = limits.silent_grace = std::chrono::milliseconds(600'000);
    limits.defer_accept = c.defer_accept;
    Running s(limits);
    std::vector<std::unique_ptr<Client>> heads;
    for (std::size_t i = 0; i < limits.max_pending; ++i) {
      heads.push_back(std::make_unique<Client>(s.port));
      heads.back()->send("POST /mcp HTTP/1.1\r\n");
    }
    for (int i = 0; i < 400 && s.server->open_connections() < limits.max_pending; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(s.server->open_connections(), limits.max_pending);
    for (int i = 0; i < 20; ++i) {
      Client gone(s.port);
      if (c.reset) {
        const linger now{1, 0};
        ::setsockopt(gone.fd(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
      } else {
        ::shutdown(gone.fd(), SHUT_WR);
        EXPECT_TRUE(gone.closed_within(std::chrono::milliseconds(5000))) << i;
      }
    }
    // One more that ends, after them: once it is closed, they were taken.
    Client after(s.port);
    ::shutdown(after.fd(), SHUT_WR);
    EXPECT_TRUE(after.closed_within(std::chrono::milliseconds(5000)));
    std::string closed;
    for (std::size_t i = 0; i < heads.size(); ++i)
      if (heads[i]->closed_within(std::chrono::milliseconds(20)))
        closed += " head " + std::to_string(i);
    EXPECT_EQ(closed, "");
    EXPECT_EQ(s.exchange("POST", "/mcp", kPing).status, 200);
  }
}

// A refused request whose body would be large (a length of 2 GiB, or chunks
// without end) is answered, and what the client keeps sending is read only
// for a moment before the connection ends: the client, sending as fast as
// it is taken, gets its answer and its connection ends having sent far less
// than a body the server would read.
TEST(McpHttp, ARefusedBodyIsDrainedOnlyBrieflyAndAnswered) {
  struct Case {
    const char* what;
    std::string framing;  // the header giving the body
    std::string piece;    // sent again and again
  } cases[] = {{"a length of 2 GiB", "Content-Length: 2147483648", std::string(65536, 'x')},
               {"chunks without end", "Transfer-Encoding: chunked",
                "10000\r\n" + std::string(65536, 'x') + "\r\n"}};
  Running s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(s.port);
    // A small send buffer, so that what the client got out is near what
    // the server took.
    const int small = 4096;
    ::setsockopt(client.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    constexpr std::size_t kGiveUp = 64 * h::kMaxBodyBytes;
    std::atomic<std::size_t> sent = 0;
    std::thread sender([&] {
      const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                               "\r\nContent-Type: application/json\r\n" + c.framing + "\r\n\r\n";
      std::string_view out = head;
      while (sent < kGiveUp) {
        const ssize_t n = ::send(client.fd(), out.data(), out.size(), MSG_NOSIGNAL);
        if (n <= 0) return;  // the server ended the connection
        sent += static_cast<std::size_t>(n);
        out.remove_prefix(static_cast<std::size_t>(n));
        if (out.empty()) out = c.piece;
      }
    });
    auto r = client.read_response();
    sender.join();
    ASSERT_TRUE(r) << "no answer";
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(error_of(*r).at("message"), "Unauthorized: missing or wrong bearer token");
    EXPECT_LT(sent, h::kMaxBodyBytes);
  }
  EXPECT_EQ(s.exchange("POST", "/mcp", kPing).status, 200);
}

// A tool that throws, while it is prepared or while it runs, is answered
// with a JSON-RPC internal error carrying the request's id (status 200, as
// every answer of the dispatcher's that an MCP client reads).
// A server whose places come from the descriptors first asks for more of
// them, up to the hard limit or 65,536; one with its places set leaves the
// limit alone.
TEST(McpHttp, AServerSizedByTheDescriptorsRaisesTheSoftLimitFirst) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t soft, hard;
    std::optional<std::uint64_t> wanted;
  };
  for (const Case& c : {Case{1024, 524288, 65536}, Case{1024, 4096, 4096}, Case{1024, kMax, 65536},
                        Case{1024, 1024, std::nullopt}, Case{65536, 1u << 20, std::nullopt},
                        Case{100000, 200000, std::nullopt}})
    EXPECT_EQ(h::wanted_open_file_limit(c.soft, c.hard), c.wanted) << c.soft << " " << c.hard;

  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 1024) GTEST_SKIP() << "hard limit " << limit.rlim_max;
  const rlim_t hard = limit.rlim_max;
  limit.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  h::Limits set;
  set.max_pending = 128;
  { Running fixed(set); }
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, 1024u);
  { Running sized; }
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t wanted = hard == RLIM_INFINITY ? 65536 : std::min<rlim_t>(hard, 65536);
  EXPECT_EQ(limit.rlim_cur, wanted);
  EXPECT_EQ(h::default_pending_places(), wanted / 2 - h::kMaxConnections);
}

TEST(McpHttp, AToolThatThrowsIsAnInternalError) {
  Running s;
  for (std::string at : {"prepare", "run"}) {
    auto r = s.exchange(
        "POST", "/mcp",
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"throws","arguments":{"at":")" +
            at + R"("}}})");
    EXPECT_EQ(r.status, 200) << at << " " << r.body;
    const json body = json::parse(r.body);
    EXPECT_EQ(body.at("id"), 7);
    EXPECT_EQ(body.at("error").at("code"), -32603);
    EXPECT_TRUE(body.at("error").at("message").get<std::string>().starts_with(
        "Internal error: thrown while"))
        << r.body;
  }
  EXPECT_EQ(s.state->server.state->calls.load(), 2u);
  EXPECT_FALSE(s.state->server.state->last_call()->ok);
  EXPECT_EQ(s.exchange("POST", "/mcp", kPing).status, 200);
}

// A listener that cannot accept is reported to the panel and on standard
// error.
TEST(McpHttp, AListenerThatCannotAcceptIsReported) {
  auto listener = h::bind_listener(0);
  ASSERT_TRUE(listener);
  const auto port = listener->port();
  // The listening socket, found by its address, shut so that it accepts no more.
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_in addr{};
    socklen_t size = sizeof addr;
    int listening = 0;
    socklen_t flag = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0 &&
        addr.sin_family == AF_INET && ntohs(addr.sin_port) == port &&
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag) == 0 && listening)
      ::shutdown(fd, SHUT_RDWR);
  }
  auto tools = std::make_shared<quillfen::testing::TestTools>();
  auto state = std::make_shared<h::McpHttpState>(
      mcp_protocol::new_server_context([] { return mcp_protocol::McpToolSettings{}; }, tools), "t",
      port);
  ::testing::internal::CaptureStderr();
  auto server = h::run_http_server(std::move(*listener), state);
  for (int i = 0; i < 200 && !state->failure(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string written = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state->failure());
  EXPECT_EQ(written, "quillfen mcp http: " + *state->failure() + "\n");
}

}  // namespace
