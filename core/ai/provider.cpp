/*
 * Turns the settings' provider fields into a checked AiConfig, fills in defaults when a request
 * needs them, and keeps the API key in an enciphered file. validate_provider keeps an empty model
 * or base URL as it is where the provider has a default; effective_model and default_base_url
 * supply that default later, at each use. The key never enters AiConfig: it is stored and loaded
 * by separate functions that go to the file on each call.
 */
#include "core/ai/provider.hpp"

#include <fmt/format.h>

#include <boost/url/parse.hpp>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/bounded_text.hpp"
#include "core/settings/files.hpp"
#include "core/text.hpp"

namespace quillfen::ai {

namespace {

namespace fs = std::filesystem;

// Changes A to Z only, whatever the locale; bytes of multi-byte characters pass through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// OpenAI-compatible services have no default address, so they get an empty view, which is why
// validate_provider insists on a base URL for them.
std::string_view default_url_of(AiProvider provider) {
  switch (provider) {
    case AiProvider::Anthropic:
      return kAnthropicBaseUrl;
    case AiProvider::Ollama:
      return kOllamaBaseUrl;
    default:
      return {};
  }
}

bool http_provider(AiProvider p) {
  return p == AiProvider::Anthropic || p == AiProvider::OpenAiCompatible || p == AiProvider::Ollama;
}

}  // namespace

// Works on a normalised copy, so " Claude-Code " is compared as "claude_code". Plain "claude"
// means the Anthropic HTTP service, not the command-line tool, and an empty word means no
// provider.
std::expected<AiProvider, std::string> parse_provider(std::string_view word) {
  std::string w = ascii_lower(text::trim(word));
  for (char& c : w)
    if (c == '-') c = '_';
  if (w.empty() || w == "none" || w == "off" || w == "disabled") return AiProvider::None;
  if (w == "anthropic" || w == "claude") return AiProvider::Anthropic;
  if (w == "openai" || w == "openai_api" || w == "openai_compatible")
    return AiProvider::OpenAiCompatible;
  if (w == "ollama") return AiProvider::Ollama;
  if (w == "claude_code" || w == "claude_cli" || w == "claudecode") return AiProvider::ClaudeCode;
  // The word comes from outside and may be of any length, so it is cut before it goes into the
  // message.
  return std::unexpected(
      fmt::format("Unknown AI provider '{}'", bounded_text::cut(w, bounded_text::kMaxBytes)));
}

// Compares the whole parsed host, so a name that merely begins with "localhost" is not local. A
// URL that does not parse counts as not local.
bool is_local_url(std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return false;
  std::string host = ascii_lower(u->encoded_host_address());
  // An IPv6 host may stand in brackets, as in "[::1]"; they come off so that it matches the bare
  // form below.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

// The scheme is matched in lower case only, and any scheme but these two is refused for every
// provider, Ollama included.
bool base_url_allowed(AiProvider provider, std::string_view url) {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  return provider == AiProvider::Ollama || is_local_url(url);
}

bool is_safe_model_name(std::string_view model) {
  if (model.empty() || model.size() > 100) return false;
  for (char c : model) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("-._:[]/@").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::expected<AiConfig, std::string> validate_provider(std::string_view provider_word,
                                                       std::string_view model,
                                                       std::optional<std::string_view> base_url,
                                                       std::uint32_t max_context_lines) {
  auto provider = parse_provider(provider_word);
  if (!provider) return std::unexpected(provider.error());
  AiConfig config;
  config.provider = *provider;
  std::string_view url = base_url ? text::trim(*base_url) : std::string_view();
  // For the none and claude_code providers a given URL is dropped without being checked, so a
  // leftover value can't block saving.
  if (!url.empty() && http_provider(*provider)) {
    if (!url.starts_with("http://") && !url.starts_with("https://"))
      return std::unexpected("Base URL must start with http:// or https://");
    if (trim_slashes(url).size() <= std::string_view("https://").size())
      return std::unexpected("Base URL is missing a host");
    if (!base_url_allowed(*provider, url)) return std::unexpected(std::string(kInsecureBaseUrl));
    config.base_url = std::string(url);
  }
  config.model = std::string(text::trim(model));
  // These two have no default in effective_model, so an empty name would reach the request as an
  // empty model.
  if (config.model.empty() &&
      (*provider == AiProvider::OpenAiCompatible || *provider == AiProvider::Ollama))
    return std::unexpected("A model name is required for this provider");
  // An empty name skips the check because is_safe_model_name refuses it, while here it stands for
  // the default model.
  if (*provider == AiProvider::ClaudeCode && !config.model.empty() &&
      !is_safe_model_name(config.model))
    return std::unexpected(std::string(kBadModelName));
  if (*provider == AiProvider::OpenAiCompatible && !config.base_url)
    return std::unexpected("An OpenAI-compatible provider requires a base URL");
  // 0 becomes 100, 7000 becomes 5000 and 250 stays 250.
  config.max_context_lines =
      max_context_lines == 0 ? 100 : (max_context_lines > 5000 ? 5000 : max_context_lines);
  return config;
}

std::string effective_model(const AiConfig& config) {
  std::string_view model = text::trim(config.model);
  if (!model.empty()) return std::string(model);
  if (config.provider == AiProvider::Anthropic) return std::string(kAnthropicModel);
  if (config.provider == AiProvider::ClaudeCode) return std::string(kClaudeCodeModel);
  return {};
}

std::string default_base_url(const AiConfig& config) {
  std::string_view url = config.base_url ? text::trim(*config.base_url) : std::string_view();
  if (url.empty()) url = default_url_of(config.provider);
  return std::string(trim_slashes(url));
}

std::optional<std::string> load_stored_api_key() {
  auto dir = settings::app_dir();
  if (!dir) return std::nullopt;
  const fs::path path = *dir / kApiKeyFile;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto stored = settings::files::read_file(path);
  if (!stored) return std::nullopt;
  auto key = settings::load_or_create_encryption_key();
  if (!key || stored->size() < 13) return std::nullopt;
  auto plain = settings::decrypt_secret(
      *key, std::span(reinterpret_cast<const std::uint8_t*>(stored->data()), stored->size()));
  if (!plain || plain->empty()) return std::nullopt;
  std::string text(plain->begin(), plain->end());
  // Any difference between the key and its valid UTF-8 form means the bytes were not proper text,
  // and the key then counts as absent.
  if (bounded_text::valid_utf8(text) != text) return std::nullopt;
  return text;
}

std::expected<void, std::string> store_api_key(std::string_view key) {
  auto dir = settings::app_dir();
  if (!dir) return std::unexpected(dir.error());
  const fs::path path = *dir / kApiKeyFile;
  if (key.empty()) {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so clearing a key that was never stored
    // succeeds.
    fs::remove(path, ec);
    if (ec)
      return std::unexpected(fmt::format("Failed to remove stored API key: {}", ec.message()));
    return {};
  }
  auto local = settings::load_or_create_encryption_key();
  if (!local) return std::unexpected(local.error());
  auto sealed = settings::encrypt_secret(
      *local, std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
  if (!sealed) return std::unexpected(sealed.error());
  auto written = settings::files::replace_file(
      path, std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
  if (!written) return std::unexpected(fmt::format("Failed to write API key: {}", written.error()));
  return {};
}

}  // namespace quillfen::ai
