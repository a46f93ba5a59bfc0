#pragma once
// The HTTP/1.1 side of a history bridge request, without any network: the
// request text, an incremental reader of the answer (head, then a body
// framed by Content-Length, chunks or the end of the stream, counted
// against a byte limit), and the failure texts of an answer that is not
// 2xx. The exchange itself (bridge_client::bridge_get) feeds it the bytes
// of a port-forward.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::bridge_client {

// The largest answer body read; a body of exactly this size is accepted.
inline constexpr std::size_t kBodyLimit = 8'388'608;
// The longest piece of a failed answer's body quoted in its error text.
inline constexpr std::size_t kQuotedBodyBytes = 512;

// "GET <target> HTTP/1.1" with Host "quillfen-collector", the bearer token
// and Connection "close". Fails when the target is not an origin-form path
// or the token would not make one header line; the text never quotes the
// token.
std::expected<std::string, std::string> request_text(std::string_view target,
                                                     std::string_view token);

// "404 Not Found"; a code without a standard phrase reads
// "<code> <unknown status code>".
std::string status_text(int status);

// The error text of an answer whose status is not 2xx: "The history bridge
// answered <status>" and, when the body holds more than white space, ": "
// and that text trimmed, made valid UTF-8 and cut at kQuotedBodyBytes.
std::string answered_text(int status, std::string_view body);
// The status of a failure text that answered_text made, read back from its
// fixed start; 0 for any other text (whatever number its body quotes).
int answered_status(std::string_view failure);

class ResponseReader {
 public:
  enum class Stage { Head, Body };
  struct Failure {
    Stage stage = Stage::Head;
    std::string text;
  };

  explicit ResponseReader(std::size_t body_limit = kBodyLimit) : limit_(body_limit) {}

  // Takes the next bytes of the stream. Bytes after a complete answer are
  // left unread, as the connection closes after one answer.
  void feed(std::string_view bytes);
  // The stream ended: completes an answer framed by the end of the stream,
  // else fails the stage that was still open.
  void finish();

  bool done() const { return done_; }
  const std::optional<Failure>& failure() const { return failure_; }
  bool head_done() const { return head_done_; }
  int status() const { return status_; }
  std::string& body() { return body_; }

 private:
  enum class Framing { Length, Chunked, UntilClose, None };
  void parse_head();
  void take_body();
  void take_chunks();
  void fail(Stage stage, std::string text);
  bool append_body(std::string_view bytes);

  std::size_t limit_;
  std::string pending_;
  std::string body_;
  bool head_done_ = false;
  bool done_ = false;
  std::optional<Failure> failure_;
  int status_ = 0;
  Framing framing_ = Framing::UntilClose;
  std::uint64_t remaining_ = 0;  // Length: bytes still to come; Chunked: of this chunk
  bool in_chunk_ = false;
  bool in_trailer_ = false;
};

}  // namespace quillfen::bridge_client
