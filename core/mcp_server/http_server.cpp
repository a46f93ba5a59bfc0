// The network side of the MCP HTTP transport: the runtime, the listener, the
// accept loop and one coroutine per connection (Beast's HTTP/1.1 reader and
// writer over a TCP stream with time limits).
#include <pthread.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "core/mcp_server/beast_head.hpp"
#include "core/mcp_server/runtime.hpp"

namespace quillfen::mcp_http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

struct Runtime {
  asio::io_context io{2};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread threads[2];
  Runtime() {
    for (auto& t : threads) {
      t = std::thread([this] {
        pthread_setname_np(pthread_self(), "mcp-http");
        io.run();
      });
      t.detach();
    }
  }
};

// Made once; a failure to make it is kept and reported on every use.
std::expected<Runtime*, std::string>& runtime() {
  static std::expected<Runtime*, std::string> made = []() -> std::expected<Runtime*, std::string> {
    try {
      return new Runtime();
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }();
  return made;
}

bool cancelled(asio::cancellation_state state) {
  return state.cancelled() != asio::cancellation_type::none;
}

struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  asio::cancellation_signal signal;
};

http::response<http::string_body> to_response(const HttpAnswer& answer, bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(answer.status), 11};
  if (answer.body) {
    res.set(http::field::content_type, "application/json");
    res.body() = answer.body->dump();
  }
  if (answer.allow_post) res.set(http::field::allow, "POST");
  if (answer.www_authenticate) res.set(http::field::www_authenticate, "Bearer realm=\"quillfen\"");
  res.keep_alive(keep_alive);
  res.prepare_payload();
  return res;
}

// Reads the rest of the body; false when it fails or takes longer than
// `limit`. On time-out the read is cancelled, not the connection closed, so
// the refusal can still be sent.
asio::awaitable<bool> read_body_within(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                       http::request_parser<http::string_body>& parser,
                                       std::chrono::milliseconds limit) {
  stream.expires_never();
  asio::steady_timer timer(stream.get_executor(), limit);
  bool timed_out = false;
  timer.async_wait([&](beast::error_code ec) {
    if (ec) return;
    timed_out = true;
    beast::error_code ignored;
    stream.socket().cancel(ignored);
  });
  auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
  timer.cancel();
  co_return !ec && !timed_out;
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> conn,
                                       std::shared_ptr<McpHttpState> state) {
  auto& stream = conn->stream;
  const Limits limits = state->limits;
  beast::flat_buffer buffer;
  bool first = true;
  for (;;) {
    // A new connection has the head's time from its start; a kept-alive one
    // may idle, then has the head's time from the next request's first byte.
    if (first) {
      stream.expires_after(limits.head);
    } else if (buffer.size() == 0) {
      stream.expires_after(limits.idle);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), tuple_awaitable);
      if (ec) break;
      buffer.commit(n);
      stream.expires_after(limits.head);
    } else {
      stream.expires_after(limits.head);
    }
    first = false;

    // The body's size is looked at only once the token has passed.
    http::request_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    {
      auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, tuple_awaitable);
      if (ec) break;
    }
    auto& request = parser.get();
    const RequestHead head = request_head(request);
    bool keep_alive = request.keep_alive();
    HttpAnswer answer;
    if (auto refused = check_head(head, state->port, state->token())) {
      answer = std::move(*refused);
      // An unread body cannot be skipped safely: the connection ends.
      if (!parser.is_done()) keep_alive = false;
    } else if (auto length = parser.content_length(); length && *length > kMaxBodyBytes) {
      answer = invalid_request_response(413, "Body too large or unreadable");
      keep_alive = false;
    } else {
      parser.body_limit(kMaxBodyBytes);
      auto body_read = co_await read_body_within(stream, buffer, parser, limits.body);
      if (cancelled(co_await asio::this_coro::cancellation_state)) co_return;
      if (!body_read) {
        answer = invalid_request_response(413, "Body too large or unreadable");
        keep_alive = false;
      } else if (auto message = read_body(head.headers, request.body()); !message) {
        answer = std::move(message.error());
      } else {
        stream.expires_never();
        auto reply = co_await mcp_protocol::handle_jsonrpc(state->server, std::move(*message));
        if (cancelled(co_await asio::this_coro::cancellation_state)) co_return;
        answer = reply ? json_response(mcp_protocol::http_status(reply->status), std::move(reply->message))
                       : json_response(202, std::nullopt);
      }
    }
    auto response = to_response(answer, keep_alive);
    stream.expires_after(limits.body);
    auto [ec, n] = co_await http::async_write(stream, response, tuple_awaitable);
    if (ec || !keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

struct Listener::Impl {
  explicit Impl(asio::io_context& io) : acceptor(io) {}
  tcp::acceptor acceptor;
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

std::uint16_t Listener::port() const {
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

std::expected<Listener, BindError> bind_listener(std::uint16_t port) {
  auto& made = runtime();
  if (!made) return std::unexpected(BindError{made.error(), false});
  auto impl = std::make_unique<Listener::Impl>((*made)->io);
  auto& acceptor = impl->acceptor;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  beast::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) acceptor.non_blocking(true, ec);
  if (ec) return std::unexpected(BindError{ec.message(), ec == asio::error::address_in_use});
  return Listener(std::move(impl));
}

class Server final : public std::enable_shared_from_this<Server> {
 public:
  Server(Listener listener, std::shared_ptr<McpHttpState> state)
      : listener_(std::move(listener)),
        strand_(asio::make_strand(listener_.impl_->acceptor.get_executor())),
        state_(std::move(state)) {}

  void start() {
    asio::co_spawn(strand_, accept_loop(shared_from_this()),
                   [self = shared_from_this()](std::exception_ptr e) {
                     if (!e) return;
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& error) {
                       self->state_->set_failure(error.what());
                     }
                   });
  }

  // Closes the listener (the port is free when this returns) and every
  // connection.
  void stop() {
    auto done = std::make_shared<std::promise<void>>();
    auto closed = done->get_future();
    asio::post(strand_, [self = shared_from_this(), done] {
      self->stopped_ = true;
      beast::error_code ec;
      self->listener_.impl_->acceptor.close(ec);
      std::lock_guard lock(self->mutex_);
      for (auto& weak : self->connections_) {
        if (auto conn = weak.lock()) {
          asio::post(conn->stream.get_executor(), [conn] {
            conn->signal.emit(asio::cancellation_type::terminal);
            beast::error_code ignored;
            conn->stream.socket().close(ignored);
          });
        }
      }
      self->connections_.clear();
      done->set_value();
    });
    closed.wait_for(std::chrono::seconds(2));
  }

  std::size_t open_connections() const { return open_.load(); }

 private:
  static asio::awaitable<void> accept_loop(std::shared_ptr<Server> self) {
    auto& acceptor = self->listener_.impl_->acceptor;
    while (!self->stopped_) {
      auto connection_strand = asio::make_strand(acceptor.get_executor());
      auto [ec, socket] = co_await acceptor.async_accept(connection_strand, tuple_awaitable);
      if (self->stopped_) break;
      if (ec) {
        // A failed accept (no file descriptor left, say) is not the end:
        // wait a moment and accept again.
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
        co_await pause.async_wait(tuple_awaitable);
        continue;
      }
      if (self->open_.load() >= self->state_->limits.max_connections) {
        beast::error_code ignored;
        socket.close(ignored);
        continue;
      }
      auto conn = std::make_shared<Connection>(std::move(socket));
      self->open_.fetch_add(1);
      {
        std::lock_guard lock(self->mutex_);
        std::erase_if(self->connections_, [](const auto& w) { return w.expired(); });
        self->connections_.push_back(conn);
      }
      asio::co_spawn(conn->stream.get_executor(), serve_connection(conn, self->state_),
                     asio::bind_cancellation_slot(conn->signal.slot(),
                                                  [self, conn](std::exception_ptr) {
                                                    self->open_.fetch_sub(1);
                                                  }));
    }
  }

  Listener listener_;
  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<McpHttpState> state_;
  bool stopped_ = false;  // touched on the strand only
  std::atomic<std::size_t> open_{0};
  std::mutex mutex_;
  std::list<std::weak_ptr<Connection>> connections_;
};

namespace {

class Handle final : public ServerHandle {
 public:
  explicit Handle(std::shared_ptr<Server> server) : server_(std::move(server)) {}
  ~Handle() override { stop(); }
  void stop() override {
    if (server_) server_->stop();
    stopped_ = server_;
    server_.reset();
  }
  std::size_t open_connections() const override {
    const auto& s = server_ ? server_ : stopped_;
    return s ? s->open_connections() : 0;
  }

 private:
  std::shared_ptr<Server> server_;
  std::shared_ptr<Server> stopped_;
};

}  // namespace

std::unique_ptr<ServerHandle> run_http_server(Listener listener,
                                              std::shared_ptr<McpHttpState> state) {
  auto server = std::make_shared<Server>(std::move(listener), std::move(state));
  server->start();
  return std::make_unique<Handle>(std::move(server));
}

}  // namespace quillfen::mcp_http

namespace quillfen::mcp_ui {

std::optional<std::string> http_runtime_error() {
  auto& made = mcp_http::runtime();
  if (made) return std::nullopt;
  return made.error();
}

std::expected<boost::asio::any_io_executor, std::string> http_runtime() {
  auto& made = mcp_http::runtime();
  if (!made) return std::unexpected(made.error());
  return boost::asio::any_io_executor((*made)->io.get_executor());
}

}  // namespace quillfen::mcp_ui
