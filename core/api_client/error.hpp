// Errors of the Kubernetes API client. Light header: no Asio, no Beast.
//
// `kube`: our Kubernetes API client, light headers: `kube::Error` (the API's `Status` with code
// and reason; display "ApiError: ...", "HttpError: ..." and the other forms), kubeconfig loading
// and merging, in-cluster config, `ClientConfig`, names, paths and request parameters.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::kube {

// The API server's `Status` object (kind Status, apiVersion v1), as sent with
// a refused request, in a watch ERROR event or at the end of an exec session.
struct Status {
  std::string status;   // "Success" or "Failure"
  int code = 0;         // HTTP status code the server gave the failure
  std::string reason;   // machine reason: NotFound, Forbidden, Conflict, ...
  std::string message;  // the server's sentence
  nlohmann::json metadata = nlohmann::json::object();
  nlohmann::json details;  // null when the server sent none

  // Reads a Status from JSON; nullopt when `j` is not a Status object. The
  // exec error channel sends Status objects without kind and apiVersion:
  // `require_kind` false accepts any object with a "status" member.
  static std::optional<Status> from_json(const nlohmann::json& j, bool require_kind = true);
  nlohmann::json to_json() const;
};

// What part of the request failed. Callers branch on this and on
// Error::code(), never on the text.
enum class ErrorKind {
  Api,           // the server answered with a failure status
  Decode,        // the answer's body could not be read as what was asked for
  BuildRequest,  // the request could not be built (bad name, bad header value)
  Service,       // connecting, a time-out, a cancelled request, the connection pool
  Http,          // the HTTP exchange failed (connection dropped, malformed answer)
  Auth,          // the credentials could not be obtained
  Tls,           // the TLS handshake or the TLS material failed
  Upgrade,       // a WebSocket upgrade was refused without a Status body
  Protocol,      // a streaming sub-protocol (exec, port-forward) was broken
};

struct Error {
  ErrorKind kind = ErrorKind::Service;
  std::string message;           // the cause, without the prefix
  std::optional<Status> status;  // set for ErrorKind::Api
  int http_status = 0;           // HTTP status when the server answered, else 0
  bool cancelled = false;        // the request was cancelled by its caller
  bool timed_out = false;        // the request ran out of time

  // The HTTP status of a refusal (Status.code, else the HTTP status), 0 when
  // the server gave no answer.
  int code() const;
  // Status.reason for API errors, else empty.
  std::string_view reason() const;
  bool is_not_found() const { return code() == 404; }

  // The display text: "ApiError: <message>: <reason> (<status>)",
  // "Error deserializing response: ...", "Failed to build request: ...",
  // "ServiceError: ...", "HttpError: ...", "auth error: ...", "TLS error: ...".
  std::string to_string() const;
  // The text a person is shown: for a refusal with a message, the server's
  // own message alone (not the Status object around it); else to_string().
  std::string shown_text() const;

  static Error api(Status s);
  static Error decode(std::string msg);
  static Error build(std::string msg);
  static Error service(std::string msg);
  static Error http(std::string msg);
  static Error auth(std::string msg);
  static Error tls(std::string msg);
  static Error protocol(std::string msg);
};

template <class T>
using Result = std::expected<T, Error>;

// Builds the error for a failure answer: a Status body when the server sent
// one, else a Status made from the HTTP status and the body text (as
// client-go does for non-Status answers).
Error error_from_response(int http_status, std::string_view body);

}  // namespace quillfen::kube
