#pragma once
// The copilot's requests go through the program's HTTP client
// (core/web/http_client.hpp): a POST that asks for a streamed answer.
#include <expected>
#include <string>

#include "core/ai/request.hpp"
#include "core/web/http_client.hpp"

namespace quillfen::ai {

using web::error_chain_text;
using web::HttpAnswer;
using web::HttpFailure;
using web::HttpLimits;

class HttpClient {
 public:
  static std::expected<HttpClient, std::string> build();
  kube::Task<std::expected<HttpAnswer, HttpFailure>> send(HttpRequest request,
                                                          HttpLimits limits) const;

 private:
  explicit HttpClient(web::HttpClient client) : client_(std::move(client)) {}
  web::HttpClient client_;
};

}  // namespace quillfen::ai
