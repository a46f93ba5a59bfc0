// A fake release feed and telemetry receiver for tests and the test build's
// trial: an HTTP server on 127.0.0.1, over TLS with a test authority made at
// start (its certificate in ca_file()) or plain. Each path answers as its
// `Route` says: a body (or a file, streamed), with or without a content
// length, a redirect, a status, silence, a body that stalls after some
// bytes, or one paced at a given rate. Paths without a route answer 404.
// Every request is recorded.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::fakeupdates {

struct Route {
  unsigned status = 200;
  std::string body;
  std::optional<std::filesystem::path> file;  // streamed instead of `body`
  std::vector<std::pair<std::string, std::string>> headers;
  bool content_length = true;               // false: chunked, no length
  bool silent = false;                      // accept, read the request, answer nothing
  std::optional<std::size_t> stall_after;   // send this many body bytes, then hold
  std::optional<std::string> redirect;      // a 302 to this address
  std::optional<std::uint64_t> bytes_per_second;  // the body paced at this rate
  std::optional<std::uint64_t> announced_length;  // a Content-Length other than the body's
};

// The common routes.
Route answer(std::string body, unsigned status = 200);
Route serve_file(std::filesystem::path file, bool content_length = true);
Route redirect_to(std::string location);
Route silence();
Route stalled(std::filesystem::path file, std::size_t after);

struct Recorded {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, in order
  std::string body;
};

struct FeedOptions {
  bool tls = true;
  std::uint16_t port = 0;  // 0: any free port
};

class FakeFeed {
 public:
  static std::expected<std::unique_ptr<FakeFeed>, std::string> start(FeedOptions options = {});
  ~FakeFeed();
  FakeFeed(const FakeFeed&) = delete;
  FakeFeed& operator=(const FakeFeed&) = delete;

  void route(const std::string& path, Route route);
  std::uint16_t port() const;
  std::string base_url() const;  // "https://127.0.0.1:<port>"
  std::vector<Recorded> requests() const;
  std::size_t request_count() const;
  void stop();

  // The PEM file of the process's test authority, and the authority's
  // server key pair written beside it (made on first use, in `dir` when
  // given, else in the temporary folder).
  static std::expected<std::filesystem::path, std::string> ca_file();

  struct Impl;

 private:
  explicit FakeFeed(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen::fakeupdates
