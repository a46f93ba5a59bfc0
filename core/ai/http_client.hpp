#pragma once
// The copilot's HTTP(S) client: one POST with a streamed answer. TLS
// certificates and host names are always verified against the system's
// authorities (SSL_CERT_FILE and SSL_CERT_DIR name others); an https proxy
// from HTTPS_PROXY/HTTP_PROXY is used unless NO_PROXY names the host.
// Redirects are not followed: a 3xx is an answer like any other.
//
// Time limits: connecting, the TLS handshake, sending and the answer's head
// within `head` (120 s); after the head at most `idle` (120 s) without a
// byte; no limit on the whole answer. Every operation runs on the awaiting
// coroutine's executor, which must be a strand; cancelling the awaiting
// operation (Asio's `||`) abandons the connection. Heavy headers stay in
// the .cpp file.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/ai/request.hpp"
#include "core/api_client/client.hpp"

namespace quillfen::ai {

struct HttpLimits {
  std::chrono::milliseconds head{std::chrono::seconds(120)};
  std::chrono::milliseconds idle{std::chrono::seconds(120)};
};

// A failure with the steps that led to it, outermost first.
struct HttpFailure {
  std::vector<std::string> chain;
};

// The failure's own text, then each cause not already part of what was
// gathered, joined by ": ".
std::string error_chain_text(const HttpFailure& failure);

class HttpAnswer {
 public:
  HttpAnswer();
  HttpAnswer(HttpAnswer&&) noexcept;
  HttpAnswer& operator=(HttpAnswer&&) noexcept;
  ~HttpAnswer();

  unsigned status() const;
  // The bytes that arrived next; nothing at the end of the body.
  kube::Task<std::expected<std::optional<std::string>, HttpFailure>> next_chunk();
  // The rest of the body, at most `max_bytes`; what arrived before a
  // failure or the idle limit.
  kube::Task<std::string> read_body(std::size_t max_bytes);

  struct Impl;
  explicit HttpAnswer(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

class HttpClient {
 public:
  // Builds the TLS settings; fails when the system's authorities cannot be
  // loaded.
  static std::expected<HttpClient, std::string> build();
  // Sends the request and reads the answer's head.
  kube::Task<std::expected<HttpAnswer, HttpFailure>> send(HttpRequest request,
                                                          HttpLimits limits) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace quillfen::ai
