#pragma once
// The head checks' view of a request head Beast has read, and the answer to
// one it could not read. Includes Beast: only the server's network side and
// the request reader's fuzz target include it.
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <iterator>
#include <optional>
#include <string_view>

#include "core/mcp_server/http.hpp"

namespace quillfen::mcp_http {

// A header's value when the request has it and it is visible ASCII.
template <class Body>
HeaderLookup header_lookup(const boost::beast::http::request<Body>& request) {
  return [&request](std::string_view name) -> std::optional<std::string_view> {
    auto it = request.find(boost::beast::string_view(name.data(), name.size()));
    if (it == request.end()) return std::nullopt;
    std::string_view value(it->value().data(), it->value().size());
    if (!visible_ascii(value)) return std::nullopt;
    return value;
  };
}

// Whether the request gives the header at most once, in visible ASCII.
template <class Body>
HeaderSound header_sound(const boost::beast::http::request<Body>& request) {
  return [&request](std::string_view name) {
    auto [from, to] = request.equal_range(boost::beast::string_view(name.data(), name.size()));
    if (from == to) return true;
    if (std::next(from) != to) return false;
    return visible_ascii(std::string_view(from->value().data(), from->value().size()));
  };
}

// The request stays alive while the head is in use.
template <class Body>
RequestHead request_head(const boost::beast::http::request<Body>& request) {
  return RequestHead{
      std::string_view(request.method_string().data(), request.method_string().size()),
      std::string_view(request.target().data(), request.target().size()), header_lookup(request),
      header_sound(request)};
}

// The answer to a head the HTTP reader refused, when it can still be
// answered: not when the client went away or time ran out, only when what
// it sent is no HTTP/1.1 head Beast reads (too large, a byte it does not
// take, an HTTP/2 preface, two lengths).
inline std::optional<HttpAnswer> malformed_head_answer(const boost::system::error_code& ec) {
  namespace http = boost::beast::http;
  if (ec.category() != http::make_error_code(http::error::bad_method).category())
    return std::nullopt;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec == http::error::need_more || ec == http::error::short_read ||
      ec == http::error::stale_parser)
    return std::nullopt;
  return malformed_head_response(ec.message());
}

}  // namespace quillfen::mcp_http
