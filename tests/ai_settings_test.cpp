#include <gtest/gtest.h>

#include <filesystem>

#include "core/ai/error.hpp"
#include "core/ai/provider.hpp"
#include "tests/settings_env.hpp"

namespace {

namespace ai = quillfen::ai;
using quillfen::settings::AiConfig;
using quillfen::settings::AiProvider;

TEST(AiProviderWords, NormalisedBeforeMatching) {
  struct Case {
    const char* word;
    AiProvider provider;
  } cases[] = {{"  Claude-Code ", AiProvider::ClaudeCode},
               {"CLAUDE", AiProvider::Anthropic},
               {"OpenAI", AiProvider::OpenAiCompatible},
               {"Off", AiProvider::None},
               {"", AiProvider::None},
               {"openai-api", AiProvider::OpenAiCompatible},
               {"claudecode", AiProvider::ClaudeCode},
               {"ollama", AiProvider::Ollama}};
  for (const auto& c : cases) EXPECT_EQ(ai::parse_provider(c.word), c.provider) << c.word;
  EXPECT_EQ(ai::parse_provider(" GPT-4 ").error(), "Unknown AI provider 'gpt_4'");
}

TEST(AiProviderValidation, FirstFailureWins) {
  const std::string long_model(101, 'a');
  struct Case {
    const char* provider;
    const char* model;
    std::optional<std::string_view> url;
    std::string error;
  } cases[] = {
      {"anthropic", "", "HTTPS://api.example.com", "Base URL must start with http:// or https://"},
      {"anthropic", "", "https://", "Base URL is missing a host"},
      {"anthropic", "", "http://a", "Base URL is missing a host"},
      {"openai", "", std::nullopt, "A model name is required for this provider"},
      {"openai", "gpt", std::nullopt, "An OpenAI-compatible provider requires a base URL"},
      {"openai", "gpt", "   ", "An OpenAI-compatible provider requires a base URL"},
      {"ollama", " ", std::nullopt, "A model name is required for this provider"},
      // The key and the cluster's data must not travel in the clear, except
      // to this computer; Ollama sends no key.
      {"anthropic", "", "http://api.example.com", std::string(ai::kInsecureBaseUrl)},
      {"openai", "m", "http://10.0.0.5:8000/v1", std::string(ai::kInsecureBaseUrl)},
      {"claude_code", "opus; rm -rf /", std::nullopt, std::string(ai::kBadModelName)},
      {"claude_code", long_model.c_str(), std::nullopt, std::string(ai::kBadModelName)},
      {"bard", "", std::nullopt, "Unknown AI provider 'bard'"},
  };
  for (const auto& c : cases) {
    auto r = ai::validate_provider(c.provider, c.model, c.url, 100);
    ASSERT_FALSE(r) << c.provider << " " << c.model;
    EXPECT_EQ(r.error(), c.error) << c.provider << " " << c.model;
  }
}

TEST(AiProviderValidation, AcceptedSettings) {
  auto anthropic = ai::validate_provider("anthropic", " ", std::nullopt, 0);
  ASSERT_TRUE(anthropic);
  EXPECT_EQ(anthropic->max_context_lines, 100u);
  EXPECT_EQ(ai::effective_model(*anthropic), "claude-opus-5");
  EXPECT_EQ(ai::default_base_url(*anthropic), "https://api.anthropic.com");

  auto slashes = ai::validate_provider("openai", " gpt-x ", " https://ab/v1/// ", 7000);
  ASSERT_TRUE(slashes);
  EXPECT_EQ(slashes->base_url, "https://ab/v1///");  // stored as typed, trimmed
  EXPECT_EQ(slashes->model, "gpt-x");
  EXPECT_EQ(slashes->max_context_lines, 5000u);
  EXPECT_EQ(ai::default_base_url(*slashes), "https://ab/v1");

  for (auto url : {"http://localhost:8080", "http://127.0.0.1:1", "http://[::1]:11434/"})
    EXPECT_TRUE(ai::validate_provider("openai", "m", url, 100)) << url;
  auto ollama = ai::validate_provider("ollama", "llama3", "http://gpu-box.lan:11434", 5000);
  ASSERT_TRUE(ollama);
  EXPECT_EQ(ollama->max_context_lines, 5000u);
  auto local_ollama = ai::validate_provider("ollama", "llama3", std::nullopt, 100);
  EXPECT_EQ(ai::default_base_url(*local_ollama), "http://localhost:11434");

  auto claude = ai::validate_provider("claude-code", "", "https://dropped.example", 100);
  ASSERT_TRUE(claude);
  EXPECT_FALSE(claude->base_url);
  EXPECT_EQ(ai::effective_model(*claude), "opus");
  EXPECT_TRUE(ai::validate_provider("claude_code", "claude-sonnet-4.5[1m]", std::nullopt, 100));
  EXPECT_TRUE(ai::validate_provider("none", "x", "nonsense", 3));
}

TEST(AiReadiness, ProblemsInOrder) {
  auto config = [](AiProvider p, std::string model = {}, std::optional<std::string> url = {}) {
    AiConfig c;
    c.provider = p;
    c.model = std::move(model);
    c.base_url = std::move(url);
    return c;
  };
  using K = ai::AiError::Kind;
  struct Case {
    AiConfig config;
    bool key;
    std::optional<K> problem;
  } cases[] = {
      {config(AiProvider::None), true, K::NoProvider},
      {config(AiProvider::Anthropic), false, K::MissingApiKey},
      {config(AiProvider::OpenAiCompatible, "m"), true, K::MissingBaseUrl},
      {config(AiProvider::OpenAiCompatible, "m", "   "), true, K::MissingBaseUrl},
      {config(AiProvider::OpenAiCompatible, "m", "/"), true, K::MissingBaseUrl},
      {config(AiProvider::OpenAiCompatible, "m", "http://example.com"), true, K::InsecureBaseUrl},
      {config(AiProvider::Ollama), false, K::MissingModel},
      {config(AiProvider::Ollama, "m", "http://box:11434"), false, std::nullopt},
      {config(AiProvider::ClaudeCode), false, std::nullopt},
      {config(AiProvider::Anthropic), true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto problem = ai::config_problem(c.config, c.key);
    EXPECT_EQ(problem ? std::optional<K>(problem->kind) : std::nullopt, c.problem)
        << quillfen::settings::provider_word(c.config.provider);
  }
  EXPECT_EQ(ai::config_problem(config(AiProvider::Anthropic), false)->provider,
            AiProvider::Anthropic);
  AiConfig lines;
  for (auto [in, out] :
       {std::pair{0u, 1u}, {1u, 1u}, {4999u, 4999u}, {5000u, 5000u}, {12000u, 5000u}}) {
    lines.max_context_lines = in;
    EXPECT_EQ(ai::context_line_limit(lines), out);
  }
}

TEST(AiErrors, Texts) {
  using E = ai::AiError;
  E missing = E::of(E::Kind::MissingApiKey);
  missing.provider = AiProvider::OpenAiCompatible;
  EXPECT_EQ(ai::error_text(missing), "No API key configured for provider 'openai_compatible'.");
  EXPECT_EQ(ai::error_text(E::http(429, "slow down")),
            "AI provider returned HTTP 429 Too Many Requests: slow down");
  EXPECT_EQ(ai::error_text(E::http(401, "")), "AI provider returned HTTP 401 Unauthorized");
  EXPECT_EQ(ai::error_text(E::http(299, "")), "AI provider returned HTTP 299 ");
  EXPECT_EQ(ai::error_text(E::of(E::Kind::Unreachable, "refused")),
            "Failed to reach the AI provider: refused");
  EXPECT_EQ(ai::error_text(E::of(E::Kind::Stream, "cut")), "AI stream failed: cut");
  EXPECT_EQ(ai::error_text(E::of(E::Kind::Bundle, "Failed to fetch Pod 'x': gone")),
            "Failed to fetch Pod 'x': gone");
}

TEST(AiApiKey, StoredEncipheredAndRemoved) {
  quillfen::testing::TempProfile profile;
  EXPECT_FALSE(ai::load_stored_api_key());
  ASSERT_TRUE(ai::store_api_key("sk-ant-test-ключ"));
  EXPECT_EQ(ai::load_stored_api_key(), "sk-ant-test-ключ");
  const auto file = profile.app_folder() / "ai_api_key.enc";
  const std::string stored = quillfen::testing::read_file(file);
  EXPECT_EQ(stored.find("sk-ant"), std::string::npos);
  EXPECT_EQ(stored.size(), 12 + std::string("sk-ant-test-ключ").size() + 16);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  ASSERT_TRUE(ai::store_api_key("second"));  // replaced, never written in place
  EXPECT_EQ(ai::load_stored_api_key(), "second");
  ASSERT_TRUE(ai::store_api_key(""));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(ai::store_api_key(""));  // nothing to remove is fine

  // Damaged, short or foreign files are no key.
  for (std::string bytes : {std::string(12, 'x'), std::string(40, 'y')}) {
    quillfen::testing::write_file(file, bytes);
    EXPECT_FALSE(ai::load_stored_api_key());
  }
  ASSERT_TRUE(ai::store_api_key("third"));
  std::filesystem::remove(profile.app_folder() / ".key");  // another machine's key
  EXPECT_FALSE(ai::load_stored_api_key());
}

}  // namespace
