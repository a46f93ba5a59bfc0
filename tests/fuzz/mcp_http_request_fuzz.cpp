// The HTTP transport's reading of a request: any bytes, cut into any pieces,
// go through the HTTP/1.1 parser the server uses, the head's checks (path,
// Host, Origin, method, token) and, for a head that passes, the body's JSON
// and protocol-header checks, and end in a refusal with a JSON body or a
// message for the dispatcher, without throwing. A head the parser refuses
// gets the 400 the server sends; a head that passes names one Host and at
// most one Origin. A head the parser has whole is one the server's look for
// a head's blank line finds whole.
// The program ships built with NDEBUG, where Boost's own assertions are off;
// the fuzz build keeps them on, and Beast's chunk reader asserts on a final
// chunk that arrives a byte at a time (it reads it correctly without the
// assertion). Off here too, so that the target runs what ships.
#ifdef QUILLFEN_LIBFUZZER
#define BOOST_DISABLE_ASSERTS
#endif
#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <iterator>

#include "core/mcp_server/beast_head.hpp"
#include "tests/fuzz/fuzz_target.hpp"

QUILLFEN_FUZZ_TARGET(mcp_http_request) {
  namespace http = boost::beast::http;
  using namespace quillfen::mcp_http;
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 61;
  const auto text = quillfen::fuzz::text_of(data + 1, size - 1);
  const std::string token = "quillfen_" + std::string(64, 'a');
  const std::uint16_t port = 47821;
  // As the server: the head alone first (not eager: a body's size is only
  // acted on once the head has passed its checks), then the body.
  http::request_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  boost::beast::error_code ec;
  std::size_t at = 0;
  std::string pending;
  while (at < text.size() && !parser.is_header_done() && !ec) {
    pending.append(text.substr(at, piece));
    at += piece;
    const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
    if (ec == http::error::need_more) ec = {};
    pending.erase(0, used);
  }
  // A head the parser has whole ends in the blank line the server's own look
  // at a connection's first bytes finds: so that the look never takes a
  // whole head for part of one. (The look may find the line where the
  // parser wants more, "GET / \r\n\r\n" say: the parser's word then
  // stands, once the server's reader has it.)
  if (parser.is_header_done())
    QUILLFEN_FUZZ_CHECK(head_end_seen(text.substr(0, std::min(at, text.size()))));
  if (ec) {
    if (auto answer = malformed_head_answer(ec)) {
      QUILLFEN_FUZZ_CHECK(answer->status == 400 && answer->body.has_value());
      (void)answer->body->dump();
    }
    return 0;
  }
  if (!parser.is_header_done()) return 0;
  auto& request = parser.get();
  const RequestHead head = request_head(request);
  const auto count = [&](http::field field) {
    auto [from, to] = request.equal_range(field);
    return std::distance(from, to);
  };
  if (auto refused = check_head(head, port, token)) {
    QUILLFEN_FUZZ_CHECK(refused->status >= 400 && refused->status < 500);
    QUILLFEN_FUZZ_CHECK(refused->body.has_value());
    (void)refused->body->dump();
    return 0;
  }
  QUILLFEN_FUZZ_CHECK(count(http::field::host) == 1 && count(http::field::origin) <= 1);
  if (auto length = parser.content_length(); length && *length > kMaxBodyBytes) return 0;
  parser.body_limit(kMaxBodyBytes);
  parser.eager(true);
  while (!parser.is_done() && !ec && (at < text.size() || !pending.empty())) {
    if (at < text.size()) pending.append(text.substr(at, piece));
    at += piece;
    const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
    if (ec == http::error::need_more) ec = at < text.size() ? boost::beast::error_code{} : ec;
    pending.erase(0, used);
    if (used == 0 && at >= text.size()) break;
  }
  if (!parser.is_done()) return 0;
  QUILLFEN_FUZZ_CHECK(request.body().size() <= kMaxBodyBytes);
  auto message = read_body(head.headers, request.body());
  if (!message) {
    QUILLFEN_FUZZ_CHECK(message.error().status == 400);
    (void)message.error().body->dump();
  } else {
    (void)message->dump();
  }
  return 0;
}
