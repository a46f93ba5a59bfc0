// The network side: one coroutine per connection on its own strand, over
// TLS, speaking HTTP/1.1 and WebSocket as the real API server does.
#include "tests/fakecluster/cluster.hpp"
// cluster.hpp before server.hpp: the latter names FakeCluster::Impl.
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <zlib.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "tests/fakecluster/collector.hpp"
#include "tests/fakecluster/pty_exec.hpp"
#include "tests/fakecluster/server.hpp"
#include "tests/fakecluster/shell.hpp"

namespace quillfen::fakecluster {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Stream = ssl::stream<tcp::socket>;
using net::awaitable;
using net::use_awaitable;
// With this token an operation hands back its error code in a tuple. Plain use_awaitable throws
// instead, and session's outer catch then ends the connection; the choice at each call decides
// whether a failed read or write is handled on the spot.
constexpr auto tuple_awaitable = net::as_tuple(net::use_awaitable);
// How long a started exec takes before its process runs (see serve_exec).
constexpr std::chrono::milliseconds kExecStartLatency{50};

std::string header(const http::request<http::string_body>& req, http::field f) {
  auto it = req.find(f);
  return it == req.end() ? "" : std::string(it->value());
}

// The common name of the client's certificate, or "" when there is none. The certificate is tested
// first because OpenSSL also reports X509_V_OK for a peer that sent no certificate.
// SSL_get1_peer_certificate hands over a reference, which must be freed here.
std::string peer_user(Stream& s) {
  SSL* ssl = s.native_handle();
  X509* cert = SSL_get1_peer_certificate(ssl);
  if (!cert) return "";
  std::string cn;
  if (SSL_get_verify_result(ssl) == X509_V_OK) {
    char buf[256];
    int n = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
    if (n > 0) cn.assign(buf, static_cast<std::size_t>(n));
  }
  X509_free(cert);
  return cn;
}

awaitable<void> send_chunk(Stream& s, const std::string& data) {
  // A chunk of length zero is the end mark of a chunked body, so writing empty data would cut the
  // reply short.
  if (data.empty()) co_return;
  co_await net::async_write(s, http::make_chunk(net::buffer(data)), use_awaitable);
}

// The closing message of an exec, which the callers send on channel 3. The exit code travels as
// text inside details.causes: code 2 gives a cause with reason "ExitCode" and message "2".
std::string exec_status(int exit_code, const std::vector<std::string>& command) {
  if (exit_code == 0) return R"({"metadata":{},"status":"Success"})";
  json s = {{"metadata", json::object()},
            {"status", "Failure"},
            {"message", fmt::format("command terminated with non-zero exit code: error executing "
                                    "command [{}], exit code {}",
                                    fmt::join(command, " "), exit_code)},
            {"reason", "NonZeroExitCode"},
            {"details",
             {{"causes", {{{"reason", "ExitCode"}, {"message", std::to_string(exit_code)}}}}}}};
  return s.dump();
}

// Built outside coroutines: g++ 12 mishandles braced lists around co_await.
std::string error_event(const ApiError& e) {
  return json{{"type", "ERROR"}, {"object", e.status()}}.dump() + "\n";
}

bool shell_program(const std::string& cmd) {
  // The part after the last slash: in "/bin/bash" that slash is at 4, so the name starts at 5.
  // Without a slash the whole text is the name.
  const auto base = cmd.substr(cmd.rfind('/') == std::string::npos ? 0 : cmd.rfind('/') + 1);
  return base == "sh" || base == "bash" || base == "ash";
}

// Judges from the command line alone whether a program would wait for input. serve_exec uses the
// answer to choose between collecting channel 0 first and running at once; a wrong true would
// leave it waiting for a client that sends nothing.
bool reads_stdin(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  auto base = argv[0].substr(argv[0].rfind('/') == std::string::npos ? 0 : argv[0].rfind('/') + 1);
  if (base == "cat") return argv.size() == 1;
  if (base == "sh" || base == "bash" || base == "ash") {
    if (argv.size() < 3 || argv[1] != "-c") return true;
    const std::string& script = argv[2];
    for (std::size_t p = script.find("cat"); p != std::string::npos;
         p = script.find("cat", p + 3)) {
      // The word must begin here, so the "cat" at 3 in "concatenate" does not count.
      bool start = p == 0 || script[p - 1] == ' ' || script[p - 1] == ';' || script[p - 1] == '|';
      std::size_t after = p + 3;
      while (after < script.size() && script[after] == ' ') ++after;
      // A cat followed by a file name reads that file and not its input: in "cat /etc/hosts" the
      // next character is '/', which is not in this list.
      bool bare = after >= script.size() || script[after] == ';' || script[after] == '|' ||
                  script[after] == '&' || script[after] == '-';
      if (start && bare) return true;
    }
    return script.find("read ") != std::string::npos;
  }
  return false;
}

}  // namespace

// What the server's threads share. The acceptor is declared after ioc, so it is destroyed before
// the context it belongs to. Coroutines still suspended are destroyed along with ioc, and a watch
// among them then unsubscribes from the store, so the cluster must outlive this object.
struct Server::State {
  explicit State(FakeCluster::Impl& c) : cluster(c), ssl_ctx(ssl::context::tls_server) {}
  FakeCluster::Impl& cluster;
  net::io_context ioc;
  ssl::context ssl_ctx;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  std::atomic<bool> stopped{false};
  // The programs running in pseudo-terminals (pid, folder): ended with the
  // server, so that none outlives the fake.
  std::mutex ptys_mutex;
  // Touched only under ptys_mutex. serve_pty_exec adds a program once it has started and removes
  // it once it is reaped, so stop() finds just those still to be ended.
  std::map<pid_t, std::string> ptys;

  awaitable<void> accept_loop();
  awaitable<void> session(tcp::socket sock);
  awaitable<bool> apply_fault(Stream& s, const FaultRule& f, unsigned version, bool& handled);
  // The reply's body moves into the answer (a list of many objects is tens of
  // MiB); a reply the caller keeps is copied first.
  awaitable<void> write_reply(Stream& s, HttpReply& r, unsigned version, bool keep_alive);
  awaitable<void> write_reply(Stream& s, const HttpReply& r, unsigned version, bool keep_alive);
  awaitable<void> stream_watch(Stream& s, WatchPlan plan, unsigned version);
  awaitable<void> stream_logs(Stream& s, LogPlan plan, Route route, unsigned version,
                              bool keep_alive);
  awaitable<void> serve_exec(websocket::stream<Stream>& ws, StreamPlan plan, bool v5);
  awaitable<void> serve_pty_exec(websocket::stream<Stream>& ws, StreamPlan plan);
  struct PtyLink;
  static awaitable<void> pty_input(websocket::stream<Stream>& ws, std::shared_ptr<PtyLink> link);
  awaitable<void> serve_portforward(websocket::stream<Stream>& ws, StreamPlan plan);
};

Server::Server(FakeCluster::Impl& cluster) : state_(std::make_unique<State>(cluster)) {}

Server::~Server() {
  stop();
}

// Sets up TLS, binds the loopback address, queues the accept loop and starts the threads. A
// failure in the TLS or listening steps comes back as text, before any thread exists.
std::expected<std::uint16_t, std::string> Server::start(std::uint16_t port, int threads) {
  State& st = *state_;
  boost::system::error_code ec;
  const auto& cert = st.cluster.server_cert;
  st.ssl_ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1);
  st.ssl_ctx.use_certificate_chain(net::buffer(cert.cert_pem), ec);
  // Each step runs only if the one before it succeeded, so ec still holds the first error when it
  // is reported.
  if (!ec) st.ssl_ctx.use_private_key(net::buffer(cert.key_pem), ssl::context::pem, ec);
  if (!ec) st.ssl_ctx.add_certificate_authority(net::buffer(st.cluster.ca.ca.cert_pem), ec);
  if (ec) return std::unexpected(fmt::format("Could not set up TLS: {}", ec.message()));
  // Ask for client certificates signed by our CA, but let token users in without one.
  st.ssl_ctx.set_verify_mode(ssl::verify_peer);
  // Passing the verdict through unchanged makes a certificate that does not verify fail the
  // handshake, while a client without one gets past, since verify_peer alone does not demand a
  // certificate.
  st.ssl_ctx.set_verify_callback(
      [](bool preverified, ssl::verify_context&) { return preverified; });
  {
    // Puts the CA's name into the certificate request, from which a client can tell which of its
    // certificates to offer. OpenSSL takes only the name from the certificate, so ours is freed
    // right after.
    BIO* bio = BIO_new_mem_buf(st.cluster.ca.ca.cert_pem.data(),
                               static_cast<int>(st.cluster.ca.ca.cert_pem.size()));
    X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (ca) {
      SSL_CTX_add_client_CA(st.ssl_ctx.native_handle(), ca);
      X509_free(ca);
    }
  }
  try {
    st.acceptor = std::make_unique<tcp::acceptor>(st.ioc);
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), port);
    st.acceptor->open(ep.protocol());
    // Lets a port be bound again while connections of an earlier listener linger in TIME_WAIT. It
    // has an effect only when set before bind.
    st.acceptor->set_option(net::socket_base::reuse_address(true));
    st.acceptor->bind(ep);
    st.acceptor->listen();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Could not listen on 127.0.0.1:{}: {}", port, e.what()));
  }
  // With port 0 the system picks a free port, so the number is read back from the socket.
  std::uint16_t bound = st.acceptor->local_endpoint().port();
  // Queued before the threads start: run() returns at once when the context has no work, and the
  // threads would end straight away.
  net::co_spawn(st.ioc, st.accept_loop(), net::detached);
  for (int i = 0; i < std::max(1, threads); ++i) st.threads.emplace_back([&st] { st.ioc.run(); });
  return bound;
}

// The exchange lets one caller through, so the destructor may follow an explicit stop. Once the
// threads are joined no coroutine runs any more, and the programs left in ptys can be ended
// without one of them being reaped twice. It must not be called from one of the server's own
// threads, which would then join itself.
void Server::stop() {
  if (!state_ || state_->stopped.exchange(true)) return;
  state_->ioc.stop();
  for (auto& t : state_->threads)
    if (t.joinable()) t.join();
  std::lock_guard lock(state_->ptys_mutex);
  for (auto& [pid, folder] : state_->ptys) {
    PtyProcess p{-1, pid, folder};
    kill_pty_process(p);
    // A signal can interrupt the wait; giving up then would leave the killed program behind as a
    // zombie.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    p.pid = -1;
    release_pty_process(p);
  }
  state_->ptys.clear();
}

awaitable<void> Server::State::accept_loop() {
  for (;;) {
    // Every connection gets its own strand. Its session and the helpers spawned on the same
    // executor never run at the same moment, which is why PtyLink and Forward need no lock.
    tcp::socket sock(net::make_strand(ioc));
    auto [ec] = co_await acceptor->async_accept(sock, tuple_awaitable);
    if (ec) {
      // An aborted accept means the acceptor was closed. Other errors concern a single connection
      // attempt, and the loop goes on.
      if (ec == net::error::operation_aborted) co_return;
      continue;
    }
    sock.set_option(tcp::no_delay(true));
    // Fetched before the socket is moved, because the arguments of the call below are evaluated in
    // no fixed order.
    auto ex = sock.get_executor();
    net::co_spawn(ex, session(std::move(sock)), net::detached);
  }
}

namespace {

// An API server packs an answer of more than 128 KiB with gzip at level 1
// when the request's Accept-Encoding names gzip as one of its
// comma-separated tokens; log texts are streamed unpacked.
constexpr std::size_t kGzipThresholdBytes = 128 * 1024;

// Compares whole tokens after stripping spaces: "deflate, gzip" is accepted, while "gzip;q=0.5" is
// not, because the weight stays part of the token.
bool accepts_gzip(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    std::string_view token = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? "" : accept_encoding.substr(comma + 1);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (token == "gzip") return true;
  }
  return false;
}

// Replaces the body and adds the header only after the packing has succeeded; on each early return
// the reply is unchanged and goes out plain. It must run before write_reply, which works out the
// length from the body. A body of exactly 131072 bytes is still sent unpacked.
void pack_for(HttpReply& r, std::string_view accept_encoding) {
  if (r.body.size() <= kGzipThresholdBytes || r.content_type.starts_with("text/plain") ||
      !accepts_gzip(accept_encoding))
    return;
  z_stream zs{};
  // A window of 15 bits is zlib's largest, and adding 16 asks for a gzip wrapper instead of a zlib
  // one.
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  // deflateBound gives the most the output can take, so a single call with Z_FINISH has room to
  // finish; any result but Z_STREAM_END counts as a failure.
  std::string packed(deflateBound(&zs, static_cast<uLong>(r.body.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(r.body.data());
  zs.avail_in = static_cast<uInt>(r.body.size());
  zs.next_out = reinterpret_cast<Bytef*>(packed.data());
  zs.avail_out = static_cast<uInt>(packed.size());
  const int rc = deflate(&zs, Z_FINISH);
  packed.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return;
  r.body = std::move(packed);
  r.headers.emplace_back("Content-Encoding", "gzip");
}

}  // namespace

awaitable<void> Server::State::write_reply(Stream& s, HttpReply& r, unsigned version,
                                           bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), version};
  res.set(http::field::content_type, r.content_type);
  res.set("Audit-Id", new_uid());
  res.set(http::field::cache_control, "no-cache, private");
  // These come after the fixed headers, and set replaces a field of the same name, so a reply can
  // override the defaults above.
  for (const auto& [k, v] : r.headers) res.set(k, v);
  res.keep_alive(keep_alive);
  res.body() = std::move(r.body);
  // Derives Content-Length from the body, so it has to follow the move above.
  res.prepare_payload();
  co_await http::async_write(s, res, use_awaitable);
}

awaitable<void> Server::State::write_reply(Stream& s, const HttpReply& r, unsigned version,
                                           bool keep_alive) {
  // The copy sits in this coroutine's frame until the write is done. Being a non-const lvalue, it
  // also selects the overload that moves the body out.
  HttpReply copy = r;
  auto op = write_reply(s, copy, version, keep_alive);
  co_await std::move(op);
}

// Plays one fault rule. handled says whether the request has been dealt with; the return value
// says whether the connection may take another request. A rule with only a delay leaves handled
// false, and the request is then served as usual. A delay combines with the other faults, but of
// those only the first in the order below takes effect.
awaitable<bool> Server::State::apply_fault(Stream& s, const FaultRule& f, unsigned version,
                                           bool& handled) {
  handled = false;
  if (f.delay.count() > 0) {
    net::steady_timer t(co_await net::this_coro::executor);
    t.expires_after(f.delay);
    co_await t.async_wait(tuple_awaitable);
  }
  if (f.hang) {
    net::steady_timer t(co_await net::this_coro::executor);
    // This time is never reached, so the client waits on an open connection with no answer. stop()
    // is not held up by it, because stopping the context does not wait for suspended coroutines.
    t.expires_at(net::steady_timer::time_point::max());
    co_await t.async_wait(tuple_awaitable);
    handled = true;
    co_return false;
  }
  if (f.drop_connection) {
    // The header promises 4096 bytes and the body breaks off inside the first item, so the client
    // meets the end of the connection while still expecting data.
    std::string partial =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n"
        "{\"kind\":\"PodList\",\"apiVersion\":\"v1\",\"metadata\":{\"resourceVersion\":\"1\"},"
        "\"items\":[{\"meta";
    co_await net::async_write(s, net::buffer(partial), tuple_awaitable);
    boost::system::error_code ec;
    // Shuts the TCP socket beneath TLS without a TLS closing message, so the client sees a cut
    // connection and not an orderly end.
    s.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    s.next_layer().close(ec);
    handled = true;
    co_return false;
  }
  if (f.malformed_body) {
    HttpReply r;
    // Broken JSON inside a complete HTTP reply: the length fits the text, so only the client's
    // JSON parser fails and the connection can go on.
    r.body = "{\"kind\":\"PodList\",\"apiVersion\":\"v1\",\"items\":[{\"metadata\":{\"name\":";
    co_await write_reply(s, r, version, true);
    handled = true;
    co_return true;
  }
  if (f.status != 0) {
    ApiError e = status_for_code(f.status, f.reason, f.message);
    HttpReply r = error_reply(e);
    if (f.status == 429 || f.status == 503) r.headers.emplace_back("Retry-After", "1");
    co_await write_reply(s, r, version, true);
    handled = true;
    co_return true;
  }
  co_return true;
}

// Serves one connection from handshake to close. Each request is recorded, may meet a fault, needs
// a known user, and then goes to an upgraded stream, a watch, a log or cluster.handle. In the
// loop, continue waits for the next request on this connection and co_return ends it.
awaitable<void> Server::State::session(tcp::socket sock) {
  Stream s(std::move(sock), ssl_ctx);
  try {
    co_await s.async_handshake(ssl::stream_base::server, use_awaitable);
    std::string cert_user = peer_user(s);
    // Kept across requests: a read may already have taken in the start of the next one, which a
    // fresh buffer would lose.
    beast::flat_buffer buf;
    for (;;) {
      // A parser reads a single message, so each request gets a new one. The body limit is raised
      // because Beast's default for requests is 1 MiB.
      http::request_parser<http::string_body> parser;
      parser.body_limit(256 * 1024 * 1024);
      parser.header_limit(64 * 1024);
      auto [ec, n] = co_await http::async_read(s, buf, parser, tuple_awaitable);
      if (ec) co_return;
      auto req = parser.release();
      HttpRequest hr;
      hr.method = std::string(req.method_string());
      std::string target(req.target());
      auto q = target.find('?');
      // "/api/v1/pods?watch=1" splits into "/api/v1/pods" and "watch=1"; without a '?' q is npos
      // and the path takes the whole target.
      hr.path = target.substr(0, q);
      hr.query = q == std::string::npos ? "" : target.substr(q + 1);
      hr.params = parse_query(hr.query);
      hr.content_type = header(req, http::field::content_type);
      hr.accept = header(req, http::field::accept);
      hr.body = req.body();

      const User* user = nullptr;
      std::string auth = header(req, http::field::authorization);
      bool bad_token = false;
      if (auth.size() > 7 && auth.compare(0, 7, "Bearer ") == 0) {
        user = cluster.user_by_token(auth.substr(7));
        bad_token = user == nullptr;
      }
      // A bearer token takes precedence over the certificate: an unknown token ends in 401 even
      // when the client certificate names a known user.
      if (!user && !bad_token && !cert_user.empty()) user = cluster.user_by_name(cert_user);
      // Recorded ahead of the fault and the login check, so requests that are refused or cut off
      // show up too.
      cluster.record({hr.method, hr.path, hr.query, hr.content_type, hr.accept, hr.body,
                      user ? user->name : "", {}});

      bool break_stream = false;
      if (auto fault = cluster.take_fault(hr.method, hr.path, hr.query); fault && fault->break_stream) {
        // Only remembered here, since there is no stream to break until the WebSocket is accepted.
        // On a request that does not become one the fault is used up without effect.
        break_stream = true;
      } else if (fault) {
        bool handled = false;
        bool go_on = co_await apply_fault(s, *fault, req.version(), handled);
        if (handled) {
          if (!go_on) co_return;
          continue;
        }
      }
      if (!user) {
        co_await write_reply(s, error_reply(status_for_code(401, "Unauthorized", "Unauthorized")),
                             req.version(), req.keep_alive());
        continue;
      }
      Route route = parse_route(hr.path);
      bool is_stream_sub =
          route.kind == Route::Kind::Resource &&
          (route.sub == "exec" || route.sub == "attach" || route.sub == "portforward");
      if (is_stream_sub && websocket::is_upgrade(req)) {
        if (auto denied = cluster.authorize(hr, route, *user)) {
          // Until the upgrade is accepted the connection still speaks plain HTTP, so refusals go
          // out as ordinary replies; after them it closes.
          co_await write_reply(s, error_reply(*denied), req.version(), false);
          co_return;
        }
        auto plan = cluster.plan_stream(hr, route);
        if (!plan) {
          co_await write_reply(s, error_reply(plan.error()), req.version(), false);
          co_return;
        }
        // The channel protocols, best first.
        std::string offered = header(req, http::field::sec_websocket_protocol);
        std::vector<std::string> protocols;
        for (std::size_t start = 0; start <= offered.size();) {
          auto c = offered.find(',', start);
          std::string p = offered.substr(start, c == std::string::npos ? c : c - start);
          p.erase(0, p.find_first_not_of(' '));
          // If the entry was only spaces, nothing is found and npos + 1 wraps to 0, which erases
          // from the start and leaves it empty.
          p.erase(p.find_last_not_of(' ') + 1);
          if (!p.empty()) protocols.push_back(p);
          if (c == std::string::npos) break;
          start = c + 1;
        }
        auto offers = [&](const std::string& p) {
          return std::find(protocols.begin(), protocols.end(), p) != protocols.end();
        };
        // The server's order decides, not the client's. A client offering "v4.channel.k8s.io,
        // v5.channel.k8s.io" for an exec gets v5.
        std::string chosen;
        if (route.sub == "portforward") {
          for (const char* p : {"portforward.k8s.io", "v4.channel.k8s.io", "channel.k8s.io"})
            if (offers(p)) {
              chosen = p;
              break;
            }
        } else {
          for (const char* p : {"v5.channel.k8s.io", "v4.channel.k8s.io", "channel.k8s.io"})
            if (offers(p)) {
              chosen = p;
              break;
            }
        }
        // A client that names no protocol is let in, and the answer then carries no protocol
        // header. One that names only unknown ones is refused.
        if (chosen.empty() && !protocols.empty()) {
          co_await write_reply(s,
                               error_reply(bad_request(fmt::format(
                                   "unable to upgrade: no supported protocol in [{}]", offered))),
                               req.version(), false);
          co_return;
        }
        // The TLS stream moves into the WebSocket, so s must not be used from here on; each path
        // below ends the session.
        websocket::stream<Stream> ws(std::move(s));
        ws.set_option(websocket::stream_base::decorator([chosen](websocket::response_type& res) {
          if (!chosen.empty()) res.set(http::field::sec_websocket_protocol, chosen);
        }));
        ws.binary(true);
        ws.read_message_max(64 * 1024 * 1024);
        co_await ws.async_accept(req, use_awaitable);
        if (break_stream) {
          // A frame with a reserved opcode, then the connection goes.
          static constexpr char kGarbage[] = "\x83\x05hello";
          co_await net::async_write(ws.next_layer(), net::buffer(kGarbage, sizeof kGarbage - 1),
                                    tuple_awaitable);
          boost::system::error_code ec;
          ws.next_layer().next_layer().shutdown(tcp::socket::shutdown_both, ec);
          ws.next_layer().next_layer().close(ec);
          co_return;
        }
        if (route.sub == "portforward")
          co_await serve_portforward(ws, *plan);
        else
          co_await serve_exec(ws, *plan, chosen == "v5.channel.k8s.io");
        co_return;
      }
      if (route.kind == Route::Kind::Resource && hr.method == "GET" && hr.param_true("watch") &&
          route.sub.empty()) {
        if (auto denied = cluster.authorize(hr, route, *user)) {
          co_await write_reply(s, error_reply(*denied), req.version(), req.keep_alive());
          continue;
        }
        auto plan = cluster.plan_watch(hr, route);
        if (!plan) {
          co_await write_reply(s, error_reply(plan.error()), req.version(), req.keep_alive());
          continue;
        }
        co_await stream_watch(s, std::move(*plan), req.version());
        co_return;
      }
      // A log is streamed as it is read, followed or not, as the API server
      // relays the kubelet's answer.
      if (route.kind == Route::Kind::Resource && route.sub == "log" && hr.method == "GET") {
        if (auto denied = cluster.authorize(hr, route, *user)) {
          co_await write_reply(s, error_reply(*denied), req.version(), req.keep_alive());
          continue;
        }
        auto plan = cluster.plan_logs(hr, route);
        if (!plan) {
          co_await write_reply(s, error_reply(plan.error()), req.version(), req.keep_alive());
          continue;
        }
        // Read now, because plan is moved away in the next call.
        const bool follow = plan->follow;
        co_await stream_logs(s, std::move(*plan), route, req.version(), req.keep_alive());
        if (follow || !req.keep_alive()) co_return;
        continue;
      }
      HttpReply reply;
      // An exception becomes a 500 reply and the connection lives on. In the outer catch it would
      // drop the connection without an answer.
      try {
        reply = cluster.handle(hr, *user);
      } catch (const std::exception& e) {
        reply = error_reply(status_for_code(500, "InternalError",
                                            fmt::format("Internal error occurred: {}", e.what())));
      }
      pack_for(reply, header(req, http::field::accept_encoding));
      co_await write_reply(s, reply, req.version(), req.keep_alive());
      if (!req.keep_alive()) break;
    }
    boost::system::error_code ec;
    s.next_layer().shutdown(tcp::socket::shutdown_both, ec);
  } catch (const boost::system::system_error&) {
    // The peer went away or spoke nonsense; nothing to tell anyone.
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fakecluster: request failed: %s\n", e.what());
  }
}

namespace {

// What a sleeping watch and the store's callback share. The callback may run on another thread,
// hence the atomic flag; the timer is touched only on the connection's strand.
struct Waiter {
  explicit Waiter(net::any_io_executor ex) : timer(ex) {}
  net::steady_timer timer;
  std::atomic<bool> pending{false};
};

// Ends the subscription however stream_watch is left: by return, by an exception from a write, or
// when its suspended frame is destroyed.
struct Unsubscribe {
  Store& store;
  int id;
  ~Unsubscribe() { store.unsubscribe(id); }
};

}  // namespace

// Sends the planned initial events, then repeatedly reads the store for events newer than from,
// and sleeps when there are none. The subscription only wakes it; the events themselves come from
// events_since, so a missed or doubled wake-up neither loses nor repeats one.
awaitable<void> Server::State::stream_watch(Stream& s, WatchPlan plan, unsigned version) {
  http::response<http::empty_body> res{http::status::ok, version};
  res.set(http::field::content_type, "application/json");
  res.set("Audit-Id", new_uid());
  res.set(http::field::cache_control, "no-cache, private");
  res.chunked(true);
  res.keep_alive(false);
  // Only the header goes out through the serializer; the chunks of the body are written by hand as
  // events arrive.
  http::response_serializer<http::empty_body> sr{res};
  co_await http::async_write_header(s, sr, use_awaitable);

  auto finish = [&]() -> awaitable<void> {
    co_await net::async_write(s, http::make_chunk_last(), tuple_awaitable);
  };
  // The status line has already said 200, so an expired start version can only be reported as an
  // ERROR event in the body.
  if (plan.expired) {
    std::string line = error_event(*plan.expired);
    co_await send_chunk(s, line);
    co_await finish();
    co_return;
  }
  bool first = true;
  for (const auto& e : plan.initial) {
    co_await send_chunk(s, cluster.watch_line(plan, e.type, e.object, first));
    first = false;
  }
  auto waiter = std::make_shared<Waiter>(co_await net::this_coro::executor);
  // The callback holds no ownership: a notification that arrives after the watch has ended finds
  // the waiter gone and does nothing.
  std::weak_ptr<Waiter> weak = waiter;
  std::string key = plan.type.key();
  Unsubscribe guard{cluster.store, cluster.store.subscribe([weak, key](const StoredEvent& e) {
                      if (e.resource != key) return;
                      if (auto w = weak.lock()) {
                        w->pending = true;
                        // An asio timer may not be used from two threads at once, so the cancel is
                        // posted to the connection's strand. The captured pointer keeps the waiter
                        // alive until then.
                        net::post(w->timer.get_executor(), [w] { w->timer.cancel(); });
                      }
                    })};
  auto now = std::chrono::steady_clock::now();
  auto deadline =
      plan.timeout.count() > 0 ? now + plan.timeout : std::chrono::steady_clock::time_point::max();
  auto next_bookmark = now + cluster.options.bookmark_interval;
  std::int64_t from = plan.from_rv;
  for (;;) {
    // Cleared before the store is read. An event written during or after the read sets it again,
    // and the check further down repeats the loop; clearing it after the read could wipe out that
    // signal.
    waiter->pending = false;
    auto r = cluster.store.events_since(key, plan.ns, from);
    if (!r) {
      std::string line = error_event(r.error());
      co_await send_chunk(s, line);
      break;
    }
    for (const auto& e : r->first) {
      if (e.rv <= from || !cluster.watch_matches(plan, e)) continue;
      co_await send_chunk(s, cluster.watch_line(plan, e.type, e.object, first));
      first = false;
    }
    // Moves on even if no event matched, so the next read does not go over the same ones. The max
    // keeps the position from stepping back, and bookmarks carry it to the client.
    from = std::max(from, r->second);
    if (waiter->pending) continue;
    now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    if (plan.bookmarks && now >= next_bookmark) {
      co_await send_chunk(s, cluster.bookmark_line(plan, from));
      next_bookmark = now + cluster.options.bookmark_interval;
    }
    // A cancel that runs while nothing waits on the timer, such as during the bookmark's write,
    // wakes nobody. The cap of one second bounds how late such an event is noticed.
    auto wake = std::min(deadline, now + std::chrono::seconds(1));
    if (plan.bookmarks) wake = std::min(wake, next_bookmark);
    waiter->timer.expires_at(wake);
    co_await waiter->timer.async_wait(tuple_awaitable);
  }
  co_await finish();
}

awaitable<void> Server::State::stream_logs(Stream& s, LogPlan plan, Route route, unsigned version,
                                           bool keep_alive) {
  http::response<http::empty_body> res{http::status::ok, version};
  res.set(http::field::content_type, "text/plain");
  res.chunked(true);
  // A followed log has no agreed end, so its connection is not offered for reuse; session closes
  // it on the same condition.
  res.keep_alive(keep_alive && !plan.follow);
  http::response_serializer<http::empty_body> sr{res};
  co_await http::async_write_header(s, sr, use_awaitable);
  // What is there now goes out in pieces as it is read, as the API server
  // relays it: the first lines leave before the last are read.
  {
    LogTextCursor at;
    std::string piece;
    for (bool more = true; more;) {
      piece.clear();
      // A false result marks the last piece, which is still sent below. If that piece is empty,
      // send_chunk skips it and the body is not ended early.
      more = log_text_piece(plan, at, piece, 32 * 1024);
      co_await send_chunk(s, piece);
    }
  }
  net::steady_timer t(co_await net::this_coro::executor);
  auto pods_t = cluster.find_type("", "v1", "pods");
  std::size_t sent = 0;
  std::size_t follow_from = plan.follow_from;
  // Ticks on a fixed schedule, so N lines a second stay N however long
  // each write takes.
  auto next_tick = std::chrono::steady_clock::now();
  while (plan.follow && !plan.follow_lines.empty()) {
    next_tick += plan.follow_interval;
    t.expires_at(next_tick);
    co_await t.async_wait(tuple_awaitable);
    auto pod = cluster.store.get(*pods_t, route.ns, route.name);
    if (!pod) break;  // the container went with its pod
    std::string chunk;
    for (auto& line : cluster.write_follow_lines(plan, plan.follow_batch, follow_from)) {
      chunk += line;
      chunk += '\n';
    }
    sent += plan.follow_batch;
    // Counts whole batches, and only followed lines, not the text sent before. With batches of 10
    // and a limit of 25 the connection drops at the third batch, after 30 lines.
    if (plan.drop_after && sent >= *plan.drop_after) {
      // A connection lost part-way: no last chunk, the socket just closes.
      co_await send_chunk(s, chunk);
      boost::system::error_code ec;
      s.next_layer().shutdown(tcp::socket::shutdown_both, ec);
      s.next_layer().close(ec);
      co_return;
    }
    co_await send_chunk(s, chunk);
  }
  co_await net::async_write(s, http::make_chunk_last(), tuple_awaitable);
}

namespace {

// A message on the channel protocols is one channel byte followed by the data. For an exec, 0 is
// standard input, 1 output, 2 errors, 3 the final status, 4 the terminal size and 255 the closing
// of a channel. Port-forwarding numbers its channels by port instead.
std::string frame(std::uint8_t channel, std::string_view data) {
  std::string f(1, static_cast<char>(channel));
  f.append(data);
  return f;
}

}  // namespace

// What the exec's input side and its process share, on the connection's
// strand. Until the process runs, sizes and input wait here.
struct Server::State::PtyLink {
  // input_ended serves as an event and not as a clock: its time never comes, so a wait on it ends
  // only through cancel.
  explicit PtyLink(const net::any_io_executor& ex)
      : input_ended(ex, net::steady_timer::time_point::max()) {}
  net::posix::stream_descriptor* master = nullptr;  // set once the process runs
  const PtyProcess* proc = nullptr;
  // Used when the client sends no size before the program starts.
  std::uint16_t cols = 80, rows = 24;
  std::string early_input;
  bool early_eof = false;
  bool input_done = false;
  net::steady_timer input_ended;  // cancelled when the input side lets go
};

// The exec's standard input and terminal sizes, into the pseudo-terminal.
awaitable<void> Server::State::pty_input(websocket::stream<Stream>& ws,
                                         std::shared_ptr<PtyLink> link) {
  beast::flat_buffer b;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(b, tuple_awaitable);
    // A closed or lost connection ends the input here; this is also how the close sent by
    // serve_pty_exec brings this coroutine to its end.
    if (ec) break;
    std::string msg = beast::buffers_to_string(b.data());
    b.consume(b.size());
    if (msg.empty()) continue;
    const auto ch = static_cast<std::uint8_t>(msg[0]);
    if (ch == 0 && msg.size() > 1) {
      if (!link->master) {
        // Appends from index 1 on, leaving out the channel byte. The bounds between messages are
        // lost, but the bytes keep their order.
        link->early_input.append(msg, 1);
        continue;
      }
      auto [wec, wn] = co_await net::async_write(
          *link->master, net::buffer(msg.data() + 1, msg.size() - 1), tuple_awaitable);
      if (wec) break;
    } else if (ch == 4) {
      // With exceptions switched off, bad JSON gives a value that is no object, and the message is
      // ignored.
      json size = json::parse(msg.substr(1), nullptr, false);
      if (!size.is_object()) continue;
      const auto cols = size.value("Width", std::uint16_t{0});
      const auto rows = size.value("Height", std::uint16_t{0});
      // A running program is resized at once. Before that the size is only stored, and a size with
      // a zero in it is dropped so that the default stays.
      if (link->proc) {
        resize_pty(*link->proc, cols, rows);
      } else if (cols && rows) {
        link->cols = cols;
        link->rows = rows;
      }
    } else if (ch == 255 && msg.size() > 1 && msg[1] == 0) {
      // A terminal has no half-close: end of input is the EOF character.
      if (!link->master) {
        link->early_eof = true;
        continue;
      }
      auto [wec, wn] =
          co_await net::async_write(*link->master, net::buffer("\x04", 1), tuple_awaitable);
      (void)wec;
    }
  }
  // Breaks off the read that serve_pty_exec has pending on the terminal. That read then reports
  // operation_aborted, from which it learns that the client has gone.
  if (link->master) link->master->cancel();
  link->input_done = true;
  link->input_ended.cancel();
}

// An exec with a terminal, run by a real program in a pseudo-terminal.
awaitable<void> Server::State::serve_pty_exec(websocket::stream<Stream>& ws, StreamPlan plan) {
  auto write = [&](std::uint8_t ch, const std::string& data) -> awaitable<void> {
    std::string f = frame(ch, data);
    co_await ws.async_write(net::buffer(f), use_awaitable);
  };
  auto ex = co_await net::this_coro::executor;
  auto link = std::make_shared<PtyLink>(ex);
  net::co_spawn(ex, pty_input(ws, link), net::detached);
  // The input side holds the socket and the terminal: wait until it has let go.
  auto input_gone = [link]() -> awaitable<void> {
    // The flag is needed because a cancel made before the wait begins has no effect, and the timer
    // would then hold this coroutine for good.
    if (link->input_done) co_return;
    auto [tec] = co_await link->input_ended.async_wait(tuple_awaitable);
    (void)tec;
  };
  // As a container runtime does, the program starts a moment after the
  // upgrade (see serve_exec), in the terminal size the client sent meanwhile:
  // kubectl sends its size right after the handshake.
  {
    net::steady_timer start(ex);
    start.expires_after(kExecStartLatency);
    co_await start.async_wait(tuple_awaitable);
  }
  if (link->input_done) co_return;  // the client went before the program started
  auto proc = start_pty_process(plan.command, link->cols, link->rows);
  if (!proc) {
    json st = {{"metadata", json::object()}, {"status", "Failure"},
               {"message", proc.error()}, {"reason", "InternalError"}};
    co_await write(3, st.dump());
    co_await ws.async_close(websocket::close_code::normal, tuple_awaitable);
    co_await input_gone();
    co_return;
  }
  {
    // No suspension lies between the start and this entry, so stop(), which joins the threads
    // first, cannot miss the new program.
    std::lock_guard lock(ptys_mutex);
    ptys[proc->pid] = proc->folder;
  }
  // The descriptor object closes what it holds when it is destroyed. It gets a duplicate, so that
  // proc keeps its own for resizing.
  net::posix::stream_descriptor master(ex, ::dup(proc->master));
  link->proc = &*proc;
  // What came before the start, in its order; more may come meanwhile.
  bool write_failed = false;
  while (!link->early_input.empty() && !write_failed) {
    // Taken out before the write, because pty_input may queue more while the write is suspended;
    // the loop repeats until the queue is empty. link->master is still null here, which keeps
    // newer input from overtaking the older.
    std::string early = std::exchange(link->early_input, {});
    auto [wec, wn] = co_await net::async_write(master, net::buffer(early), tuple_awaitable);
    write_failed = static_cast<bool>(wec);
  }
  if (link->early_eof && !write_failed) {
    auto [wec, wn] = co_await net::async_write(master, net::buffer("\x04", 1), tuple_awaitable);
    (void)wec;
  }
  link->master = &master;
  if (link->input_done) master.cancel();
  std::vector<char> buf(16384);
  bool client_gone = false;
  for (;;) {
    auto [ec, n] = co_await master.async_read_some(net::buffer(buf), tuple_awaitable);
    if (ec) {
      // Only the cancel in pty_input gives this code, so it tells a departed client from a program
      // that has ended.
      client_gone = ec == net::error::operation_aborted;
      break;  // EIO: the program and everything it started let go of the terminal
    }
    auto [wec, wn] = co_await ws.async_write(net::buffer(frame(1, std::string(buf.data(), n))),
                                             tuple_awaitable);
    if (wec) {
      client_gone = true;
      break;
    }
  }
  // The program may outlive its terminal (it ignores the hang-up, or let go
  // of the terminal): it is waited for without holding up this thread, and
  // killed when it is still there two seconds later.
  if (client_gone) hang_up_pty_process(*proc);
  const pid_t pid = proc->pid;
  std::optional<int> code;
  net::steady_timer reap(ex);
  // Asks every 50 ms. After 40 rounds, 40 * 50 = 2000 ms, the program is killed once, and the loop
  // goes on until it has been reaped.
  for (int waits = 0; !(code = reap_pty_process(*proc)); ++waits) {
    if (waits == 40) kill_pty_process(*proc);
    reap.expires_after(std::chrono::milliseconds(50));
    auto [rec] = co_await reap.async_wait(tuple_awaitable);
    (void)rec;
  }
  // From the successful reap to the erase below there is no suspension, so stop() never finds a
  // pid in the map that was already waited for and may belong to another process.
  release_pty_process(*proc);
  {
    std::lock_guard lock(ptys_mutex);
    ptys.erase(pid);
  }
  // pty_input may still be receiving sizes; without this it would resize a terminal whose program
  // is gone.
  link->proc = nullptr;
  if (!client_gone) {
    co_await write(3, exec_status(*code, plan.command));
    auto [cec] = co_await ws.async_close(websocket::close_code::normal, tuple_awaitable);
    (void)cec;
  }
  co_await input_gone();
  // master is a local of this frame while link is shared, so the pointer is cleared before the
  // descriptor goes.
  link->master = nullptr;
}

awaitable<void> Server::State::serve_exec(websocket::stream<Stream>& ws, StreamPlan plan, bool v5) {
  // Only a terminal exec with the option set runs a real program. The rest of this method answers
  // from the built-in shell or from run_exec.
  if (plan.tty && cluster.options.pty_exec) {
    co_await serve_pty_exec(ws, std::move(plan));
    co_return;
  }
  // A container runtime takes tens of milliseconds to start an exec'd
  // process, so a real server's first output never follows the upgrade at
  // once. Clients rely on that: kubectl sets up its output streams after the
  // handshake and drops frames that arrive before ("Unknown stream id").
  {
    net::steady_timer start(co_await net::this_coro::executor);
    start.expires_after(kExecStartLatency);
    co_await start.async_wait(tuple_awaitable);
  }
  auto write = [&](std::uint8_t ch, const std::string& data) -> awaitable<void> {
    std::string f = frame(ch, data);
    co_await ws.async_write(net::buffer(f), use_awaitable);
  };
  bool hooked = false;
  {
    // The lock covers just this look. It must not be held across a co_await, after which the
    // coroutine may resume on another thread.
    std::lock_guard lock(cluster.mutex);
    hooked = static_cast<bool>(cluster.exec_hook);
  }
  // A terminal into the container's shell: a lone shell, or a shell started
  // with a script that does not read its input (a terminal's launcher, which
  // ends in `exec sh`); what the hook answers goes the other way.
  const bool lone_shell = plan.command.size() == 1 && reads_stdin(plan.command);
  const bool launcher = !hooked && plan.command.size() == 3 && plan.command[1] == "-c" &&
                        shell_program(plan.command[0]) && !reads_stdin(plan.command);
  bool interactive = plan.stdin_ && plan.tty && (lone_shell || launcher);
  std::string input;
  int exit_code = 0;
  std::string out, err;
  if (interactive) {
    auto pods_t = cluster.find_type("", "v1", "pods");
    // The pod may have been deleted since the plan was made; the shell then works from an empty
    // object.
    auto pod = cluster.store.get(*pods_t, plan.ns, plan.pod);
    InteractiveShell shell(shell_context(pod.value_or(json::object()), plan.container), plan.tty);
    bool done = false;
    // A launcher script may end the session by itself. done is then already true, the loop is
    // skipped and the exit code goes straight to the status message.
    const std::string first =
        launcher ? shell.start(plan.command[2], done, exit_code) : shell.prompt();
    if (!first.empty()) co_await write(1, first);
    beast::flat_buffer b;
    while (!done) {
      auto [ec, n] = co_await ws.async_read(b, tuple_awaitable);
      if (ec) co_return;
      std::string msg = beast::buffers_to_string(b.data());
      b.consume(b.size());
      if (msg.empty()) continue;
      auto ch = static_cast<std::uint8_t>(msg[0]);
      if (ch == 0) {
        std::string shown = shell.feed(msg.substr(1), done, exit_code);
        if (!shown.empty()) co_await write(1, shown);
      } else if (ch == 255 && v5 && msg.size() > 1 && msg[1] == 0) {
        done = true;
      }
    }
  } else {
    bool wait_stdin = plan.stdin_ && reads_stdin(plan.command);
    {
      std::lock_guard lock(cluster.mutex);
      if (plan.stdin_ && cluster.exec_hook) wait_stdin = true;
    }
    beast::flat_buffer b;
    // run_exec takes the input as one string, so it is gathered completely before the command
    // runs. Gathering ends when the client closes channel 0 or the read fails.
    while (wait_stdin) {
      auto [ec, n] = co_await ws.async_read(b, tuple_awaitable);
      if (ec) break;
      std::string msg = beast::buffers_to_string(b.data());
      b.consume(b.size());
      if (msg.empty()) continue;
      auto ch = static_cast<std::uint8_t>(msg[0]);
      if (ch == 0)
        input += msg.substr(1);
      else if (ch == 255 && msg.size() > 1 && msg[1] == 0)
        break;
    }
    ExecResult r = cluster.run_exec(plan, input);
    out = std::move(r.out);
    err = std::move(r.err);
    exit_code = r.exit_code;
    // A terminal has a single output, so errors join the normal output and each newline gets a
    // carriage return: "a\nb" goes out as "a\r\nb".
    if (plan.tty) {
      out += err;
      err.clear();
      std::string conv;
      for (char c : out) {
        if (c == '\n') conv += '\r';
        conv += c;
      }
      out = conv;
    }
    if (plan.stdout_ && !out.empty()) co_await write(1, out);
    if (plan.stderr_ && !err.empty()) co_await write(2, err);
  }
  // The status follows the last output, because the close comes right behind it and nothing can be
  // sent after that.
  co_await write(3, exec_status(exit_code, plan.command));
  co_await ws.async_close(websocket::close_code::normal, tuple_awaitable);
}

namespace {

// Port-forward state shared by the coroutines of one stream; all of them
// run on the connection's strand.
struct Forward {
  websocket::stream<Stream>* ws = nullptr;
  net::any_io_executor ex;
  // Messages waiting to be sent. Beast allows one write at a time on a WebSocket, so senders queue
  // here and a single pump does the writing.
  std::deque<std::string> outbox;
  bool writing = false;
  bool closed = false;
  // Indexed like plan.ports, with null for a port that could not be connected.
  std::vector<std::unique_ptr<tcp::socket>> targets;
  // Targets that have not hung up yet. The last reader brings it to 0 and then closes the stream,
  // which it still uses; readers therefore counts separately the coroutines that have not
  // finished.
  int open = 0;
  int readers = 0;
};

// The one writer of the stream. Each message is moved into this frame first, so its bytes stay put
// while senders add to the queue. A failed write marks the stream closed, and the rest of the
// queue is left unsent.
awaitable<void> forward_pump(std::shared_ptr<Forward> f) {
  f->writing = true;
  while (!f->outbox.empty() && !f->closed) {
    std::string msg = std::move(f->outbox.front());
    f->outbox.pop_front();
    auto [ec, n] = co_await f->ws->async_write(net::buffer(msg), tuple_awaitable);
    if (ec) f->closed = true;
  }
  f->writing = false;
}

void forward_send(const std::shared_ptr<Forward>& f, std::uint8_t ch, std::string data) {
  if (f->closed) return;
  f->outbox.push_back(frame(ch, data));
  if (!f->writing) {
    // Set before the pump is spawned, since it may start running later; a second send in between
    // would otherwise start a second pump and overlap two writes.
    f->writing = true;
    net::co_spawn(f->ex, forward_pump(f), net::detached);
  }
}

awaitable<void> forward_reader(std::shared_ptr<Forward> f, std::size_t i) {
  ++f->readers;
  std::array<char, 16384> data;
  tcp::socket* sock = f->targets[i].get();
  for (;;) {
    auto [ec, n] = co_await sock->async_read_some(net::buffer(data), tuple_awaitable);
    if (ec || f->closed) break;
    forward_send(f, static_cast<std::uint8_t>(2 * i), std::string(data.data(), n));
  }
  // The last reader waits for the pump, so that data already queued leaves before the close.
  // closed is tested again afterwards, as it may have been set during the wait, and is set before
  // the close so that nothing more is queued.
  if (--f->open == 0 && !f->closed) {
    // Every target has hung up: so does the stream, as the kubelet's does.
    while (f->writing) {
      net::steady_timer t(f->ex);
      t.expires_after(std::chrono::milliseconds(5));
      co_await t.async_wait(tuple_awaitable);
    }
    if (!f->closed) {
      f->closed = true;
      co_await f->ws->async_close(websocket::close_code::normal, tuple_awaitable);
    }
  }
  --f->readers;
}

}  // namespace

awaitable<void> Server::State::serve_portforward(websocket::stream<Stream>& ws, StreamPlan plan) {
  auto f = std::make_shared<Forward>();
  f->ws = &ws;
  f->ex = co_await net::this_coro::executor;
  for (std::size_t i = 0; i < plan.ports.size(); ++i) {
    std::uint16_t p = plan.ports[i];
    // Both channels of a port open with its number, low byte first: 8080 is 0x1f90 and goes out as
    // 0x90, 0x1f. Port i has channel 2 * i for data and 2 * i + 1 for errors.
    std::string prefix{static_cast<char>(p & 0xff), static_cast<char>(p >> 8)};
    forward_send(f, static_cast<std::uint8_t>(2 * i), prefix);
    forward_send(f, static_cast<std::uint8_t>(2 * i + 1), prefix);
    // Zero means no target is known. An entry in forward_targets wins; the collector is asked only
    // without one.
    std::uint16_t local = 0;
    {
      std::lock_guard lock(cluster.mutex);
      auto it = cluster.forward_targets.find(fmt::format("{}/{}/{}", plan.ns, plan.pod, p));
      if (it != cluster.forward_targets.end()) local = it->second;
    }
    // A collector pod an install made reaches the fake collector's bridge.
    if (local == 0 && cluster.collector) local = cluster.collector->port_for(plan.ns, plan.pod, p);
    auto sock = std::make_unique<tcp::socket>(f->ex);
    // Starts as refused, so a port with no target takes the error path without a connection
    // attempt.
    boost::system::error_code ec = net::error::connection_refused;
    if (local != 0)
      std::tie(ec) = co_await sock->async_connect(
          tcp::endpoint(net::ip::make_address("127.0.0.1"), local), tuple_awaitable);
    if (ec) {
      forward_send(f, static_cast<std::uint8_t>(2 * i + 1),
                   fmt::format("error forwarding port {} to pod {}, uid : failed to connect to "
                               "localhost:{} inside namespace \"{}\": connection refused",
                               p, plan.pod, p, plan.ns));
      // Holds the place of the failed port, so that later targets keep the index their channel
      // number is worked out from.
      f->targets.push_back(nullptr);
      continue;
    }
    // Stored before the reader is spawned, which fetches it by index. The unique_ptr keeps the
    // socket at one address while the vector grows.
    f->targets.push_back(std::move(sock));
    ++f->open;
    net::co_spawn(f->ex, forward_reader(f, i), net::detached);
  }
  beast::flat_buffer b;
  while (!f->closed) {
    auto [ec, n] = co_await ws.async_read(b, tuple_awaitable);
    if (ec) break;
    std::string msg = beast::buffers_to_string(b.data());
    b.consume(b.size());
    if (msg.empty()) continue;
    std::size_t ch = static_cast<std::uint8_t>(msg[0]);
    // Odd channels carry errors and run only towards the client. The range test keeps a made-up
    // channel number from indexing past the targets.
    if (ch % 2 != 0 || ch / 2 >= plan.ports.size()) continue;
    if (auto* t = f->targets[ch / 2].get(); t && msg.size() > 1)
      co_await net::async_write(*t, net::buffer(msg.data() + 1, msg.size() - 1), tuple_awaitable);
  }
  // Set before the cancels, so that the readers they wake leave their loops without sending or
  // closing anything.
  f->closed = true;
  for (auto& t : f->targets)
    if (t) {
      boost::system::error_code ec;
      t->cancel(ec);
    }
  // The WebSocket lives in the caller's frame: wait until nothing uses it.
  while (f->writing || f->readers > 0) {
    net::steady_timer t(f->ex);
    t.expires_after(std::chrono::milliseconds(5));
    co_await t.async_wait(tuple_awaitable);
  }
}

}  // namespace quillfen::fakecluster
