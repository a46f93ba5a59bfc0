// Exec and port-forward sessions over WebSocket channels.
#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/api_client/channels.hpp"
#include "core/api_client/detail/await_on.hpp"
#include "core/api_client/detail/transport.hpp"

namespace quillfen::kube {

namespace detail {

namespace websocket = beast::websocket;
using WsTls = websocket::stream<TlsStream>;
using WsPlain = websocket::stream<beast::tcp_stream>;

// A WebSocket on a connection of its own, with one writer fed by a queue
// (Beast allows one write, one read and no write during close at a time).
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  using Frames =
      asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

  explicit WsSession(Strand s) : strand(std::move(s)), writes(strand, 64) {}
  virtual ~WsSession() = default;

  Strand strand;
  std::unique_ptr<WsTls> tls;
  std::unique_ptr<WsPlain> plain;
  std::string protocol;
  Frames writes;  // an empty string asks the writer to close the socket

  void start() {
    auto self = shared_from_this();
    asio::co_spawn(strand, self->writer(self), asio::detached);
    asio::co_spawn(strand, self->reader(self), asio::detached);
  }

  // Sends one binary message; fails once the session has ended.
  asio::awaitable<Result<void>> send(std::string frame) {
    auto [ec] =
        co_await writes.async_send(boost::system::error_code{}, std::move(frame), tuple_awaitable);
    if (ec) co_return std::unexpected(Error::protocol("the session has ended"));
    co_return Result<void>{};
  }
  void close() { writes.try_send(boost::system::error_code{}, std::string{}); }

 protected:
  // Called on the strand for each message received, and once at the end.
  virtual asio::awaitable<void> on_message(std::string data) = 0;
  virtual asio::awaitable<void> on_end(std::optional<Error> error) = 0;

 private:
  template <class Ws>
  static asio::awaitable<boost::system::error_code> write_one(Ws& ws, const std::string& frame) {
    auto [ec, n] = co_await ws.async_write(asio::buffer(frame), tuple_awaitable);
    co_return ec;
  }
  template <class Ws>
  static asio::awaitable<void> close_ws(Ws& ws) {
    auto [ec] = co_await ws.async_close(websocket::close_code::normal, tuple_awaitable);
    (void)ec;
  }
  template <class Ws>
  static asio::awaitable<boost::system::error_code> read_one(Ws& ws, beast::flat_buffer& b) {
    auto [ec, n] = co_await ws.async_read(b, tuple_awaitable);
    co_return ec;
  }

  static asio::awaitable<void> writer(std::shared_ptr<WsSession> self) {
    for (;;) {
      auto [ec, frame] = co_await self->writes.async_receive(tuple_awaitable);
      if (ec) break;
      if (frame.empty()) {
        if (self->tls)
          co_await close_ws(*self->tls);
        else
          co_await close_ws(*self->plain);
        break;
      }
      boost::system::error_code wec;
      if (self->tls)
        wec = co_await write_one(*self->tls, frame);
      else
        wec = co_await write_one(*self->plain, frame);
      if (wec) break;
    }
    self->writes.close();
  }

  static asio::awaitable<void> reader(std::shared_ptr<WsSession> self) {
    std::optional<Error> error;
    for (;;) {
      beast::flat_buffer b;
      boost::system::error_code ec;
      if (self->tls)
        ec = co_await read_one(*self->tls, b);
      else
        ec = co_await read_one(*self->plain, b);
      if (ec) {
        if (ec != websocket::error::closed && ec != asio::error::operation_aborted)
          error = transport_error(ec, "reading the session");
        break;
      }
      std::string data(static_cast<const char*>(b.data().data()), b.size());
      if (!data.empty()) co_await self->on_message(std::move(data));
    }
    self->writes.close();
    beast::error_code ignored;
    if (self->tls)
      beast::get_lowest_layer(*self->tls).socket().close(ignored);
    else
      beast::get_lowest_layer(*self->plain).socket().close(ignored);
    auto end = self->on_end(std::move(error));
    co_await std::move(end);
  }
};

namespace {

template <class Ws>
asio::awaitable<Result<std::string>> ws_handshake(Ws& ws, const std::string& host,
                                                  const std::string& target,
                                                  const std::string& auth,
                                                  const std::string& protocols) {
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  ws.set_option(websocket::stream_base::decorator([auth, protocols](websocket::request_type& req) {
    req.set(http::field::user_agent, "quillfen/" QUILLFEN_VERSION);
    if (!auth.empty()) req.set(http::field::authorization, auth);
    req.set(http::field::sec_websocket_protocol, protocols);
  }));
  ws.binary(true);
  websocket::response_type res;
  auto [ec] = co_await ws.async_handshake(res, host, target, tuple_awaitable);
  if (ec) {
    int status = res.result_int();
    if (status != 0 && status != 101) {
      Error e = error_from_response(status, res.body());
      e.http_status = status;
      co_return std::unexpected(std::move(e));
    }
    co_return std::unexpected(transport_error(ec, "the WebSocket upgrade"));
  }
  co_return std::string(res[http::field::sec_websocket_protocol]);
}

}  // namespace

// Opens the WebSocket for `path` on a new connection of `client` into `session`.
asio::awaitable<Result<void>> open_ws(ClientImpl& client, WsSession& session,
                                      const std::string& path, const std::string& protocols) {
  bool auth_retried = false;
  for (;;) {
    auto auth = co_await client.authorization();
    if (!auth) co_return std::unexpected(std::move(auth.error()));
    auto conn = co_await client.connect();
    if (!conn) co_return std::unexpected(std::move(conn.error()));
    std::string host = client.target().host;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    host += ":" + client.target().port;
    std::string target = client.target().base_path + path;
    session.strand = (*conn)->strand;
    Result<std::string> proto;
    if ((*conn)->tls) {
      session.tls = std::make_unique<WsTls>(std::move(*(*conn)->tls));
      auto handshake = await_on(session.strand, ws_handshake(*session.tls, host, target, *auth, protocols));
      proto = co_await std::move(handshake);
    } else {
      session.plain = std::make_unique<WsPlain>(std::move(*(*conn)->plain));
      auto handshake = await_on(session.strand, ws_handshake(*session.plain, host, target, *auth, protocols));
      proto = co_await std::move(handshake);
    }
    if (proto) {
      session.protocol = *proto;
      co_return Result<void>{};
    }
    session.tls.reset();
    session.plain.reset();
    if (proto.error().code() == 401 && !auth_retried && client.invalidate_credentials()) {
      auth_retried = true;
      continue;
    }
    co_return std::unexpected(std::move(proto.error()));
  }
}

// ---------------------------------------------------------------------------
// Exec

class ExecImpl : public WsSession {
 public:
  using Outputs =
      asio::experimental::concurrent_channel<void(boost::system::error_code, ExecOutput)>;
  explicit ExecImpl(Strand s) : WsSession(s), outputs(net_context(), 256) {}

  Outputs outputs;
  mutable std::mutex mutex;
  std::optional<Error> ended_with() {
    std::lock_guard lock(mutex);
    return error;
  }
  std::optional<Status> status;
  std::optional<Error> error;

 protected:
  asio::awaitable<void> on_message(std::string data) override {
    auto message = channels::read_exec_message(data);
    if (message.output) {
      co_await outputs.async_send(boost::system::error_code{}, std::move(*message.output),
                                  tuple_awaitable);
    } else if (message.status || message.error) {
      std::lock_guard lock(mutex);
      if (message.status)
        status = std::move(*message.status);
      else
        error = std::move(*message.error);
    }
  }
  // The end travels behind the output still queued: closing the channel
  // here would throw away what the reader has not taken yet.
  asio::awaitable<void> on_end(std::optional<Error> e) override {
    {
      std::lock_guard lock(mutex);
      if (e && !error) error = std::move(e);
    }
    boost::system::error_code end = asio::error::eof;
    auto send = outputs.async_send(end, ExecOutput{}, tuple_awaitable);
    auto [ec] = co_await std::move(send);
    (void)ec;  // the reader has gone: nobody waits for the end
  }
};

}  // namespace detail

namespace {
constexpr auto tuple_awaitable = boost::asio::as_tuple(boost::asio::use_awaitable);
}

ExecSession::ExecSession() = default;
ExecSession::ExecSession(std::shared_ptr<detail::ExecImpl> impl) : impl_(std::move(impl)) {}
ExecSession::ExecSession(ExecSession&&) noexcept = default;
ExecSession& ExecSession::operator=(ExecSession&& o) noexcept {
  if (this != &o) {
    close();
    impl_ = std::move(o.impl_);
  }
  return *this;
}
ExecSession::~ExecSession() {
  // Nobody reads any more: let the reader go even if it waits to hand over output.
  if (impl_) impl_->outputs.close();
  close();
}

std::string ExecSession::protocol() const {
  return impl_ ? impl_->protocol : std::string{};
}

Task<Result<std::optional<ExecOutput>>> ExecSession::read() {
  if (!impl_) co_return std::nullopt;
  auto [ec, out] = co_await impl_->outputs.async_receive(tuple_awaitable);
  if (!ec) co_return std::optional<ExecOutput>(std::move(out));
  // Later reads end at once instead of waiting for output that never comes.
  if (ec == boost::asio::error::eof) impl_->outputs.close();
  if (ec == boost::asio::error::operation_aborted)
    co_return std::unexpected(detail::transport_error(ec, "reading the session"));
  if (auto e = impl_->ended_with()) co_return std::unexpected(std::move(*e));
  co_return std::nullopt;
}

Task<Result<void>> ExecSession::write_stdin(std::string data) {
  if (!impl_) co_return std::unexpected(Error::protocol("the session is closed"));
  if (data.empty()) co_return Result<void>{};
  std::string frame = std::string(1, '\0') + data;
  co_return co_await impl_->send(std::move(frame));
}

Task<Result<void>> ExecSession::close_stdin() {
  if (!impl_) co_return std::unexpected(Error::protocol("the session is closed"));
  if (impl_->protocol != "v5.channel.k8s.io") co_return Result<void>{};
  std::string frame("\xff\x00", 2);
  co_return co_await impl_->send(std::move(frame));
}

Task<Result<void>> ExecSession::resize(std::uint16_t width, std::uint16_t height) {
  if (!impl_) co_return std::unexpected(Error::protocol("the session is closed"));
  std::string msg = nlohmann::json{{"Width", width}, {"Height", height}}.dump();
  std::string frame = std::string(1, '\x04') + msg;
  co_return co_await impl_->send(std::move(frame));
}

std::optional<Status> ExecSession::status() const {
  if (!impl_) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  return impl_->status;
}

std::optional<int> ExecSession::exit_code() const {
  auto st = status();
  if (!st) return std::nullopt;
  return channels::exit_code_of(*st);
}

void ExecSession::close() {
  if (impl_) impl_->close();
}

Task<Result<ExecSession>> Client::exec(std::string ns, std::string pod, ExecParams params) {
  if (params.command.empty()) co_return std::unexpected(Error::build("an exec needs a command"));
  auto path = object_path(resources::pods(), ns, pod, "exec");
  if (!path) co_return std::unexpected(Error::build(path.error()));
  Query q;
  params.append_to(q);
  auto impl = std::make_shared<detail::ExecImpl>(boost::asio::make_strand(detail::net_context()));
  std::string target = *path + q.str(), protocols = "v5.channel.k8s.io, v4.channel.k8s.io";
  auto r = co_await detail::open_ws(*impl_, *impl, target, protocols);
  if (!r) co_return std::unexpected(std::move(r.error()));
  impl->start();
  co_return ExecSession(std::move(impl));
}

// ---------------------------------------------------------------------------
// Port-forward

namespace detail {

class PortForwardImpl : public WsSession {
 public:
  using Chunks =
      asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
  explicit PortForwardImpl(Strand s) : WsSession(s), chunks(net_context(), 256) {}

  Chunks chunks;
  std::string leftover;
  std::mutex mutex;
  std::optional<Error> ended_with() {
    std::lock_guard lock(mutex);
    return error;
  }
  std::optional<Error> error;
  channels::PortForwardReader reader;

 protected:
  asio::awaitable<void> on_message(std::string data) override {
    auto message = reader.read(data);
    if (!message.data.empty()) {
      co_await chunks.async_send(boost::system::error_code{}, std::move(message.data),
                                 tuple_awaitable);
    } else if (message.error) {
      std::lock_guard lock(mutex);
      if (!error) error = std::move(*message.error);
    }
  }
  asio::awaitable<void> on_end(std::optional<Error> e) override {
    {
      std::lock_guard lock(mutex);
      if (e && !error) error = std::move(e);
    }
    boost::system::error_code end = asio::error::eof;
    auto send = chunks.async_send(end, std::string{}, tuple_awaitable);
    auto [ec] = co_await std::move(send);
    (void)ec;  // the reader has gone: nobody waits for the end
  }
};

}  // namespace detail

PortForward::PortForward() = default;
PortForward::PortForward(std::shared_ptr<detail::PortForwardImpl> impl) : impl_(std::move(impl)) {}
PortForward::PortForward(PortForward&&) noexcept = default;
PortForward& PortForward::operator=(PortForward&& o) noexcept {
  if (this != &o) {
    close();
    impl_ = std::move(o.impl_);
  }
  return *this;
}
PortForward::~PortForward() {
  if (impl_) impl_->chunks.close();
  close();
}

Task<Result<std::size_t>> PortForward::read_some(std::span<char> buffer) {
  if (!impl_ || buffer.empty()) co_return std::size_t{0};
  if (impl_->leftover.empty()) {
    auto [ec, chunk] = co_await impl_->chunks.async_receive(tuple_awaitable);
    if (ec == boost::asio::error::eof) impl_->chunks.close();
    if (ec) {
      if (ec == boost::asio::error::operation_aborted)
        co_return std::unexpected(detail::transport_error(ec, "reading the port-forward"));
      if (auto e = impl_->ended_with()) co_return std::unexpected(std::move(*e));
      co_return std::size_t{0};
    }
    impl_->leftover = std::move(chunk);
  }
  std::size_t n = std::min(buffer.size(), impl_->leftover.size());
  std::copy_n(impl_->leftover.data(), n, buffer.data());
  impl_->leftover.erase(0, n);
  co_return n;
}

Task<Result<void>> PortForward::write(std::string data) {
  if (!impl_) co_return std::unexpected(Error::protocol("the port-forward is closed"));
  if (data.empty()) co_return Result<void>{};
  std::string frame = std::string(1, '\0') + data;
  co_return co_await impl_->send(std::move(frame));
}

void PortForward::close() {
  if (impl_) impl_->close();
}

boost::asio::any_io_executor PortForward::executor() const {
  if (!impl_) return detail::net_context().get_executor();
  return impl_->strand;
}

Task<Result<PortForward>> Client::port_forward(std::string ns, std::string pod,
                                               std::uint16_t port) {
  if (port == 0) co_return std::unexpected(Error::build("port 0 cannot be forwarded"));
  auto path = object_path(resources::pods(), ns, pod, "portforward");
  if (!path) co_return std::unexpected(Error::build(path.error()));
  Query q;
  q.add("ports", std::to_string(port));
  auto impl =
      std::make_shared<detail::PortForwardImpl>(boost::asio::make_strand(detail::net_context()));
  std::string target = *path + q.str(), protocols = "v4.channel.k8s.io, portforward.k8s.io";
  auto r = co_await detail::open_ws(*impl_, *impl, target, protocols);
  if (!r) co_return std::unexpected(std::move(r.error()));
  impl->start();
  co_return PortForward(std::move(impl));
}

}  // namespace quillfen::kube
