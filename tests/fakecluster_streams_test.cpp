// Exec and port-forward over WebSocket channels, and pod logs, as the
// kubelet serves them through the API server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <map>
#include <thread>

#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/fakecluster/status.hpp"
#include "tests/fakecluster/testing/https_client.hpp"

namespace quillfen::fakecluster {
namespace {

using testing::Client;
using testing::Credentials;
using json = nlohmann::json;
namespace net = boost::asio;

// Gives each test a cluster holding one running pod, web, with the controller switched off. The
// tests lean on its details: two containers make the container name mandatory for exec, COLOR=blue
// is what the shell prints, and the pod name is what hostname answers.
std::unique_ptr<FakeCluster> start_with_pod() {
  Options o;
  o.controller = false;
  auto c = FakeCluster::start(o);
  EXPECT_TRUE(c.has_value());
  json pod = {{"apiVersion", "v1"},
              {"kind", "Pod"},
              {"metadata", {{"name", "web"}, {"namespace", "default"}}},
              {"spec",
               {{"nodeName", "node-1"},
                {"containers",
                 {{{"name", "app"},
                   {"image", "busybox"},
                   {"env", {{{"name", "COLOR"}, {"value", "blue"}}}}},
                  {{"name", "side"}, {"image", "envoy"}}}}}},
              {"status",
               {{"phase", "Running"},
                {"containerStatuses",
                 {{{"name", "app"},
                   {"ready", true},
                   {"restartCount", 2},
                   {"state", {{"running", {{"startedAt", "2026-01-01T00:00:00Z"}}}}}},
                  {{"name", "side"},
                   {"ready", true},
                   {"restartCount", 0},
                   {"state", {{"running", {{"startedAt", "2026-01-01T00:00:00Z"}}}}}}}}}}};
  EXPECT_TRUE((*c)->put_object(pod));
  // The caller owns the cluster. Each test declares it before its Client and sockets, so those are
  // destroyed first.
  return std::move(*c);
}

// Every frame until the server closes: channel -> bytes.
std::map<int, std::string> drain(Client::Ws& ws) {
  std::map<int, std::string> out;
  // The first byte of a message is its channel and the rest is payload. The cast to unsigned char
  // keeps channel 255 from becoming a negative key. Payloads of one channel are joined, so the
  // order between channels is lost. A message with only the channel byte still creates an empty
  // entry.
  while (auto msg = ws.read())
    if (!msg->empty()) out[static_cast<unsigned char>((*msg)[0])] += msg->substr(1);
  return out;
}

// Building the prefix by count keeps a zero channel byte: frame(0, "ping") is five bytes long, the
// first of them zero.
std::string frame(int channel, const std::string& data) {
  return std::string(1, static_cast<char>(channel)) + data;
}

TEST(FakeClusterExec, ChannelsCarryOutputErrorsAndTheExitStatus) {
  auto c = start_with_pod();
  Client admin(*c, Credentials::admin(*c));
  const std::string base =
      "/api/v1/namespaces/default/pods/web/exec?container=app&stdout=true&stderr=true";

  // Each &command= part is one argument, percent-encoded. The second case decodes to sh, -c and
  // "echo $COLOR; exit 3", the fourth to a script "echo oops >&2".
  struct Case {
    std::string command;  // query part
    std::string out, err;
    std::string status;
    int exit_code;
  } cases[] = {
      {"&command=echo&command=hello", "hello\n", "", "Success", 0},
      {"&command=sh&command=-c&command=echo%20%24COLOR%3B%20exit%203", "blue\n", "", "Failure", 3},
      {"&command=no-such-tool", "", "sh: no-such-tool: not found\n", "Failure", 127},
      {"&command=sh&command=-c&command=echo%20oops%20%3E%262", "", "oops\n", "Success", 0},
  };
  for (const auto& k : cases) {
    std::string chosen;
    // Both protocols are offered, the newer one first, and the server must choose v5.
    auto ws = admin.websocket(base + k.command, "v5.channel.k8s.io, v4.channel.k8s.io", &chosen);
    EXPECT_EQ(chosen, "v5.channel.k8s.io");
    // Channel 1 is standard output, 2 standard error and 3 the final status as JSON. Indexing the
    // map gives an empty string for a channel that sent nothing, which is what the empty
    // expectations rely on.
    auto got = drain(*ws);
    EXPECT_EQ(got[1], k.out) << k.command;
    EXPECT_EQ(got[2], k.err) << k.command;
    json status = json::parse(got[3]);
    EXPECT_EQ(status["status"], k.status) << got[3];
    // Only a non-zero exit carries a reason and causes, and the code travels as text: exit 3
    // arrives as the message "3".
    if (k.exit_code != 0) {
      EXPECT_EQ(status["reason"], "NonZeroExitCode");
      EXPECT_EQ(status["details"]["causes"][0]["reason"], "ExitCode");
      EXPECT_EQ(status["details"]["causes"][0]["message"], std::to_string(k.exit_code));
    }
  }

  // stdin until the v5 close frame for channel 0, then the command runs on it.
  auto ws = admin.websocket(base + "&stdin=true&command=cat", "v5.channel.k8s.io");
  ws->write(frame(0, "line one\n"));
  ws->write(frame(0, "line two\n"));
  // The explicit length of 2 is needed because the second byte is zero and would otherwise end the
  // literal. cat runs until its input ends, so without this frame there would be no output to
  // drain.
  ws->write(std::string("\xff\x00", 2));
  auto got = drain(*ws);
  EXPECT_EQ(got[1], "line one\nline two\n");
  EXPECT_EQ(json::parse(got[3])["status"], "Success");

  // v4 is spoken too; a pod with two containers needs one named.
  std::string chosen;
  auto v4 = admin.websocket(
      "/api/v1/namespaces/default/pods/web/exec?container=side&stdout=true&command=hostname",
      "v4.channel.k8s.io", &chosen);
  EXPECT_EQ(chosen, "v4.channel.k8s.io");
  EXPECT_EQ(drain(*v4)[1], "web\n");
  // A plain GET instead of an upgrade, so the refusal can be read as an ordinary JSON status.
  auto unnamed = admin.request("GET", "/api/v1/namespaces/default/pods/web/exec?command=true");
  EXPECT_EQ(unnamed.status, 400);
  EXPECT_EQ(unnamed.json_body()["message"],
            "a container name must be specified for pod web, choose one of: [app side]");

  // A hook answers in place of the shell.
  c->set_exec_hook([](const ExecRequest& r, const std::string&) -> std::optional<ExecResult> {
    // The hook takes over psql only; for other commands it returns no result.
    if (r.command.at(0) != "psql") return std::nullopt;
    return ExecResult{"1 row\n", "", 0};
  });
  auto hooked = admin.websocket(base + "&command=psql", "v5.channel.k8s.io");
  EXPECT_EQ(drain(*hooked)[1], "1 row\n");
}

// Output of one terminal until its text holds `want` (or the stream ends).
std::string read_until(Client::Ws& ws, const std::string& want) {
  // The text starts empty on each call, so a call sees only messages the previous one did not
  // read. What follows the wanted text in the same message is returned with it.
  std::string seen;
  while (seen.find(want) == std::string::npos) {
    auto msg = ws.read();
    // A closed stream returns what came so far, so the caller's expectation fails with that text.
    if (!msg) break;
    if (!msg->empty() && (*msg)[0] == 1) seen += msg->substr(1);
  }
  return seen;
}

// A terminal opens the container's shell the way kubectl and the program's
// terminal do: a launcher script that sets TERM and ends in `exec bash` or
// `exec sh`. The image has no bash, so sh goes on, with TERM set and $? its own.
TEST(FakeClusterExec, TheTerminalLauncherOpensAnInteractiveSh) {
  auto c = start_with_pod();
  Client admin(*c, Credentials::admin(*c));
  const std::string launcher =
      "TERM=xterm-256color; export TERM; if command -v bash >/dev/null 2>&1; then exec bash; "
      "else exec sh; fi";
  // Percent-encodes every byte that is not a letter or digit, so a space becomes %20 and a
  // semicolon %3B. The unsigned char keeps the argument of isalnum in its valid range.
  std::string encoded;
  for (unsigned char ch : launcher)
    encoded += std::isalnum(ch) ? std::string(1, static_cast<char>(ch)) : fmt::format("%{:02X}", ch);
  auto ws = admin.websocket(
      "/api/v1/namespaces/default/pods/web/exec?container=app&stdin=true&stdout=true&tty=true"
      "&command=%2Fbin%2Fsh&command=-c&command=" + encoded,
      "v5.channel.k8s.io");
  // The prompt comes before anything is typed, and nothing may be printed ahead of it.
  EXPECT_EQ(read_until(*ws, "/ # "), "/ # ");
  // Enter reaches a terminal as a carriage return, and output lines come back ending in CR LF. An
  // echo of the typed line could not satisfy the check below, since it holds the variable names
  // and not their values.
  ws->write(frame(0, "echo $TERM $COLOR\r"));
  EXPECT_NE(read_until(*ws, "/ # ").find("xterm-256color blue\r\n"), std::string::npos);
  ws->write(frame(0, "env\r"));
  const std::string env = read_until(*ws, "/ # ");
  EXPECT_NE(env.find("TERM=xterm-256color\r\n"), std::string::npos) << env;
  // The shell keeps $? as its own parameter, so it must not show up among the environment
  // variables.
  EXPECT_EQ(env.find("?="), std::string::npos) << env;
  ws->write(frame(0, "false\r"));
  // Takes the prompt that follows false. Without this read, the next one would stop at that
  // prompt, before the output of echo.
  read_until(*ws, "/ # ");
  ws->write(frame(0, "echo $?\r"));
  EXPECT_NE(read_until(*ws, "/ # ").find("\r\n1\r\n"), std::string::npos);
  ws->write(frame(0, "exit 3\r"));
  // exit closes the session, so draining to the end is possible here.
  const auto rest = drain(*ws);
  ASSERT_TRUE(rest.contains(3));
  EXPECT_EQ(json::parse(rest.at(3))["details"]["causes"][0]["message"], "3");

  // The same script without a terminal still runs to its end.
  auto plain = admin.websocket(
      "/api/v1/namespaces/default/pods/web/exec?container=app&stdout=true&stderr=true"
      "&command=sh&command=-c&command=" + std::string("if%20command%20-v%20bash%20%3E%2Fdev%2Fnull"
                                                      "%3B%20then%20echo%20bash%3B%20else%20echo"
                                                      "%20sh%20%3E%262%3B%20fi"),
      "v5.channel.k8s.io");
  // The script prints "bash" on standard output or "sh" on standard error. Channel 1 must be
  // missing altogether, which is stricter than being empty.
  const auto got = drain(*plain);
  EXPECT_FALSE(got.contains(1));
  EXPECT_EQ(got.at(2), "sh\n");
}

TEST(FakeClusterPortForward, BytesFlowBetweenTheChannelAndTheTarget) {
  auto c = start_with_pod();
  Client admin(*c, Credentials::admin(*c));
  // A local echo server stands in for the container's port.
  net::io_context ioc;
  // Port 0 lets the system pick a free port. The acceptor listens from here on, so a connection
  // made before the thread reaches accept waits in the queue.
  net::ip::tcp::acceptor acceptor(ioc, {net::ip::make_address("127.0.0.1"), 0});
  std::uint16_t target = acceptor.local_endpoint().port();
  // Serves one connection with one read and one reply. Closing the socket afterwards is what lets
  // the forwarded stream end and the drain below return.
  std::thread echo([&] {
    net::ip::tcp::socket s(ioc);
    acceptor.accept(s);
    char buf[64];
    boost::system::error_code ec;
    std::size_t n = s.read_some(net::buffer(buf), ec);
    std::string reply = "echo:" + std::string(buf, n);
    net::write(s, net::buffer(reply), ec);
    s.close();
  });
  c->set_port_forward_target("default", "web", 8080, target);

  std::string chosen;
  auto ws = admin.websocket("/api/v1/namespaces/default/pods/web/portforward?ports=8080",
                            "v4.channel.k8s.io", &chosen);
  EXPECT_EQ(chosen, "v4.channel.k8s.io");
  ws->write(frame(0, "ping"));
  auto got = drain(*ws);
  // The thread uses locals of this test by reference, so it must finish before they go.
  echo.join();
  // The first frame of each channel carries the port, little-endian.
  const std::string port = std::string("\x90\x1f", 2);
  ASSERT_GE(got[0].size(), 2u);
  EXPECT_EQ(got[0].substr(0, 2), port);
  EXPECT_EQ(got[0].substr(2), "echo:ping");
  // The error channel holds its port and nothing more: no error was reported.
  EXPECT_EQ(got[1], port);

  // No target: the error channel says so.
  auto none = admin.websocket("/api/v1/namespaces/default/pods/web/portforward?ports=9999",
                              "portforward.k8s.io");
  // Three messages are read: a port frame for each of the two channels and the error text. The
  // port bytes of channel 1 land in the same string, so the text is searched for and not compared.
  std::string errors;
  for (int i = 0; i < 3; ++i) {
    const auto msg = none->read();
    ASSERT_TRUE(msg) << "message " << i;
    if ((*msg)[0] == 1) errors += msg->substr(1);
  }
  EXPECT_NE(errors.find("error forwarding port 9999"), std::string::npos) << errors;
}

TEST(FakeClusterLogs, TailTimestampsPreviousAndFollow) {
  auto c = start_with_pod();
  LogSource src;
  src.lines = {"one", "two", "three"};
  src.previous_lines = {"crashed"};
  src.follow_lines = {"tick"};
  src.follow_interval = std::chrono::milliseconds(50);
  c->set_log_source("default", "web", "app", src);
  Client admin(*c, Credentials::admin(*c));
  const std::string base = "/api/v1/namespaces/default/pods/web/log?container=app";
  auto all = admin.get(base);
  EXPECT_EQ(all.status, 200);
  EXPECT_EQ(all.content_type, "text/plain");
  EXPECT_EQ(all.body, "one\ntwo\nthree\n");
  EXPECT_EQ(admin.get(base + "&tailLines=1").body, "three\n");
  EXPECT_EQ(admin.get(base + "&previous=true").body, "crashed\n");
  // The history's lines are one second apart, so a window of two seconds holds the last two of the
  // three.
  EXPECT_EQ(admin.get(base + "&sinceSeconds=2").body, "two\nthree\n");
  auto stamped = admin.get(base + "&tailLines=1&timestamps=true").body;
  EXPECT_TRUE(stamped.ends_with("Z three\n")) << stamped;
  EXPECT_EQ(stamped[4], '-');

  // The limit counts bytes and may cut inside a line: "one" with its line end takes four, leaving
  // two for "tw".
  EXPECT_EQ(admin.get(base + "&limitBytes=6").body, "one\ntw");
  EXPECT_EQ(admin.get(base + "&tailLines=2&limitBytes=100").body, "two\nthree\n");
  // Stamps carry nine digits of fraction, the history's lines one second apart.
  auto pair = admin.get(base + "&tailLines=2&timestamps=true").body;
  // Each line is a 30-character stamp and a space, 31 in all, then "two" or "three" with its line
  // end, 4 and 6 bytes. That makes 72, and the second stamp starts at 31 + 4 = 35.
  ASSERT_EQ(pair.size(), 2 * 31 + 4 + 6) << pair;
  const std::string first = pair.substr(0, 30), second = pair.substr(35, 30);
  EXPECT_EQ(first[19], '.');
  EXPECT_EQ(first.back(), 'Z');
  // Equal from the fraction on: the two stamps differ by whole seconds only.
  EXPECT_EQ(first.substr(19), second.substr(19));
  EXPECT_EQ(*parse_rfc3339(second) - *parse_rfc3339(first), std::chrono::seconds(1));

  // A log longer than one piece of the stream comes whole, and the
  // connection serves the next request.
  LogSource long_log;
  std::string expected;
  // 118,890 bytes in all, compared as a whole so that a lost, doubled or reordered piece shows.
  for (int i = 0; i < 5000; ++i) {
    long_log.lines.push_back("line " + std::to_string(i) + " of a long log");
    expected += long_log.lines.back() + "\n";
  }
  c->set_log_source("default", "web", "side", long_log);
  const std::string side = "/api/v1/namespaces/default/pods/web/log?container=side";
  EXPECT_EQ(admin.get(side).body, expected);
  EXPECT_EQ(admin.get(side + "&tailLines=1").body, "line 4999 of a long log\n");

  // The source for side was given no previous lines, which must be answered with an error and not
  // with an empty log.
  auto side_previous =
      admin.get("/api/v1/namespaces/default/pods/web/log?container=side&previous=true");
  EXPECT_EQ(side_previous.status, 400);
  EXPECT_EQ(side_previous.json_body()["message"],
            "previous terminated container \"side\" in pod \"web\" not found");

  // Following: the stream goes on until the pod goes.
  std::thread remover([&] {
    // At one line every 50 ms, this leaves ample time for the two ticks checked below. The
    // deletion needs its own thread because the following request returns only when the stream
    // ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    c->delete_object("v1", "Pod", "default", "web");
  });
  // tailLines=0 leaves out the history, so the body begins with the first followed line. How many
  // ticks arrive depends on timing, hence the check of the beginning only.
  auto followed = admin.get(base + "&follow=true&tailLines=0");
  remover.join();
  EXPECT_TRUE(followed.body.starts_with("tick\ntick\n")) << followed.body;
}

}  // namespace
}  // namespace quillfen::fakecluster
