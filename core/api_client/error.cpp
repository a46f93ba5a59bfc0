/*
 * Turns failed API calls into one Error value and renders it as text. A response body goes through
 * error_from_response, which reads a Status from it or builds one from the HTTP code, and
 * Error::api wraps that Status; failures with no Status come from the small factories made by the
 * macro. Text received from outside is cut when it is stored and again when it is shown, and JSON
 * is dumped with bad bytes replaced, so later readers can use it as it is.
 */
#include "core/api_client/error.hpp"

#include <fmt/format.h>

#include "core/bounded_json.hpp"
#include "core/bounded_text.hpp"

namespace quillfen::kube {

namespace {

// JSON text of a value that may hold invalid UTF-8 from the server: such
// bytes are replaced instead of throwing.
std::string safe_dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A missing member and one of another type both read as empty, so a malformed Status yields
// blanks, not a type exception.
std::string str_member(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) return it->get<std::string>();
  return {};
}

// The reason the API server uses for an HTTP status it did not explain.
std::string reason_for_code(int code) {
  switch (code) {
    case 400:
      return "BadRequest";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "NotFound";
    case 405:
      return "MethodNotAllowed";
    case 406:
      return "NotAcceptable";
    case 409:
      return "Conflict";
    case 410:
      return "Expired";
    case 413:
      return "RequestEntityTooLarge";
    case 415:
      return "UnsupportedMediaType";
    case 422:
      return "Invalid";
    case 429:
      return "TooManyRequests";
    case 500:
      return "InternalError";
    case 503:
      return "ServiceUnavailable";
    case 504:
      return "Timeout";
    // Codes without an entry, 502 for one, end up here.
    default:
      return "Unknown";
  }
}

}  // namespace

std::optional<Status> Status::from_json(const nlohmann::json& j, bool require_kind) {
  if (!j.is_object()) return std::nullopt;
  // With require_kind the object must name itself a Status; without it a "status" member of
  // whatever type is enough, and a non-string one then reads as empty.
  if (require_kind ? str_member(j, "kind") != "Status" : !j.contains("status")) return std::nullopt;
  Status s;
  s.status = str_member(j, "status");
  if (auto it = j.find("code"); it != j.end() && it->is_number_integer()) s.code = it->get<int>();
  // The server's texts are outside text: kept valid and short.
  s.reason = bounded_text::cut(str_member(j, "reason"), 256);
  s.message = bounded_text::cut(str_member(j, "message"));
  if (auto it = j.find("metadata"); it != j.end() && it->is_object()) s.metadata = *it;
  if (auto it = j.find("details"); it != j.end()) s.details = *it;
  return s;
}

nlohmann::json Status::to_json() const {
  // Members in the order the display text shows them.
  nlohmann::ordered_json j;
  j["status"] = status;
  j["code"] = code;
  j["message"] = message;
  j["metadata"] = metadata;
  j["reason"] = reason;
  j["details"] = details;
  // Going through safe_dump and back replaces invalid UTF-8 in the strings, so a caller can dump
  // the result without a throw.
  return nlohmann::json::parse(safe_dump(j));
}

int Error::code() const {
  // A Status code of 0 counts as not given: with code 0 and http_status 502 the result is 502.
  if (status && status->code != 0) return status->code;
  return http_status;
}

// The view points into this Error's status, so it must not outlive the Error or a change to that
// status.
std::string_view Error::reason() const {
  if (status) return status->reason;
  return {};
}

namespace {

std::string display_text(const Error& e) {
  const auto& kind = e.kind;
  const auto& status = e.status;
  const auto& message = e.message;
  switch (kind) {
    case ErrorKind::Api: {
      // An Api error without a Status is shown with default fields instead of dereferencing
      // nothing.
      const Status& s = status ? *status : Status{};
      nlohmann::ordered_json dump;
      dump["status"] = s.status;
      dump["code"] = s.code;
      dump["message"] = s.message;
      dump["metadata"] = s.metadata;
      dump["reason"] = s.reason;
      dump["details"] = s.details;
      return fmt::format("ApiError: {}: {} ({})", s.message, s.reason, safe_dump(dump));
    }
    case ErrorKind::Decode:
      return "Error deserializing response: " + message;
    case ErrorKind::BuildRequest:
      return "Failed to build request: " + message;
    case ErrorKind::Service:
      return "ServiceError: " + message;
    case ErrorKind::Http:
      return "HttpError: " + message;
    case ErrorKind::Auth:
      return "auth error: " + message;
    case ErrorKind::Tls:
      return "TLS error: " + message;
    // Upgrade and Protocol share the Http prefix, so tell them apart by `kind`, not by the text.
    case ErrorKind::Upgrade:
      return "HttpError: " + message;
    case ErrorKind::Protocol:
      return "HttpError: " + message;
  }
  return message;
}

}  // namespace

// Never throws: invalid UTF-8 (a server's bytes, or a body it cut inside a
// character) is replaced, and the text is cut with a mark at a few KiB.
std::string Error::to_string() const {
  return bounded_text::cut(display_text(*this), bounded_text::kMaxLineBytes);
}

std::string Error::shown_text() const {
  // Gives people the server's own sentence without the JSON dump; an Api error with an empty
  // message falls back to the full text.
  if (kind == ErrorKind::Api && status && !status->message.empty())
    return bounded_text::cut(status->message, bounded_text::kMaxLineBytes);
  return to_string();
}

Error Error::api(Status s) {
  Error e;
  e.kind = ErrorKind::Api;
  // Message and code are copied before `s` is moved from below; keep this order.
  e.message = s.message;
  e.http_status = s.code;
  e.status = std::move(s);
  return e;
}

// Each factory sets only kind and message, so these errors carry no Status and reason() is empty
// for them.
#define QUILLFEN_KUBE_ERROR_CTOR(fn, k) \
  Error Error::fn(std::string msg) {    \
    Error e;                            \
    e.kind = ErrorKind::k;              \
    e.message = std::move(msg);         \
    return e;                           \
  }
QUILLFEN_KUBE_ERROR_CTOR(decode, Decode)
QUILLFEN_KUBE_ERROR_CTOR(build, BuildRequest)
QUILLFEN_KUBE_ERROR_CTOR(service, Service)
QUILLFEN_KUBE_ERROR_CTOR(http, Http)
QUILLFEN_KUBE_ERROR_CTOR(auth, Auth)
QUILLFEN_KUBE_ERROR_CTOR(tls, Tls)
QUILLFEN_KUBE_ERROR_CTOR(protocol, Protocol)
#undef QUILLFEN_KUBE_ERROR_CTOR

Error error_from_response(int http_status, std::string_view body) {
  auto j = bounded_json::parse(body);
  if (j) {
    if (auto s = Status::from_json(*j)) {
      // Fills in the code a body left out, so code() and the display text agree with the response.
      if (s->code == 0) s->code = http_status;
      Error e = Error::api(std::move(*s));
      // Error::api took the code from the body, which may differ. For HTTP 500 with a body code of
      // 404, http_status stays 500 while code() gives 404.
      e.http_status = http_status;
      return e;
    }
  }
  // Reached for a body that does not parse and for JSON that is no Status; its text then becomes
  // part of the message.
  Status s;
  s.status = "Failure";
  s.code = http_status;
  s.reason = reason_for_code(http_status);
  std::string text = bounded_text::cut(body);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  // A 502 with "bad gateway\n" gives "the server answered HTTP 502: bad gateway"; a blank body
  // leaves out the colon and text.
  s.message = text.empty() ? fmt::format("the server answered HTTP {}", http_status)
                           : fmt::format("the server answered HTTP {}: {}", http_status, text);
  Error e = Error::api(std::move(s));
  e.http_status = http_status;
  return e;
}

}  // namespace quillfen::kube
