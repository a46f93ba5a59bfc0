/*
 * Fills in a streaming POST from the copilot's request and hands it to the program's web client,
 * passing answers and failures back unchanged.
 */
#include "core/ai/http_client.hpp"

namespace quillfen::ai {

std::expected<HttpClient, std::string> HttpClient::build() {
  auto client = web::HttpClient::build();
  if (!client) return std::unexpected(client.error());
  return HttpClient(std::move(*client));
}

kube::Task<std::expected<HttpAnswer, HttpFailure>> HttpClient::send(HttpRequest request,
                                                                    HttpLimits limits) const {
  web::Request r;
  r.method = web::Method::Post;
  r.url = std::move(request.url);
  r.headers = std::move(request.headers);
  r.body = std::move(request.body);
  r.accept = "text/event-stream, application/x-ndjson, application/json";
  // The coroutine reaches client_ through this, so the client must outlive the task.
  auto op = client_.send(std::move(r), limits);
  co_return co_await std::move(op);
}

}  // namespace quillfen::ai
