#pragma once
// What the copilot knows of its provider: the provider word of the
// settings, the check the settings window runs before it saves the AI
// section, the base URL and model a request uses when the user left them
// empty, and the provider's API key, kept apart from settings.json in the
// enciphered file "ai_api_key.enc" of the application folder.
//
// A base URL must use https:// unless its host is this computer
// (localhost, 127.0.0.1, ::1): the key and the cluster's data travel in it.
// Ollama sends no key and may use http:// to any host.
//
// The key is read afresh for every request and never kept here; a damaged,
// foreign or unreadable key file reads as no key. Synchronous and short.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings/settings.hpp"

namespace quillfen::ai {

using settings::AiConfig;
using settings::AiProvider;

inline constexpr std::string_view kAnthropicBaseUrl = "https://api.anthropic.com";
inline constexpr std::string_view kOllamaBaseUrl = "http://localhost:11434";
inline constexpr std::string_view kAnthropicModel = "claude-opus-5";
inline constexpr std::string_view kClaudeCodeModel = "opus";
inline constexpr std::string_view kApiKeyFile = "ai_api_key.enc";

inline constexpr std::string_view kInsecureBaseUrl =
    "Base URL must use https:// unless it is this computer (localhost, 127.0.0.1, ::1)";
inline constexpr std::string_view kBadModelName =
    "The model name may hold only letters, digits and - . _ : [ ] / @";

// The provider a word names: trimmed, ASCII lower-cased, "-" read as "_";
// "none"/"off"/"disabled", "anthropic"/"claude", "openai"/"openai_api"/
// "openai_compatible", "ollama", "claude_code"/"claude_cli"/"claudecode".
// Else "Unknown AI provider '{}'" with the normalised word.
std::expected<AiProvider, std::string> parse_provider(std::string_view word);

// The settings window's check before it saves (first failure wins): the
// provider word; a base URL (trimmed; dropped for none and claude_code)
// beginning with "http://" or "https://" and holding a host, https unless
// local or Ollama; the trimmed model, required for openai_compatible and
// ollama and, for claude_code, 1 to 100 of letters, digits and -._:[]/@;
// a base URL for openai_compatible; max_context_lines 0 -> 100, above
// 5000 -> 5000.
std::expected<AiConfig, std::string> validate_provider(std::string_view provider_word,
                                                       std::string_view model,
                                                       std::optional<std::string_view> base_url,
                                                       std::uint32_t max_context_lines);

// The trimmed model, else the provider's default ("claude-opus-5" for
// anthropic, "opus" for claude_code, empty for the others).
std::string effective_model(const AiConfig& config);

// The trimmed base URL, else the provider's default, without trailing "/".
std::string default_base_url(const AiConfig& config);

// Whether the URL's host is this computer: localhost, 127.0.0.1 or ::1.
bool is_local_url(std::string_view url);
// Whether a provider may be reached at this base URL: https, or http to
// this computer, or any http for Ollama.
bool base_url_allowed(AiProvider provider, std::string_view url);

// A model name claude may be given on its command line.
bool is_safe_model_name(std::string_view model);

// The stored key, or none (no file, unreadable, undecipherable, empty, not
// UTF-8). Never reports or logs a problem.
std::optional<std::string> load_stored_api_key();

// Stores a key (temporary file, renamed over the old one, owner-only), or
// removes the stored key when `key` is empty. Errors: the application
// folder's and the cipher's own sentences, "Failed to remove stored API
// key: {}", "Failed to write API key: {}".
std::expected<void, std::string> store_api_key(std::string_view key);

}  // namespace quillfen::ai
