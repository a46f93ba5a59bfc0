/*
 * Puts an AiError into words and checks an AI configuration for what it lacks. config_problem
 * yields the first obstacle as an AiError, which error_text can render; reason_phrase supplies the
 * status words for the HTTP case. The functions keep no state and work from their arguments.
 */
#include "core/ai/error.hpp"

#include <fmt/format.h>

#include <boost/beast/http/status.hpp>

#include "core/ai/stream.hpp"

namespace quillfen::ai {

std::string_view reason_phrase(unsigned status) {
  namespace http = boost::beast::http;
  // A code Beast does not know gives an empty phrase, so the cast below is reached just for known
  // ones: 404 gives "Not Found".
  if (http::int_to_status(status) == http::status::unknown) return {};
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return {reason.data(), reason.size()};
}

std::string error_text(const AiError& e) {
  using K = AiError::Kind;
  switch (e.kind) {
    case K::NoProvider:
      return "No AI provider configured. Set one up in Settings to use the copilot.";
    case K::MissingApiKey:
      return fmt::format("No API key configured for provider '{}'.",
                         settings::provider_word(e.provider));
    case K::MissingBaseUrl:
      return "No base URL configured for this provider.";
    case K::MissingModel:
      return "No model configured for this provider.";
    case K::InsecureBaseUrl:
      return std::string(kInsecureBaseUrl);
    // Whoever makes one of these errors supplies the whole message, as run_claude does with "Could
    // not start ...", so nothing is put in front.
    case K::Bundle:
    case K::Client:
    case K::Provider:
      return e.text;
    case K::Unreachable:
      return fmt::format("Failed to reach the AI provider: {}", e.text);
    case K::Http: {
      // Status 429 with the text "slow down" gives "AI provider returned HTTP 429 Too Many
      // Requests: slow down"; without a text the colon is left off.
      std::string out =
          fmt::format("AI provider returned HTTP {} {}", e.status, reason_phrase(e.status));
      if (!e.text.empty()) out += ": " + e.text;
      return out;
    }
    case K::Stream:
      return fmt::format("AI stream failed: {}", e.text);
    case K::ClaudeCliMissing: {
      std::string out =
          "The claude CLI was not found. Install Claude Code, or set QUILLFEN_CLAUDE_PATH to its "
          "executable.";
      if (!e.text.empty()) out += " " + e.text;
      return out;
    }
    case K::ClaudeCliLoggedOut:
      return std::string(kLoggedOutText);
    case K::AnswerTooLong:
      return std::string(kAnswerTooLongText);
    case K::LineTooLong:
      return std::string(kLineTooLong);
  }
  return {};
}

// The order of the checks decides which problem is reported when there are several. Ollama needs
// no key but does need an allowed URL; a provider named in neither list goes straight to the model
// check.
std::optional<AiError> config_problem(const AiConfig& config, bool key_present) {
  const AiProvider p = config.provider;
  if (p == AiProvider::None) return AiError::of(AiError::Kind::NoProvider);
  if ((p == AiProvider::Anthropic || p == AiProvider::OpenAiCompatible) && !key_present) {
    AiError e = AiError::of(AiError::Kind::MissingApiKey);
    e.provider = p;
    return e;
  }
  if (p == AiProvider::Anthropic || p == AiProvider::OpenAiCompatible || p == AiProvider::Ollama) {
    const std::string url = default_base_url(config);
    if (url.empty()) return AiError::of(AiError::Kind::MissingBaseUrl);
    if (!base_url_allowed(p, url)) return AiError::of(AiError::Kind::InsecureBaseUrl);
  }
  if (effective_model(config).empty()) return AiError::of(AiError::Kind::MissingModel);
  return std::nullopt;
}

std::uint32_t context_line_limit(const AiConfig& config) {
  // Clamps to 1..5000: 0 becomes 1, 1200 stays, 9000 becomes 5000.
  if (config.max_context_lines == 0) return 1;
  return config.max_context_lines >= 5000 ? 5000 : config.max_context_lines;
}

}  // namespace quillfen::ai
