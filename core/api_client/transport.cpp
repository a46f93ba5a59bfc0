// Connections, the pool and one HTTP exchange.
#include "core/api_client/detail/transport.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <cstdlib>
#include <thread>

#include "core/api_client/base64.hpp"
#include "core/api_client/detail/await_on.hpp"

namespace quillfen::kube::detail {

namespace {
// Expects the address without brackets, the form in which init and choose_proxy store hosts.
// do_connect uses the answer to choose between checking the certificate for an address and for a
// host name.
bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast is needed because std::tolower is undefined for negative values other than EOF, which
  // a plain char above 0x7F can be.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An unset variable and one set to nothing both give an empty string, so choose_proxy moves on to
// the next name in either case.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

asio::io_context& net_context() {
  // Lives for the whole process: sockets of cached clients may outlive any
  // caller's runtime. Never destroyed, so that no thread is joined at exit;
  // both stay reachable from here, so a leak check does not count them.
  struct Runtime {
    asio::io_context io{2};
    // Without the guard, run() would return as soon as there is no work, and both threads could
    // end before the first request.
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  };
  static Runtime* runtime = [] {
    auto* r = new Runtime;
    // Two threads run the same context, so handlers of one connection could overlap. That is why
    // connect() gives each Connection a strand of its own.
    for (int i = 0; i < 2; ++i)
      std::thread([io = &r->io] {
        pthread_setname_np(pthread_self(), "quillfen-net");
        io->run();
      }).detach();
    return r;
  }();
  return runtime->io;
}

// Sorts a low-level error code into the client's Error kinds. The timed_out and cancelled marks
// matter beyond the message: send_once reads them to rule out a second try. A limit of 1500 ms is
// shown as 1.5 s.
Error transport_error(const beast::error_code& ec, std::string_view what,
                      std::chrono::milliseconds timeout) {
  if (ec == beast::error::timeout) {
    Error e = Error::service(fmt::format("{} timed out after {} s", what,
                                         std::chrono::duration<double>(timeout).count()));
    e.timed_out = true;
    return e;
  }
  if (ec == asio::error::operation_aborted) {
    Error e = Error::service(fmt::format("{} was cancelled", what));
    e.cancelled = true;
    return e;
  }
  // A peer that drops a TLS connection without the closing message shows up as stream_truncated.
  // It is reported as a closed connection, like its plain TCP counterparts, and not as a TLS
  // error.
  if (ec == asio::ssl::error::stream_truncated || ec == asio::error::eof ||
      ec == asio::error::connection_reset || ec == http::error::partial_message ||
      ec == http::error::end_of_stream)
    return Error::http(fmt::format("{}: the connection was closed ({})", what, ec.message()));
  if (ec.category() == asio::error::get_ssl_category())
    return Error::tls(fmt::format("{}: {}", what, ec.message()));
  return Error::http(fmt::format("{}: {}", what, ec.message()));
}

// Goes through the comma-separated list without regard to case. An entry matches the host itself
// and the names below it: "example.com" takes in "api.example.com" but not "myexample.com".
bool no_proxy_matches(std::string_view no_proxy, std::string_view host) {
  std::string h = lower(host);
  std::string_view list(no_proxy);
  while (!list.empty()) {
    auto pos = list.find(',');
    std::string entry = lower(list.substr(0, pos));
    list = pos == std::string_view::npos ? std::string_view{} : list.substr(pos + 1);
    while (!entry.empty() && entry.front() == ' ') entry.erase(entry.begin());
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // Drop a port; keep bracketless IPv6 entries whole.
    if (auto colon = entry.rfind(':');
        colon != std::string::npos && entry.find(':') == colon && entry.front() != '[')
      entry.resize(colon);
    if (entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    if (entry.front() == '.') entry.erase(entry.begin());
    if (h == entry) return true;
    // The byte before the matching end must be a dot. For "api.example.com" and "example.com" the
    // lengths are 15 and 11, so index 3 is tested, which is the dot.
    if (h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

// A proxy set in the configuration wins and is not subject to NO_PROXY; the environment is asked
// only when none is set. An empty optional means a direct connection, an error means a proxy
// setting that cannot be used.
std::expected<std::optional<Proxy>, std::string> choose_proxy(const std::string& proxy_url,
                                                              const Target& target) {
  std::string url = proxy_url;
  if (url.empty()) {
    url = target.tls ? env("HTTPS_PROXY") : env("HTTP_PROXY");
    if (url.empty()) url = target.tls ? env("https_proxy") : env("http_proxy");
    if (url.empty()) return std::nullopt;
    std::string no = env("NO_PROXY");
    if (no.empty()) no = env("no_proxy");
    if (no_proxy_matches(no, target.host)) return std::nullopt;
  }
  if (url.find("://") == std::string::npos) url = "http://" + url;
  auto u = boost::urls::parse_uri(url);
  if (!u) return std::unexpected(fmt::format("proxy URL '{}' is not valid", url));
  std::string scheme = lower(u->scheme());
  if (scheme != "http")
    return std::unexpected(
        fmt::format("proxy scheme '{}' is not supported (only http:// proxies)", scheme));
  Proxy p;
  p.host = u->host_address();
  // The resolver in do_connect takes an IPv6 address without its brackets.
  if (p.host.size() > 2 && p.host.front() == '[') p.host = p.host.substr(1, p.host.size() - 2);
  p.port = u->has_port() ? std::string(u->port()) : "80";
  if (u->has_userinfo()) {
    std::string info = std::string(u->user()) + ":" + std::string(u->password());
    p.authorization = "Basic " + base64_encode(info);
  }
  if (p.host.empty()) return std::unexpected(fmt::format("proxy URL '{}' has no host", url));
  return p;
}

// ---------------------------------------------------------------------------
// ClientImpl

ClientImpl::ClientImpl(ClientConfig config)
    : config_(std::move(config)),
      credentials_(config_),
      slots_(net_context(), std::max<std::size_t>(1, config_.max_connections)) {}

ClientImpl::~ClientImpl() {
  std::lock_guard lock(mutex_);
  for (auto& c : idle_) c->close();
}

// Construction and set-up are separate so that init can fail with a message. The key is cleared
// only after init, which loads it into the TLS context. The client must be owned by a shared_ptr,
// because authorization() calls shared_from_this.
std::expected<std::shared_ptr<ClientImpl>, std::string> ClientImpl::create(ClientConfig config) {
  std::shared_ptr<ClientImpl> impl(new ClientImpl(std::move(config)));
  if (auto r = impl->init(); !r) return std::unexpected(r.error());
  // Tokens and passwords live in the credentials only.
  impl->config_.token.clear();
  impl->config_.password.clear();
  impl->config_.client_key_pem.clear();
  return impl;
}

namespace {
// Makes a new context on each call instead of changing one that connections may still be using.
// init passes the configured certificate, apply_plugin_certificate the one from the plugin.
std::expected<std::shared_ptr<ssl::context>, std::string> build_ssl_context(
    const ClientConfig& c, const std::string& cert_pem, const std::string& key_pem) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  beast::error_code ec;
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                   ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  if (c.insecure_skip_tls_verify) {
    ctx->set_verify_mode(ssl::verify_none);
  } else {
    ctx->set_verify_mode(ssl::verify_peer);
    // Configured authorities take the place of the system's store: the default paths are loaded
    // only when none are given.
    if (!c.ca_pem.empty()) {
      ctx->add_certificate_authority(asio::buffer(c.ca_pem), ec);
      if (ec)
        return std::unexpected(fmt::format(
            "the certificate authority data is not a valid PEM certificate ({})", ec.message()));
    } else {
      ctx->set_default_verify_paths(ec);
    }
  }
  if (!cert_pem.empty()) {
    ctx->use_certificate_chain(asio::buffer(cert_pem), ec);
    if (ec)
      return std::unexpected(
          fmt::format("the client certificate is not a valid PEM certificate ({})", ec.message()));
    ctx->use_private_key(asio::buffer(key_pem), ssl::context::pem, ec);
    if (ec)
      return std::unexpected(
          fmt::format("the client key is not a valid PEM private key ({})", ec.message()));
    if (SSL_CTX_check_private_key(ctx->native_handle()) != 1)
      return std::unexpected("the client key does not belong to the client certificate");
  }
  return ctx;
}
}  // namespace

// Derives target_, host_header_, proxy_ and the first TLS context from the configuration. It runs
// from create, before anyone else has the client, and so takes no lock.
std::expected<void, std::string> ClientImpl::init() {
  auto u = boost::urls::parse_uri(config_.server);
  if (!u) return std::unexpected(fmt::format("server address '{}' is not a URL", config_.server));
  std::string scheme = lower(u->scheme());
  if (scheme != "https" && scheme != "http")
    return std::unexpected(
        fmt::format("server address '{}' must begin with https:// or http://", config_.server));
  target_.tls = scheme == "https";
  target_.host = u->host_address();
  if (target_.host.size() > 2 && target_.host.front() == '[')
    target_.host = target_.host.substr(1, target_.host.size() - 2);
  if (target_.host.empty())
    return std::unexpected(fmt::format("server address '{}' has no host", config_.server));
  target_.port = u->has_port() ? std::string(u->port()) : (target_.tls ? "443" : "80");
  target_.base_path = std::string(u->encoded_path());
  while (!target_.base_path.empty() && target_.base_path.back() == '/')
    target_.base_path.pop_back();
  bool v6 = target_.host.find(':') != std::string::npos;
  host_header_ = v6 ? "[" + target_.host + "]" : target_.host;
  if (u->has_port()) host_header_ += ":" + target_.port;

  auto proxy = choose_proxy(config_.proxy_url, target_);
  if (!proxy) return std::unexpected(proxy.error());
  proxy_ = *proxy;

  if (target_.tls) {
    auto ctx = build_ssl_context(config_, config_.client_cert_pem, config_.client_key_pem);
    if (!ctx) return std::unexpected(ctx.error());
    ssl_ctx_ = *ctx;
  } else if (!config_.client_cert_pem.empty()) {
    // Plain HTTP has no handshake in which the certificate could be presented, so the setting is
    // refused instead of being silently dropped.
    return std::unexpected("a client certificate needs an https:// server");
  }
  return {};
}

// Gives the context and its generation under one lock, so that the two belong together. The shared
// pointer keeps the context alive for a connect under way while apply_plugin_certificate puts a
// new one in place.
std::shared_ptr<ssl::context> ClientImpl::tls_context(unsigned& generation) {
  std::lock_guard lock(mutex_);
  generation = ssl_generation_;
  return ssl_ctx_;
}

// Adds the parked connections to the requests that hold a slot, including those still connecting.
// Streams are opened outside the pool and are not counted.
std::size_t ClientImpl::open_connections() const {
  std::lock_guard lock(mutex_);
  return idle_.size() + busy_;
}

http::request<http::string_body> ClientImpl::make_request(http::verb method,
                                                          const std::string& path,
                                                          const std::string& auth) const {
  // The 11 is how Beast writes HTTP/1.1. Empty credentials leave the Authorization header out
  // instead of sending it blank.
  http::request<http::string_body> req{method, target_.base_path + path, 11};
  req.set(http::field::host, host_header_);
  req.set(http::field::user_agent, "quillfen/" QUILLFEN_VERSION);
  if (!auth.empty()) req.set(http::field::authorization, auth);
  return req;
}

namespace {

std::string verify_failure(SSL* ssl) {
  long v = SSL_get_verify_result(ssl);
  if (v == X509_V_OK) return {};
  return X509_verify_cert_error_string(v);
}

// Resolves, connects, opens the proxy's tunnel if there is a proxy, and does the TLS handshake if
// the target wants it. On success exactly one of conn.tls and conn.plain is set, and later
// exchanges choose their stream by that. A failed handshake leaves conn.tls set, for connect() to
// close.
asio::awaitable<Result<void>> do_connect(Connection& conn, const ClientConfig& cfg,
                                         const Target& target, const std::optional<Proxy>& proxy,
                                         std::shared_ptr<ssl::context> ctx) {
  const std::string& host = proxy ? proxy->host : target.host;
  const std::string& port = proxy ? proxy->port : target.port;
  tcp::resolver resolver(conn.strand);
  auto [rec, results] = co_await resolver.async_resolve(host, port, tuple_awaitable);
  if (rec)
    co_return std::unexpected(
        Error::service(fmt::format("cannot resolve {}: {}", host, rec.message())));
  auto stream = std::make_unique<beast::tcp_stream>(conn.strand);
  // One deadline covers the TCP connect, the proxy's answer and the TLS handshake together, as it
  // is not renewed between them. It starts after the name lookup.
  stream->expires_after(cfg.connect_timeout);
  auto [cec, ep] = co_await stream->async_connect(results, tuple_awaitable);
  if (cec) {
    Error e =
        transport_error(cec, fmt::format("connecting to {}:{}", host, port), cfg.connect_timeout);
    // A failure to reach the address is a service error to the caller, not an HTTP one. Timeouts
    // and cancellations pass through with their marks.
    if (e.kind == ErrorKind::Http)
      e = Error::service(fmt::format("cannot connect to {}:{}: {}", host, port, cec.message()));
    co_return std::unexpected(std::move(e));
  }
  if (proxy) {
    std::string authority =
        (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) + ":" +
        target.port;
    http::request<http::empty_body> req{http::verb::connect, authority, 11};
    req.set(http::field::host, authority);
    if (!proxy->authorization.empty())
      req.set(http::field::proxy_authorization, proxy->authorization);
    auto [wec, wn] = co_await http::async_write(*stream, req, tuple_awaitable);
    if (wec) co_return std::unexpected(transport_error(wec, "sending CONNECT to the proxy"));
    http::response_parser<http::empty_body> p;
    // A successful answer to CONNECT has no body, whatever its head says, so the parser must not
    // wait for one.
    p.skip(true);
    auto [pec, pn] = co_await http::async_read_header(*stream, conn.buffer, p, tuple_awaitable);
    if (pec) co_return std::unexpected(transport_error(pec, "reading the proxy's answer"));
    int status = p.get().result_int();
    if (status != 200)
      co_return std::unexpected(Error::service(fmt::format(
          "the proxy {}:{} refused the tunnel to {}: HTTP {}", host, port, authority, status)));
    // The same buffer later holds the server's answers, so nothing read from the proxy may stay in
    // it.
    conn.buffer.consume(conn.buffer.size());
  }
  if (!target.tls) {
    stream->expires_never();
    conn.plain = std::move(stream);
    co_return Result<void>{};
  }
  conn.tls = std::make_unique<TlsStream>(std::move(*stream), *ctx);
  SSL* h = conn.tls->native_handle();
  // The name to look for in the certificate and to send in the handshake. It may differ from the
  // address dialled, as when a server is reached by IP but its certificate names a host.
  std::string name = cfg.tls_server_name.empty() ? target.host : cfg.tls_server_name;
  if (!cfg.insecure_skip_tls_verify) {
    X509_VERIFY_PARAM* param = SSL_get0_param(h);
    if (is_ip_literal(name)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
    } else {
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
    }
  }
  // Server name indication is defined for host names only, so an address is not sent.
  if (!is_ip_literal(name)) SSL_set_tlsext_host_name(h, name.c_str());
  auto [hec] = co_await conn.tls->async_handshake(ssl::stream_base::client, tuple_awaitable);
  if (hec) {
    if (hec == beast::error::timeout || hec == asio::error::operation_aborted)
      co_return std::unexpected(transport_error(hec, "the TLS handshake", cfg.connect_timeout));
    // A rejected certificate ends the handshake with a general error code. OpenSSL's verify result
    // holds the cause, such as an expired certificate, and is empty here when the handshake failed
    // for another reason.
    std::string why = verify_failure(h);
    if (!why.empty())
      co_return std::unexpected(Error::tls(fmt::format(
          "the certificate of {}:{} could not be verified: {}", target.host, target.port, why)));
    co_return std::unexpected(Error::tls(fmt::format("the TLS handshake with {}:{} failed: {}",
                                                     target.host, target.port, hec.message())));
  }
  // Ends the connect deadline; each exchange sets its own.
  conn.lowest().expires_never();
  co_return Result<void>{};
}

}  // namespace

// Tags the new connection with the generation of the context it is built from. If a plugin's new
// certificate arrives during the connect, the tag is out of date, and release closes the
// connection instead of parking it.
asio::awaitable<Result<std::unique_ptr<Connection>>> ClientImpl::connect() {
  unsigned generation = 0;
  auto ctx = tls_context(generation);
  auto conn = std::make_unique<Connection>(asio::make_strand(net_context()));
  conn->tls_generation = generation;
  auto connecting =
      await_on(conn->strand, do_connect(*conn, config_, target_, proxy_, std::move(ctx)));
  auto r = co_await std::move(connecting);
  if (!r) {
    if (conn->tls || conn->plain) conn->close();
    co_return std::unexpected(std::move(r.error()));
  }
  co_return conn;
}

namespace {

// One plugin run for one request: the run's own thread fills `result` and
// signals `done`; the request sets `cancelled` when it is abandoned.
struct PluginWait {
  // Room for one signal lets the plugin's thread finish before the request has begun to wait: the
  // signal stays in the channel until it is received.
  explicit PluginWait(const asio::any_io_executor& ex) : done(ex, 1) {}
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::optional<Result<std::string>> result;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
};

}  // namespace

// Uses the credentials at once if they are at hand, and otherwise waits for a plugin run. An empty
// string is a valid result and means a request without an Authorization header.
asio::awaitable<Result<std::string>> ClientImpl::authorization() {
  std::optional<Result<std::string>> quick = credentials_.try_authorization();
  Result<std::string> auth = quick ? std::move(*quick) : Result<std::string>(std::string{});
  if (!quick) {
    // The plugin runs on a thread of its own, never on a shared pool: a
    // plugin that hangs holds only its thread, until its time limit ends it.
    // The channel belongs to the process-wide context, never to the
    // caller's: the plugin thread may drop the last reference after the
    // caller's context is gone (a private one in run_sync ends as soon as
    // the answer arrives), and a channel must not outlive its context. The
    // answer still resumes this coroutine on its own executor.
    auto wait = std::make_shared<PluginWait>(net_context().get_executor());
    try {
      // The thread shares ownership of the client and of the wait, so both live until the plugin
      // run is over, even if the request has gone by then.
      std::thread([wait, self = shared_from_this()] {
        auto r = self->credentials_.authorization(&wait->cancelled);
        {
          std::lock_guard lock(wait->mutex);
          wait->result = std::move(r);
        }
        wait->done.try_send(boost::system::error_code{});
      }).detach();
    } catch (const std::system_error& e) {
      co_return std::unexpected(
          Error::auth(fmt::format("the credential plugin could not be started: {}", e.what())));
    }
    auto [ec] = co_await wait->done.async_receive(tuple_awaitable);
    if (ec) {
      // The request was abandoned: its plugin run is ended too.
      wait->cancelled = true;
      co_return std::unexpected(transport_error(asio::error::operation_aborted, "the request"));
    }
    std::lock_guard lock(wait->mutex);
    auth = std::move(*wait->result);
  }
  if (!auth) co_return auth;
  // A line break would end the header line early and turn the rest of the value into a header of
  // its own.
  if (auth->find_first_of("\r\n") != std::string::npos || auth->find('\0') != std::string::npos)
    co_return std::unexpected(Error::build("the credentials hold a line break"));
  if (credentials_.uses_plugin()) {
    if (auto applied = apply_plugin_certificate(); !applied)
      co_return std::unexpected(std::move(applied.error()));
  }
  co_return auth;
}

// Plain functions, not coroutines: g++ 12 mishandles a co_return inside a
// block that holds a lock.
Result<void> ClientImpl::apply_plugin_certificate() {
  unsigned gen = 0;
  auto cert = credentials_.plugin_certificate(gen);
  std::lock_guard lock(mutex_);
  // A generation already in use changes nothing, so most calls end here cheaply. With a new one,
  // the idle connections were made with the former certificate and are closed, while busy ones are
  // caught by the generation check in release.
  if (cert && gen != ssl_generation_ && target_.tls) {
    auto ctx = build_ssl_context(config_, cert->first, cert->second);
    if (!ctx) return std::unexpected(Error::auth(ctx.error()));
    ssl_ctx_ = *ctx;
    ssl_generation_ = gen;
    for (auto& c : idle_) c->close();
    idle_.clear();
  }
  return {};
}

// Counts the caller as busy whether or not a connection is found, so each call must be matched by
// one release. Parked connections of a former TLS generation are closed on the way; a null result
// means that the caller has to connect.
std::unique_ptr<Connection> ClientImpl::take_idle() {
  std::lock_guard lock(mutex_);
  ++busy_;
  while (!idle_.empty()) {
    auto c = std::move(idle_.front());
    idle_.pop_front();
    if (c->tls_generation == ssl_generation_) {
      c->reused = true;
      return c;
    }
    c->close();
  }
  return nullptr;
}

void ClientImpl::drop_idle() {
  std::lock_guard lock(mutex_);
  for (auto& c : idle_) c->close();
  idle_.clear();
}

// A slot is an element in the channel: sending one waits while the channel is full, and release
// takes one out. The slot is taken before a connection is looked for, so the channel's capacity
// bounds the pooled requests that are connecting or exchanging at one time.
asio::awaitable<Result<std::unique_ptr<Connection>>> ClientImpl::acquire() {
  auto [ec] = co_await slots_.async_send(boost::system::error_code{}, tuple_awaitable);
  if (ec) co_return std::unexpected(transport_error(asio::error::operation_aborted, "the request"));
  if (auto idle = take_idle()) co_return idle;
  // From here the request holds a slot and is counted busy. A request that
  // is abandoned meanwhile (its next co_await throws once it is cancelled,
  // as when the connect ends just after the caller stopped waiting) still
  // gives both back: a lost slot would be lost for the client's lifetime.
  std::optional<Result<std::unique_ptr<Connection>>> c;
  try {
    c.emplace(co_await connect());
  } catch (...) {
    release(nullptr, false);
    throw;
  }
  if (!*c) release(nullptr, false);
  co_return std::move(*c);
}

// Undoes what acquire did, also for a request that got no connection, which passes null. A
// connection is parked only if the exchange left it reusable, its TLS generation is current and
// the pool has room.
void ClientImpl::release(std::unique_ptr<Connection> conn, bool reusable) {
  {
    std::lock_guard lock(mutex_);
    --busy_;
    if (conn) {
      if (reusable && conn->tls_generation == ssl_generation_ &&
          idle_.size() < config_.max_connections)
        idle_.push_back(std::move(conn));
      else
        conn->close();
    }
  }
  // The slot is freed after the connection is parked, so that the next waiting request can find it
  // in the pool instead of opening another.
  slots_.try_receive([](boost::system::error_code) {});
}

namespace {

// nothing_read stays true until the whole head of the answer is in. send_once uses it to tell a
// kept-alive connection that the server had closed from an answer that broke off part-way.
template <class Stream>
asio::awaitable<Result<Response>> exchange_on(Stream& s, Connection& conn,
                                              http::request<http::string_body>& req,
                                              std::chrono::milliseconds timeout,
                                              std::size_t max_bytes, bool& nothing_read) {
  nothing_read = true;
  // One time limit for sending the request and reading both head and body, not one for each step.
  conn.lowest().expires_after(timeout);
  auto [wec, wn] = co_await http::async_write(s, req, tuple_awaitable);
  if (wec) co_return std::unexpected(transport_error(wec, "sending the request", timeout));
  http::response_parser<http::string_body> p;
  p.body_limit(max_bytes);
  auto [hec, hn] = co_await http::async_read_header(s, conn.buffer, p, tuple_awaitable);
  // A Content-Length over the cap is refused with the head already.
  if (hec == http::error::body_limit) co_return std::unexpected(answer_too_large(max_bytes));
  if (hec) co_return std::unexpected(transport_error(hec, "reading the answer", timeout));
  nothing_read = false;
  auto [bec, bn] = co_await http::async_read(s, conn.buffer, p, tuple_awaitable);
  if (bec == http::error::body_limit) co_return std::unexpected(answer_too_large(max_bytes));
  if (bec) co_return std::unexpected(transport_error(bec, "reading the answer", timeout));
  conn.lowest().expires_never();
  auto& msg = p.get();
  Response r;
  r.status = msg.result_int();
  r.content_type = std::string(msg[http::field::content_type]);
  r.content_encoding = std::string(msg[http::field::content_encoding]);
  r.keep_alive = msg.keep_alive();
  r.body = std::move(msg.body());
  co_return r;
}

asio::awaitable<Result<Response>> exchange(Connection& conn, http::request<http::string_body>& req,
                                           std::chrono::milliseconds timeout, std::size_t max_bytes,
                                           bool& nothing_read) {
  if (conn.tls)
    co_return co_await exchange_on(*conn.tls, conn, req, timeout, max_bytes, nothing_read);
  co_return co_await exchange_on(*conn.plain, conn, req, timeout, max_bytes, nothing_read);
}

}  // namespace

// Makes one attempt, from waiting for a slot to the unpacked answer. retry_fresh asks send for
// another: it is set only when a reused connection failed before the head of an answer was in, and
// not after a timeout or a cancellation.
asio::awaitable<Result<Response>> ClientImpl::send_once(http::verb method, const std::string& path,
                                                        const std::string& body,
                                                        const std::string& content_type,
                                                        const std::string& accept,
                                                        const std::string& auth,
                                                        bool& retry_fresh) {
  retry_fresh = false;
  auto req = make_request(method, path, auth);
  req.set(http::field::accept, accept);
  if (!config_.disable_compression) req.set(http::field::accept_encoding, "gzip");
  if (!content_type.empty()) req.set(http::field::content_type, content_type);
  req.body() = body;
  // A GET without a body goes out without a Content-Length, while a DELETE that carries options
  // gets one because its body is not empty.
  if (!body.empty() || method == http::verb::post || method == http::verb::put ||
      method == http::verb::patch)
    req.prepare_payload();
  req.keep_alive(true);

  auto conn = co_await acquire();
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  bool nothing_read = true;
  auto exchanging = await_on((*conn)->strand, exchange(**conn, req, config_.request_timeout,
                                                       config_.max_answer_bytes, nothing_read));
  std::optional<Result<Response>> answered;
  try {
    answered.emplace(co_await std::move(exchanging));
  } catch (...) {
    // Abandoned before the exchange began: the connection is closed and its
    // slot given back, as for any failed exchange.
    release(std::move(*conn), false);
    throw;
  }
  auto r = std::move(*answered);
  // Read here because release takes the connection away.
  bool reused = (*conn)->reused;
  if (!r) {
    release(std::move(*conn), false);
    retry_fresh = reused && nothing_read && !r.error().cancelled && !r.error().timed_out;
    co_return r;
  }
  // The exchange is over, so the connection goes back before the unpacking, and another request
  // can use it meanwhile.
  release(std::move(*conn), r->keep_alive);
  if (r->content_encoding == "gzip" || r->content_encoding == "x-gzip") {
    // The cap applies to the unpacked text as well, since a small gzip body can grow enormously.
    // The packed form is kept beside it, and the encoding is cleared to show that the body is now
    // plain.
    auto plain = gunzip(r->body, config_.max_answer_bytes);
    if (!plain) co_return std::unexpected(std::move(plain.error()));
    r->packed = std::move(r->body);
    r->body = std::move(*plain);
    r->content_encoding.clear();
  }
  co_return r;
}

// Tries again in two cases: within a pass, on another connection after a kept-alive one failed,
// and in one further pass with renewed credentials after a 401. A request thus goes out at most
// four times, and a second 401 is returned as the answer.
asio::awaitable<Result<Response>> ClientImpl::send(http::verb method, std::string path,
                                                   std::string body, std::string content_type,
                                                   std::string accept) {
  bool auth_retried = false;
  for (;;) {
    auto auth = co_await authorization();
    if (!auth) co_return std::unexpected(std::move(auth.error()));
    bool retry_fresh = false;
    auto r = co_await send_once(method, path, body, content_type, accept, *auth, retry_fresh);
    if (!r && retry_fresh) {
      // The server closed a kept-alive connection: the others are likely
      // gone too. Drop them and try once on a new connection.
      drop_idle();
      r = co_await send_once(method, path, body, content_type, accept, *auth, retry_fresh);
    }
    // The order of the tests matters: invalidate() is called only for a first 401, so a repeated
    // refusal does not discard the renewed credentials.
    if (r && r->status == 401 && !auth_retried && credentials_.invalidate()) {
      auth_retried = true;
      continue;
    }
    co_return r;
  }
}

namespace {

template <class Stream>
asio::awaitable<Result<int>> open_stream_on(Stream& s, Connection& conn,
                                            http::request<http::string_body>& req,
                                            http::response_parser<http::buffer_body>& p,
                                            std::string& error_body,
                                            std::chrono::milliseconds timeout) {
  conn.lowest().expires_after(timeout);
  auto [wec, wn] = co_await http::async_write(s, req, tuple_awaitable);
  if (wec) co_return std::unexpected(transport_error(wec, "sending the request", timeout));
  auto [hec, hn] = co_await http::async_read_header(s, conn.buffer, p, tuple_awaitable);
  if (hec) co_return std::unexpected(transport_error(hec, "reading the answer", timeout));
  int status = p.get().result_int();
  if (status >= 200 && status < 300) {
    // A stream such as a watch may stay silent for long, so the time limit ends with the head. A
    // refusal keeps it while its body is read.
    conn.lowest().expires_never();
    co_return status;
  }
  // A refusal: read its (small) body for the Status.
  char buf[8192];
  // The size is tested before each read, so the text can pass 1 MiB by just under 8 KiB.
  while (!p.is_done() && error_body.size() < 1 << 20) {
    p.get().body().data = buf;
    p.get().body().size = sizeof buf;
    auto [rec, rn] = co_await http::async_read_some(s, conn.buffer, p, tuple_awaitable);
    // Beast lowers the size by what it wrote: 8000 left of 8192 means that 192 bytes came.
    // need_buffer only says that the piece is full, so the loop goes on.
    error_body.append(buf, sizeof buf - p.get().body().size);
    if (rec && rec != http::error::need_buffer) break;
  }
  co_return status;
}

asio::awaitable<Result<int>> open_stream_exchange(Connection& conn,
                                                  http::request<http::string_body>& req,
                                                  http::response_parser<http::buffer_body>& p,
                                                  std::string& error_body,
                                                  std::chrono::milliseconds timeout) {
  if (conn.tls) co_return co_await open_stream_on(*conn.tls, conn, req, p, error_body, timeout);
  co_return co_await open_stream_on(*conn.plain, conn, req, p, error_body, timeout);
}

}  // namespace

// Each stream gets a connection of its own, takes no slot and never returns to the pool. Otherwise
// a few long watches could hold every slot and leave plain requests waiting.
asio::awaitable<Result<ClientImpl::StreamStart>> ClientImpl::open_stream(std::string path) {
  bool auth_retried = false;
  for (;;) {
    auto auth = co_await authorization();
    if (!auth) co_return std::unexpected(std::move(auth.error()));
    auto conn = co_await connect();
    if (!conn) co_return std::unexpected(std::move(conn.error()));
    auto req = make_request(http::verb::get, path, *auth);
    req.set(http::field::accept, "application/json, */*");
    req.keep_alive(false);
    auto parser = std::make_unique<http::response_parser<http::buffer_body>>();
    // Beast sets a default limit on the body of a response, which a long stream would run into.
    parser->body_limit(boost::none);
    std::string error_body;
    auto opening = await_on((*conn)->strand, open_stream_exchange(**conn, req, *parser, error_body,
                                                                  config_.request_timeout));
    auto status = co_await std::move(opening);
    if (!status) {
      (*conn)->close();
      co_return std::unexpected(std::move(status.error()));
    }
    // The parser goes along with the connection, because it knows where in the body's framing the
    // reading stands and the connection's buffer may already hold the first bytes of the body.
    if (*status >= 200 && *status < 300) co_return StreamStart{std::move(*conn), std::move(parser)};
    (*conn)->close();
    if (*status == 401 && !auth_retried && credentials_.invalidate()) {
      auth_retried = true;
      continue;
    }
    co_return std::unexpected(error_from_response(*status, error_body));
  }
}

// ---------------------------------------------------------------------------
// BodyReader

namespace {
// The most one read of a streamed body appends: the reader then holds at
// most this much more than it has taken.
constexpr std::size_t kBodyReadBytes = 256 * 1024;
// What one parse of the body hands over at most.
constexpr std::size_t kBodyPieceBytes = 64 * 1024;
// The connection's read buffer while a body streams.
constexpr std::size_t kSocketReadBytes = 64 * 1024;
}  // namespace

BodyReader::BodyReader(std::unique_ptr<Connection> conn,
                       std::unique_ptr<http::response_parser<http::buffer_body>> parser)
    : conn_(std::move(conn)), parser_(std::move(parser)), buf_(kBodyPieceBytes) {
  // Beast reads the socket only as far as the connection's buffer has room,
  // and a buffer grown just to fit the head would read the body a few
  // hundred bytes at a time.
  conn_->buffer.reserve(kSocketReadBytes);
}

BodyReader::~BodyReader() {
  close();
}

void BodyReader::close() {
  if (conn_) conn_->close();
}

namespace {

// Whether the socket (or the TLS layer) has bytes of the answer, so that
// reading on costs no wait.
bool socket_has_bytes(Connection& conn) {
  if (conn.tls && SSL_pending(conn.tls->native_handle()) > 0) return true;
  beast::error_code ec;
  return conn.lowest().socket().available(ec) > 0 && !ec;
}

// Parses what the connection already holds, without reading: the body's
// bytes go to `out`, at most `most`. Stops where the held bytes end part-way
// (a chunk's head not all here), at the end of the body, or at a fault,
// which the next read meets again and reports.
std::size_t parse_held(http::response_parser<http::buffer_body>& p, Connection& conn,
                       std::vector<char>& buf, std::string& out, std::size_t most) {
  std::size_t added = 0;
  while (!p.is_done() && added < most && conn.buffer.size() > 0) {
    // With 100 KiB wanted and a piece of 64 KiB, the first round has room for 64 KiB and the
    // second for 36, so the caller's limit is not passed.
    const std::size_t room = std::min(buf.size(), most - added);
    p.get().body().data = buf.data();
    p.get().body().size = room;
    beast::error_code ec;
    const std::size_t used = p.put(conn.buffer.data(), ec);
    conn.buffer.consume(used);
    const std::size_t got = room - p.get().body().size;
    out.append(buf.data(), got);
    added += got;
    // The piece is full but the input is not used up, so the next round goes on with an emptied
    // piece.
    if (ec == http::error::need_buffer) continue;
    // A round that neither uses nor yields a byte would repeat forever, so it ends the loop, as an
    // error does.
    if (ec || (used == 0 && got == 0)) break;
  }
  return added;
}

// Reads on the connection's strand until it has something and then takes
// what is already at hand, up to kBodyReadBytes: a bulk answer crosses to
// the reader's thread once a quarter MiB (not once a few hundred bytes or
// a chunk), and a trickle as it comes, never waiting for more once it has
// some.
template <class Stream>
asio::awaitable<Result<bool>> read_body_on(Stream& s, Connection& conn,
                                           http::response_parser<http::buffer_body>& p,
                                           std::vector<char>& buf, std::string& out) {
  std::size_t added = 0;
  while (!p.is_done()) {
    // The room is never zero: the loop returns once added reaches kBodyReadBytes, and parse_held
    // is given just what is left up to it.
    const std::size_t room = std::min(buf.size(), kBodyReadBytes - added);
    p.get().body().data = buf.data();
    p.get().body().size = room;
    auto [ec, n] = co_await http::async_read_some(s, conn.buffer, p, tuple_awaitable);
    const std::size_t got = room - p.get().body().size;
    out.append(buf.data(), got);
    added += got;
    if (ec == http::error::need_buffer) ec = {};
    // Bytes gathered before the end are handed over as true first; a later call then reports the
    // end with false. An error after some bytes is held back in the same way.
    if (ec == http::error::end_of_stream || ec == asio::error::eof) co_return added > 0;
    if (ec) {
      if (added > 0) co_return true;
      co_return std::unexpected(transport_error(ec, "reading the stream"));
    }
    // A read may bring only framing, such as the head of a chunk. Returning false would tell the
    // caller that the body is over, so it reads on.
    if (added == 0) continue;
    added += parse_held(p, conn, buf, out, kBodyReadBytes - added);
    if (added == kBodyReadBytes || !socket_has_bytes(conn)) co_return true;
  }
  co_return added > 0;
}

asio::awaitable<Result<bool>> read_body(Connection& conn,
                                        http::response_parser<http::buffer_body>& p,
                                        std::vector<char>& buf, std::string& out) {
  if (conn.tls) co_return co_await read_body_on(*conn.tls, conn, p, buf, out);
  co_return co_await read_body_on(*conn.plain, conn, p, buf, out);
}

}  // namespace

// Appends to out without clearing it. True means that bytes were added, false that the body is
// over. The running read uses the parser and the piece buffer of this object, so it must end
// before another begins.
asio::awaitable<Result<bool>> BodyReader::read_some(std::string& out) {
  if (!conn_ || parser_->is_done()) co_return false;
  auto reading = await_on(conn_->strand, read_body(*conn_, *parser_, buf_, out));
  co_return co_await std::move(reading);
}

}  // namespace quillfen::kube::detail
