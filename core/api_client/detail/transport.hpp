// The client's network machinery: connections (TCP, TLS, HTTP CONNECT
// proxies), the keep-alive pool with its cap, and one HTTP exchange.
// Internal to core/api_client: heavy headers (Asio, Beast, SSL).
//
// `kube::detail`: the client's machinery: Beast over Asio SSL on two process-wide network
// threads, keep-alive pool with a cap, HTTP CONNECT proxies, gzip, credentials (token, token
// file, basic, exec plugins), WebSocket channels; `await_on` (detail/await_on.hpp) awaits a step
// on a connection's strand with the caller's cancellation handed on through a signal the shared
// state owns (never `co_await co_spawn(..., use_awaitable)` across executors: Asio 1.81 can emit
// into a freed slot).
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/api_client/client.hpp"
#include "core/api_client/detail/credentials.hpp"
#include "core/api_client/gunzip.hpp"

namespace quillfen::kube::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using TlsStream = ssl::stream<beast::tcp_stream>;
// Completion token of the transport's awaits: errors come back as values.
inline constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// The process-wide network threads every client's sockets run on.
asio::io_context& net_context();

struct Target {
  bool tls = true;
  std::string host;  // without brackets
  std::string port;
  std::string base_path;  // path prefix of the server URL, without trailing '/'
};

struct Proxy {
  std::string host;
  std::string port;
  std::string authorization;  // Proxy-Authorization value, or empty
};

// Picks the proxy for `target`: proxy-url when set, else HTTPS_PROXY (or
// HTTP_PROXY for http servers) unless NO_PROXY names the host.
std::expected<std::optional<Proxy>, std::string> choose_proxy(const std::string& proxy_url,
                                                              const Target& target);
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

// One connection: a plain or TLS stream and its read buffer, on its own strand.
struct Connection {
  explicit Connection(Strand s) : strand(std::move(s)) {}
  Strand strand;
  std::unique_ptr<beast::tcp_stream> plain;
  std::unique_ptr<TlsStream> tls;
  beast::flat_buffer buffer;
  unsigned tls_generation = 0;
  bool reused = false;
  beast::tcp_stream& lowest() { return tls ? beast::get_lowest_layer(*tls) : *plain; }
  void close() {
    beast::error_code ec;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
    lowest().socket().close(ec);
  }
};

struct Response {
  int status = 0;
  std::string content_type;
  std::string content_encoding;
  std::string body;
  // The body as the server sent it when it came packed (gzip), `body` then
  // being what it unpacked to; empty otherwise.
  std::string packed;
  bool keep_alive = false;
};

// Classifies a transport failure.
Error transport_error(const beast::error_code& ec, std::string_view what,
                      std::chrono::milliseconds timeout = {});

class ClientImpl : public std::enable_shared_from_this<ClientImpl> {
 public:
  static std::expected<std::shared_ptr<ClientImpl>, std::string> create(ClientConfig config);
  ~ClientImpl();

  const ClientConfig& config() const { return config_; }
  const Target& target() const { return target_; }

  // A fresh connection (not from the pool), TLS handshake done.
  asio::awaitable<Result<std::unique_ptr<Connection>>> connect();

  // The Authorization header, running the plugin on the blocking pool when
  // it must. The plugin's client certificate, if any, takes effect here.
  asio::awaitable<Result<std::string>> authorization();
  bool invalidate_credentials() { return credentials_.invalidate(); }

  // One request through the pool, with the 401 retry and the reused-
  // connection retry. `timeout` zero: the configured request timeout.
  asio::awaitable<Result<Response>> send(http::verb method, std::string path_and_query,
                                         std::string body, std::string content_type,
                                         std::string accept);

  // Opens a dedicated connection for a streaming answer and returns it with
  // the parsed head; the body is read by the caller.
  struct StreamStart {
    std::unique_ptr<Connection> conn;
    std::unique_ptr<http::response_parser<http::buffer_body>> parser;
  };
  asio::awaitable<Result<StreamStart>> open_stream(std::string path_and_query);

  std::size_t open_connections() const;

  http::request<http::string_body> make_request(http::verb method, const std::string& path,
                                                const std::string& auth) const;

 private:
  explicit ClientImpl(ClientConfig config);
  std::expected<void, std::string> init();
  std::shared_ptr<ssl::context> tls_context(unsigned& generation);
  asio::awaitable<Result<std::unique_ptr<Connection>>> acquire();
  Result<void> apply_plugin_certificate();
  std::unique_ptr<Connection> take_idle();
  void drop_idle();
  void release(std::unique_ptr<Connection> conn, bool reusable);
  asio::awaitable<Result<Response>> send_once(http::verb method, const std::string& path,
                                              const std::string& body,
                                              const std::string& content_type,
                                              const std::string& accept, const std::string& auth,
                                              bool& retry_fresh);

  ClientConfig config_;
  Target target_;
  std::optional<Proxy> proxy_;
  Credentials credentials_;
  std::string host_header_;

  mutable std::mutex mutex_;
  std::shared_ptr<ssl::context> ssl_ctx_;
  unsigned ssl_generation_ = 0;
  std::deque<std::unique_ptr<Connection>> idle_;
  std::size_t busy_ = 0;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> slots_;
};

// Reads the body of a response chunk by chunk; inflates gzip when the
// answer is compressed.
class BodyReader {
 public:
  BodyReader(std::unique_ptr<Connection> conn,
             std::unique_ptr<http::response_parser<http::buffer_body>> parser);
  BodyReader(BodyReader&&) noexcept = default;
  BodyReader& operator=(BodyReader&&) noexcept = default;
  ~BodyReader();
  // Appends what arrives next to `out`: once something has come, whatever
  // more is already at hand, up to a quarter MiB; false at the end of the body.
  asio::awaitable<Result<bool>> read_some(std::string& out);
  Connection& connection() { return *conn_; }
  void close();

 private:
  std::unique_ptr<Connection> conn_;
  std::unique_ptr<http::response_parser<http::buffer_body>> parser_;
  std::vector<char> buf_;
};

}  // namespace quillfen::kube::detail
