/*
 * Sends one request over a connection of its own and hands the open connection to the caller as an
 * answer whose body is read in pieces. `build` prepares TLS settings that client copies and
 * answers share; `send` resolves, connects, tunnels through a proxy if one is chosen, shakes hands
 * for https, writes the request and reads the head. `next_chunk` does all body reading, and the
 * two whole-body methods are loops over it.
 */
#include "core/web/http_client.hpp"

#include <fmt/format.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "core/api_client/detail/transport.hpp"

namespace quillfen::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Completions give their error code as a value beside the result, so network failures can become
// an HttpFailure without exceptions.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadPiece = 16384;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

bool ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// The error code of a time-out does not hold the limit, so the caller passes it in. Whole seconds
// are shown: 1500 ms reads as 1 s.
std::string failure_of(const beast::error_code& ec, std::chrono::milliseconds limit) {
  if (ec == beast::error::timeout)
    return fmt::format("no answer within {} s",
                       std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  if (ec == asio::error::operation_aborted) return "the request was cancelled";
  return ec.message();
}

HttpFailure fail(std::string outer, std::string cause) {
  return HttpFailure{{std::move(outer), std::move(cause)}};
}

}  // namespace

// A cause already contained in the text is left out: the chain "sending", "cannot connect:
// refused", "refused" gives "sending: cannot connect: refused".
std::string error_chain_text(const HttpFailure& failure) {
  std::string out;
  for (const auto& text : failure.chain) {
    if (out.empty()) {
      out = text;
    } else if (!text.empty() && out.find(text) == std::string::npos) {
      out += ": " + text;
    }
  }
  return out;
}

// Held by shared_ptr, so an answer can outlive the client that sent its request.
struct HttpClient::Shared {
  ssl::context tls{ssl::context::tls_client};
  ClientOptions options;
};

// State of one open answer. Once `send` succeeds, exactly one of `plain` and `tls` is set, and
// `lowest` and `read_some` choose by `tls`.
struct HttpAnswer::Impl {
  explicit Impl(asio::any_io_executor ex) : executor(std::move(ex)) {}
  asio::any_io_executor executor;
  std::unique_ptr<beast::tcp_stream> plain;
  std::unique_ptr<ssl::stream<beast::tcp_stream>> tls;
  std::shared_ptr<HttpClient::Shared> shared;  // keeps the TLS settings alive
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  std::vector<char> piece = std::vector<char>(kReadPiece);
  HttpLimits limits;
  bool ended = false;

  beast::tcp_stream& lowest() { return tls ? beast::get_lowest_layer(*tls) : *plain; }

  asio::awaitable<std::tuple<beast::error_code, std::size_t>> read_some() {
    if (tls) co_return co_await http::async_read_some(*tls, buffer, parser, kTuple);
    co_return co_await http::async_read_some(*plain, buffer, parser, kTuple);
  }

  // Called from the destructor, so socket errors go into `ec` and are dropped instead of thrown.
  void close() {
    beast::error_code ec;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
    lowest().socket().close(ec);
  }
};

HttpAnswer::HttpAnswer() = default;
HttpAnswer::HttpAnswer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpAnswer::HttpAnswer(HttpAnswer&&) noexcept = default;
HttpAnswer& HttpAnswer::operator=(HttpAnswer&&) noexcept = default;
HttpAnswer::~HttpAnswer() {
  if (impl_ && (impl_->tls || impl_->plain)) impl_->close();
}

unsigned HttpAnswer::status() const {
  return impl_ ? impl_->parser.get().result_int() : 0;
}

std::string HttpAnswer::reason() const {
  return impl_ ? std::string(impl_->parser.get().reason()) : std::string();
}

std::optional<std::string> HttpAnswer::header(std::string_view name) const {
  if (!impl_) return std::nullopt;
  const auto& head = impl_->parser.get();
  auto it = head.find(beast::string_view(name.data(), name.size()));
  if (it == head.end()) return std::nullopt;
  return std::string(it->value());
}

std::optional<std::uint64_t> HttpAnswer::content_length() const {
  if (!impl_) return std::nullopt;
  auto n = impl_->parser.content_length();
  if (!n) return std::nullopt;
  return static_cast<std::uint64_t>(*n);
}

// Must be called on an answer that came from `send`, since an empty or moved-from one has no Impl.
// A failure is reported once: it sets `ended`, and later calls return the end of the body.
kube::Task<std::expected<std::optional<std::string>, HttpFailure>> HttpAnswer::next_chunk() {
  Impl& s = *impl_;
  while (!s.ended) {
    if (s.parser.is_done()) {
      s.ended = true;
      break;
    }
    // The parser writes into this room and lowers `size` to what is left, so both are set again
    // before each read.
    s.parser.get().body().data = s.piece.data();
    s.parser.get().body().size = s.piece.size();
    // Restarted for each read, so `idle` limits the gap between arrivals rather than the whole
    // body; it also replaces the deadline left from `send`.
    s.lowest().expires_after(s.limits.idle);
    auto [ec, n] = co_await s.read_some();
    // With 16384 bytes offered and 12000 left over, 4384 arrived.
    const std::size_t got = s.piece.size() - s.parser.get().body().size;
    // need_buffer means the piece is full, not that the read failed.
    if (ec == http::error::need_buffer) ec = {};
    if (ec == http::error::end_of_stream && s.parser.is_done()) ec = {};
    if (ec) {
      s.ended = true;
      co_return std::unexpected(fail("reading the answer", failure_of(ec, s.limits.idle)));
    }
    // A read may bring only framing and no body bytes; then the loop goes on, so an empty string
    // is never handed out.
    if (got > 0) co_return std::optional<std::string>(std::string(s.piece.data(), got));
  }
  co_return std::optional<std::string>();
}

kube::Task<std::string> HttpAnswer::read_body(std::size_t max_bytes) {
  std::string body;
  while (body.size() < max_bytes) {
    auto chunk = co_await next_chunk();
    if (!chunk || !*chunk) break;
    body += **chunk;
  }
  // The last chunk may overshoot: with a limit of 10, two chunks of 8 give 16 bytes, cut to 10.
  if (body.size() > max_bytes) body.resize(max_bytes);
  co_return body;
}

kube::Task<std::expected<std::string, HttpFailure>> HttpAnswer::read_whole(std::size_t max_bytes) {
  std::string body;
  for (;;) {
    auto chunk = co_await next_chunk();
    if (!chunk) co_return std::unexpected(chunk.error());
    if (!*chunk) break;
    // Checked before appending, so `body` never grows past the limit; a body of exactly
    // `max_bytes` passes.
    if (body.size() + (*chunk)->size() > max_bytes)
      co_return std::unexpected(
          fail("reading the answer", fmt::format("the body is longer than {} bytes", max_bytes)));
    body += **chunk;
  }
  co_return body;
}

std::expected<HttpClient, std::string> HttpClient::build(ClientOptions options) {
  HttpClient client;
  try {
    client.shared_ = std::make_shared<Shared>();
    client.shared_->options = std::move(options);
    auto& ctx = client.shared_->tls;
    // This leaves TLS 1.2 and later.
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                    ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    // Asks for a check of the certificate chain; the host name to match is set per connection in
    // `send`.
    ctx.set_verify_mode(ssl::verify_peer);
    boost::system::error_code ec;
    ctx.set_default_verify_paths(ec);
    if (ec)
      return std::unexpected(fmt::format("the system's certificate authorities: {}", ec.message()));
    if (const auto& extra = client.shared_->options.extra_authority) {
      ctx.load_verify_file(extra->string(), ec);
      if (ec)
        return std::unexpected(fmt::format("{}: {}", extra->string(), ec.message()));
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return client;
}

kube::Task<std::expected<HttpAnswer, HttpFailure>> HttpClient::send(Request request,
                                                                    HttpLimits limits) const {
  const std::string what = fmt::format("error sending request for url ({})", request.url);
  auto u = boost::urls::parse_uri(request.url);
  if (!u) co_return std::unexpected(fail(what, "the address is not a URL"));
  kube::detail::Target target;
  const std::string scheme(u->scheme());
  if (scheme != "https" && scheme != "http")
    co_return std::unexpected(fail(what, "the address must begin with https:// or http://"));
  target.tls = scheme == "https";
  target.host = u->host_address();
  // The resolver and the certificate check need a bare address, "::1" for "[::1]"; the brackets
  // return in the CONNECT target and the Host header.
  if (target.host.size() > 2 && target.host.front() == '[')
    target.host = target.host.substr(1, target.host.size() - 2);
  if (target.host.empty()) co_return std::unexpected(fail(what, "the address has no host"));
  target.port = u->has_port() ? std::string(u->port()) : (target.tls ? "443" : "80");
  std::string path(u->encoded_path());
  if (path.empty()) path = "/";
  if (u->has_query()) path += "?" + std::string(u->encoded_query());
  auto proxy = kube::detail::choose_proxy("", target);
  if (!proxy) co_return std::unexpected(fail(what, proxy.error()));

  auto ex = co_await asio::this_coro::executor;
  auto impl = std::make_unique<HttpAnswer::Impl>(ex);
  impl->shared = shared_;
  impl->limits = limits;
  const auto deadline = std::chrono::steady_clock::now() + limits.head;
  const std::string& host = *proxy ? (*proxy)->host : target.host;
  const std::string& port = *proxy ? (*proxy)->port : target.port;

  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(host, port, kTuple);
  if (rec)
    co_return std::unexpected(
        fail(what, fmt::format("cannot resolve {}: {}", host, rec.message())));
  auto stream = std::make_unique<beast::tcp_stream>(ex);
  // Covers the connection, the proxy tunnel and the TLS handshake, since the expiry stays on the
  // stream until it is set again. With `connect` 10 s and `head` 120 s, these share 10 s, and the
  // request and the answer's head have the rest of the 120.
  const auto connected_by =
      limits.connect ? std::min(deadline, std::chrono::steady_clock::now() + *limits.connect)
                     : deadline;
  const auto connect_limit = limits.connect ? std::min(*limits.connect, limits.head) : limits.head;
  stream->expires_at(connected_by);
  auto [cec, ep] = co_await stream->async_connect(endpoints, kTuple);
  if (cec)
    co_return std::unexpected(fail(what, fmt::format("cannot connect to {}:{}: {}", host, port,
                                                     failure_of(cec, connect_limit))));
  if (*proxy) {
    // CONNECT names the port even when it is the default: "example.com:443" or "[::1]:443".
    const std::string authority =
        (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) + ":" +
        target.port;
    http::request<http::empty_body> connect{http::verb::connect, authority, 11};
    connect.set(http::field::host, authority);
    if (!(*proxy)->authorization.empty())
      connect.set(http::field::proxy_authorization, (*proxy)->authorization);
    auto [wec, wn] = co_await http::async_write(*stream, connect, kTuple);
    if (wec) co_return std::unexpected(fail(what, "the proxy: " + failure_of(wec, limits.head)));
    http::response_parser<http::empty_body> p;
    // A granted CONNECT has no body, whatever its headers say; what follows the head belongs to
    // the tunnel.
    p.skip(true);
    beast::flat_buffer b;
    auto [pec, pn] = co_await http::async_read_header(*stream, b, p, kTuple);
    if (pec) co_return std::unexpected(fail(what, "the proxy: " + failure_of(pec, limits.head)));
    if (p.get().result_int() != 200)
      co_return std::unexpected(
          fail(what, fmt::format("the proxy refused the tunnel to {}: HTTP {}", authority,
                                 p.get().result_int())));
  }
  if (target.tls) {
    impl->tls = std::make_unique<ssl::stream<beast::tcp_stream>>(std::move(*stream), shared_->tls);
    SSL* h = impl->tls->native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(h);
    // An address is matched against the certificate's IP entries, and no server name is sent for
    // it, as SNI takes only DNS names.
    if (ip_literal(target.host)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str());
    } else {
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), 0);
      SSL_set_tlsext_host_name(h, target.host.c_str());
    }
    auto [hec] = co_await impl->tls->async_handshake(ssl::stream_base::client, kTuple);
    if (hec) {
      // A rejected certificate and a broken handshake both fail here; the verify result tells them
      // apart.
      const long verified = SSL_get_verify_result(h);
      std::string why = verified != X509_V_OK
                            ? fmt::format("the certificate of {} could not be verified: {}",
                                          target.host, X509_verify_cert_error_string(verified))
                            : fmt::format("the TLS handshake with {} failed: {}", target.host,
                                          failure_of(hec, connect_limit));
      co_return std::unexpected(fail(what, std::move(why)));
    }
    beast::get_lowest_layer(*impl->tls).expires_at(deadline);
  } else {
    stream->expires_at(deadline);
    impl->plain = std::move(stream);
  }

  http::request<http::string_body> req{
      request.method == Method::Get ? http::verb::get : http::verb::post, path, 11};
  const bool default_port = !u->has_port();
  const std::string host_name =
      target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
  req.set(http::field::host, default_port ? host_name : host_name + ":" + target.port);
  req.set(http::field::user_agent, shared_->options.user_agent);
  req.set(http::field::accept, request.accept);
  // Each connection serves one request, so the server may close it after the answer.
  req.set(http::field::connection, "close");
  // Set after the defaults, so a caller's header replaces a default of the same name, and of two
  // equal names the later wins.
  for (const auto& [name, value] : request.headers) req.set(name, value);
  // A POST without a body still gets a Content-Length of 0.
  if (request.method == Method::Post || !request.body.empty()) {
    req.body() = std::move(request.body);
    req.prepare_payload();
  }
  beast::error_code wec;
  if (impl->tls)
    std::tie(wec, std::ignore) = co_await http::async_write(*impl->tls, req, kTuple);
  else
    std::tie(wec, std::ignore) = co_await http::async_write(*impl->plain, req, kTuple);
  if (wec) co_return std::unexpected(fail(what, failure_of(wec, limits.head)));

  impl->parser.header_limit(kHeaderLimit);
  // Without a cap the limit is lifted explicitly, because the parser has a default limit of its
  // own.
  if (const auto& cap = shared_->options.body_limit)
    impl->parser.body_limit(*cap);
  else
    impl->parser.body_limit(boost::none);
  beast::error_code hec;
  if (impl->tls)
    std::tie(hec, std::ignore) =
        co_await http::async_read_header(*impl->tls, impl->buffer, impl->parser, kTuple);
  else
    std::tie(hec, std::ignore) =
        co_await http::async_read_header(*impl->plain, impl->buffer, impl->parser, kTuple);
  if (hec) co_return std::unexpected(fail(what, failure_of(hec, limits.head)));
  // The buffer may already hold the first body bytes, read along with the head, so it has to move
  // with the parser into the answer.
  co_return HttpAnswer(std::move(impl));
}

}  // namespace quillfen::web
