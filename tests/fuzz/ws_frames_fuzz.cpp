// What a server sends on an exec or port-forward session once the upgrade
// is done: the input's bytes are the server's side of the connection after
// its 101 answer, read by Beast's WebSocket client as the sessions read them
// (random opcodes, fragments, claimed lengths, masks, control frames), and
// every message it hands on goes to the channel readers (Status payloads,
// ports, error texts). The first byte picks the session (bit 0: port-forward)
// and how many bytes one read of the connection gives (bits 1-3).
#include <openssl/evp.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <string>
#include <string_view>

#include "core/api_client/base64.hpp"
#include "core/api_client/channels.hpp"
#include "core/bounded_text.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace quillfen;

// The server's side of one connection: it answers the client's upgrade
// request with a 101 that accepts its key, then gives the input's bytes, a
// few at a time. What the client writes after the upgrade (pongs, its close)
// is dropped.
class ServerSide {
 public:
  using executor_type = asio::io_context::executor_type;
  ServerSide(asio::io_context& io, std::string_view frames, std::string protocol,
             std::size_t step)
      : io_(&io), frames_(frames), protocol_(std::move(protocol)), step_(step) {}

  executor_type get_executor() { return io_->get_executor(); }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    if (at_ >= pending_.size()) {
      ec = asio::error::eof;
      return 0;
    }
    const std::size_t n = asio::buffer_copy(
        buffers, asio::buffer(pending_.data() + at_, std::min(step_, pending_.size() - at_)));
    at_ += n;
    ec = {};
    return n;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    const std::size_t n = asio::buffer_size(buffers);
    if (!answered_) {
      for (auto b : beast::buffers_range_ref(buffers))
        request_.append(static_cast<const char*>(b.data()), b.size());
      if (request_.find("\r\n\r\n") != std::string::npos) answer();
    }
    ec = {};
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    return write_some(buffers, ec);
  }

 private:
  void answer() {
    answered_ = true;
    constexpr std::string_view kName = "Sec-WebSocket-Key: ";
    std::string key;
    if (auto at = request_.find(kName); at != std::string::npos) {
      at += kName.size();
      key = request_.substr(at, request_.find("\r\n", at) - at);
    }
    const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
    pending_ = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: " +
               kube::base64_encode(std::string_view(reinterpret_cast<char*>(digest), length)) +
               "\r\nSec-WebSocket-Protocol: " + protocol_ + "\r\n\r\n";
    pending_.append(frames_);
  }

  asio::io_context* io_;
  std::string_view frames_;
  std::string protocol_;
  std::size_t step_;
  std::string request_;
  std::string pending_;
  std::size_t at_ = 0;
  bool answered_ = false;
};

void teardown(beast::role_type, ServerSide&, beast::error_code& ec) { ec = {}; }

// An error text the session shows: valid and no longer than a line.
void check_error(const kube::Error& e) {
  const std::string text = e.to_string();
  QUILLFEN_FUZZ_CHECK(fuzz::valid_utf8(text));
  QUILLFEN_FUZZ_CHECK(text.size() <= bounded_text::kMaxLineBytes + 64);
}

void read_exec(std::string_view message) {
  auto m = kube::channels::read_exec_message(message);
  QUILLFEN_FUZZ_CHECK(int(bool(m.output)) + int(bool(m.status)) + int(bool(m.error)) <= 1);
  if (m.output) {
    QUILLFEN_FUZZ_CHECK(!m.output->data.empty());
    QUILLFEN_FUZZ_CHECK(m.output->data == message.substr(1));
    QUILLFEN_FUZZ_CHECK(static_cast<int>(m.output->channel) == message[0]);
  }
  if (m.status) {
    QUILLFEN_FUZZ_CHECK(message[0] == 3);
    QUILLFEN_FUZZ_CHECK(fuzz::valid_utf8(m.status->reason) && fuzz::valid_utf8(m.status->message));
    (void)kube::channels::exit_code_of(*m.status);
    check_error(kube::Error::api(*m.status));
  }
  if (m.error) check_error(*m.error);
}

}  // namespace

QUILLFEN_FUZZ_TARGET(ws_frames) {
  if (size == 0) return 0;
  const bool port_forward = data[0] & 1;
  static constexpr std::size_t kSteps[] = {1, 2, 3, 7, 64, 512, 4096, 1 << 20};
  const std::size_t step = kSteps[(data[0] >> 1) & 7];
  const std::string_view frames = fuzz::text_of(data + 1, size - 1);

  static asio::io_context io;
  websocket::stream<ServerSide> ws(io, frames,
                                   port_forward ? "v4.channel.k8s.io" : "v5.channel.k8s.io", step);
  ws.binary(true);
  websocket::response_type res;
  beast::error_code ec;
  ws.handshake(res, "fuzz:6443", "/api/v1/namespaces/n/pods/p/exec", ec);
  QUILLFEN_FUZZ_CHECK(!ec);

  kube::channels::PortForwardReader forward;
  std::size_t handed_on = 0;
  for (;;) {
    beast::flat_buffer b;
    ws.read(b, ec);
    if (ec) break;
    const std::string message(static_cast<const char*>(b.data().data()), b.size());
    handed_on += message.size();
    QUILLFEN_FUZZ_CHECK(handed_on <= frames.size());
    // The sessions hand on no empty message.
    if (message.empty()) continue;
    if (!port_forward) {
      read_exec(message);
      continue;
    }
    auto m = forward.read(message);
    QUILLFEN_FUZZ_CHECK(m.data.empty() || !m.error);
    QUILLFEN_FUZZ_CHECK(m.data.size() < message.size());
    QUILLFEN_FUZZ_CHECK(std::string_view(message).ends_with(m.data));
    if (m.error) check_error(*m.error);
  }
  return 0;
}
