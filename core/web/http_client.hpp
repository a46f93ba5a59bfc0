#pragma once
// One HTTP(S) request with a streamed answer, for the services the program
// talks to besides the Kubernetes API (AI providers, the release feed,
// telemetry). TLS certificates and host names are always verified: against
// the system's authorities (SSL_CERT_FILE and SSL_CERT_DIR name others) and,
// when `ClientOptions::extra_authority` names a PEM file, that one too. An
// https proxy from HTTPS_PROXY/HTTP_PROXY is used unless NO_PROXY names the
// host. Redirects are not followed: a 3xx is an answer like any other, whose
// `Location` the caller may follow by its own rules.
//
// Time limits: connecting and the TLS handshake within `connect` (when set),
// and all of connecting, sending and the answer's head within `head`; after
// the head at most `idle` without a byte; no limit on the whole answer.
// Every operation runs on the awaiting coroutine's executor, which must be a
// strand; cancelling the awaiting operation (Asio's `||`) abandons the
// connection. Heavy headers stay in the .cpp file.
//
// `web`: this client (`HttpClient`, `HttpAnswer`, `Request`).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_client/client.hpp"

namespace quillfen::web {

struct HttpLimits {
  std::chrono::milliseconds head{std::chrono::seconds(120)};
  std::chrono::milliseconds idle{std::chrono::seconds(120)};
  std::optional<std::chrono::milliseconds> connect;
};

// A failure with the steps that led to it, outermost first.
struct HttpFailure {
  std::vector<std::string> chain;
};

// The failure's own text, then each cause not already part of what was
// gathered, joined by ": ".
std::string error_chain_text(const HttpFailure& failure);

enum class Method : std::uint8_t { Get, Post };

struct Request {
  Method method = Method::Post;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string accept = "*/*";
};

class HttpAnswer {
 public:
  HttpAnswer();
  HttpAnswer(HttpAnswer&&) noexcept;
  HttpAnswer& operator=(HttpAnswer&&) noexcept;
  ~HttpAnswer();

  unsigned status() const;
  // The reason phrase the server sent ("Not Found").
  std::string reason() const;
  // A header of the answer's head, or none.
  std::optional<std::string> header(std::string_view name) const;
  // The announced body length, or none.
  std::optional<std::uint64_t> content_length() const;
  // The bytes that arrived next; nothing at the end of the body. A body
  // longer than `body_limit` fails.
  kube::Task<std::expected<std::optional<std::string>, HttpFailure>> next_chunk();
  // The rest of the body, at most `max_bytes`; what arrived before a
  // failure or the idle limit.
  kube::Task<std::string> read_body(std::size_t max_bytes);
  // The rest of the body, failing when it is longer than `max_bytes` or a
  // read fails.
  kube::Task<std::expected<std::string, HttpFailure>> read_whole(std::size_t max_bytes);

  struct Impl;
  explicit HttpAnswer(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

struct ClientOptions {
  std::string user_agent = "quillfen/" QUILLFEN_VERSION;
  // A PEM file of authorities trusted besides the system's.
  std::optional<std::filesystem::path> extra_authority;
  // The longest body read (unpacked bytes); none: no cap of the client's.
  std::optional<std::uint64_t> body_limit;
};

class HttpClient {
 public:
  // Builds the TLS settings; fails when the authorities cannot be loaded.
  static std::expected<HttpClient, std::string> build(ClientOptions options = {});
  // Sends the request and reads the answer's head.
  kube::Task<std::expected<HttpAnswer, HttpFailure>> send(Request request,
                                                          HttpLimits limits) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace quillfen::web
