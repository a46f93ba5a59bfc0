#pragma once
// The copilot's one error type: everything that can end a turn badly, with
// its English text (log lines and the failure card's details), and the
// readiness check that runs before a turn and before the panel offers to
// ask.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/provider.hpp"

namespace quillfen::ai {

struct AiError {
  enum class Kind : std::uint8_t {
    NoProvider,
    MissingApiKey,  // provider
    MissingBaseUrl,
    MissingModel,
    InsecureBaseUrl,   // a base URL that is neither https nor this computer's
    Bundle,            // text
    Client,            // text
    Unreachable,       // text
    Http,              // status, text (the body)
    Stream,            // text
    Provider,          // text
    ClaudeCliMissing,  // text: an optional note
    ClaudeCliLoggedOut,
    AnswerTooLong,  // the answer passed kMaxAnswerBytes; what came before is kept
    LineTooLong,    // a streamed line passed kMaxLineBytes; what came before is kept
  };
  Kind kind = Kind::NoProvider;
  AiProvider provider = AiProvider::None;
  std::uint16_t status = 0;
  std::string text;
  // Unreachable or Stream: a time limit of the turn ended it (the provider
  // did not answer, fell silent, or did not finish in time).
  bool timed_out = false;

  static AiError of(Kind kind, std::string text = {}) {
    return {kind, AiProvider::None, 0, std::move(text)};
  }
  static AiError http(std::uint16_t status, std::string body) {
    return {Kind::Http, AiProvider::None, status, std::move(body)};
  }
  friend bool operator==(const AiError&, const AiError&) = default;
};

// The standard reason phrase of an HTTP status; empty when it has none.
std::string_view reason_phrase(unsigned status);

// The English text:
//   NoProvider "No AI provider configured. Set one up in Settings to use the copilot."
//   MissingApiKey "No API key configured for provider '{word}'."
//   MissingBaseUrl "No base URL configured for this provider."
//   MissingModel "No model configured for this provider."
//   InsecureBaseUrl kInsecureBaseUrl
//   Bundle, Client, Provider: the text itself
//   Unreachable "Failed to reach the AI provider: {}"
//   Http "AI provider returned HTTP {status} {reason}" and ": {body}" when there is a body
//   Stream "AI stream failed: {}"
//   ClaudeCliMissing "The claude CLI was not found. Install Claude Code, or set
//     QUILLFEN_CLAUDE_PATH to its executable." and the note after a blank
//   ClaudeCliLoggedOut "The claude CLI is not signed in. Run `claude auth login` in a
//     terminal, then retry."
//   AnswerTooLong kAnswerTooLongText
//   LineTooLong kLineTooLong
std::string error_text(const AiError& error);

inline constexpr std::string_view kAnswerTooLongText =
    "The answer is longer than 1 MiB, so the copilot stopped reading it.";

inline constexpr std::string_view kLoggedOutText =
    "The claude CLI is not signed in. Run `claude auth login` in a terminal, then retry.";

// The readiness check, first match wins: provider none; anthropic or
// openai_compatible without a stored key; an HTTP provider whose base URL in
// effect is empty, or not allowed (https unless local; Ollama any http);
// no model in effect. claude_code needs neither key nor base URL.
std::optional<AiError> config_problem(const AiConfig& config, bool key_present);

// max_context_lines held within 1..5000.
std::uint32_t context_line_limit(const AiConfig& config);

}  // namespace quillfen::ai
