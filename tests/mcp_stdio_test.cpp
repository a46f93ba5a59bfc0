// The stdio transport: framing, limits, parse errors, concurrency,
// cancellation and the end of input, over pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <thread>

#include "core/bounded_json.hpp"
#include "core/mcp_server/messages.hpp"
#include "core/mcp_server/stdio.hpp"
#include "tests/build_paths.hpp"
#include "tests/mcp_test_tools.hpp"

using namespace quillfen;
using nlohmann::json;

namespace {

// A server on two pipes, run on a thread of its own.
class Pipes {
 public:
  // `end_fd`: the descriptor that ends the reading once readable, or -1.
  explicit Pipes(int end_fd = -1) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    write_fd_ = in[1];
    read_fd_ = out[0];
    auto context = mcp_protocol::new_server_context([] { return mcp_protocol::McpToolSettings{}; },
                                                    std::make_shared<quillfen::testing::TestTools>());
    server_ = std::thread([=, this] {
      end_ = mcp_stdio::serve_stdio(
          context, in[0], out[1], [this](std::string_view m) { failures_.emplace_back(m); },
          end_fd);
      ::close(in[0]);
      ::close(out[1]);
    });
  }
  ~Pipes() {
    close_input();
    if (server_.joinable()) server_.join();
    ::close(read_fd_);
  }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(write_fd_, bytes.data(), bytes.size());
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void send_line(const json& message) { send(message.dump() + "\n"); }
  void close_input() {
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
  }
  // Every output line, once the input is closed and the server has ended.
  std::vector<std::string> finish() {
    close_input();
    return rest();
  }
  // Every output line still to come, once the server has ended by itself
  // (the input left open).
  std::vector<std::string> rest() {
    std::string all;
    char buf[65536];
    for (ssize_t n; (n = ::read(read_fd_, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    server_.join();
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(all.substr(start, end - start));
    EXPECT_TRUE(all.empty() || all.back() == '\n');
    return lines;
  }
  // The next output line, while the server runs.
  std::string next_line() {
    std::string line;
    char c;
    while (::read(read_fd_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  mcp_stdio::StdioEnd end_;
  std::vector<std::string> failures_;

 private:
  int write_fd_ = -1, read_fd_ = -1;
  std::thread server_;
};

json ping(json id) {
  return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", "ping"}};
}
json slow(json id, int ms) {
  return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", "tools/call"},
          {"params", {{"name", "slow"}, {"arguments", {{"ms", ms}}}}}};
}
json cancel(json id) {
  return {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", std::move(id)}}}};
}

TEST(McpStdio, EmptyInputAndSilentLines) {
  {
    Pipes p;
    EXPECT_TRUE(p.finish().empty());
    EXPECT_FALSE(p.end_.read_failed);
  }
  Pipes p;
  p.send("\n   \t\n\r\n\xC2\xA0\n");  // empty, blanks, CR alone, a no-break space
  p.send_line({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  p.send_line({{"jsonrpc", "2.0"}, {"id", 9}});  // no method: no answer
  p.send(ping(1).dump() + "\r\n");
  p.send(ping(2).dump());  // the last line has no line feed
  // Requests run side by side and are answered as they finish: the two
  // pings' answers come in either order.
  auto lines = p.finish();
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(lines[1], R"({"id":2,"jsonrpc":"2.0","result":{}})");
}

TEST(McpStdio, SizeLimitParseErrorsAndUtf8) {
  Pipes p;
  // A ping padded to exactly 4 MiB is read; one byte more is refused whole.
  std::string exact = R"({"jsonrpc":"2.0","id":3,"method":"ping","pad":")";
  exact += std::string(mcp_stdio::kMaxLineBytes - exact.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), mcp_stdio::kMaxLineBytes);
  std::string over = exact;
  over.insert(over.size() - 2, "x");
  p.send(exact + "\n");
  p.send(over + "\r\n");
  p.send("{\"jsonrpc\":\n");
  p.send("\xFF\xFE{}\n");
  p.send(ping(4).dump() + "\n");  // reading goes on after every one of them
  // The transport's own answers are written at once, the ping's by its task:
  // the order between them is not fixed.
  auto lines = p.finish();
  ASSERT_EQ(lines.size(), 5u);
  std::vector<std::string> errors;
  std::vector<int> ids;
  for (const std::string& line : lines) {
    const json answer = json::parse(line);
    if (answer.contains("result")) ids.push_back(answer.at("id").get<int>());
    if (answer.contains("error")) {
      EXPECT_TRUE(answer.at("id").is_null());
      errors.push_back(answer.at("error").at("message").get<std::string>());
    }
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{3, 4}));
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      R"({"error":{"code":-32600,"message":"Message too large"},"id":null,"jsonrpc":"2.0"})"),
            lines.end());
  EXPECT_NE(std::find(errors.begin(), errors.end(), "Parse error: the line is not valid UTF-8"), errors.end());
  EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                          [](const std::string& m) {
                            return m.starts_with("Parse error: invalid JSON at line 1 column 12");
                          }),
            1);
  EXPECT_FALSE(p.end_.read_failed);
}

// The same kinds of value all the way down (an integer read as unsigned
// stays unsigned).
bool same_types(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object())
    for (auto it = a.begin(); it != a.end(); ++it)
      if (!b.contains(it.key()) || !same_types(it.value(), b.at(it.key()))) return false;
  if (a.is_array())
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_types(a[i], b[i])) return false;
  return true;
}

TEST(McpStdio, TheFastReadingReadsAsThePlainOne) {
  const std::string deep = std::string(513, '[') + std::string(513, ']');
  const std::string texts[] = {
      R"({"jsonrpc":"2.0","id":-0,"method":"ping"})",
      R"({"id":18446744073709551616,"n":1e400,"m":-1.5E-3,"u":18446744073709551615})",
      R"({"a":1,"a":2})",
      R"({"s":"\ud83d\ude00 \u00e9\n"})",
      R"({"s":"\ud800"})",
      "{\"s\":\"a\tb\"}",
      R"({"a":1,})",
      R"({"a":1} x)",
      R"([1,2,{"b":[true,false,null]}])",
      R"({"n":01})",
      std::string("[-16\0$]", 7),  // simdjson's number token runs past the NUL
      R"(  {"padded": true}  )",
      "7",
      deep,
  };
  for (const std::string& text : texts) {
    auto fast = mcp_protocol::parse_message(text);
    auto plain = bounded_json::parse(text);
    ASSERT_EQ(fast.has_value(), plain.has_value()) << text;
    if (fast) {
      EXPECT_EQ(fast->dump(), plain->dump()) << text;
      EXPECT_TRUE(same_types(*fast, *plain)) << text;
    } else {
      EXPECT_EQ(fast.error(), plain.error()) << text;
    }
  }
}

TEST(McpStdio, LineReaderKeepsNoMoreThanTheLimit) {
  mcp_stdio::LineReader reader(16);
  std::vector<std::string> seen;
  auto sink = [&](const mcp_stdio::LineReader::Line& l) { seen.push_back(l.too_large ? "<large>" : std::string(l.text)); };
  reader.feed(std::string(16, 'a') + "\r\n" + std::string(17, 'b'), sink);
  for (int i = 0; i < 1000; ++i) reader.feed(std::string(100, 'c'), sink);
  EXPECT_LE(reader.held(), 17u);
  reader.feed("\nxy", sink);
  reader.finish(sink);
  EXPECT_EQ(seen, (std::vector<std::string>{std::string(16, 'a'), "<large>", "xy"}));
}

TEST(McpStdio, RequestsRunConcurrently) {
  Pipes p;
  p.send_line(slow(1, 400));
  p.send_line(slow(2, 50));
  p.send_line(ping(3));
  auto lines = p.finish();
  ASSERT_EQ(lines.size(), 3u);
  // The first request, the slowest, is answered last: the later ones did
  // not wait for it. Which of those two finishes first is up to the
  // machine's scheduling (a ping's task may start 50 ms late under load).
  std::vector<int> quicker{json::parse(lines[0]).at("id").get<int>(),
                           json::parse(lines[1]).at("id").get<int>()};
  std::sort(quicker.begin(), quicker.end());
  EXPECT_EQ(quicker, (std::vector<int>{2, 3}));
  EXPECT_EQ(json::parse(lines[2]).at("id"), 1);
}

TEST(McpStdio, AToolThatThrowsIsAnswered) {
  Pipes p;
  for (auto [id, at] : {std::pair{1, "prepare"}, std::pair{2, "run"}})
    p.send_line({{"jsonrpc", "2.0"},
                 {"id", id},
                 {"method", "tools/call"},
                 {"params", {{"name", "throws"}, {"arguments", {{"at", at}}}}}});
  p.send_line(ping(3));
  auto lines = p.finish();
  ASSERT_EQ(lines.size(), 3u);
  std::map<int, json> by_id;
  for (const auto& l : lines) {
    auto j = json::parse(l);
    by_id[j.at("id").get<int>()] = j;
  }
  for (int id : {1, 2}) {
    ASSERT_TRUE(by_id.count(id)) << id;
    EXPECT_EQ(by_id[id].at("error").at("code"), -32603) << id;
    EXPECT_TRUE(
        by_id[id].at("error").at("message").get<std::string>().starts_with("Internal error: "));
  }
  EXPECT_TRUE(by_id[3].contains("result"));
}

TEST(McpStdio, CancellationNamesOneRequest) {
  Pipes p;
  p.send_line(slow(5, 300));
  p.send_line(slow("5", 300));
  p.send_line(cancel(5));
  p.send_line(cancel(99));  // never sent: ignored
  auto lines = p.finish();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(json::parse(lines[0]).at("id"), "5");

  // A reused id takes the place of the first: cancelling it aborts the
  // second only, the first is still answered.
  Pipes q;
  q.send_line(slow(7, 300));
  q.send_line(slow(7, 2000));
  q.send_line(cancel(7));
  const auto started = std::chrono::steady_clock::now();
  auto second = q.finish();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(json::parse(second[0]).at("result").at("content").at(0).at("text"), "slept");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
}

TEST(McpStdio, AnAnswerAlreadyWrittenStays) {
  Pipes p;
  p.send_line(ping(1));
  EXPECT_EQ(json::parse(p.next_line()).at("id"), 1);
  p.send_line(cancel(1));
  p.send_line(ping(2));
  EXPECT_EQ(json::parse(p.next_line()).at("id"), 2);
  EXPECT_TRUE(p.finish().empty());
}

// The program asked to end (the end descriptor readable) stops reading with
// its input still open, as at the end of input: what it read is answered,
// the slow request included, and the end is no failure.
TEST(McpStdio, AnEndDescriptorEndsTheReadingAsTheEndOfInput) {
  int end[2];
  ASSERT_EQ(::pipe(end), 0);
  Pipes p(end[0]);
  p.send_line(slow(1, 300));
  p.send_line(ping(2));
  EXPECT_EQ(json::parse(p.next_line()).at("id"), 2);
  ASSERT_EQ(::write(end[1], "x", 1), 1);
  const auto lines = p.rest();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(json::parse(lines[0]).at("id"), 1);
  EXPECT_FALSE(p.end_.read_failed);
  EXPECT_TRUE(p.failures_.empty());
  ::close(end[0]);
  ::close(end[1]);
}

TEST(McpStdio, ReadFailureEndsWithCodeOneAfterTheDrain) {
  // A directory as standard input: its read fails at once.
  int dir = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  std::vector<std::string> failures;
  auto context = mcp_protocol::new_server_context([] { return mcp_protocol::McpToolSettings{}; },
                                                  std::make_shared<quillfen::testing::TestTools>());
  auto end = mcp_stdio::serve_stdio(context, dir, out[1], [&](std::string_view m) { failures.emplace_back(m); });
  EXPECT_TRUE(end.read_failed);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].starts_with("stdin read failed: ")) << failures[0];
  ::close(dir);
  ::close(out[0]);
  ::close(out[1]);

  // The program: banner on standard error, exit code 1.
  const std::string program = build_paths::app_binary();
  const std::string err = (std::filesystem::temp_directory_path() / "quillfen-mcp-stdio-err.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/", O_RDONLY | O_DIRECTORY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args{program, "mcp"};
  std::vector<char*> argv{args[0].data(), args[1].data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(err);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_TRUE(first.starts_with("quillfen mcp ")) << first;
  EXPECT_TRUE(first.ends_with("serving MCP on stdio (protocol 2026-07-28 and 2025-11-25, 2025-06-18, 2025-03-26, 2024-11-05)"))
      << first;
  EXPECT_TRUE(second.starts_with("quillfen mcp: stdin read failed: ")) << second;
  std::filesystem::remove(err);
}

}  // namespace
