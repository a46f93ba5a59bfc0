// A fake AI provider for tests and the demo: an HTTP server on 127.0.0.1,
// over TLS with a test authority (one per process, its certificate in
// ca_file(); tests trust it through SSL_CERT_FILE) or plain (Ollama). It
// answers the three chat APIs (POST /v1/messages, /chat/completions,
// /api/chat) by replaying a transcript named by the request's "model"
// (transcripts/<model>.json: status, headers, body chunks, delays, a head
// that never comes, a stalled or unreadable body, a chunk repeated many
// times or without end, keep-alive comments for good); any other model gets a
// streamed four-section demo answer about the object the bundle names, in
// the format of the API asked. Every request is recorded.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillfen::fakeprovider {

struct Options {
  bool tls = true;
  std::uint16_t port = 0;  // 0: any free port
  // Pause between two pieces of the demo answer.
  int demo_piece_ms = 40;
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

class FakeProvider {
 public:
  static std::expected<std::unique_ptr<FakeProvider>, std::string> start(Options options = {});
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:<port>" or "http://127.0.0.1:<port>".
  std::string base_url() const;
  std::vector<RecordedRequest> requests() const;
  void clear_requests();
  void stop();

  // The PEM file of the process's test authority (made on first use).
  static std::expected<std::filesystem::path, std::string> ca_file();
  // The transcripts folder of the checkout.
  static std::filesystem::path transcripts_dir();

  struct Impl;

 private:
  explicit FakeProvider(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The demo answer as Markdown, about the object named in `bundle`.
std::string demo_answer(const std::string& bundle);

}  // namespace quillfen::fakeprovider
