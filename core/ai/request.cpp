/*
 * Builds the URL, headers and JSON body of a turn from the configuration, the stored key and a
 * message list that does not yet hold the system prompt. The model and base URL come from
 * effective_model and default_base_url, so defaults are already applied. Where the prompt goes
 * depends on the provider.
 */
#include "core/ai/request.hpp"

#include <nlohmann/json.hpp>

#include "core/ai/messages.hpp"

namespace quillfen::ai {

namespace {

// The explicit length 3 keeps the NUL in the search set; without it the view would end before that
// byte.
bool header_safe(const std::string& value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

std::expected<HttpRequest, std::string> ai_request_for_provider(
    const AiConfig& config, const std::optional<std::string>& api_key,
    const nlohmann::json& messages) {
  using nlohmann::json;
  HttpRequest request;
  const std::string base = default_base_url(config);
  const std::string model = effective_model(config);
  const bool has_key = api_key && !api_key->empty();
  // Ollama is exempt because its headers never carry the key, so a malformed one does no harm
  // there.
  if (has_key && !header_safe(*api_key) && config.provider != AiProvider::Ollama)
    return std::unexpected("The stored API key holds a line break");
  json body;
  switch (config.provider) {
    case AiProvider::Anthropic:
      if (!has_key) return std::unexpected("No API key configured for Anthropic");
      request.url = base + "/v1/messages";
      request.headers = {{"x-api-key", *api_key},
                         {"anthropic-version", "2023-06-01"},
                         {"content-type", "application/json"}};
      // Anthropic takes the prompt in a top-level "system" field, so the messages go in unchanged;
      // the other two get it as the first message.
      body = {{"max_tokens", 8000},
              {"messages", messages},
              {"model", model},
              {"stream", true},
              {"system", system_prompt_text()}};
      break;
    case AiProvider::OpenAiCompatible:
      if (!has_key) return std::unexpected("No API key configured for this provider");
      request.url = base + "/chat/completions";
      request.headers = {{"Authorization", "Bearer " + *api_key},
                         {"content-type", "application/json"}};
      body = {{"messages", system_prompt(messages)}, {"model", model}, {"stream", true}};
      break;
    case AiProvider::Ollama:
      request.url = base + "/api/chat";
      request.headers = {{"content-type", "application/json"}};
      body = {{"messages", system_prompt(messages)}, {"model", model}, {"stream", true}};
      break;
    case AiProvider::ClaudeCode:
      return std::unexpected("The Claude Code provider runs the claude CLI, not an HTTP request");
    case AiProvider::None:
      return std::unexpected("No AI provider configured");
  }
  // Logs may hold broken UTF-8, on which a strict dump throws; with replace the bad bytes become
  // U+FFFD.
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return request;
}

}  // namespace quillfen::ai
