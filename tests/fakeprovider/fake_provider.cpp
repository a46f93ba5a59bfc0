#include "tests/fakeprovider/fake_provider.hpp"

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
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/build_paths.hpp"
#include "tests/fakecluster/certs.hpp"

namespace quillfen::fakeprovider {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

// Awaited operations hand back their error code as a value instead of throwing, so a client that
// hangs up ends its coroutine by a plain co_return.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The server's certificate and key, with the file holding the certificate of the authority that
// signed it. The authority's own key is not kept.
struct Authority {
  fakecluster::KeyPair server;
  fs::path ca_file;
};

// The static is filled on the first call, and the language makes simultaneous first calls wait for
// it. A failure is kept as well, so later calls return the same error without a new attempt.
// Sharing one authority lets a client that loaded the file reach any provider of this process.
std::expected<Authority, std::string>& authority() {
  static std::expected<Authority, std::string> made =
      []() -> std::expected<Authority, std::string> {
    auto ca = fakecluster::make_certificate_authority();
    if (!ca) return std::unexpected(ca.error());
    auto server = ca->issue("quillfen-fakeprovider", {}, true);
    if (!server) return std::unexpected(server.error());
    auto file = fakecluster::write_process_ca_file("quillfen-fakeprovider-ca", ca->ca.cert_pem);
    if (!file) return std::unexpected(file.error());
    return Authority{std::move(*server), std::move(*file)};
  }();
  return made;
}

// One answer to send: the head, the body in pieces and how to misbehave.
struct Transcript {
  unsigned status = 200;
  std::map<std::string, std::string> headers;
  // Each entry goes out as one HTTP chunk. An empty entry sends nothing but still costs its delay,
  // so it works as a pause.
  std::vector<std::string> chunks;
  int delay_ms = 0;          // before each chunk
  int head_delay_ms = 0;     // before the head
  bool hang_head = false;    // never answer
  bool stall = false;        // after the chunks, hold the connection without a byte
  bool broken_body = false;  // a chunked body whose first chunk cannot be read
  // After the chunks, `repeat` sent again and again: `repeat_times` times,
  // or for good when that is 0 (a model looping without its end token).
  std::string repeat;
  std::size_t repeat_times = 0;
  // After the chunks, this SSE comment every `keep_alive_ms` for good: a
  // server that keeps the stream alive and never answers.
  int keep_alive_ms = 0;
};

// Gives nothing when the name is unusable, the file is missing or its content is not a JSON
// object. The caller then goes on to the demo answer or the 404.
std::optional<Transcript> read_transcript(const std::string& model) {
  // The name comes from the request and becomes a file name, so one with a slash or ".." never
  // gets a transcript.
  if (model.empty() || model.find('/') != std::string::npos ||
      model.find("..") != std::string::npos)
    return std::nullopt;
  std::ifstream in(FakeProvider::transcripts_dir() / (model + ".json"));
  if (!in) return std::nullopt;
  // With exceptions off, unparsable text gives a discarded value, which the object check below
  // turns away.
  json j = json::parse(in, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  Transcript t;
  t.status = j.value("status", 200u);
  // Kept in a variable because items() only refers to the object, and a temporary would be gone
  // before the loop ran.
  const json headers = j.value("headers", json::object());
  for (auto& [k, v] : headers.items()) t.headers[k] = v.get<std::string>();
  const json chunks = j.value("chunks", json::array());
  for (auto& c : chunks) t.chunks.push_back(c.get<std::string>());
  // "fill": {"char": "x", "to": N} makes the body N bytes long by replacing
  // "{fill}" in the chunks with that many characters.
  if (auto fill = j.find("fill"); fill != j.end()) {
    // The total still includes the six characters of "{fill}", taken off again below. With chunks
    // of 106 bytes and a target of 1000, the others make 100 and the filler grows to 900. Only the
    // first placeholder is replaced. Header placeholders are replaced later and are not accounted
    // for.
    std::size_t total = 0;
    for (auto& c : t.chunks) total += c.size();
    const std::size_t to = fill->value("to", std::size_t{0});
    const std::string pad = fill->value("char", std::string("x"));
    for (auto& c : t.chunks)
      if (auto at = c.find("{fill}"); at != std::string::npos) {
        const std::size_t others = total - 6;
        std::string filler;
        while (others + filler.size() < to) filler += pad;
        c.replace(at, 6, filler);
        break;
      }
  }
  t.delay_ms = j.value("delay_ms", 0);
  t.head_delay_ms = j.value("head_delay_ms", 0);
  t.hang_head = j.value("hang_head", false);
  t.stall = j.value("stall", false);
  t.broken_body = j.value("broken_body", false);
  // "repeat": {"chunk": "...{fill}...", "fill": "text", "bytes": N,
  // "times": M}: the chunk with "{fill}" replaced by the text over and over,
  // so that it is N bytes long, sent M times (0: without end).
  if (auto repeat = j.find("repeat"); repeat != j.end() && repeat->is_object()) {
    std::string chunk = repeat->value("chunk", std::string());
    const std::string pad = repeat->value("fill", std::string("x"));
    const std::size_t bytes = repeat->value("bytes", std::size_t{0});
    // Only whole copies of the text are added, and never past the limit. With 20 other bytes, a
    // text of 3 and a limit of 30, three copies fit and the chunk is 29 bytes long.
    if (auto at = chunk.find("{fill}"); at != std::string::npos && !pad.empty()) {
      std::string filler;
      while (chunk.size() - 6 + filler.size() + pad.size() <= bytes) filler += pad;
      chunk.replace(at, 6, filler);
    }
    // An empty chunk switches the repeating off, whatever the count says.
    t.repeat = std::move(chunk);
    t.repeat_times = repeat->value("times", std::size_t{0});
  }
  t.keep_alive_ms = j.value("keep_alive_ms", 0);
  return t;
}

// Takes the first message with the role user, passing over a system message before it. Without one
// the bundle is empty, and the demo answer says "unknown" for its fields.
std::string bundle_of(const json& request) {
  if (request.contains("messages") && request["messages"].is_array())
    for (const auto& m : request["messages"])
      if (m.value("role", "") == "user") return m.value("content", "");
  return {};
}

// The demo answer cut into pieces of a few words, in the API's own framing.
Transcript demo_transcript(const std::string& api, const json& request, int piece_ms) {
  const std::string answer = demo_answer(bundle_of(request));
  std::vector<std::string> pieces;
  std::string piece;
  int words = 0;
  // Cuts after every third space and keeps the space, so the pieces joined together give the
  // answer exactly. Line ends do not count as word ends.
  for (char c : answer) {
    piece += c;
    if (c == ' ' && ++words == 3) {
      pieces.push_back(std::move(piece));
      // A moved-from string has no specified content, so it is cleared before being filled again.
      piece.clear();
      words = 0;
    }
  }
  // The text after the last cut, which would otherwise be lost.
  if (!piece.empty()) pieces.push_back(std::move(piece));
  Transcript t;
  t.delay_ms = piece_ms;
  const std::string model = request.value("model", "");
  // Server-sent events with a named event each; the empty line ends an event. The model is written
  // through the JSON library so that quotes in it are escaped.
  if (api == "anthropic") {
    t.headers["content-type"] = "text/event-stream";
    t.chunks.push_back(
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"model\":" +
        json(model).dump() + "}}\n\n");
    for (const auto& p : pieces)
      t.chunks.push_back("event: content_block_delta\ndata: " +
                         json{{"type", "content_block_delta"},
                              {"index", 0},
                              {"delta", {{"type", "text_delta"}, {"text", p}}}}
                             .dump() +
                         "\n\n");
    // The end of the answer is a message of its own in all three framings, apart from the end of
    // the HTTP body.
    t.chunks.push_back("event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n");
  } else if (api == "openai") {
    // The first event carries only the role, so a reader must cope with a delta that has no
    // content. The closing [DONE] is not JSON.
    t.headers["content-type"] = "text/event-stream";
    t.chunks.push_back(
        "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\"}}]}\n\n");
    for (const auto& p : pieces)
      t.chunks.push_back(
          "data: " + json{{"choices", {{{"index", 0}, {"delta", {{"content", p}}}}}}}.dump() +
          "\n\n");
    t.chunks.push_back("data: [DONE]\n\n");
  } else {
    // One JSON object per line. This works because dump() without indentation escapes the line
    // ends inside the text. The last object has empty content and done set to true.
    t.headers["content-type"] = "application/x-ndjson";
    for (const auto& p : pieces)
      t.chunks.push_back(json{{"model", model},
                              {"message", {{"role", "assistant"}, {"content", p}}},
                              {"done", false}}
                             .dump() +
                         "\n");
    t.chunks.push_back(json{{"model", model},
                            {"message", {{"role", "assistant"}, {"content", ""}}},
                            {"done", true}}
                           .dump() +
                       "\n");
  }
  return t;
}

}  // namespace

// Depends on the bundle alone, so a test can compute the text it expects from the request it sent.
std::string demo_answer(const std::string& bundle) {
  auto field = [&](const std::string& name) {
    // The leading line end and the colon make this match a whole field name: "name" does not find
    // "namespace: shop". A field on the very first line of the bundle is not found; the first
    // match wins.
    const std::string key = "\n" + name + ": ";
    auto at = bundle.find(key);
    if (at == std::string::npos) return std::string("unknown");
    at += key.size();
    // When no line end follows, the length becomes huge and substr stops at the end of the bundle.
    return bundle.substr(at, bundle.find('\n', at) - at);
  };
  const std::string kind = field("kind");
  const std::string name = field("name");
  const std::string ns = field("namespace");
  // The flag brings its own leading space, so the commands read "kubectl -n shop describe pod web"
  // or, for a cluster-scoped object, "kubectl describe node n1".
  const std::string ns_flag = ns == "(cluster-scoped)" ? "" : " -n " + ns;
  std::string lower_kind = kind;
  for (char& c : lower_kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return fmt::format(
      "**1. Most likely cause** - The {kind} `{name}` keeps failing: its container exits soon "
      "after it "
      "starts, so the kubelet restarts it with a growing back-off.\n\n"
      "**2. Evidence**\n\n"
      "- The events section lists `BackOff` warnings for `{name}`.\n"
      "- The container status shows `CrashLoopBackOff` and a non-zero exit code.\n\n"
      "**3. Commands to confirm**\n\n"
      "```\nkubectl{ns} describe {lkind} {name}\nkubectl{ns} logs {name} --previous\n```\n\n"
      "**4. Suggested fix** - Correct the setting the log names, then watch the restarts stop with "
      "`kubectl{ns} get {lkind} {name} -w`.\n",
      fmt::arg("kind", kind), fmt::arg("name", name), fmt::arg("ns", ns_flag),
      fmt::arg("lkind", lower_kind));
}

// The running coroutines use this object through its address, so it must outlive the threads. The
// io_context is declared before the acceptor that is built on it.
struct FakeProvider::Impl {
  Options options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // Null means plain HTTP; the connections and the base URL both go by it.
  std::unique_ptr<ssl::context> tls;
  std::vector<std::thread> threads;
  // Guards the recorded requests. It is mutable so that the const reader can lock it.
  mutable std::mutex mutex;
  std::vector<RecordedRequest> recorded;
  std::uint16_t port = 0;

  // Handles one request on either kind of stream and leaves closing to the caller. Returning
  // before the last chunk is written leaves the body visibly unfinished.
  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // Raises the parser's default limit, so that large prompts are accepted up to 64 MiB.
    parser.body_limit(64 * 1024 * 1024);
    auto [rec, rn] = co_await http::async_read(stream, buffer, parser, kTuple);
    if (rec) co_return;
    auto& req = parser.get();
    RecordedRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    for (const auto& f : req) {
      std::string name(f.name_string());
      // Lower-case names let tests and "{header:NAME}" find a header however the client wrote it.
      // Of a repeated header the last value stays.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = std::string(f.value());
    }
    r.body = req.body();
    {
      // Recorded before any answer, so a client that has seen a response head can count on finding
      // its request, and even a hanging answer leaves a record. The scope ends the lock before the
      // next co_await.
      std::lock_guard lock(mutex);
      recorded.push_back(r);
    }
    // A body that is not JSON gives an empty model, for which there is no transcript.
    const json body = json::parse(r.body, nullptr, false);
    const std::string model = body.is_object() ? body.value("model", "") : "";
    // Only the end of the path counts, so a base URL with a prefix of its own works too.
    const std::string api = r.target.ends_with("/v1/messages")        ? "anthropic"
                            : r.target.ends_with("/chat/completions") ? "openai"
                            : r.target.ends_with("/api/chat")         ? "ollama"
                                                                      : "";
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // One timer is enough because the waits of a connection follow one another.
    auto sleep = [&](int ms) -> asio::awaitable<void> {
      timer.expires_after(std::chrono::milliseconds(ms));
      co_await timer.async_wait(kTuple);
    };
    // A transcript wins over both the path and the method; only without one do they matter.
    Transcript t;
    if (auto found = read_transcript(model)) {
      t = std::move(*found);
      // "{header:NAME}" in a chunk stands for that request header's value
      // (a service that quotes the key it refused).
      for (auto& c : t.chunks)
        for (const auto& [name, value] : r.headers)
          for (auto at = c.find("{header:" + name + "}"); at != std::string::npos;
               at = c.find("{header:" + name + "}"))
            c.replace(at, name.size() + 9, value);
    } else if (!api.empty() && r.method == "POST") {
      t = demo_transcript(api, body, options.demo_piece_ms);
    } else {
      t.status = 404;
      t.headers["content-type"] = "application/json";
      t.chunks.push_back(R"({"error":{"message":"not found"}})");
    }
    // Neither reads nor writes, so the client leaving goes unnoticed; the wait goes on until the
    // provider is stopped.
    if (t.hang_head) {
      while (true) co_await sleep(60000);
    }
    if (t.head_delay_ms > 0) co_await sleep(t.head_delay_ms);
    // An empty body type with chunked encoding lets the head go out alone, and the chunks are then
    // written by hand. The 11 stands for HTTP/1.1.
    http::response<http::empty_body> head{static_cast<http::status>(t.status), 11};
    for (const auto& [k, v] : t.headers) head.set(k, v);
    head.chunked(true);
    head.keep_alive(false);
    http::response_serializer<http::empty_body> sr{head};
    auto [hec, hn] = co_await http::async_write_header(stream, sr, kTuple);
    if (hec) co_return;
    if (t.broken_body) {
      // A chunk starts with its size in hexadecimal, which "zz" is not, so the client fails after
      // a good head.
      co_await asio::async_write(stream, asio::buffer(std::string("zz\r\nnot a chunk")), kTuple);
      co_return;
    }
    for (const auto& c : t.chunks) {
      if (t.delay_ms > 0) co_await sleep(t.delay_ms);
      // A chunk of length zero would mark the end of the body, so an empty entry must not be
      // written.
      if (c.empty()) continue;
      auto [cec, cn] =
          co_await asio::async_write(stream, http::make_chunk(asio::buffer(c)), kTuple);
      // A failed write means the client has gone, for example by cancelling.
      if (cec) co_return;
    }
    // With a count of 3 this sends three times; with 0 only a failed write ends it. There is no
    // delay, so the client's reading sets the pace.
    for (std::size_t n = 0; !t.repeat.empty() && (t.repeat_times == 0 || n < t.repeat_times); ++n) {
      auto [rec2, rn2] =
          co_await asio::async_write(stream, http::make_chunk(asio::buffer(t.repeat)), kTuple);
      if (rec2) co_return;
    }
    // Left only through a failed write, so a transcript with keep-alives never reaches the stall
    // or the last chunk.
    while (t.keep_alive_ms > 0) {
      co_await sleep(t.keep_alive_ms);
      auto [kec, kn] = co_await asio::async_write(
          stream, http::make_chunk(asio::buffer(std::string_view(": keep-alive\n\n"))), kTuple);
      if (kec) co_return;
    }
    if (t.stall) {
      while (true) co_await sleep(60000);
    }
    // The closing chunk tells the client that the body is complete.
    co_await asio::async_write(stream, http::make_chunk_last(), kTuple);
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    if (!tls) {
      beast::tcp_stream stream(std::move(socket));
      co_await serve(stream);
      beast::error_code ec;
      // The result is ignored, as the client may have closed first.
      stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      co_return;
    }
    ssl::stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
    auto [hec] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
    // A client that does not accept the certificate usually ends here, before anything is
    // recorded.
    if (hec) co_return;
    co_await serve(stream);
    // Announces the end of the TLS stream, which lets a client tell it from a cut connection.
    co_await stream.async_shutdown(kTuple);
  }

  asio::awaitable<void> accept_loop() {
    while (true) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) {
        // Stops when the accept was cancelled or the acceptor closed. Other errors concern a
        // single attempt, and the loop goes on.
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        continue;
      }
      // Each connection runs on its own, so one that hangs does not keep others from being
      // accepted.
      asio::co_spawn(io, connection(std::move(socket)), asio::detached);
    }
  }
};

std::expected<std::unique_ptr<FakeProvider>, std::string> FakeProvider::start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  // The certificate is set up before the port is opened, so a failure here leaves nothing
  // listening.
  if (options.tls) {
    auto& a = authority();
    if (!a) return std::unexpected(a.error());
    impl->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    beast::error_code ec;
    impl->tls->use_certificate_chain(asio::buffer(a->server.cert_pem), ec);
    if (!ec) impl->tls->use_private_key(asio::buffer(a->server.key_pem), ssl::context::pem, ec);
    if (ec)
      return std::unexpected("Could not load the fake provider's certificate: " + ec.message());
  }
  beast::error_code ec;
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), options.port);
  impl->acceptor.open(at.protocol(), ec);
  // Each step runs only if those before it succeeded, so the first error is the one reported. The
  // address option has to be set before bind to have an effect.
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(at, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("The fake provider cannot listen: " + ec.message());
  // Read back from the socket because with port 0 the system chooses the number.
  impl->port = impl->acceptor.local_endpoint().port();
  // Queued before the threads start: run() returns at once when there is no work. The pending
  // accept then keeps them going.
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  // The threads hold the address of the io_context, which stays the same when the pointer to its
  // owner is moved below.
  for (int i = 0; i < 2; ++i) impl->threads.emplace_back([io = &impl->io] { io->run(); });
  return std::unique_ptr<FakeProvider>(new FakeProvider(std::move(impl)));
}

FakeProvider::FakeProvider(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FakeProvider::~FakeProvider() {
  stop();
}

// May be called again, since an empty thread list means already stopped. Called from one of the
// provider's own threads it would wait for itself. Recorded requests and the port stay readable
// afterwards.
void FakeProvider::stop() {
  if (!impl_ || impl_->threads.empty()) return;
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
}

std::uint16_t FakeProvider::port() const {
  return impl_->port;
}

std::string FakeProvider::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", impl_->tls ? "https" : "http", impl_->port);
}

std::vector<RecordedRequest> FakeProvider::requests() const {
  // Returns a copy made under the lock, so the caller can go through it while new requests arrive.
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

void FakeProvider::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

// Needs no running provider: the first caller creates the authority.
std::expected<fs::path, std::string> FakeProvider::ca_file() {
  auto& a = authority();
  if (!a) return std::unexpected(a.error());
  return a->ca_file;
}

// Points into the source tree, so an edited transcript takes effect without a build.
fs::path FakeProvider::transcripts_dir() {
  return fs::path(build_paths::source_dir()) / "tests" / "fakeprovider" / "transcripts";
}

}  // namespace quillfen::fakeprovider
