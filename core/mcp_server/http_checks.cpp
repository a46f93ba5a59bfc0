// The HTTP transport's request checks: plain functions over the head and the
// body, no network.
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <cctype>

#include "core/bounded_json.hpp"
#include "core/mcp_server/http.hpp"
#include "core/strict_json.hpp"

namespace quillfen::mcp_http {

using nlohmann::json;

namespace {

// ASCII letters only, whatever the locale: bytes of 128 and above pass through unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// True for empty text, and the number's size is not looked at.
bool all_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The digest has one length for any input, which lets bearer_token_matches compare texts of
// different lengths.
std::array<unsigned char, SHA256_DIGEST_LENGTH> sha256(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> out{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
  return out;
}

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Gives -1 for '=' too, so padding must be stripped before the digits are read.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A null pointer means the key is absent or `object` is no object; a key holding JSON null still
// gives a pointer. The pointer leads into `object` and is good only while that lives unchanged.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The text at message.params[.key2][.key3], walking objects only.
const std::string* string_at(const json& message, std::initializer_list<std::string_view> keys) {
  const json* at = &message;
  for (auto key : keys) {
    at = member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at->is_string() ? &at->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// Returns a copy made under the lock, so a set_token meanwhile cannot change the text a caller is
// comparing. The server asks again for each head it checks, so a new token also applies to
// connections already open.
std::string McpHttpState::token() const {
  std::shared_lock lock(token_mutex_);
  return token_;
}

void McpHttpState::set_token(std::string token) {
  std::unique_lock lock(token_mutex_);
  token_ = std::move(token);
}

std::optional<std::string> McpHttpState::failure() const {
  std::lock_guard lock(failure_mutex_);
  return failure_;
}

void McpHttpState::set_failure(std::string text) {
  std::lock_guard lock(failure_mutex_);
  // The first failure stands; later ones are dropped.
  if (!failure_) failure_ = std::move(text);
}

bool head_end_seen(std::string_view bytes) {
  return bytes.find("\r\n\r\n") != std::string_view::npos;
}

bool visible_ascii(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

// The whole value must match, with or without the port. With port 8080, "LocalHost" and
// "localhost:8080" pass, while "localhost:9090" and "localhost.example" do not. A missing Host is
// refused.
bool host_allowed(std::optional<std::string_view> host, std::uint16_t port) {
  if (!host) return false;
  const std::string value = lower(*host);
  const std::string suffix = ":" + std::to_string(port);
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"})
    if (value == name || value == std::string(name) + suffix) return true;
  return false;
}

// A missing Origin passes, but one that is sent must be http or https on a loopback name. "null"
// has no scheme and fails. Any port is accepted, since a local page may be served from another
// one.
bool origin_allowed(std::optional<std::string_view> origin) {
  if (!origin) return true;
  const std::string value = lower(*origin);
  if (value.empty()) return false;
  std::string_view authority = value;
  if (authority.starts_with("http://"))
    authority.remove_prefix(7);
  else if (authority.starts_with("https://"))
    authority.remove_prefix(8);
  else
    return false;
  std::size_t host_end;
  // A bracketed IPv6 host holds colons of its own, so its end is the bracket: in "[::1]:3000" the
  // host is the first 5 characters and ":3000" is left. A search for ':' would cut it after "[".
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    host_end = close == std::string_view::npos ? authority.size() : close + 1;
  } else {
    // Without a colon find gives npos, and the minimum turns that into the whole length.
    host_end = std::min(authority.find(':'), authority.size());
  }
  const std::string_view host = authority.substr(0, host_end);
  const std::string_view rest = authority.substr(host_end);
  if (!rest.empty() && (rest[0] != ':' || !all_digits(rest.substr(1)))) return false;
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

bool bearer_token_matches(std::optional<std::string_view> authorization, std::string_view token) {
  if (!authorization) return false;
  const std::size_t space = authorization->find(' ');
  if (space == std::string_view::npos) return false;
  if (lower(authorization->substr(0, space)) != "bearer") return false;
  // An empty token matches nothing; without this line "Bearer " with a blank credential would hash
  // the same as an unset token.
  if (token.empty()) return false;
  std::string_view credential = authorization->substr(space + 1);
  while (!credential.empty() && blank(credential.front())) credential.remove_prefix(1);
  while (!credential.empty() && blank(credential.back())) credential.remove_suffix(1);
  // CRYPTO_memcmp needs equal lengths and takes the same time wherever the bytes differ, so the
  // digests are compared rather than the texts.
  const auto expected = sha256(token);
  const auto given = sha256(credential);
  return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

std::optional<std::string> decode_header_value(std::string_view value) {
  // The prefix takes 9 characters and the suffix 2. "=?base64?=" has only 10 and would match both
  // by sharing a '?', and size() - 11 below would then wrap around. Anything not in this form is
  // returned as it stands.
  if (!(value.size() > 10 && value.starts_with("=?base64?") && value.ends_with("?=")))
    return std::string(value);
  std::string_view encoded = value.substr(9, value.size() - 11);
  while (!encoded.empty() && encoded.back() == '=') encoded.remove_suffix(1);
  // Four digits make three bytes; a single digit left over carries 6 bits, too few for a byte.
  if (encoded.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : encoded) {
    const int v = base64_value(c);
    if (v < 0) return std::nullopt;
    // For "SGk" the values are 18, 6 and 36. After two digits acc is 1158 with 12 bits, and 1158
    // >> 4 gives 72, 'H'. The third makes 10 bits, and the low byte of 74148 >> 2 is 105, 'i'. The
    // 2 bits left are dropped. Old bits shift out of the unsigned acc harmlessly.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  if (!strict_json::is_valid_utf8(out)) return std::nullopt;
  return out;
}

// Without an answer the body stays unset, and to_response then sends no content type either, as
// for a 202.
HttpAnswer json_response(int status, std::optional<json> answer) {
  HttpAnswer out;
  out.status = status;
  out.body = std::move(answer);
  return out;
}

HttpAnswer invalid_request_response(int status, std::string message) {
  return json_response(status, mcp_protocol::error_response(nullptr, -32600, std::move(message)));
}

HttpAnswer header_mismatch_response(const json& id, std::string message) {
  return json_response(400, mcp_protocol::error_response(id, -32020, std::move(message)));
}

// Nothing returned means the message may go on. A body that names its version must be mirrored by
// the headers; otherwise only a version header, if sent, is held against the supported list.
std::optional<HttpAnswer> check_protocol_headers(const HeaderLookup& headers,
                                                 const json& message) {
  const json* id_member = member(message, "id");
  const json id = id_member != nullptr ? *id_member : json(nullptr);
  const auto header = headers("Mcp-Protocol-Version");
  const std::string shown = header ? std::string(*header) : "(missing)";
  // The last key is a single member name, slash included, not a path.
  if (const std::string* body = string_at(message, {"params", "_meta", "io.modelcontextprotocol/protocolVersion"})) {
    if (!header || *header != *body)
      return header_mismatch_response(
          id, "Header mismatch: MCP-Protocol-Version " + shown + " does not match the body's " + *body);
    const json* method_member = member(message, "method");
    // A message without an id or a text method has only its version compared.
    if (id_member == nullptr || method_member == nullptr || !method_member->is_string())
      return std::nullopt;
    const auto& method = method_member->get_ref<const std::string&>();
    const auto method_header = headers("Mcp-Method");
    if (!method_header || *method_header != method)
      return header_mismatch_response(
          id, "Header mismatch: Mcp-Method " +
                  (method_header ? std::string(*method_header) : "(missing)") +
                  " does not match the body's " + method);
    const std::string* name = nullptr;
    if (method == "tools/call" || method == "prompts/get")
      name = string_at(message, {"params", "name"});
    else if (method == "resources/read")
      name = string_at(message, {"params", "uri"});
    // Other methods, and a body lacking the name, need no Mcp-Name.
    if (name == nullptr) return std::nullopt;
    std::optional<std::string> decoded;
    // A value that cannot be decoded is treated like an absent header.
    if (auto raw = headers("Mcp-Name")) decoded = decode_header_value(*raw);
    if (!decoded || *decoded != *name)
      return header_mismatch_response(id, "Header mismatch: Mcp-Name " +
                                              (decoded ? *decoded : std::string("(missing)")) +
                                              " does not match the body's " + *name);
    return std::nullopt;
  }
  if (!header) return std::nullopt;
  for (const auto& v : mcp_protocol::supported_versions())
    if (v.get_ref<const std::string&>() == *header) return std::nullopt;
  json data = json::object();
  data["requested"] = std::string(*header);
  data["supported"] = mcp_protocol::supported_versions();
  return json_response(400, mcp_protocol::error_response(id, -32022, "Unsupported protocol version",
                                                         std::move(data)));
}

// The order decides which refusal is sent: a wrong path gets 404 before Host is looked at, and a
// GET gets 405 whether or not it carries the token. The token comes last, and nothing returned
// means the head passed.
std::optional<HttpAnswer> check_head(const RequestHead& head, std::uint16_t port,
                                     std::string_view token) {
  // The query is cut off: "/mcp?x=1" passes, "/mcp/" does not.
  const std::string_view path = head.target.substr(0, head.target.find('?'));
  if (path != "/mcp") return invalid_request_response(404, "Not found: the MCP endpoint is /mcp");
  // `sound` may be unset, and then no header is refused by it.
  auto sound = [&](std::string_view name) { return !head.sound || head.sound(name); };
  if (!sound("Host") || !host_allowed(head.headers("Host"), port))
    return invalid_request_response(403, "Forbidden: unexpected Host");
  if (!sound("Origin") || !origin_allowed(head.headers("Origin")))
    return invalid_request_response(403, "Forbidden: Origin is not local");
  if (head.method != "POST") {
    auto out = invalid_request_response(405, "Only POST is served");
    out.allow_post = true;
    return out;
  }
  if (!bearer_token_matches(head.headers("Authorization"), token)) {
    auto out = invalid_request_response(401, "Unauthorized: missing or wrong bearer token");
    out.www_authenticate = true;
    return out;
  }
  return std::nullopt;
}

HttpAnswer malformed_head_response(std::string_view reason) {
  return invalid_request_response(
      400, "Bad request: the request head cannot be read (" + std::string(reason) + ")");
}

// The body is parsed first because the header checks compare against it. A parse error is answered
// with a null id, as no id could be read.
std::expected<json, HttpAnswer> read_body(const HeaderLookup& headers, std::string_view body) {
  auto parsed = mcp_protocol::parse_message(body);
  if (!parsed)
    return std::unexpected(json_response(
        400, mcp_protocol::error_response(nullptr, -32700, "Parse error: " + parsed.error())));
  if (auto refused = check_protocol_headers(headers, *parsed)) return std::unexpected(*refused);
  return std::move(*parsed);
}

}  // namespace quillfen::mcp_http
