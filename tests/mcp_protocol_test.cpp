// The MCP dispatcher: the message table, the dated mode, the tool call with
// its cut, time limit and call record, cancellation.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>

#include "core/mcp_server/format.hpp"
#include "core/mcp_server/protocol.hpp"
#include "tests/mcp_test_tools.hpp"

using namespace quillfen;
using nlohmann::json;
using mcp_protocol::McpReplyStatus;

namespace {

// Member order matters: `context` is built from `tools` and from a lambda that captures `this`, so
// both earlier members must exist by then. The lambda reads `settings` whenever it is called,
// which lets a test change them after construction. A copied or moved Server would still read the
// settings of the one it came from.
struct Server {
  std::shared_ptr<quillfen::testing::TestTools> tools = std::make_shared<quillfen::testing::TestTools>();
  mcp_protocol::McpToolSettings settings;
  mcp_protocol::McpServerContext context =
      mcp_protocol::new_server_context([this] { return settings; }, tools);

  // Runs one message to its end on an io_context of its own, so calls from several threads share
  // only `context`. An exception from the handler is rethrown out of `io.run()` into the test. An
  // empty result means the handler chose to send no reply.
  std::optional<mcp_protocol::McpReply> send(json message) {
    boost::asio::io_context io;
    std::optional<mcp_protocol::McpReply> out;
    boost::asio::co_spawn(io, mcp_protocol::handle_jsonrpc(context, std::move(message)),
                          [&](std::exception_ptr e, std::optional<mcp_protocol::McpReply> r) {
                            if (e) std::rethrow_exception(e);
                            out = std::move(r);
                          });
    io.run();
    return out;
  }
  // Sends a tools/call with the fixed id 1. When no reply comes this returns a null json, on which
  // the callers' `.at("result")` throws and fails the test.
  json call(const std::string& tool, json arguments = json::object()) {
    auto reply = send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                       {"params", {{"name", tool}, {"arguments", arguments}}}});
    return reply ? reply->message : json();
  }
};

// Leaving `params` out omits the key, while `json(nullptr)` sends an explicit `"params": null`.
// The message table needs the difference: the first is accepted, the second is refused with
// -32602.
json request(json id, std::string method, std::optional<json> params = std::nullopt) {
  json m = {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", std::move(method)}};
  if (params) m["params"] = std::move(*params);
  return m;
}

// The two keys a request must carry in `_meta` to be handled in the dated mode; the version alone
// is refused for want of the capabilities. Keys in `extra` are added, and replace those of the
// same name.
json dated_meta(json extra = json::object()) {
  json meta = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
               {"io.modelcontextprotocol/clientCapabilities", json::object()}};
  meta.update(extra);
  return meta;
}

// The JSON-RPC error and the reply status are checked apart because they vary independently: an
// unknown method is -32601 both times, but with status Ok in a plain request and NotFound in a
// dated one. An unknown tool is also an error with status Ok.
TEST(McpProtocol, MessageTable) {
  struct Case {
    const char* what;
    json message;
    std::optional<std::pair<int, std::string>> error;  // code, message; none: a result
    McpReplyStatus status;
    // The id expected back, null where the message has no usable one. The "jsonrpc" check comes
    // before the id check, so the 1.0 message gets its object id back unchanged, while an id of
    // `true` under 2.0 is answered with null.
    json id;
  } cases[] = {
      {"batch", json::array({request(1, "ping"), request(2, "ping")}),
       std::pair{-32600, "Expected a single JSON-RPC object"}, McpReplyStatus::BadRequest, nullptr},
      {"number", 5, std::pair{-32600, "Expected a single JSON-RPC object"},
       McpReplyStatus::BadRequest, nullptr},
      {"jsonrpc 1.0, id an object", {{"jsonrpc", "1.0"}, {"id", {{"a", 1}}}, {"method", "ping"}},
       std::pair{-32600, "jsonrpc must be \"2.0\""}, McpReplyStatus::BadRequest, {{"a", 1}}},
      {"no jsonrpc", {{"id", 3}, {"method", "ping"}}, std::pair{-32600, "jsonrpc must be \"2.0\""},
       McpReplyStatus::BadRequest, 3},
      {"id null", request(nullptr, "ping"), std::pair{-32600, "id must be a string or a number"},
       McpReplyStatus::BadRequest, nullptr},
      {"id true", request(true, "ping"), std::pair{-32600, "id must be a string or a number"},
       McpReplyStatus::BadRequest, nullptr},
      {"params null", request(4, "ping", json(nullptr)),
       std::pair{-32602, "params must be an object"}, McpReplyStatus::BadRequest, 4},
      {"params array", request(4, "ping", json::array()),
       std::pair{-32602, "params must be an object"}, McpReplyStatus::BadRequest, 4},
      {"text id", request("7", "ping"), std::nullopt, McpReplyStatus::Ok, "7"},
      {"number id", request(7, "ping"), std::nullopt, McpReplyStatus::Ok, 7},
      {"unknown method", request(8, "resources/list"),
       std::pair{-32601, "Method not found: resources/list"}, McpReplyStatus::Ok, 8},
      {"unknown method, dated", request(8, "Ping", json{{"_meta", dated_meta()}}),
       std::pair{-32601, "Method not found: Ping"}, McpReplyStatus::NotFound, 8},
      {"an older version declared", request(9, "ping", json{{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2025-06-18"}}}}),
       std::pair{-32022, "Unsupported protocol version"}, McpReplyStatus::BadRequest, 9},
      {"a number declared is no version", request(9, "ping", json{{"_meta", {{"io.modelcontextprotocol/protocolVersion", 2026}}}}),
       std::nullopt, McpReplyStatus::Ok, 9},
      {"dated without capabilities", request(10, "ping", json{{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}}}),
       std::pair{-32602, "_meta must carry io.modelcontextprotocol/clientCapabilities"},
       McpReplyStatus::BadRequest, 10},
      {"call without name", request(11, "tools/call", json::object()),
       std::pair{-32602, "tools/call needs a tool name"}, McpReplyStatus::BadRequest, 11},
      {"arguments an array", request(12, "tools/call", json{{"name", "echo"}, {"arguments", json::array()}}),
       std::pair{-32602, "arguments must be an object"}, McpReplyStatus::BadRequest, 12},
      {"unknown tool", request(13, "tools/call", json{{"name", "Echo"}}),
       std::pair{-32602, "Unknown tool: Echo"}, McpReplyStatus::Ok, 13},
  };
  for (auto& c : cases) {
    // A new server for each case, so that the count of zero below speaks for this message alone.
    Server server;
    auto reply = server.send(c.message);
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, c.status) << c.what;
    const json& m = reply->message;
    EXPECT_EQ(m.at("jsonrpc"), "2.0") << c.what;
    // `at` throws on a missing key, so an id of null has to be written out in the reply, not left
    // off.
    EXPECT_EQ(m.at("id"), c.id) << c.what;
    if (c.error) {
      EXPECT_FALSE(m.contains("result")) << c.what;
      EXPECT_EQ(m.at("error").at("code"), c.error->first) << c.what;
      EXPECT_EQ(m.at("error").at("message"), c.error->second) << c.what;
    } else {
      EXPECT_TRUE(m.contains("result")) << c.what << m.dump();
    }
    // Also holds for the tools/call rows: a call without a name, with bad arguments or for an
    // unknown tool is refused before it counts as a call.
    EXPECT_EQ(server.context.state->calls.load(), 0u) << c.what;
  }
}

// 2025-06-18 is refused here although the reply's own list names it: a version declared in `_meta`
// is judged differently from one asked for through initialize.
TEST(McpProtocol, UnsupportedVersionNamesWhatIsSupported) {
  Server server;
  auto reply = server.send(
      request(1, "ping", json{{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2025-06-18"}}}}));
  ASSERT_TRUE(reply);
  // The whole text can be compared because nlohmann::json keeps object keys sorted. The
  // `supported` array keeps the server's order, newest first, so a reordering there fails this
  // test too.
  EXPECT_EQ(reply->message.dump(),
            R"({"error":{"code":-32022,"data":{"requested":"2025-06-18","supported":["2026-07-28",)"
            R"("2025-11-25","2025-06-18","2025-03-26","2024-11-05"]},"message":"Unsupported protocol )"
            R"(version"},"id":1,"jsonrpc":"2.0"})");
}

// Two kinds of message get silence: those whose method is missing or not a string, even with a
// valid id, and notifications, which have no id.
TEST(McpProtocol, NoAnswer) {
  Server server;
  const json silent[] = {
      {{"jsonrpc", "2.0"}, {"id", 1}, {"method", 5}},
      {{"jsonrpc", "2.0"}, {"id", 1}},
      {{"jsonrpc", "2.0"}, {"method", "ping"}},
      {{"jsonrpc", "2.0"}, {"method", "tools/call"}, {"params", {{"name", "echo"}}}},
  };
  for (const auto& m : silent) EXPECT_FALSE(server.send(m)) << m.dump();
  EXPECT_EQ(server.context.state->calls.load(), 0u);
  EXPECT_TRUE(server.tools->seen().empty());  // the notification ran no tool
}

TEST(McpProtocol, DatedModeMarksResults) {
  Server server;
  auto ping = server.send(request(1, "ping", json{{"_meta", dated_meta()}}));
  ASSERT_TRUE(ping);
  const json& result = ping->message.at("result");
  // Exactly `resultType` and `_meta`: a ping has nothing of its own to return, so both come from
  // the dated mode.
  EXPECT_EQ(result.size(), 2u);
  EXPECT_EQ(result.at("resultType"), "complete");
  EXPECT_EQ(result.at("_meta").at("io.modelcontextprotocol/serverInfo").at("name"), "quillfen");

  auto listed = server.send(request(2, "tools/list", json{{"_meta", dated_meta()}}));
  EXPECT_EQ(listed->message.at("result").at("ttlMs"), 30000);
  EXPECT_EQ(listed->message.at("result").at("cacheScope"), "private");
  // The same listing without `_meta` must stay free of the dated fields.
  auto plain = server.send(request(3, "tools/list"));
  EXPECT_FALSE(plain->message.at("result").contains("ttlMs"));
  EXPECT_FALSE(plain->message.at("result").contains("resultType"));

  // Sent without `_meta`, yet the answer carries `ttlMs`: for this method the field does not
  // depend on the dated mode.
  auto discover = server.send(request(4, "server/discover"));
  const json& d = discover->message.at("result");
  EXPECT_EQ(d.at("supportedVersions").size(), 5u);
  EXPECT_EQ(d.at("ttlMs"), 30000);
  EXPECT_EQ(d.at("capabilities").dump(), R"({"tools":{"listChanged":false}})");
  // Pins the instructions by their length in bytes, so an edit that changes the length must change
  // this number as well.
  EXPECT_EQ(d.at("instructions").get<std::string>().size(), 721u);
}

// A version that initialize does not accept is answered with 2025-11-25, not with an error. That
// covers an unknown date, null, a trailing space (nothing is trimmed) and also 2026-07-28, which
// is used through `_meta` instead.
TEST(McpProtocol, InitializeAnswersAVersionAndRemembersTheClient) {
  struct Case {
    json asked;
    const char* answered;
  } cases[] = {{"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"},
               {"2026-07-28", "2025-11-25"}, {"2099-01-01", "2025-11-25"},
               {nullptr, "2025-11-25"},      {"2024-11-05 ", "2025-11-25"}};
  for (auto& c : cases) {
    Server server;
    json params = {{"protocolVersion", c.asked}};
    auto reply = server.send(request(1, "initialize", params));
    const json& r = reply->message.at("result");
    EXPECT_EQ(r.at("protocolVersion"), c.answered) << c.asked.dump();
    EXPECT_EQ(r.at("serverInfo").at("title"), "Quillfen");
  }

  struct Name {
    json info;
    // The name expected in the call record. A `title` wins over `name` as soon as it is present:
    // an empty one is stored as empty, and the number 5 stores nothing instead of falling back to
    // "cli". Names are cut to 64 characters, not bytes: the two-byte é plus 63 of the 70 letters
    // makes 64 characters in 65 bytes.
    std::optional<std::string> stored;
  } names[] = {
      {{{"name", "cli"}, {"title", ""}}, ""},
      {{{"name", "cli"}, {"title", 5}}, std::nullopt},
      {{{"name", "cli"}}, "cli"},
      {{{"name", std::string(100, 'n')}}, std::string(64, 'n')},
      {{{"name", "\xC3\xA9" + std::string(70, 'a')}}, "\xC3\xA9" + std::string(63, 'a')},
      {"a text", std::nullopt},
  };
  for (auto& n : names) {
    Server server;
    server.send(request(1, "initialize", json{{"clientInfo", n.info}}));
    // The client's name is read back through the last call's record, so a tool has to run after
    // initialize.
    server.call("echo");
    auto last = server.context.state->last_call();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->client, n.stored) << n.info.dump();
  }

  // A dated request names its client in _meta, even when it fails later.
  Server dated;
  dated.send(request(1, "Nope", json{{"_meta", dated_meta({{"io.modelcontextprotocol/clientInfo", {{"name", "inspector"}}}})}}));
  // This call carries no `_meta`, so the name can only have been remembered from the failed
  // request before it.
  dated.call("echo");
  EXPECT_EQ(dated.context.state->last_call()->client, std::optional<std::string>("inspector"));
}

// One server serves the whole test and its call count adds up, so adding or removing a call above
// a count check changes the expected number.
TEST(McpProtocol, ToolCallResults) {
  Server server;
  auto text = [](const json& answer) {
    return answer.at("result").at("content").at(0).at("text").get<std::string>();
  };
  auto is_error = [](const json& answer) { return answer.at("result").at("isError").get<bool>(); };

  json echoed = server.call("echo", {{"text", "hi"}});
  EXPECT_EQ(echoed.dump(),
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"hi","type":"text"}],"isError":false}})");
  // Arguments null run the tool with none.
  auto null_args = server.send(request(2, "tools/call", json{{"name", "echo"}, {"arguments", nullptr}}));
  EXPECT_EQ(text(null_args->message), "");

  // 60,000 characters pass; one more is cut to exactly 60,000 with the note.
  json exact = server.call("long", {{"chars", 60'000}});
  // 120,000 bytes for 60,000 characters: the tool's text uses two-byte characters, which shows
  // that the limit counts characters.
  EXPECT_EQ(text(exact).size(), 120'000u);
  json over = server.call("long", {{"chars", 60'001}});
  const std::string cut = text(over);
  EXPECT_TRUE(cut.ends_with(mcp_format::kTruncationNote));
  // The note takes its 83 characters out of the limit: 60,000 - 83 = 59,917 characters of text are
  // kept, at two bytes each, and the note adds 83 bytes, 119,917 in all.
  EXPECT_EQ(cut.size(), 59'917u * 2 + 83u);
  EXPECT_FALSE(is_error(over));

  // A refusal and a failure come back as results with isError; an error
  // text is never cut.
  json refused = server.call("refuse");
  EXPECT_TRUE(is_error(refused));
  EXPECT_EQ(text(refused), "`what` is not a thing this tool takes.");
  json failed = server.call("fail");
  EXPECT_TRUE(is_error(failed));
  EXPECT_EQ(text(failed).size(), 70'000u);
  // Two echo, two long, one refuse and one fail: refused and failed calls count like the others.
  EXPECT_EQ(server.context.state->calls.load(), 6u);
  EXPECT_FALSE(server.context.state->last_call()->ok);
  EXPECT_EQ(server.context.state->last_call()->tool, "fail");

  // A tool that throws, prepared or running, is an internal error of the
  // request, recorded as a failed call.
  for (std::string at : {"prepare", "run"}) {
    auto thrown = server.send(
        request(9, "tools/call", json{{"name", "throws"}, {"arguments", {{"at", at}}}}));
    ASSERT_TRUE(thrown) << at;
    // Unlike a refusal, which is a result with `isError`, a throw gives a JSON-RPC error, still
    // under status Ok and with the request's own id.
    EXPECT_EQ(thrown->status, McpReplyStatus::Ok) << at;
    EXPECT_EQ(thrown->message.at("id"), 9);
    EXPECT_EQ(thrown->message.at("error").at("code"), -32603);
    EXPECT_EQ(thrown->message.at("error").at("message"),
              "Internal error: thrown while " + std::string(at == "run" ? "running" : "preparing"));
  }
  EXPECT_EQ(server.context.state->calls.load(), 8u);
  EXPECT_EQ(server.context.state->last_call()->tool, "throws");
  EXPECT_FALSE(server.context.state->last_call()->ok);
}

TEST(McpProtocol, SettingsAreReadPerRequest) {
  Server server;
  server.settings.allow_actions = false;
  auto names = [&] {
    std::vector<std::string> out;
    // The reply is held in a local because the loop walks a reference into it; looping straight
    // over the temporary would leave that reference dangling under the range-for rules before
    // C++23.
    const auto reply = server.send(request(1, "tools/list"));
    for (auto& t : reply->message.at("result").at("tools")) out.push_back(t.at("name"));
    return out;
  };
  // With actions off one tool fewer is listed, and calling "secret" anyway is refused: the setting
  // governs the call as well as the list.
  EXPECT_EQ(names().size(), 6u);
  EXPECT_TRUE(server.call("secret").at("result").at("isError").get<bool>());
  server.settings.allow_actions = true;
  server.settings.contexts = {"demo"};
  EXPECT_EQ(names().size(), 7u);
  EXPECT_FALSE(server.call("secret").at("result").at("isError").get<bool>());
  // The tool itself was handed the new contexts, on the same server and without rebuilding it.
  EXPECT_EQ(server.tools->seen().back().contexts, std::vector<std::string>{"demo"});
}

TEST(McpProtocol, TimeLimitAbandonsTheTool) {
  Server server;
  // Far below the tool's 5,000 ms, so the limit is certain to end the call. The message gives the
  // limit in whole seconds, and 50 ms comes out as "0 s".
  server.context.tool_time_limit = std::chrono::milliseconds(50);
  json answer = server.call("slow", {{"ms", 5'000}});
  EXPECT_TRUE(answer.at("result").at("isError").get<bool>());
  EXPECT_EQ(answer.at("result").at("content").at(0).at("text"),
            "The cluster did not answer within 0 s. It may be unreachable; try a narrower query "
            "or another context.");
  EXPECT_FALSE(server.context.state->last_call()->ok);
  // The real limit's text names 60 s.
  Server real;
  // Only the default value is read here; waiting it out would hold the test for a minute.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(real.context.tool_time_limit).count(), 60);
}

// Contrast with the time limit, which answers and records a failed call: a call cancelled from
// outside leaves neither a reply nor a count. The coroutine is spawned by hand because `send`
// offers no cancellation slot.
TEST(McpProtocol, ADroppedCallAnswersAndRecordsNothing) {
  Server server;
  boost::asio::io_context io;
  boost::asio::cancellation_signal signal;
  // `answered` is false from the start, so `finished` is needed to tell a handler that ended
  // without a reply from one that never completed.
  bool finished = false, answered = false;
  boost::asio::co_spawn(
      io,
      mcp_protocol::handle_jsonrpc(
          server.context, request(1, "tools/call", json{{"name", "slow"}, {"arguments", {{"ms", 5000}}}})),
      boost::asio::bind_cancellation_slot(
          signal.slot(), [&](std::exception_ptr, std::optional<mcp_protocol::McpReply> r) {
            finished = true;
            answered = r.has_value();
          }));
  boost::asio::steady_timer later(io, std::chrono::milliseconds(20));
  // The timer runs on the same io_context as the call, so the signal is emitted on the thread that
  // runs the coroutine; a cancellation_signal is not meant for use from several threads at once.
  // Terminal is the type that a coroutine started with co_spawn reacts to by default.
  later.async_wait([&](auto) { signal.emit(boost::asio::cancellation_type::terminal); });
  const auto started = std::chrono::steady_clock::now();
  io.run();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(answered);
  // `io.run()` returns once no work is left, so ending within 4 s shows that the tool's 5,000 ms
  // wait was not sat out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_EQ(server.context.state->calls.load(), 0u);
}

// Eight threads of 50 calls each share one context: 400 in all, half echo and half refuse. A lost
// update in the counter would show as a smaller number.
TEST(McpProtocol, ConcurrentCallsAreAllCounted) {
  Server server;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) server.call(i % 2 ? "echo" : "refuse");
    });
  // Joining first makes the count final before it is read, and a std::thread destroyed while still
  // joinable would terminate the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(server.context.state->calls.load(), 400u);
}

}  // namespace
