// Errors as the API server words them, and small helpers every part of the
// fake server shares (time stamps, uids, base64).
#pragma once

#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace quillfen::fakecluster {

using json = nlohmann::json;

struct ApiError {
  int code = 500;
  std::string reason;
  std::string message;
  json details;  // null = no details

  json status() const;  // the Status object
};

template <typename T = json>
using Result = std::expected<T, ApiError>;

// `qualified` is "pods" or "deployments.apps".
ApiError not_found(const std::string& group, const std::string& plural, const std::string& name);
ApiError already_exists(const std::string& group, const std::string& plural,
                        const std::string& name);
ApiError conflict(const std::string& group, const std::string& plural, const std::string& name);
ApiError bad_request(const std::string& message);
ApiError invalid(const std::string& group, const std::string& kind, const std::string& name,
                 const std::string& field, const std::string& cause_reason,
                 const std::string& detail);
ApiError gone(const std::string& message);
ApiError unsupported_media(const std::string& content_type);
ApiError method_not_allowed();
ApiError status_for_code(int code, std::string reason, std::string message);

json success_status(const json& details = nullptr);

std::string rfc3339(std::chrono::system_clock::time_point t);
std::string rfc3339_nano(std::chrono::system_clock::time_point t);
void append_rfc3339_nano(std::string& out, std::chrono::system_clock::time_point t);
std::string rfc3339_micro(std::chrono::system_clock::time_point t);  // a MicroTime
std::string now_rfc3339();
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(const std::string& text);
std::string new_uid();
std::string random_suffix(std::size_t n);  // lowercase letters and digits, as generateName
std::string base64_encode(std::string_view data);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace quillfen::fakecluster
