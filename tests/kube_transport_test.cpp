// Transport pieces of the client: HTTP CONNECT proxies (proxy-url and the
// HTTPS_PROXY/NO_PROXY environment), gzip answers and the in-cluster
// configuration, against the fake API server.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/api_client/client.hpp"
#include "core/api_client/detail/transport.hpp"
#include "core/api_client/sync.hpp"
#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/scoped_env.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace quillfen;
using namespace quillfen::kube;

namespace {

// A one-connection HTTP CONNECT proxy on the loopback address.
class ConnectProxy {
 public:
  // Port 0 lets the system pick a free port. The acceptor is already listening before the thread
  // starts, so port() is valid at once and an early client waits in the backlog.
  ConnectProxy() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ConnectProxy() {
    boost::system::error_code ec;
    acceptor_.close(ec);
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // serve() writes the line on its own thread, hence the lock. It does so before answering the
  // CONNECT, so once a request through the tunnel has finished, the line is there to read.
  std::string request_line() {
    std::lock_guard lock(mutex_);
    return line_;
  }
  std::string authorization() {
    std::lock_guard lock(mutex_);
    return auth_;
  }

 private:
  // Handles a single tunnel and returns: read the CONNECT head, record it, connect to the named
  // server, confirm, then relay bytes both ways until both sides are done.
  void serve() {
    boost::system::error_code ec;
    tcp::socket client(io_);
    acceptor_.accept(client, ec);
    if (ec) return;
    asio::streambuf head;
    asio::read_until(client, head, "\r\n\r\n", ec);
    if (ec) return;
    std::string text(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
    std::string first = text.substr(0, text.find("\r\n"));
    {
      std::lock_guard lock(mutex_);
      line_ = first;
      auto p = text.find("Proxy-Authorization: ");
      // 21 is the length of "Proxy-Authorization: ", so the value runs from there up to the line's
      // end.
      if (p != std::string::npos) auth_ = text.substr(p + 21, text.find("\r\n", p) - p - 21);
    }
    std::string authority = first.substr(8, first.find(' ', 8) - 8);
    auto colon = authority.rfind(':');
    tcp::socket upstream(io_);
    tcp::resolver resolver(io_);
    asio::connect(upstream,
                  resolver.resolve(authority.substr(0, colon), authority.substr(colon + 1)), ec);
    if (ec) return;
    asio::write(client, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")),
                ec);
    // Each direction blocks in its reads, so they need a thread each. The join must come before
    // return, because the second thread holds references to both local sockets.
    std::thread up([&] { pump(client, upstream); });
    pump(upstream, client);
    up.join();
  }
  static void pump(tcp::socket& from, tcp::socket& to) {
    char buf[16384];
    boost::system::error_code ec;
    for (;;) {
      std::size_t n = from.read_some(asio::buffer(buf), ec);
      if (ec) break;
      asio::write(to, asio::buffer(buf, n), ec);
      if (ec) break;
    }
    // Closes only the sending half: the receiver sees the end of this stream while the other
    // direction can still deliver what it has left.
    to.shutdown(tcp::socket::shutdown_send, ec);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::string line_, auth_;
};

// A plain-HTTP server that answers every request with one fixed answer:
// what a hostile server or proxy may send.
class FixedAnswerServer {
 public:
  // `head` is the status line and headers, each ending in "\r\n", without the closing blank line:
  // the length header and that line are added here. The answer is complete before the thread that
  // sends it starts.
  FixedAnswerServer(std::string head, std::string body)
      : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}),
        answer_(std::move(head) + fmt::format("Content-Length: {}\r\n\r\n", body.size()) + body) {
    thread_ = std::thread([this] { serve(); });
  }
  ~FixedAnswerServer() {
    // A blocking accept is not woken by closing the acceptor: one more
    // connection ends the loop.
    stop_ = true;
    boost::system::error_code ec;
    tcp::socket wake(io_);
    // stop_ is already set, so the accept this connection completes sees it and serve() returns.
    // The acceptor is closed only after the join, when no other thread uses it.
    wake.connect(acceptor_.local_endpoint(), ec);
    if (thread_.joinable()) thread_.join();
    acceptor_.close(ec);
  }
  std::string url() const {
    return fmt::format("http://127.0.0.1:{}", acceptor_.local_endpoint().port());
  }

 private:
  // Serves one connection at a time and one answer per connection, whatever the request asks for.
  // A client that leaves before its head is complete is dropped and the loop goes on.
  void serve() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket client(io_);
      acceptor_.accept(client, ec);
      if (ec || stop_) return;
      asio::streambuf head;
      asio::read_until(client, head, "\r\n\r\n", ec);
      if (ec) continue;
      asio::write(client, asio::buffer(answer_), ec);
      client.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::string answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A gzip member of `plain`, with a header checksum when asked.
std::string gzip(const std::string& plain, bool header_crc = false) {
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib write a gzip wrapper instead of its own.
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header header{};
  header.hcrc = 1;
  // zlib accepts a custom header only after initialisation and before the first deflate call. It
  // keeps the pointer, so `header` has to live until the header is written.
  if (header_crc) {
    EXPECT_EQ(deflateSetHeader(&zs, &header), Z_OK);
  }
  // One deflate call with Z_FINISH must take everything, so the buffer is sized for the worst
  // case, with 64 bytes to spare for the gzip header and trailer.
  std::string packed(compressBound(plain.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = plain.size();
  zs.next_out = reinterpret_cast<Bytef*>(packed.data());
  zs.avail_out = packed.size();
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  packed.resize(zs.total_out);
  deflateEnd(&zs);
  return packed;
}

using EnvVar = quillfen::testing::ScopedEnv;

std::unique_ptr<fakecluster::FakeCluster> start_fake() {
  fakecluster::Options o;
  o.controller = false;
  auto c = fakecluster::FakeCluster::start(o);
  EXPECT_TRUE(c) << c.error();
  return std::move(*c);
}

// Trusts the fake server's own CA and signs in with a token. The proxy setting is left alone, so
// each test decides between proxy_url and the environment.
ClientConfig token_config(const fakecluster::FakeCluster& fake) {
  ClientConfig c;
  c.server = fake.server_url();
  c.ca_pem = fake.ca_pem();
  c.token = fake.token("tester");
  return c;
}

}  // namespace

TEST(KubeTransportTest, ProxyUrlTunnelsWithConnect) {
  auto fake = start_fake();
  ConnectProxy proxy;
  ClientConfig c = token_config(*fake);
  // The user and password in the URL must reach the proxy as a Basic Proxy-Authorization header.
  c.proxy_url = "http://user:pw@127.0.0.1:" + std::to_string(proxy.port());
  auto client = Client::from_config(c);
  ASSERT_TRUE(client) << client.error();
  auto r = run_sync(client->list(kube::resources::pods(), std::string("default")));
  ASSERT_TRUE(r) << r.error().to_string();
  // The CONNECT names the API server's address, not the proxy's own.
  EXPECT_EQ(proxy.request_line(),
            "CONNECT 127.0.0.1:" + std::to_string(fake->port()) + " HTTP/1.1");
  EXPECT_EQ(proxy.authorization(), "Basic dXNlcjpwdw==");
}

TEST(KubeTransportTest, HttpsProxyFromTheEnvironmentAndNoProxy) {
  auto fake = start_fake();
  {
    ConnectProxy proxy;
    EnvVar p("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
    // Names an unrelated host, which also keeps a NO_PROXY inherited from the surrounding shell
    // from bypassing the proxy under test.
    EnvVar n("NO_PROXY", "example.com");
    auto client = Client::from_config(token_config(*fake));
    ASSERT_TRUE(client) << client.error();
    ASSERT_TRUE(run_sync(client->list(kube::resources::pods(), std::string("default"))));
    EXPECT_FALSE(proxy.request_line().empty());
  }
  {
    // NO_PROXY names the server: no tunnel (a dead proxy address proves it).
    EnvVar p("HTTPS_PROXY", "http://127.0.0.1:1");
    EnvVar n("NO_PROXY", "localhost,127.0.0.1");
    auto client = Client::from_config(token_config(*fake));
    ASSERT_TRUE(client) << client.error();
    auto r = run_sync(client->list(kube::resources::pods(), std::string("default")));
    EXPECT_TRUE(r) << r.error().to_string();
  }
  {
    ClientConfig c = token_config(*fake);
    // An unsupported proxy scheme is refused while the client is built, before any connection is
    // tried.
    c.proxy_url = "socks5://127.0.0.1:1080";
    auto client = Client::from_config(c);
    ASSERT_FALSE(client);
    EXPECT_NE(client.error().find("not supported"), std::string::npos);
  }
}

TEST(KubeTransportTest, NoProxyMatching) {
  using detail::no_proxy_matches;
  EXPECT_TRUE(no_proxy_matches("*", "anything"));
  EXPECT_TRUE(no_proxy_matches("example.com", "api.example.com"));
  EXPECT_TRUE(no_proxy_matches(".example.com", "api.example.com"));
  // Entries are trimmed, compared without regard to case, and match here even though they carry a
  // port.
  EXPECT_TRUE(no_proxy_matches("a.org, Example.COM:6443", "example.com"));
  // A domain matches itself and its subdomains, so the suffix has to begin at a dot:
  // "badexample.com" ends in the same letters but is another domain.
  EXPECT_FALSE(no_proxy_matches("example.com", "badexample.com"));
  // The brackets around an IPv6 entry are not part of the address that is compared.
  EXPECT_TRUE(no_proxy_matches("10.0.0.1,[::1]", "::1"));
  EXPECT_FALSE(no_proxy_matches("", "example.com"));
}

TEST(KubeTransportTest, GzipAnswersAreInflated) {
  std::string plain(200000, 'x');
  // Varies every seventh byte, so the text still packs well but is not a single run.
  for (std::size_t i = 0; i < plain.size(); i += 7) plain[i] = char('a' + i % 26);
  z_stream zs{};
  ASSERT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string packed(compressBound(plain.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(plain.data());
  zs.avail_in = plain.size();
  zs.next_out = reinterpret_cast<Bytef*>(packed.data());
  zs.avail_out = packed.size();
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  packed.resize(zs.total_out);
  deflateEnd(&zs);
  // The cap of 1 GiB is far above the 200000 bytes, so it plays no part here. The capacity check
  // below allows 204096 bytes; a buffer doubled through powers of two would end at 262144 and fail
  // it.
  auto out = detail::gunzip(packed, std::size_t{1} << 30);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, plain);
  // Sized from the trailer: no buffer grown by doubling around the text.
  EXPECT_LT(out->capacity(), plain.size() + 4096);
  auto cut = detail::gunzip(packed.substr(0, packed.size() / 2), std::size_t{1} << 30);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, ErrorKind::Decode);
  // A trailer whose size is not the text's: refused, whether it sizes the
  // buffer too small, too large or not at all.
  for (std::uint32_t lie : {0u, 1u, static_cast<std::uint32_t>(plain.size() + 1), 0xFFFFFFFFu}) {
    std::string wrong = packed;
    // A gzip member ends with its unpacked length in four bytes, lowest first. 200001 is 0x30D41,
    // so the loop writes 41 0D 03 00 over the true 40 0D 03 00.
    for (int i = 0; i < 4; ++i) wrong[wrong.size() - 4 + i] = static_cast<char>(lie >> (8 * i));
    auto r = detail::gunzip(wrong, std::size_t{1} << 30);
    ASSERT_FALSE(r) << lie;
    EXPECT_EQ(r.error().kind, ErrorKind::Decode);
  }
}

// The odd gzip answers read as zlib's stream read them, whether or not the
// text is unpacked whole: the first of two members alone, a cut or a wrong
// check refused, and the cap holding whatever the trailer says.
TEST(KubeTransportTest, GzipEdgesReadAsTheStreamReadsThem) {
  std::string a(300000, 'x');
  for (std::size_t i = 0; i < a.size(); i += 5) a[i] = char('a' + i % 23);
  const std::string b = "{\"kind\":\"PodList\"}";
  const std::string pa = gzip(a);
  const std::string pb = gzip(b);
  // Inverts the lowest bit of one byte, which is enough to break a checksum and leaves the length
  // as it was.
  auto flipped = [](std::string p, std::size_t at) {
    p[at] ^= 1;
    return p;
  };
  // Rewrites only the length in the trailer; the packed data and its CRC stay right, so a refusal
  // must come from the length or the cap.
  auto saying = [](std::string p, std::size_t size) {
    for (int i = 0; i < 4; ++i) p[p.size() - 4 + i] = static_cast<char>(size >> (8 * i));
    return p;
  };
  constexpr std::size_t kNoCap = std::size_t{1} << 30;
  // A null `error` means the read must succeed and give `text`; otherwise `text` is ignored.
  struct Case {
    const char* what;
    std::string packed;
    std::size_t cap;
    std::string text;   // when read
    const char* error;  // else a part of the error's text
  };
  // The offsets follow the gzip layout: a 10-byte header, then a header checksum if there is one,
  // and an 8-byte trailer of CRC and length. So 10 hits the header checksum and size - 8 the CRC.
  // With two members, the last four bytes describe the second, while the first is the one read. In
  // the last two rows, 300000 bytes claim to be 1000 under a cap of 150000, and 300100 under a cap
  // of 300010: the first exceeds the cap, the second merely disagrees with its trailer.
  const Case cases[] = {
      {"two members, the second smaller", pa + pb, kNoCap, a, nullptr},
      {"two members, the second larger", pb + pa, kNoCap, b, nullptr},
      {"cut in the header", pa.substr(0, 5), kNoCap, "", "truncated"},
      {"cut in the text", pa.substr(0, pa.size() / 2), kNoCap, "", "truncated"},
      {"cut in the trailer", pa.substr(0, pa.size() - 3), kNoCap, "", "truncated"},
      {"a wrong CRC", flipped(pa, pa.size() - 8), kNoCap, "", "corrupt"},
      {"a right header checksum", gzip(b, true), kNoCap, b, nullptr},
      {"a wrong header checksum", flipped(gzip(b, true), 10), kNoCap, "", "corrupt"},
      {"at the cap", pa, a.size(), a, nullptr},
      {"at the cap, streamed", gzip(b, true), b.size(), b, nullptr},
      {"a byte over the cap", pa, a.size() - 1, "", "larger than"},
      {"over the cap, the trailer saying under it", saying(pa, 1000), a.size() / 2, "",
       "larger than"},
      {"under the cap, the trailer saying over it", saying(pa, a.size() + 100), a.size() + 10, "",
       "corrupt"},
  };
  for (const auto& c : cases) {
    auto r = detail::gunzip(c.packed, c.cap);
    if (!c.error) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().to_string();
      EXPECT_EQ(*r, c.text) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().kind, ErrorKind::Decode) << c.what;
      EXPECT_NE(r.error().message.find(c.error), std::string::npos)
          << c.what << ": " << r.error().message;
    }
  }
}

// Every answer has a cap on its size, after unpacking: a small gzip answer
// that unpacks to gigabytes is refused before it is held, and so is a plain
// answer over the cap.
TEST(KubeTransportTest, AnswersOverTheCapAreRefused) {
  const std::string json_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const std::string zeros(16u << 20, ' ');  // 16 MiB of white space packs to ~16 KiB
  const std::string bomb = gzip("{\"items\":[" + zeros + "]}");
  // The packed body is itself under the 2 MiB cap set below, so only its unpacked size can cause
  // the refusal.
  ASSERT_LT(bomb.size(), 1u << 20);
  FixedAnswerServer packed(json_head + "Content-Encoding: gzip\r\n", bomb);
  // This body is over the cap as sent, with no packing involved.
  FixedAnswerServer plain(json_head, "{\"items\":[" + std::string(3u << 20, ' ') + "]}");
  for (const auto* server : {&packed, &plain}) {
    ClientConfig c;
    c.server = server->url();
    c.max_answer_bytes = 2u << 20;
    auto cl = Client::from_config(c);
    ASSERT_TRUE(cl) << cl.error();
    auto r = run_sync(cl->list(kube::resources::pods(), "default"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Decode);
    // 2u << 20 is 2097152 bytes, which the message gives as 2 MiB. Both servers must lead to the
    // same words.
    EXPECT_EQ(r.error().to_string(),
              "Error deserializing response: the answer is larger than 2 MiB, the most this "
              "client reads");
  }
  // Under the cap the same answers read.
  ClientConfig c;
  // max_answer_bytes stays at its default, which therefore has to admit a little over 16 MiB. The
  // white space inside the brackets leaves the list empty.
  c.server = packed.url();
  auto cl = Client::from_config(c);
  ASSERT_TRUE(cl);
  auto r = run_sync(cl->list(kube::resources::pods(), "default"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->items.empty());
}

// An answer cut inside a Secret's value: the decode error says where, never
// what.
TEST(KubeTransportTest, DecodeErrorsNeverQuoteTheAnswer) {
  const std::string value = "c3VwZXItc2VjcmV0LXZhbHVl";
  // Four ways to fail near the value: a string that never ends, a control character inside it, a
  // value without its opening quote, and 600 nested arrays in front of it. Content-Length fits
  // each body, so the transport sees a complete answer and the failure falls to the JSON decoder.
  const std::string bodies[] = {
      R"({"kind":"Secret","data":{"password":")" + value,
      R"({"kind":"Secret","data":{"password":")" + value + "\x01" + R"("}})",
      R"({"kind":"Secret","data":{"password":)" + value + "}}",
      std::string(600, '[') + value,
  };
  for (const auto& body : bodies) {
    FixedAnswerServer server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", body);
    ClientConfig c;
    c.server = server.url();
    auto cl = Client::from_config(c);
    ASSERT_TRUE(cl);
    auto r = run_sync(cl->get(Resource{"", "v1", "secrets", "Secret"}, "default", "s"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Decode);
    const std::string text = r.error().to_string();
    // Looks for just the start of the value, so a message quoting only a part of it is caught too.
    EXPECT_EQ(text.find("c3VwZXI"), std::string::npos) << text;
    EXPECT_NE(text.find(" at line 1 column "), std::string::npos) << text;
  }
}

TEST(KubeTransportTest, InClusterServiceAccountReachesTheServer) {
  auto fake = start_fake();
  char tmpl[] = "/tmp/kube_transport_test_XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  // The newline after the token must not end up in the Authorization header. Each stream here is a
  // temporary, closed and flushed before the files are read.
  std::ofstream(dir / "token") << fake->token("tester") << "\n";
  std::ofstream(dir / "ca.crt") << fake->ca_pem();
  std::ofstream(dir / "namespace") << "kube-system";
  // The fake server stands in for the cluster's service address, and ca.crt is what lets the
  // client verify its certificate.
  EnvVar host("KUBERNETES_SERVICE_HOST", "127.0.0.1");
  EnvVar port("KUBERNETES_SERVICE_PORT", std::to_string(fake->port()));
  auto cfg = in_cluster_config(dir);
  ASSERT_TRUE(cfg) << cfg.error();
  auto client = Client::from_config(*cfg);
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(client->default_namespace(), "kube-system");
  auto r = run_sync(client->list(kube::resources::pods(), client->default_namespace()));
  EXPECT_TRUE(r) << r.error().to_string();
  // Removed last, because the configuration refers to the token by its path and the client may
  // still read it during the request.
  fs::remove_all(dir);
}
