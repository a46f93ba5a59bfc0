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
#include <mutex>
#include <optional>
#include <span>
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

struct Connection;
using Places = std::list<std::weak_ptr<Connection>>;
using Clock = std::chrono::steady_clock;

// Where a pending connection stands, from what has come of its head.
enum class Stage {
  Silent,    // nothing of it has come
  Head,      // part of a head has come
  Whole,     // its whole head has come (on the socket or read): never closed for another
  Answered,  // its refusal is answered and it waits for its next request
  Closing,   // its last answer is sent and it ends
  Out,       // no longer pending: it passed the head checks, was closed, or ended
};

struct Connection {
  Connection(tcp::socket socket, Clock::time_point accepted)
      : stream(std::move(socket)), fd(stream.socket().native_handle()), accepted(accepted) {}
  beast::tcp_stream stream;
  // The descriptor as accepted: the slots ask the system through it what
  // bytes wait unread, never read, write or close it.
  const int fd;
  const Clock::time_point accepted;
  asio::cancellation_signal signal;
  // Under Slots' lock.
  Stage stage = Stage::Silent;
  Clock::time_point since;  // when its stage's time began: its accept, or its last answer
  bool kept = false;        // holds one of the kept-alive slots
  bool listed = true;       // among all the open ones, closed by a stop
  Places::iterator place;   // in its stage's list, for a stage that has one
  Places::iterator entry;   // among all the open ones, while listed
};

// Whether bytes the client sent wait unread on the socket. A descriptor that
// cannot be asked (closed meanwhile) has nothing waiting.
bool bytes_waiting(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

// What waits on a socket of which nothing was read yet, left where it is:
// its end (a FIN or a reset before any byte), nothing yet, part of a head or
// a whole head.
enum class FirstBytes { Ended, None, Head, Whole };
FirstBytes first_bytes(int fd, std::span<char> scratch) {
  const ssize_t n = ::recv(fd, scratch.data(), scratch.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return FirstBytes::Ended;
  if (n < 0)
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? FirstBytes::None
                                                                     : FirstBytes::Ended;
  return head_end_seen(std::string_view(scratch.data(), static_cast<std::size_t>(n)))
             ? FirstBytes::Whole
             : FirstBytes::Head;
}

void close_soon(const std::shared_ptr<Connection>& conn) {
  asio::post(conn->stream.get_executor(), [conn] {
    beast::error_code ignored;
    conn->stream.socket().close(ignored);
  });
}

// The places connections take. A connection whose request passed the head
// checks (the token with it) may keep one of `max_connections` kept-alive
// slots. Every other one is pending, and up to `max_pending` of them are
// taken side by side, a number sized to the descriptors the process may
// open: below it nothing is closed for a new connection, so connections
// that stall, however many, push out no one and do not come back to queue
// ahead of a client. At `max_pending` a new connection closes a stalled
// one, in this order: one whose last answer is sent and that ends; one that
// waits after its refusal; the oldest that has sent nothing once it has had
// `silent_grace`; the oldest that sent part of a head once it has had
// `pending_grace`. A new connection whose whole head came with it (a
// client's, as they send it) may also close the oldest of those that have
// not had their grace, silent ones first. A connection whose whole head has
// come is never closed for another: the system is asked what waits on a
// socket nothing was read from, and a connection's reader tells what its
// parser makes of each byte before it takes the byte off the socket (its
// word standing over the look's), so that no head is taken for stalled
// between its arrival and its reading. Without a stalled one to close the new
// connection is refused, save one that has sent nothing yet, which is taken
// while kSilentPlacesBeyond more places are free (a client whose head has
// not come yet is not told apart from a silent one).
class Slots {
 public:
  Slots(Limits limits, std::size_t max_pending) : limits_(limits), max_pending_(max_pending) {}

  struct Room {
    bool taken = false;
    std::shared_ptr<Connection> closed;  // the stalled one that made room, to be closed
  };
  // Whether a new connection, with what waits on it, is taken; `scratch` is
  // for looking at what waits on the pending ones.
  Room room_for(FirstBytes arrived, Clock::time_point now, std::span<char> scratch) {
    std::lock_guard lock(mutex_);
    if (pending_locked() < max_pending_) return {true, nullptr};
    if (auto stalled = stalled_locked(arrived == FirstBytes::Whole, now, scratch)) {
      leave_pending_locked(*stalled);
      return {true, std::move(stalled)};
    }
    if (arrived == FirstBytes::None && pending_locked() < max_pending_ + kSilentPlacesBeyond)
      return {true, nullptr};
    return {};
  }

  // Takes a connection room_for took.
  void add(const std::shared_ptr<Connection>& conn, FirstBytes arrived) {
    std::lock_guard lock(mutex_);
    conn->since = conn->accepted;
    enter_locked(conn, arrived == FirstBytes::Whole  ? Stage::Whole
                       : arrived == FirstBytes::Head ? Stage::Head
                                                     : Stage::Silent);
    conn->entry = all_.insert(all_.end(), conn);
    ++open_;
  }

  // What the reader makes of the pending connection's head, told before the
  // bytes are taken off the socket: part of it, or all of it. False when it
  // is no longer pending (closed for another).
  bool heard(const std::shared_ptr<Connection>& conn, bool whole) {
    std::lock_guard lock(mutex_);
    switch (conn->stage) {
      case Stage::Out:
        return false;
      case Stage::Closing:
        return true;
      case Stage::Whole:
        // The reader's word stands over a look at the socket: a blank line
        // the reader still wants more before ("GET / \r\n\r\n") ends no head.
        if (!whole) move_locked(conn, Stage::Head);
        return true;
      case Stage::Head:
        if (whole) move_locked(conn, Stage::Whole);
        return true;
      case Stage::Answered:
        conn->since = Clock::now();
        [[fallthrough]];
      case Stage::Silent:
        move_locked(conn, whole ? Stage::Whole : Stage::Head);
        return true;
    }
    return true;
  }

  // The pending connection's refusal is sent: it waits for its next request
  // (`kept`) or ends.
  void answered(const std::shared_ptr<Connection>& conn, bool kept) {
    std::lock_guard lock(mutex_);
    if (conn->stage == Stage::Out) return;
    conn->since = Clock::now();
    move_locked(conn, kept ? Stage::Answered : Stage::Closing);
  }

  enum class Passed { Kept, Once, Evicted };
  // A request of the connection passed the head checks for the first time:
  // it keeps a kept-alive slot while one is free, else it is answered once.
  Passed passed(Connection& conn) {
    std::lock_guard lock(mutex_);
    if (conn.stage == Stage::Out) return Passed::Evicted;
    leave_pending_locked(conn);
    if (kept_count_ >= limits_.max_connections) return Passed::Once;
    conn.kept = true;
    ++kept_count_;
    return Passed::Kept;
  }

  void ended(Connection& conn) {
    std::lock_guard lock(mutex_);
    leave_pending_locked(conn);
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
  // How many places a look at the ones before it may move out of the way
  // (those whose bytes wait to be read), so that one look stays short.
  static constexpr int kLookSteps = 16;

  std::size_t pending_locked() const {
    return silent_.size() + heads_.size() + answered_.size() + closing_.size() + whole_;
  }

  // The stalled connection to close for a new one, in the order above; with
  // `young`, also one that has not had its grace. Ones whose bytes came
  // meanwhile are moved where those bytes put them.
  std::shared_ptr<Connection> stalled_locked(bool young, Clock::time_point now,
                                             std::span<char> scratch) {
    if (auto conn = front_locked(closing_)) return conn;
    for (int steps = 0; steps < kLookSteps; ++steps) {
      auto conn = front_locked(answered_);
      if (!conn) break;
      // Its next request is on its way.
      if (!bytes_waiting(conn->fd)) return conn;
      conn->since = now;
      move_locked(conn, Stage::Head);
    }
    // Nothing of a silent one was read: what waits on it says all.
    std::shared_ptr<Connection> young_silent;
    while (auto conn = front_locked(silent_)) {
      const auto waiting = first_bytes(conn->fd, scratch);
      if (waiting == FirstBytes::Ended) return conn;
      if (waiting != FirstBytes::None) {
        move_locked(conn, waiting == FirstBytes::Whole ? Stage::Whole : Stage::Head);
        continue;
      }
      if (now - conn->since >= limits_.silent_grace) return conn;
      young_silent = std::move(conn);
      break;
    }
    std::shared_ptr<Connection> young_head;
    for (int steps = 0; steps < kLookSteps; ++steps) {
      auto conn = front_locked(heads_);
      if (!conn) break;
      if (bytes_waiting(conn->fd)) {
        // More of its head waits for its reader, which will tell what it
        // makes of it.
        heads_.splice(heads_.end(), heads_, conn->place);
        continue;
      }
      if (now - conn->since >= limits_.pending_grace) return conn;
      young_head = std::move(conn);
      break;
    }
    if (!young) return nullptr;
    return young_silent ? young_silent : young_head;
  }

  // The first of a list, the ended ones (which leave it as they end) aside.
  std::shared_ptr<Connection> front_locked(Places& places) {
    while (!places.empty()) {
      if (auto conn = places.front().lock()) return conn;
      places.pop_front();
    }
    return nullptr;
  }

  Places* list_locked(Stage stage) {
    switch (stage) {
      case Stage::Silent:
        return &silent_;
      case Stage::Head:
        return &heads_;
      case Stage::Answered:
        return &answered_;
      case Stage::Closing:
        return &closing_;
      default:
        return nullptr;
    }
  }

  void enter_locked(const std::shared_ptr<Connection>& conn, Stage stage) {
    conn->stage = stage;
    if (Places* places = list_locked(stage))
      conn->place =
          places->insert(stage == Stage::Head ? head_place_locked(*conn) : places->end(), conn);
    else if (stage == Stage::Whole)
      ++whole_;
  }

  // Where a head goes among the others: in the order their times began,
  // among the last few, so that one heard long after its accept goes among
  // those heard about then and no move costs more than a few steps.
  Places::iterator head_place_locked(const Connection& conn) {
    auto at = heads_.end();
    for (int steps = 0; steps < kLookSteps && at != heads_.begin(); ++steps) {
      auto before = std::prev(at);
      auto other = before->lock();
      if (other && other->since <= conn.since) break;
      at = before;
    }
    return at;
  }

  void move_locked(const std::shared_ptr<Connection>& conn, Stage stage) {
    leave_pending_locked(*conn);
    enter_locked(conn, stage);
  }

  void leave_pending_locked(Connection& conn) {
    if (Places* places = list_locked(conn.stage))
      places->erase(conn.place);
    else if (conn.stage == Stage::Whole)
      --whole_;
    conn.stage = Stage::Out;
  }

  const Limits limits_;
  const std::size_t max_pending_;
  mutable std::mutex mutex_;
  // Pending connections by stage, oldest first (heads near enough in the
  // order their times began, see head_place_locked); those whose whole head
  // has come are only counted. A connection in a list is alive (its end
  // takes it out first).
  Places silent_;
  Places heads_;
  Places answered_;
  Places closing_;
  std::size_t whole_ = 0;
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
// the client still sends read and dropped, within the limits' bound in time
// and bytes or until the client closes, so that an answer sent before its
// request was read whole reaches a client still sending rather than a
// reset, and a client that keeps sending costs no more than that.
asio::awaitable<void> close_after_answer(beast::tcp_stream& stream, const Limits& limits) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  stream.expires_after(limits.linger);
  std::array<char, 16 * 1024> sink;
  for (std::size_t drained = 0; drained < limits.linger_bytes;) {
    const std::size_t room = std::min(sink.size(), limits.linger_bytes - drained);
    auto [read_ec, n] =
        co_await stream.async_read_some(asio::buffer(sink.data(), room), tuple_awaitable);
    if (read_ec) break;
    drained += n;
  }
}

// How a pending connection's head was read.
struct PendingHead {
  bool ended = false;       // the client ended, time ran out, or it was closed for another
  beast::error_code error;  // the reader's refusal of what came, to be answered
};

// Reads a head of a pending connection with the reader's own parser, each
// byte looked at on the socket first and the slots told what it makes of
// the head (part of one, or all of it: the header done, or a refusal to
// answer) before the byte is taken off: so that the slots never take a
// connection whose whole head has come for stalled. The bytes a request
// left in `buffer` (one sent right after it) come first.
asio::awaitable<PendingHead> read_pending_head(std::shared_ptr<Connection> conn, Slots& slots,
                                               beast::flat_buffer& buffer,
                                               http::request_parser<http::string_body>& parser,
                                               Clock::time_point deadline) {
  auto& socket = conn->stream.socket();
  asio::steady_timer limit(socket.get_executor(), deadline);
  limit.async_wait([conn](beast::error_code ec) {
    beast::error_code ignored;
    if (!ec) conn->stream.socket().cancel(ignored);
  });
  PendingHead out{true, {}};
  for (bool waited = false;; waited = true) {
    // Looked at where it will be read to, right after what is held.
    auto room = buffer.prepare(2 * kMaxHeadBytes);
    const ssize_t n = ::recv(conn->fd, room.data(), room.size(), MSG_PEEK | MSG_DONTWAIT);
    const bool none = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    if (n < 0 && !none) break;  // reset
    const std::size_t seen = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (seen > 0 || (!waited && buffer.size() > 0)) {
      beast::error_code ec;
      const auto* held = static_cast<const char*>(buffer.data().data());
      const std::size_t used = parser.put(asio::const_buffer(held, buffer.size() + seen), ec);
      const bool whole = ec != http::error::need_more;
      if (!slots.heard(conn, whole)) break;
      if (seen > 0) {
        if (::recv(conn->fd, room.data(), seen, MSG_DONTWAIT) != n) break;
        buffer.commit(seen);
      }
      buffer.consume(used);
      if (whole) {
        out = {false, ec};
        break;
      }
    }
    if (n == 0) break;  // the client's end before a whole head
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, tuple_awaitable);
    if (ec) break;
  }
  limit.cancel();
  co_return out;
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
  bool admitted = false;  // a request of it passed the head checks: it is no longer pending
  bool kept = false;
  // A new connection has the head's time from its accept, one waiting after
  // its refusal from that answer; a kept-alive one may idle, then has the
  // head's time from the next request's first byte.
  auto head_deadline = conn->accepted + limits.head;
  for (;;) {
    // The body's size is looked at only once the token has passed.
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
    parser.body_limit(boost::none);
    beast::error_code head_error;
    if (!admitted) {
      auto head = co_await read_pending_head(conn, *slots, buffer, parser, head_deadline);
      if (head.ended) break;
      head_error = head.error;
    } else {
      if (buffer.size() == 0) {
        stream.expires_after(limits.idle);
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), tuple_awaitable);
        if (ec) break;
        buffer.commit(n);
      }
      stream.expires_after(limits.head);
      auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, tuple_awaitable);
      head_error = ec;
    }
    if (head_error) {
      // A head that cannot be read is answered while the connection is
      // still there, then the connection ends: what follows it cannot be
      // told apart from it.
      if (auto answer = malformed_head_answer(head_error)) {
        auto response = to_response(*answer, false);
        stream.expires_after(limits.body);
        co_await http::async_write(stream, response, tuple_awaitable);
        if (!admitted) slots->answered(conn, false);
        co_await close_after_answer(stream, limits);
      }
      break;
    }
    auto& request = parser.get();
    const RequestHead head = request_head(request);
    bool keep_alive = request.keep_alive();
    HttpAnswer answer;
    const auto refused = check_head(head, state->port, state->token());
    if (refused) {
      // A refused request keeps its connection only while the connection is
      // pending (one that passed before keeps no slot by a refusal) and when
      // nothing of it is left unread: its body is never read.
      answer = std::move(*refused);
      keep_alive = keep_alive && !admitted && parser.is_done();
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
    if (!admitted) {
      // Answered, it makes room first for a new connection.
      slots->answered(conn, keep_alive);
      head_deadline = Clock::now() + limits.head;
    }
    if (!keep_alive) {
      co_await close_after_answer(stream, limits);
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
      auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, tuple_awaitable);
      if (self->stopped_) break;
      if (ec && listener_broken(ec)) {
        report_failure(*self->state_, ec.message());
        break;
      }
      // What waits is taken a batch at a time, each looked at before anything
      // is made for it, then the connections' own work goes on.
      for (int taken = 0; !ec && taken < kAcceptBatch && !self->stopped_; ++taken) {
        const int fd =
            ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          self->take(fd);
          continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // A connection that went before it was taken.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO || errno == EPERM) continue;
        ec = beast::error_code(errno, asio::error::get_system_category());
      }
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
      }
    }
  }

  // A connection just accepted: one that ended before its first byte is
  // closed, served by nothing; one the places have no room for is refused;
  // any other is served, after the stalled one that made room is closed.
  void take(int fd) {
    const auto arrived = first_bytes(fd, scratch_);
    const auto now = Clock::now();
    auto room =
        arrived == FirstBytes::Ended ? Slots::Room{} : slots_->room_for(arrived, now, scratch_);
    if (!room.taken) {
      ::close(fd);
      return;
    }
    if (room.closed) close_soon(room.closed);
    tcp::socket socket(asio::make_strand(listener_.impl_->acceptor.get_executor()));
    beast::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    auto conn = std::make_shared<Connection>(std::move(socket), now);
    slots_->add(conn, arrived);
    asio::co_spawn(conn->stream.get_executor(), serve_connection(conn, slots_, state_),
                   asio::bind_cancellation_slot(
                       conn->signal.slot(),
                       [slots = slots_, conn](std::exception_ptr) { slots->ended(*conn); }));
  }

  static constexpr int kAcceptBatch = 64;

  Listener listener_;
  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<McpHttpState> state_;
  std::shared_ptr<Slots> slots_;
  bool stopped_ = false;  // touched on the strand only
  // Where the accept loop looks at what waits on a connection.
  std::array<char, kMaxHeadBytes> scratch_;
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
