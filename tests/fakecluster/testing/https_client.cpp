#include "tests/fakecluster/testing/https_client.hpp"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillfen::fakecluster::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Stream = ssl::stream<tcp::socket>;

namespace {

// Shuts the connection down after `timeout` unless destroyed first, so that
// a test never hangs on a fault.
class Watchdog {
 public:
  Watchdog(int fd, std::chrono::milliseconds timeout)
      : thread_([this, fd, timeout] {
          std::unique_lock lock(m_);
          // The predicate is checked before waiting, so a destructor that runs before this thread
          // gets here is not missed. Shutting down, unlike closing, wakes the blocked read and
          // leaves the descriptor to the stream that owns it.
          if (!cv_.wait_for(lock, timeout, [this] { return done_; })) ::shutdown(fd, SHUT_RDWR);
        }) {}
  // Joins before the caller goes on to destroy the stream, so `fd` cannot be shut down after it
  // has been closed and reused. For this the watchdog must be declared after the stream.
  ~Watchdog() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  // Declared last: the thread starts in the initializer list and uses the members above at once,
  // so they must exist by then.
  std::thread thread_;
};

}  // namespace

// Skips empty lines and accepts a last line without a newline: "{}\n\n{}" gives two documents. A
// line that does not parse becomes a discarded value instead of an exception.
std::vector<json> Reply::lines() const {
  std::vector<json> out;
  std::size_t start = 0;
  while (start < body.size()) {
    auto nl = body.find('\n', start);
    if (nl == std::string::npos) nl = body.size();
    if (nl > start) out.push_back(json::parse(body.substr(start, nl - start), nullptr, false));
    start = nl + 1;
  }
  return out;
}

struct WebSocket::Impl {
  Impl(std::shared_ptr<ssl::context> t, Stream&& s) : tls(std::move(t)), ws(std::move(s)) {}
  // The TLS context outlives the stream that uses it.
  std::shared_ptr<ssl::context> tls;
  beast::websocket::stream<Stream> ws;
  beast::flat_buffer buffer;
};

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::~WebSocket() = default;

void WebSocket::write(std::string_view message) {
  impl_->ws.write(net::buffer(message.data(), message.size()));
}

std::optional<std::string> WebSocket::read() {
  beast::error_code ec;
  impl_->ws.read(impl_->buffer, ec);
  if (ec) return std::nullopt;
  std::string msg = beast::buffers_to_string(impl_->buffer.data());
  // Beast appends to the buffer, so without this the next message would come back with this one in
  // front of it.
  impl_->buffer.consume(impl_->buffer.size());
  return msg;
}

struct Client::Impl {
  Impl(std::uint16_t p, std::string c, Credentials k)
      : port(p), ca(std::move(c)), creds(std::move(k)) {}
  // Never run, as every operation is synchronous. The streams refer to it, also after they move
  // into a WebSocket, so the Client must outlive its WebSockets.
  net::io_context ioc;
  std::uint16_t port;
  std::string ca;
  Credentials creds;
  std::string accept_encoding;

  std::pair<std::shared_ptr<ssl::context>, std::unique_ptr<Stream>> connect() {
    auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
    tls->add_certificate_authority(net::buffer(ca));
    tls->set_verify_mode(ssl::verify_peer);
    if (!creds.cert_pem.empty()) {
      tls->use_certificate_chain(net::buffer(creds.cert_pem));
      tls->use_private_key(net::buffer(creds.key_pem), ssl::context::pem);
    }
    auto s = std::make_unique<Stream>(ioc, *tls);
    s->next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    s->handshake(ssl::stream_base::client);
    return {std::move(tls), std::move(s)};
  }

  http::request<http::string_body> make(const std::string& method, const std::string& target,
                                        const std::string& body, const std::string& content_type,
                                        const std::string& accept) const {
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::accept, accept);
    if (!accept_encoding.empty()) req.set(http::field::accept_encoding, accept_encoding);
    if (!creds.token.empty()) req.set(http::field::authorization, "Bearer " + creds.token);
    // These three methods describe their body even when it is empty; others, such as DELETE with
    // options, only when they have one.
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
      req.set(http::field::content_type, content_type);
      req.body() = body;
      req.prepare_payload();
    }
    return req;
  }
};

Client::Client(const FakeCluster& cluster, Credentials creds)
    : impl_(std::make_unique<Impl>(cluster.port(), cluster.ca_pem(), std::move(creds))) {}
Client::~Client() = default;

Reply Client::request(const std::string& method, const std::string& target,
                      const std::string& body, const std::string& content_type,
                      const std::string& accept, std::chrono::milliseconds timeout) {
  auto [tls, s] = impl_->connect();
  Watchdog dog(s->next_layer().native_handle(), timeout);
  auto req = impl_->make(method, target, body, content_type, accept);
  http::write(*s, req);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  // Far above Beast's default limit for responses, beyond which the read would fail on a large
  // list.
  parser.body_limit(512 * 1024 * 1024);
  http::read(*s, buf, parser);
  auto& res = parser.get();
  Reply r;
  r.status = static_cast<int>(res.result_int());
  r.content_type = std::string(res[http::field::content_type]);
  r.content_encoding = std::string(res[http::field::content_encoding]);
  r.body = res.body();
  return r;
}

void Client::set_accept_encoding(std::string value) {
  impl_->accept_encoding = std::move(value);
}

std::unique_ptr<WebSocket> Client::websocket(const std::string& target,
                                             const std::string& protocols, std::string* chosen) {
  auto [tls, s] = impl_->connect();
  auto impl = std::make_unique<WebSocket::Impl>(std::move(tls), std::move(*s));
  auto& ws = impl->ws;
  // The decorator edits the upgrade request while the handshake builds it, so it has to be set
  // first.
  ws.set_option(beast::websocket::stream_base::decorator(
      [token = impl_->creds.token, protocols](beast::websocket::request_type& r) {
        r.set(http::field::sec_websocket_protocol, protocols);
        if (!token.empty()) r.set(http::field::authorization, "Bearer " + token);
      }));
  beast::websocket::response_type res;
  ws.handshake(res, "127.0.0.1", target);
  if (chosen) *chosen = std::string(res[http::field::sec_websocket_protocol]);
  ws.binary(true);
  return std::make_unique<WebSocket>(std::move(impl));
}

}  // namespace quillfen::fakecluster::testing
