// The network side of the MCP HTTP transport: the runtime, the listener, the
// accept loop, the connections' slots and one coroutine per connection
// (Beast's HTTP/1.1 reader and writer over a TCP stream with time limits).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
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
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <list>
#include <optional>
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

// What a connection may still send after its refusal is read and dropped
// before the socket closes, so that the refusal is not lost to a reset.
constexpr std::size_t kLingerBytes = 2 * kMaxBodyBytes;

struct Connection;
using Places = std::list<std::weak_ptr<Connection>>;

struct Connection {
  explicit Connection(tcp::socket socket)
      : stream(std::move(socket)), fd(stream.socket().native_handle()) {}
  beast::tcp_stream stream;
  // The descriptor as accepted: the slots ask the system through it whether
  // bytes wait unread, never read, write or close it.
  const int fd;
  const std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
  asio::cancellation_signal signal;
  // Under Slots' lock.
  bool pending = true;  // no request of it has passed the head checks yet
  bool kept = false;    // holds one of the kept-alive slots
  bool heard = false;   // bytes of it came (read or not): among the heard pending ones
  bool listed = true;   // among all the open ones, closed by a stop
  Places::iterator place;  // among the silent or the heard pending ones, while pending
  Places::iterator entry;  // among all the open ones, while listed
};

// Whether bytes the client sent wait unread on the socket. A descriptor that
// cannot be asked (closed meanwhile) has nothing waiting.
bool bytes_waiting(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

void close_soon(const std::shared_ptr<Connection>& conn) {
  asio::post(conn->stream.get_executor(), [conn] {
    beast::error_code ignored;
    conn->stream.socket().close(ignored);
  });
}

// The places connections take. A connection whose request passed the head
// checks (the token with it) may keep one of `max_connections` kept-alive
// slots. Every other one (a head still arriving, a silent connection, a
// refusal being answered) is pending, and up to `max_pending` of them are
// taken side by side, a number sized to the descriptors the process may
// open: below it nothing is closed for a new connection, so connections
// that stall, however many, push out no one and do not come back to queue
// ahead of a client. At `max_pending` a new connection closes one: the
// oldest that has sent nothing once it has had `silent_grace` (the system
// is asked, so a head that came but is not read yet counts as sent), else
// the oldest that sent part of a head once it has had `pending_grace`, else
// the oldest silent one, else the oldest. A new connection is always taken
// at once: a client whose head came with it is read without waiting for
// anything else pending.
class Slots {
 public:
  Slots(Limits limits, std::size_t max_pending) : limits_(limits), max_pending_(max_pending) {}

  // Takes a new connection; the one it pushes out, if any, is closed.
  void add(const std::shared_ptr<Connection>& conn) {
    std::shared_ptr<Connection> evicted;
    {
      std::lock_guard lock(mutex_);
      if (silent_.size() + heard_.size() >= max_pending_) evicted = evict_locked(conn->accepted);
      conn->heard = bytes_waiting(conn->fd);
      auto& places = conn->heard ? heard_ : silent_;
      conn->place = places.insert(places.end(), conn);
      conn->entry = all_.insert(all_.end(), conn);
      ++open_;
    }
    if (evicted) close_soon(evicted);
  }

  // The first bytes of the connection came; they are read after this.
  void heard(Connection& conn) {
    std::lock_guard lock(mutex_);
    if (conn.pending && !conn.heard) move_to_heard_locked(conn);
    conn.heard = true;
  }

  enum class Passed { Kept, Once, Evicted };
  // A request of the connection passed the head checks for the first time:
  // it keeps a kept-alive slot while one is free, else it is answered once.
  Passed passed(Connection& conn) {
    std::lock_guard lock(mutex_);
    if (!conn.pending) return Passed::Evicted;
    leave_pending_locked(conn);
    if (kept_count_ >= limits_.max_connections) return Passed::Once;
    conn.kept = true;
    ++kept_count_;
    return Passed::Kept;
  }

  void ended(Connection& conn) {
    std::lock_guard lock(mutex_);
    if (conn.pending) leave_pending_locked(conn);
    if (conn.kept) --kept_count_;
    conn.kept = false;
    if (conn.listed) all_.erase(conn.entry);
    conn.listed = false;
    --open_;
  }

  std::size_t open() const {
    std::lock_guard lock(mutex_);
    return open_;
  }

  std::vector<std::shared_ptr<Connection>> take_all() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Connection>> out;
    for (auto& weak : all_)
      if (auto conn = weak.lock()) {
        conn->listed = false;
        out.push_back(std::move(conn));
      }
    all_.clear();
    return out;
  }

 private:
  // The pending connection to close for one accepted at `now`, in the order
  // above, taken out of the pending ones and handed back.
  std::shared_ptr<Connection> evict_locked(std::chrono::steady_clock::time_point now) {
    // Silent ones whose bytes came meanwhile join the heard ones; each moves
    // once, so the search stays short however many are pending.
    std::shared_ptr<Connection> oldest_silent;
    while (!silent_.empty()) {
      auto conn = silent_.front().lock();
      if (!conn) {
        silent_.pop_front();
        continue;
      }
      if (bytes_waiting(conn->fd)) {
        move_to_heard_locked(*conn);
        continue;
      }
      if (now - conn->accepted >= limits_.silent_grace) return take_locked(conn);
      oldest_silent = std::move(conn);
      break;
    }
    while (!heard_.empty() && heard_.front().expired()) heard_.pop_front();
    if (!heard_.empty()) {
      auto conn = heard_.front().lock();
      if (now - conn->accepted >= limits_.pending_grace || !oldest_silent) return take_locked(conn);
    }
    return oldest_silent ? take_locked(oldest_silent) : nullptr;
  }

  // From the silent ones to the heard ones, in the order they were
  // accepted among the last few heard: one heard long after its accept goes
  // among those heard about then, so that no move costs more than a few steps.
  void move_to_heard_locked(Connection& conn) {
    auto at = heard_.end();
    for (int steps = 0; steps < 16 && at != heard_.begin(); ++steps) {
      auto before = std::prev(at);
      auto other = before->lock();
      if (other && other->accepted <= conn.accepted) break;
      at = before;
    }
    heard_.splice(at, silent_, conn.place);
    conn.heard = true;
  }

  std::shared_ptr<Connection> take_locked(const std::shared_ptr<Connection>& conn) {
    leave_pending_locked(*conn);
    return conn;
  }

  void leave_pending_locked(Connection& conn) {
    (conn.heard ? heard_ : silent_).erase(conn.place);
    conn.pending = false;
  }

  const Limits limits_;
  const std::size_t max_pending_;
  mutable std::mutex mutex_;
  // Pending connections, oldest first: those that have sent nothing yet, and
  // those that have (near enough in the order of their accept, see
  // move_to_heard_locked). Each is in one of them
  // from its accept until its first request passes, it is pushed out or it
  // ends; a connection in a list is alive (its end takes it out first).
  Places silent_;
  Places heard_;
  Places all_;
  std::size_t kept_count_ = 0;
  std::size_t open_ = 0;
};

http::response<http::string_body> to_response(const HttpAnswer& answer, bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(answer.status), 11};
  if (answer.body) {
    res.set(http::field::content_type, "application/json");
    res.body() = answer.body->dump(-1, ' ', false, json::error_handler_t::replace);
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

// Ends the connection after its last answer: the sending side shut, then what
// the client still sends read and dropped for a moment, so that a refusal
// sent before its request was read whole reaches the client rather than a
// reset.
asio::awaitable<void> close_after_answer(beast::tcp_stream& stream,
                                         std::chrono::milliseconds limit) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  stream.expires_after(limit);
  std::array<char, 16 * 1024> sink;
  for (std::size_t drained = 0; drained < kLingerBytes;) {
    auto [read_ec, n] = co_await stream.async_read_some(asio::buffer(sink), tuple_awaitable);
    if (read_ec) break;
    drained += n;
  }
}

// The dispatcher's answer to one message; a failure of its own (it answers
// a tool's as an internal error itself) is answered the same way.
asio::awaitable<HttpAnswer> dispatch(const McpHttpState& state, json message) {
  try {
    auto reply = co_await mcp_protocol::handle_jsonrpc(state.server, std::move(message));
    co_return reply
        ? json_response(mcp_protocol::http_status(reply->status), std::move(reply->message))
        : json_response(202, std::nullopt);
  } catch (const std::exception& e) {
    co_return json_response(500, mcp_protocol::internal_error_response(nullptr, e.what()));
  }
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> conn,
                                       std::shared_ptr<Slots> slots,
                                       std::shared_ptr<McpHttpState> state) {
  auto& stream = conn->stream;
  const Limits limits = state->limits;
  beast::flat_buffer buffer;
  bool first = true;
  bool admitted = false;
  bool kept = false;
  for (;;) {
    // A new connection has the head's time from its start; a kept-alive one
    // may idle, then has the head's time from the next request's first byte.
    if (first) {
      // Its first bytes are waited for, not read, before the slots are told
      // that its head is on its way: until then they wait on the socket,
      // where the slots see them, so that it is never taken for a silent
      // connection in between (bytes read but not yet told of).
      const auto deadline = conn->accepted + limits.head;
      asio::steady_timer limit(stream.get_executor(), deadline);
      limit.async_wait([conn](beast::error_code ec) {
        beast::error_code ignored;
        if (!ec) conn->stream.socket().cancel(ignored);
      });
      auto [ec] = co_await stream.socket().async_wait(tcp::socket::wait_read, tuple_awaitable);
      limit.cancel();
      if (ec) break;
      slots->heard(*conn);
      stream.expires_at(deadline);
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
      if (ec) {
        // A head that cannot be read is answered while the connection is
        // still there, then the connection ends: what follows it cannot be
        // told apart from it.
        if (auto answer = malformed_head_answer(ec)) {
          auto response = to_response(*answer, false);
          stream.expires_after(limits.body);
          co_await http::async_write(stream, response, tuple_awaitable);
          co_await close_after_answer(stream, limits.linger);
        }
        break;
      }
    }
    auto& request = parser.get();
    const RequestHead head = request_head(request);
    bool keep_alive = request.keep_alive();
    HttpAnswer answer;
    if (auto refused = check_head(head, state->port, state->token())) {
      // A refused request never keeps its connection: without the token, a
      // connection only ever takes a place among the heads being read.
      answer = std::move(*refused);
      keep_alive = false;
    } else {
      if (!admitted) {
        admitted = true;
        const auto passed = slots->passed(*conn);
        if (passed == Slots::Passed::Evicted) break;
        kept = passed == Slots::Passed::Kept;
      }
      if (!kept) keep_alive = false;
      if (auto length = parser.content_length(); length && *length > kMaxBodyBytes) {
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
          answer = co_await dispatch(*state, std::move(*message));
          if (cancelled(co_await asio::this_coro::cancellation_state)) co_return;
        }
      }
    }
    auto response = to_response(answer, keep_alive);
    stream.expires_after(limits.body);
    auto [ec, n] = co_await http::async_write(stream, response, tuple_awaitable);
    if (ec) break;
    if (!keep_alive) {
      co_await close_after_answer(stream, limits.linger);
      break;
    }
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// Why the server stopped serving, on standard error too: the panel shows it,
// and a server started without a panel leaves a trace.
void report_failure(McpHttpState& state, std::string_view text) {
  state.set_failure(std::string(text));
  std::fprintf(stderr, "quillfen mcp http: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

// An accept failure that says the listener itself cannot serve any more, as
// against one of the moment (no file descriptor left, a connection aborted
// before it was taken).
bool listener_broken(const beast::error_code& ec) {
  return ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument ||
         ec == asio::error::not_socket || ec == asio::error::operation_not_supported;
}

}  // namespace

std::optional<std::uint64_t> wanted_open_file_limit(std::uint64_t soft, std::uint64_t hard) {
  const std::uint64_t wanted = std::min(hard, kWantedOpenFiles);
  if (soft >= wanted) return std::nullopt;
  return wanted;
}

namespace {

// A limit of RLIMIT_NOFILE as a number (RLIM_INFINITY the largest).
std::uint64_t as_number(rlim_t v) {
  return v == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(v);
}

}  // namespace

void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const auto wanted = wanted_open_file_limit(as_number(limit.rlim_cur), as_number(limit.rlim_max));
  if (!wanted) return;
  limit.rlim_cur = static_cast<rlim_t>(*wanted);
  ::setrlimit(RLIMIT_NOFILE, &limit);  // refused: the places follow the limit as it is
}

std::size_t default_pending_places() {
  // Half of what the process may open is the server's; the rest (the
  // clusters' connections, the terminals, the stores, the window) keeps the
  // other half. Of the server's half the kept-alive slots come first.
  std::uint64_t open_max = 1024;
  if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0) open_max = as_number(limit.rlim_cur);
  const auto share = static_cast<std::size_t>(std::min<std::uint64_t>(open_max, std::uint64_t{1} << 20) / 2);
  return share > kMaxConnections + kMinPendingPlaces ? share - kMaxConnections : kMinPendingPlaces;
}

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
        state_(std::move(state)),
        slots_(std::make_shared<Slots>(state_->limits, pending_places(state_->limits))) {}

  // The places set, or else those the descriptors allow, asked for first.
  static std::size_t pending_places(const Limits& limits) {
    if (limits.max_pending) return limits.max_pending;
    raise_open_file_limit();
    return default_pending_places();
  }

  void start() {
    // Before the start returns, so that no connection made after it is
    // taken before its first bytes.
    hold_back_silent(listener_.impl_->acceptor, state_->limits);
    asio::co_spawn(strand_, accept_loop(shared_from_this()),
                   [self = shared_from_this()](std::exception_ptr e) {
                     if (!e) return;
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& error) {
                       report_failure(*self->state_, error.what());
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
      for (auto& conn : self->slots_->take_all()) {
        asio::post(conn->stream.get_executor(), [conn] {
          conn->signal.emit(asio::cancellation_type::terminal);
          beast::error_code ignored;
          conn->stream.socket().close(ignored);
        });
      }
      done->set_value();
    });
    closed.wait_for(std::chrono::seconds(2));
  }

  std::size_t open_connections() const { return slots_->open(); }

 private:
  // Whether the bound listener is there to accept on: open and listening.
  static std::optional<std::string> listening(tcp::acceptor& acceptor) {
    if (!acceptor.is_open()) return "the listener is closed";
    int on = 0;
    socklen_t size = sizeof on;
    if (::getsockopt(acceptor.native_handle(), SOL_SOCKET, SO_ACCEPTCONN, &on, &size) != 0)
      return std::string(std::strerror(errno));
    if (on == 0) return "the listener does not listen";
    return std::nullopt;
  }

  // Where the system can (Linux), it keeps a connection that has sent
  // nothing from being accepted until it sends something, or until it has
  // been silent about as long as a head is given (then it is accepted as it
  // is): connections that connect and wait cost the server nothing for that
  // time, and a client's connection reaches it with its head. Without it the
  // slots take silent connections as they come.
  static void hold_back_silent(tcp::acceptor& acceptor, const Limits& limits) {
#ifdef TCP_DEFER_ACCEPT
    if (!limits.defer_accept) return;
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(limits.head).count();
    const int wait = static_cast<int>(std::clamp<std::int64_t>(seconds, 1, 600));
    ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &wait, sizeof wait);
#else
    (void)acceptor;
    (void)limits;
#endif
  }

  static asio::awaitable<void> accept_loop(std::shared_ptr<Server> self) {
    auto& acceptor = self->listener_.impl_->acceptor;
    if (auto broken = listening(acceptor)) {
      report_failure(*self->state_, *broken);
      co_return;
    }
    while (!self->stopped_) {
      auto connection_strand = asio::make_strand(acceptor.get_executor());
      auto [ec, socket] = co_await acceptor.async_accept(connection_strand, tuple_awaitable);
      if (self->stopped_) break;
      if (ec && listener_broken(ec)) {
        report_failure(*self->state_, ec.message());
        break;
      }
      if (ec) {
        // A failed accept (no file descriptor left, say) is not the end:
        // wait a moment and accept again.
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
        co_await pause.async_wait(tuple_awaitable);
        continue;
      }
      auto conn = std::make_shared<Connection>(std::move(socket));
      self->slots_->add(conn);
      asio::co_spawn(
          conn->stream.get_executor(), serve_connection(conn, self->slots_, self->state_),
          asio::bind_cancellation_slot(
              conn->signal.slot(),
              [slots = self->slots_, conn](std::exception_ptr) { slots->ended(*conn); }));
    }
  }

  Listener listener_;
  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<McpHttpState> state_;
  std::shared_ptr<Slots> slots_;
  bool stopped_ = false;  // touched on the strand only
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
