#pragma once
// MCP over HTTP on the IPv4 loopback address: POST /mcp, one JSON-RPC
// message per request body, one JSON answer per response. A request must name
// the local machine in Host (and in Origin, when it sends one; each of the two
// at most once, in visible ASCII) and carry the access token as a bearer
// token; the token is checked before the body is read. A refused request
// keeps its connection only while it has not passed the checks before and
// left nothing unread (no body); otherwise its connection ends after the
// answer, what the client still sends read and dropped only briefly (100 ms,
// 64 KiB at most). A head
// that cannot be read is answered 400 before the connection ends.
//
// Limits: the request head within 10 s, the body (1 MiB at most) within
// 30 s, an idle keep-alive connection closed after 60 s. Connections whose
// request passed the head checks keep up to 64 kept-alive places. Every other
// connection (a head still arriving, a refusal being answered or waiting for
// its next request) is pending: as many are taken side by side as half the
// descriptors the process may open allow (its soft limit, which the server
// first raises toward the hard one), less the kept-alive places. Past that a
// new connection closes a stalled one: one ending after its answer, else
// one idle after its refusal, else the oldest that has sent nothing (after
// 10 ms), else the oldest slow head (after 250 ms); a new connection whose
// whole head came with it may also close a younger one of these. A
// connection whose whole head has come is never closed for another. Without
// a stalled one to close the new connection is refused (closed at once),
// save one that has sent nothing yet, which is taken beside a few more. A
// connection that ends before its first byte is closed at its accept,
// served by nothing. Where the system can (Linux) one that has sent nothing
// is not even handed over until it sends or its head's time has passed; so
// that connections without the token, silent, slow or many, cannot keep a
// client with it out, or slow it, whose head comes at once.
//
// This header is light (no Asio, no Beast): the listener and the running
// server are opaque; http_server.cpp holds the network code, http_checks.cpp
// the request checks, which need no network.
//
// `mcp_http`: the head checks (path, Host, Origin, method, bearer token by SHA-256) before the
// body, the protocol headers against the body (no network: http_checks.cpp), and the server
// (Beast, http_server.cpp only): head 10 s, body 1 MiB within 30 s, idle 60 s, 64 kept-alive
// places, pending ones up to half the descriptors, past that stalled ones closed (never a whole
// head) or the new one refused; silent ones held back by the system, hang-ups closed at their
// accept; `ServerHandle::stop` frees the port before it returns. The runtime (two threads
// "mcp-http") is `mcp_ui::http_runtime` (runtime.hpp).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/mcp_server/protocol.hpp"

namespace quillfen::mcp_http {

inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
// The longest request head read (Beast's own limit, set explicitly so that
// the server's look at a head's bytes agrees with its reader).
inline constexpr std::size_t kMaxHeadBytes = 8192;
inline constexpr std::size_t kMaxConnections = 64;
inline constexpr std::size_t kMinPendingPlaces = 16;
// Connections that have sent nothing yet taken beyond the pending places
// when no stalled one can make room: a client that lost the processor
// between its connect and its head is not refused for that.
inline constexpr std::size_t kSilentPlacesBeyond = 16;

// The pending places of a server whose `Limits::max_pending` is 0: half of
// the descriptors the process may open (its soft RLIMIT_NOFILE), less the
// kept-alive places, and at least kMinPendingPlaces.
std::size_t default_pending_places();

// Such a server first raises the process's soft limit on open descriptors
// toward its hard limit, as servers do: most desktops start programs at
// 1,024, where a local flood of a couple of thousand connections would keep
// turning the places over. The soft limit it asks for, given the two: the
// hard one, at most kWantedOpenFiles; none when the soft one is as high.
inline constexpr std::uint64_t kWantedOpenFiles = 65536;
std::optional<std::uint64_t> wanted_open_file_limit(std::uint64_t soft, std::uint64_t hard);
void raise_open_file_limit();

// Whether `bytes`, what a connection sent from the start of a request on,
// hold the blank line that ends a request head: with it the server's HTTP
// reader has the whole head (or refuses it). The reader may refuse a head
// before it, from its first line or past kMaxHeadBytes.
bool head_end_seen(std::string_view bytes);

struct Limits {
  std::chrono::milliseconds head{10'000};
  std::chrono::milliseconds body{30'000};
  std::chrono::milliseconds idle{60'000};
  // After the last answer of a connection that ends, what the client still
  // sends is read and dropped for at most `linger` and `linger_bytes`
  // (or until the client closes), so that the answer reaches a client that
  // is still sending rather than a reset, and no more.
  std::chrono::milliseconds linger{100};
  std::size_t linger_bytes = 64 * 1024;
  std::size_t max_connections = kMaxConnections;  // kept alive after a request passed
  // Every other connection is pending; with `max_pending` of them (0: from
  // the descriptors, default_pending_places()) a new one closes a stalled
  // one: one whose refusal is answered and that ends, else one that waits
  // after its refusal, else the oldest that has sent nothing once it has
  // had `silent_grace`, else the oldest that sent part of a head once it has
  // had `pending_grace`; a new one whose whole head came with it may also
  // close the oldest of those that have not had their grace yet. Without
  // one, the new one is refused (one that has sent nothing is taken while
  // kSilentPlacesBeyond more are free).
  std::size_t max_pending = 0;
  std::chrono::milliseconds pending_grace{250};
  std::chrono::milliseconds silent_grace{10};
  // Whether the system, where it can, keeps a connection that has sent
  // nothing from being accepted until it does, or until it has been silent
  // for about `head` (then it is accepted as it is).
  bool defer_accept = true;
};

// Shared by the server, its connections and the panel while the server runs.
class McpHttpState {
 public:
  McpHttpState(mcp_protocol::McpServerContext server, std::string token, std::uint16_t port)
      : server(std::move(server)), port(port), token_(std::move(token)) {}

  const mcp_protocol::McpServerContext server;
  const std::uint16_t port;
  Limits limits;

  std::string token() const;
  // A regenerated token applies from the next request on.
  void set_token(std::string token);

  // Why the server stopped serving after its start, if it did.
  std::optional<std::string> failure() const;
  void set_failure(std::string text);

 private:
  mutable std::shared_mutex token_mutex_;
  std::string token_;
  mutable std::mutex failure_mutex_;
  std::optional<std::string> failure_;
};

// --- Request checks ----------------------------------------------------------

// A header's value as the checks see it: the first occurrence, and only when
// it is visible ASCII (32..126 and tab); anything else counts as missing.
using HeaderLookup = std::function<std::optional<std::string_view>(std::string_view name)>;
// Whether a header is given at most once and then in visible ASCII: Host and
// Origin are refused otherwise, rather than judged by one of their values.
using HeaderSound = std::function<bool(std::string_view name)>;
bool visible_ascii(std::string_view value);

bool host_allowed(std::optional<std::string_view> host, std::uint16_t port);
bool origin_allowed(std::optional<std::string_view> origin);
// SHA-256 of both texts, compared in full.
bool bearer_token_matches(std::optional<std::string_view> authorization, std::string_view token);
// The Mcp-Name form "=?base64?...?=" decoded; any other value unchanged.
std::optional<std::string> decode_header_value(std::string_view value);

struct HttpAnswer {
  int status = 200;
  std::optional<nlohmann::json> body;  // compact JSON with Content-Type application/json
  bool allow_post = false;             // Allow: POST
  bool www_authenticate = false;       // WWW-Authenticate: Bearer realm="quillfen"
};

HttpAnswer json_response(int status, std::optional<nlohmann::json> answer);
HttpAnswer invalid_request_response(int status, std::string message);
HttpAnswer header_mismatch_response(const nlohmann::json& id, std::string message);

// Nothing when the MCP headers agree with the parsed message.
std::optional<HttpAnswer> check_protocol_headers(const HeaderLookup& headers,
                                                 const nlohmann::json& message);

// What a request's head says, read before its body.
struct RequestHead {
  std::string_view method;
  std::string_view target;  // path and query
  HeaderLookup headers;
  HeaderSound sound;  // empty: every header counts as sound
};

// The checks of the head in order (path, Host, Origin, method, token): the
// refusal to send, or nothing when the body may be read.
std::optional<HttpAnswer> check_head(const RequestHead& head, std::uint16_t port,
                                     std::string_view token);

// The answer to a head that cannot be read (`reason` says why, as the HTTP
// reader gives it): 400 with a JSON-RPC error.
HttpAnswer malformed_head_response(std::string_view reason);

// The body as JSON, then the protocol headers: the refusal, or the message.
std::expected<nlohmann::json, HttpAnswer> read_body(const HeaderLookup& headers,
                                                    std::string_view body);

// --- The server --------------------------------------------------------------

struct BindError {
  std::string text;
  bool address_in_use = false;
};

// A TCP listener bound to 127.0.0.1 at a port, not serving yet.
class Listener {
 public:
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();
  std::uint16_t port() const;
  struct Impl;

 private:
  friend std::expected<Listener, BindError> bind_listener(std::uint16_t port);
  friend class Server;
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Binds on the runtime of http_runtime(); port 0 picks a free one.
std::expected<Listener, BindError> bind_listener(std::uint16_t port);

// A running server. stop() (or dropping the handle) stops accepting, frees
// the port before it returns and closes every connection; requests in
// progress on them are abandoned.
class ServerHandle {
 public:
  virtual ~ServerHandle() = default;
  virtual void stop() = 0;
  virtual std::size_t open_connections() const = 0;
};

std::unique_ptr<ServerHandle> run_http_server(Listener listener,
                                              std::shared_ptr<McpHttpState> state);

}  // namespace quillfen::mcp_http

namespace quillfen::mcp_ui {
// Whether the server's runtime (two threads named "mcp-http", made on first
// use and kept for the rest of the program) could be made: the error text
// when not.
std::optional<std::string> http_runtime_error();
}  // namespace quillfen::mcp_ui
