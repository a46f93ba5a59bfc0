#include "core/ai/turn.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <mutex>

#include "core/ai/bundle.hpp"
#include "core/ai/cancel.hpp"
#include "core/ai/claude_code.hpp"
#include "core/ai/request.hpp"
#include "core/bounded_text.hpp"
#include "core/log.hpp"
#include "core/redact/redact.hpp"
#include "core/text.hpp"

namespace quillfen::ai {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using K = AiError::Kind;

constexpr std::string_view kTarget = "quillfen_core::ai";
constexpr std::size_t kErrorBodyBytes = 64 * 1024;
constexpr std::size_t kErrorBodyChars = 500;

std::expected<void, AiError> success() {
  return {};
}

// What a line does to the turn: nothing, the end, or an error.
enum class LineOutcome { Go, End, Failed };

LineOutcome apply_line(AiProvider provider, const std::string& line,
                       const std::function<void(std::string)>& on_text,
                       std::optional<AiError>& error, bool at_end) {
  StreamEvent e = parse_provider_line(provider, line);
  switch (e.kind) {
    case StreamEvent::Kind::Text:
      on_text(std::move(e.text));
      return LineOutcome::Go;
    case StreamEvent::Kind::Done:
      return at_end ? LineOutcome::Go : LineOutcome::End;
    case StreamEvent::Kind::Error:
      error = AiError::of(K::Provider, std::move(e.text));
      return LineOutcome::Failed;
    case StreamEvent::Kind::Ignore:
      break;
  }
  return LineOutcome::Go;
}

}  // namespace

StreamEvent parse_provider_line(AiProvider provider, std::string_view line) {
  switch (provider) {
    case AiProvider::Anthropic:
      return parse_anthropic_line(line);
    case AiProvider::OpenAiCompatible:
      return parse_openai_chunk(line);
    case AiProvider::Ollama:
      return parse_ollama_line(line);
    case AiProvider::ClaudeCode:
      return claude_code::stream_line_or_error(line);
    case AiProvider::None:
      break;
  }
  return StreamEvent::ignore();
}

std::expected<HttpClient, std::string> http_client() {
  static std::once_flag once;
  static std::expected<HttpClient, std::string>* built = nullptr;
  std::call_once(once, [] {
    auto client = HttpClient::build();
    if (!client) log::error(kTarget, "Failed to build AI HTTP client: {}", client.error());
    built = new std::expected<HttpClient, std::string>(std::move(client));
  });
  if (!*built) return std::unexpected("Failed to build HTTP client");
  return **built;
}

kube::Task<std::expected<void, AiError>> run_turn(std::optional<std::string> api_key,
                                                  std::string request_key,
                                                  std::vector<ChatMessage> conversation,
                                                  ObjectTarget target, AiConfig config,
                                                  std::function<void(std::string)> on_text,
                                                  TurnOptions options) {
  if (auto problem = config_problem(config, api_key.has_value()))
    co_return std::unexpected(*problem);

  auto bundle_op =
      options.bundle ? options.bundle(target, config) : build_diagnostic_bundle(target, config);
  auto built = co_await (std::move(bundle_op) || wait_cancelled(request_key));
  if (built.index() == 1) co_return success();
  auto& bundle = std::get<0>(built);
  if (!bundle) co_return std::unexpected(AiError::of(K::Bundle, bundle.error()));
  log::info(kTarget, "AI request {}: bundle for {} '{}' is {} chars", request_key, target.kind,
            target.name, char_count(*bundle));
  nlohmann::json messages = chat_messages(*bundle, conversation);
  bundle->clear();

  if (config.provider == AiProvider::ClaudeCode)
    co_return co_await claude_code::run_claude(config, std::move(messages), request_key, on_text);

  auto client = http_client();
  if (!client) co_return std::unexpected(AiError::of(K::Client, client.error()));
  auto request = ai_request_for_provider(config, api_key, messages);
  if (!request) co_return std::unexpected(AiError::of(K::Client, request.error()));
  messages = nlohmann::json();

  auto sent =
      co_await (client->send(std::move(*request), options.limits) || wait_cancelled(request_key));
  if (sent.index() == 1) co_return success();
  auto& answer = std::get<0>(sent);
  if (!answer)
    co_return std::unexpected(AiError::of(K::Unreachable, error_chain_text(answer.error())));

  const unsigned status = answer->status();
  if (status < 200 || status > 299) {
    auto read = co_await (answer->read_body(kErrorBodyBytes) || wait_cancelled(request_key));
    if (read.index() == 1) co_return success();
    const std::string body = bounded_text::valid_utf8(std::get<0>(read));
    const std::string_view trimmed = text::trim(body);
    co_return std::unexpected(
        AiError::http(static_cast<std::uint16_t>(status),
                      std::string(trimmed.substr(0, prefix_bytes(trimmed, kErrorBodyChars)))));
  }

  LineBuffer buffer;
  std::optional<AiError> error;
  while (true) {
    auto raced = co_await (answer->next_chunk() || wait_cancelled(request_key));
    if (raced.index() == 1) co_return success();
    if (is_cancelled(request_key)) co_return success();
    auto& chunk = std::get<0>(raced);
    if (!chunk) co_return std::unexpected(AiError::of(K::Stream, error_chain_text(chunk.error())));
    if (!*chunk) break;
    auto lines = split_stream_lines(buffer, **chunk);
    if (!lines) co_return std::unexpected(AiError::of(K::Stream, lines.error()));
    for (const auto& line : *lines) {
      switch (apply_line(config.provider, line, on_text, error, false)) {
        case LineOutcome::Go:
          break;
        case LineOutcome::End:
          co_return success();
        case LineOutcome::Failed:
          co_return std::unexpected(std::move(*error));
      }
    }
  }
  if (auto rest = take_rest_line(buffer))
    if (apply_line(config.provider, *rest, on_text, error, true) == LineOutcome::Failed)
      co_return std::unexpected(std::move(*error));
  co_return success();
}

kube::Task<void> run_request(AiRequest request, std::function<void(AiEvent)> sink,
                             TurnOptions options) {
  std::optional<std::string> api_key = load_stored_api_key();
  std::expected<void, AiError> outcome;
  try {
    auto on_text = [&sink](std::string piece) {
      sink(AiEvent{AiEvent::Kind::Text, std::move(piece), {}});
    };
    outcome =
        co_await run_turn(api_key, request.key, std::move(request.messages),
                          std::move(request.target), request.config, on_text, std::move(options));
  } catch (const std::exception& e) {
    outcome = std::unexpected(
        AiError::of(K::Client, fmt::format("The copilot's turn failed: {}", e.what())));
  }
  const bool cancelled = is_cancelled(request.key);
  clear_cancelled(request.key);
  if (!outcome && !cancelled) {
    AiError error = std::move(outcome.error());
    error.text = redact::without_secret(error.text, api_key.value_or(""));
    if (error.provider == AiProvider::None) error.provider = request.config.provider;
    log::warn(kTarget, "AI request {} failed: {}", request.key, error_text(error));
    sink(AiEvent{AiEvent::Kind::Failed, {}, std::move(error)});
    co_return;
  }
  sink(AiEvent{AiEvent::Kind::Done, {}, {}});
}

}  // namespace quillfen::ai
