// A small synchronous HTTPS and WebSocket client for the fake cluster's own
// tests (the project's Kubernetes client is tested elsewhere). Include it in
// test files only: it pulls in Beast.
#pragma once

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakecluster/fake_cluster.hpp"

namespace quillfen::fakecluster::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using json = nlohmann::json;

struct Reply {
  int status = 0;
  std::string content_type;
  std::string body;
  json json_body() const { return json::parse(body, nullptr, false); }
  // Newline-separated JSON documents (a watch).
  std::vector<json> lines() const {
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
};

struct Credentials {
  std::string token;     // bearer token
  std::string cert_pem;  // client certificate
  std::string key_pem;
  static Credentials admin(const FakeCluster& c) {
    return {"", c.client_cert_pem("admin"), c.client_key_pem("admin")};
  }
  static Credentials bearer(std::string t) { return {std::move(t), "", ""}; }
  static Credentials none() { return {}; }
};

class Client {
 public:
  Client(const FakeCluster& cluster, Credentials creds)
      : port_(cluster.port()), ca_(cluster.ca_pem()), creds_(std::move(creds)) {}

  using Stream = ssl::stream<tcp::socket>;

  std::unique_ptr<Stream> connect(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    ctx_ = std::make_unique<ssl::context>(ssl::context::tls_client);
    ctx_->add_certificate_authority(net::buffer(ca_));
    ctx_->set_verify_mode(ssl::verify_peer);
    if (!creds_.cert_pem.empty()) {
      ctx_->use_certificate_chain(net::buffer(creds_.cert_pem));
      ctx_->use_private_key(net::buffer(creds_.key_pem), ssl::context::pem);
    }
    auto s = std::make_unique<Stream>(ioc_, *ctx_);
    s->next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    (void)timeout;
    s->handshake(ssl::stream_base::client);
    return s;
  }

  // Shuts the connection down after `timeout` unless disarmed, so that a
  // test never hangs on a fault.
  class Watchdog {
   public:
    Watchdog(int fd, std::chrono::milliseconds timeout)
        : thread_([this, fd, timeout] {
            std::unique_lock lock(m_);
            if (!cv_.wait_for(lock, timeout, [this] { return done_; })) ::shutdown(fd, SHUT_RDWR);
          }) {}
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
    std::thread thread_;
  };

  http::request<http::string_body> make(const std::string& method, const std::string& target,
                                        const std::string& body, const std::string& content_type,
                                        const std::string& accept) {
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::accept, accept);
    if (!creds_.token.empty()) req.set(http::field::authorization, "Bearer " + creds_.token);
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
      req.set(http::field::content_type, content_type);
      req.body() = body;
      req.prepare_payload();
    }
    return req;
  }

  // Throws boost::system::system_error when the connection fails.
  Reply request(const std::string& method, const std::string& target, const std::string& body = "",
                const std::string& content_type = "application/json",
                const std::string& accept = "application/json",
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto s = connect(timeout);
    Watchdog dog(s->next_layer().native_handle(), timeout);
    auto req = make(method, target, body, content_type, accept);
    http::write(*s, req);
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    parser.body_limit(512 * 1024 * 1024);
    http::read(*s, buf, parser);
    auto& res = parser.get();
    Reply r;
    r.status = static_cast<int>(res.result_int());
    r.content_type = std::string(res[http::field::content_type]);
    r.body = res.body();
    return r;
  }

  Reply get(const std::string& target) { return request("GET", target); }
  Reply post(const std::string& target, const json& body) {
    return request("POST", target, body.dump());
  }
  Reply patch(const std::string& target, const std::string& content_type, const std::string& body) {
    return request("PATCH", target, body, content_type);
  }

  // A WebSocket to exec or port-forward, with the given subprotocols.
  using Ws = beast::websocket::stream<Stream>;
  std::unique_ptr<Ws> websocket(const std::string& target, const std::string& protocols,
                                std::string* chosen = nullptr) {
    auto s = connect();
    auto ws = std::make_unique<Ws>(std::move(*s));
    ws->set_option(beast::websocket::stream_base::decorator(
        [this, protocols](beast::websocket::request_type& r) {
          r.set(http::field::sec_websocket_protocol, protocols);
          if (!creds_.token.empty()) r.set(http::field::authorization, "Bearer " + creds_.token);
        }));
    beast::websocket::response_type res;
    ws->handshake(res, "127.0.0.1", target);
    if (chosen) *chosen = std::string(res[http::field::sec_websocket_protocol]);
    ws->binary(true);
    return ws;
  }

 private:
  net::io_context ioc_;
  std::unique_ptr<ssl::context> ctx_;
  std::uint16_t port_;
  std::string ca_;
  Credentials creds_;
};

}  // namespace quillfen::fakecluster::testing
