#pragma once
// The HTTP request of one copilot turn for Anthropic, an OpenAI-compatible
// service or Ollama: URL, headers and JSON body. The stored key goes to
// Anthropic and OpenAI-compatible services only, never to Ollama.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ai/provider.hpp"

namespace quillfen::ai {

struct HttpRequest {
  std::string url;  // base URL in effect followed by the provider's path
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // JSON
};

// POST {base}/v1/messages (anthropic), {base}/chat/completions
// (openai_compatible), {base}/api/chat (ollama). Errors: "No API key
// configured for Anthropic", "No API key configured for this provider",
// "The Claude Code provider runs the claude CLI, not an HTTP request",
// "No AI provider configured", and "The stored API key holds a line break"
// (it could not travel in a header).
std::expected<HttpRequest, std::string> ai_request_for_provider(
    const AiConfig& config, const std::optional<std::string>& api_key,
    const nlohmann::json& messages);

}  // namespace quillfen::ai
