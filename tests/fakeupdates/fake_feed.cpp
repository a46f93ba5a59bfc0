/*
 * Serves scripted HTTP answers on the loopback address while keeping a record of what clients
 * sent. Starting a feed binds the port, then runs an accept loop on two threads, and each accepted
 * connection becomes its own coroutine that reads one request, looks up its path and writes the
 * answer by hand. The helper functions build the table entries that decide this answer. Routes can
 * be added while the feed runs, because the table and the record are shared under one mutex. All
 * TLS feeds in a process use the same lazily made certificate authority.
 */
#include "tests/fakeupdates/fake_feed.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/fakecluster/certs.hpp"

namespace quillfen::fakeupdates {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

// Makes asynchronous calls return their error code as a tuple element rather than throw, so a
// dropped connection becomes an ordinary early return.
constexpr auto kFeedTuple = asio::as_tuple(asio::use_awaitable);

struct FeedAuthority {
  fakecluster::KeyPair server;
  fs::path ca_file;
};

// Builds the authority on the first call and keeps the outcome in a function-local static, whose
// initialisation is thread-safe. A failure is kept as well: later calls return the same error and
// do not try again. As the result is shared, the file that ca_file() names matches the certificate
// of any TLS feed in this process.
std::expected<FeedAuthority, std::string>& feed_authority() {
  static std::expected<FeedAuthority, std::string> made =
      []() -> std::expected<FeedAuthority, std::string> {
    auto ca = fakecluster::make_certificate_authority();
    if (!ca) return std::unexpected(ca.error());
    auto server = ca->issue("quillfen-fakefeed", {}, true);
    if (!server) return std::unexpected(server.error());
    auto file = fakecluster::write_process_ca_file("quillfen-fakefeed-ca", ca->ca.cert_pem);
    if (!file) return std::unexpected(file.error());
    return FeedAuthority{std::move(*server), std::move(*file)};
  }();
  return made;
}

}  // namespace

Route answer(std::string body, unsigned status) {
  Route r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Route serve_file(fs::path file, bool content_length) {
  Route r;
  r.file = std::move(file);
  r.content_length = content_length;
  return r;
}

Route redirect_to(std::string location) {
  Route r;
  r.redirect = std::move(location);
  return r;
}

Route silence() {
  Route r;
  r.silent = true;
  return r;
}

// The header still announces the whole file's size, so the client is left waiting for the rest.
// With a 5000-byte file and `after` 1000, it reads Content-Length 5000, gets 1000 bytes and then
// nothing. An `after` beyond the file's size sends the whole file, but the connection is still
// held open.
Route stalled(fs::path file, std::size_t after) {
  Route r;
  r.file = std::move(file);
  r.stall_after = after;
  return r;
}

// State shared by the connection coroutines, which may run on either thread. The mutex guards
// `routes` and `recorded`; `tls` and `port` are set before the threads start and only read
// afterwards, so they need no lock.
struct FakeFeed::Impl {
  FeedOptions options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::unique_ptr<ssl::context> tls;
  std::vector<std::thread> threads;
  mutable std::mutex mutex;
  std::map<std::string, Route> routes;
  std::vector<Recorded> recorded;
  std::uint16_t port = 0;

  // Keeps a connection open without sending anything. Waiting on a timer suspends the coroutine
  // instead of blocking a thread, so held connections do not stop the two threads from serving
  // others.
  asio::awaitable<void> hold() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      timer.expires_after(std::chrono::seconds(60));
      auto [ec] = co_await timer.async_wait(kFeedTuple);
      if (ec) co_return;
    }
  }

  // Handles one request on a plain or TLS stream; the caller closes the stream when this returns.
  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // Beast's default limit for a request body is 1 MiB, so this admits larger uploads. A body
    // over 16 MiB makes the read fail, and the connection ends with no answer and no record.
    parser.body_limit(16 * 1024 * 1024);
    auto [rec, rn] = co_await http::async_read(stream, buffer, parser, kFeedTuple);
    if (rec) co_return;
    auto& req = parser.get();
    Recorded r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    for (const auto& f : req) {
      std::string name(f.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers.emplace_back(name, std::string(f.value()));
    }
    r.body = req.body();
    Route route;
    {
      // The lock ends with this block, before the next co_await: a coroutine can resume on another
      // thread, and a mutex must be unlocked by the thread that locked it. The route is copied
      // out, so replacing it meanwhile does not disturb an answer in progress. Recording comes
      // before answering, so a client that has its answer will find its request in requests().
      std::lock_guard lock(mutex);
      recorded.push_back(r);
      // Routes match without the query: "/feed?v=1" looks up "/feed", while the record keeps the
      // full target. With no '?', find gives npos and substr keeps everything.
      const std::string path = r.target.substr(0, r.target.find('?'));
      if (auto it = routes.find(path); it != routes.end()) {
        route = it->second;
      } else {
        route.status = 404;
        route.body = "not found";
      }
    }
    if (route.silent) {
      co_await hold();
      co_return;
    }
    // A redirect overrides the route's own status and body. Location is added last, and set()
    // below replaces earlier fields of the same name, so this value wins over one in the route's
    // headers.
    if (route.redirect) {
      route.status = 302;
      route.headers.emplace_back("Location", *route.redirect);
      route.body.clear();
    }
    // A file is streamed piece by piece, as a real server sends a large
    // package: the fake holds one piece of it at a time.
    std::ifstream file;
    std::uint64_t size = route.body.size();
    if (route.file) {
      file.open(*route.file, std::ios::binary);
      std::error_code fec;
      size = fs::file_size(*route.file, fec);
      // file_size returns the largest possible value on error, so the size is reset; an unreadable
      // file is answered with the route's status and an empty body.
      if (fec || !file) size = 0;
    }
    // The empty body type lets the header go out alone; the body bytes are then written straight
    // to the stream, which is what allows stalling, pacing and a false length.
    http::response<http::empty_body> head{static_cast<http::status>(route.status), 11};
    for (const auto& [k, v] : route.headers) head.set(k, v);
    head.keep_alive(false);
    if (route.content_length)
      head.content_length(route.announced_length.value_or(size));
    else
      head.chunked(true);
    http::response_serializer<http::empty_body> sr{head};
    auto [hec, hn] = co_await http::async_write_header(stream, sr, kFeedTuple);
    if (hec) co_return;
    // The stall only shortens what is sent, not the length announced above.
    const std::uint64_t limit = route.stall_after ? std::min<std::uint64_t>(*route.stall_after, size) : size;
    constexpr std::size_t kPiece = 64 * 1024;
    std::vector<char> buffer_piece(route.file ? kPiece : 0);
    asio::steady_timer pace(co_await asio::this_coro::executor);
    for (std::uint64_t off = 0; off < limit;) {
      // The last piece is shorter: a limit of 100000 gives pieces of 65536 and 34464 bytes.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, limit - off));
      const char* data = route.body.data() + off;
      if (route.file) {
        file.read(buffer_piece.data(), static_cast<std::streamsize>(n));
        n = static_cast<std::size_t>(file.gcount());
        // The file ended before the size measured earlier, so the answer stops short instead of
        // looping for good.
        if (n == 0) co_return;
        data = buffer_piece.data();
      }
      const auto piece = asio::buffer(data, n);
      beast::error_code ec;
      if (route.content_length)
        std::tie(ec, std::ignore) = co_await asio::async_write(stream, piece, kFeedTuple);
      else
        std::tie(ec, std::ignore) =
            co_await asio::async_write(stream, http::make_chunk(piece), kFeedTuple);
      if (ec) co_return;
      off += n;
      if (route.bytes_per_second) {
        // Each piece is followed by the time it should take at the given rate: 65536 bytes at
        // 131072 per second wait 500000 microseconds. The time spent writing comes on top, so the
        // real rate is somewhat lower.
        pace.expires_after(std::chrono::microseconds(n * 1'000'000 / *route.bytes_per_second));
        auto [tec] = co_await pace.async_wait(kFeedTuple);
        if (tec) co_return;
      }
    }
    // Returning here also skips the final chunk, so a chunked answer that stalls never looks
    // complete.
    if (route.stall_after) {
      co_await hold();
      co_return;
    }
    if (!route.content_length) co_await asio::async_write(stream, http::make_chunk_last(), kFeedTuple);
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    if (!tls) {
      beast::tcp_stream stream(std::move(socket));
      co_await serve(stream);
      beast::error_code ec;
      stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      co_return;
    }
    // The stream wraps the socket, so the handshake has to succeed before a request can be read; a
    // client that rejects the certificate leaves no record.
    ssl::stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
    auto [hec] = co_await stream.async_handshake(ssl::stream_base::server, kFeedTuple);
    if (hec) co_return;
    co_await serve(stream);
    co_await stream.async_shutdown(kFeedTuple);
  }

  asio::awaitable<void> accept_loop() {
    while (true) {
      auto [ec, socket] = co_await acceptor.async_accept(kFeedTuple);
      if (ec) {
        // An aborted accept or a closed acceptor ends the loop; after other errors, such as a
        // client that vanished while queued, it goes on accepting.
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        continue;
      }
      asio::co_spawn(io, connection(std::move(socket)), asio::detached);
    }
  }
};

// Returns only once the socket is listening, so a client may connect at once. Failures at any step
// come back as text, before a thread has been started.
std::expected<std::unique_ptr<FakeFeed>, std::string> FakeFeed::start(FeedOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  if (options.tls) {
    auto& a = feed_authority();
    if (!a) return std::unexpected(a.error());
    impl->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    beast::error_code ec;
    impl->tls->use_certificate_chain(asio::buffer(a->server.cert_pem), ec);
    if (!ec) impl->tls->use_private_key(asio::buffer(a->server.key_pem), ssl::context::pem, ec);
    if (ec) return std::unexpected("Could not load the fake feed's certificate: " + ec.message());
  }
  beast::error_code ec;
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), options.port);
  impl->acceptor.open(at.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(at, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("The fake feed cannot listen: " + ec.message());
  // Asked from the socket, because port 0 in the options lets the system choose one.
  impl->port = impl->acceptor.local_endpoint().port();
  // Spawned before the threads start, since run() returns at once when the context has no work.
  // The lambda's pointer to `io` stays valid because Impl lives on the heap and only its
  // unique_ptr moves.
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  for (int i = 0; i < 2; ++i) impl->threads.emplace_back([io = &impl->io] { io->run(); });
  return std::unique_ptr<FakeFeed>(new FakeFeed(std::move(impl)));
}

FakeFeed::FakeFeed(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FakeFeed::~FakeFeed() { stop(); }

// Stopping the context makes run() return without waiting for suspended coroutines, so held
// connections do not delay the joins. A second call finds no threads and does nothing, which lets
// the destructor follow an explicit stop(). The record stays readable afterwards.
void FakeFeed::stop() {
  if (!impl_ || impl_->threads.empty()) return;
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
}

// Replaces an existing route for the same path; requests already looked up keep their copy. The
// path must be given without a query.
void FakeFeed::route(const std::string& path, Route route) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(route);
}

std::uint16_t FakeFeed::port() const { return impl_->port; }

std::string FakeFeed::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", impl_->tls ? "https" : "http", impl_->port);
}

// Returns a copy, so the caller can go through it while more requests arrive.
std::vector<Recorded> FakeFeed::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::size_t FakeFeed::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded.size();
}

std::expected<fs::path, std::string> FakeFeed::ca_file() {
  auto& a = feed_authority();
  if (!a) return std::unexpected(a.error());
  return a->ca_file;
}

}  // namespace quillfen::fakeupdates
