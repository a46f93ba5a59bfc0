#pragma once
// The head checks' view of a request head Beast has read. Includes Beast:
// only the server's network side and the request reader's fuzz target
// include it.
#include <boost/beast/http/message.hpp>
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

// The request stays alive while the head is in use.
template <class Body>
RequestHead request_head(const boost::beast::http::request<Body>& request) {
  return RequestHead{std::string_view(request.method_string().data(), request.method_string().size()),
                     std::string_view(request.target().data(), request.target().size()),
                     header_lookup(request)};
}

}  // namespace quillfen::mcp_http
