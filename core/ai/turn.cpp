/*
 * Runs a copilot turn from the stored key to the final event. run_request wraps run_turn, which
 * gathers the bundle, builds the messages and streams the answer. Arriving bytes are cut into
 * lines, a line is parsed for its provider, and its text passes the size cap on the way to the
 * caller. Each long wait on the HTTP path is raced against cancellation, and the network waits
 * against a deadline too. A cancelled turn returns success, so run_request asks for the cancel
 * mark itself, before clearing it.
 */
#include "core/ai/turn.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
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

// `deliver` hands a piece on and answers whether the answer may grow.
template <typename Deliver>
LineOutcome apply_line(AiProvider provider, const std::string& line, Deliver& deliver,
                       std::optional<AiError>& error, bool at_end) {
  // `error` is filled exactly when the outcome is Failed, so callers may dereference it in that
  // case and no other.
  StreamEvent e = parse_provider_line(provider, line);
  switch (e.kind) {
    case StreamEvent::Kind::Text:
      if (deliver(std::move(e.text))) return LineOutcome::Go;
      // The part of the piece that still fitted has already been handed on by `deliver`.
      error = AiError::of(K::AnswerTooLong);
      return LineOutcome::Failed;
    case StreamEvent::Kind::Done:
      // After the body's end there is nothing left to stop, so a closing Done line counts as Go.
      return at_end ? LineOutcome::Go : LineOutcome::End;
    case StreamEvent::Kind::Error:
      error = AiError::of(K::Provider, std::move(e.text));
      return LineOutcome::Failed;
    case StreamEvent::Kind::Ignore:
      break;
  }
  return LineOutcome::Go;
}

using Clock = std::chrono::steady_clock;

// The web client's limits stand a second behind the turn's own timers, so
// that the turn, which knows which limit it was, always decides.
HttpLimits backstop(HttpLimits limits) {
  limits.head += std::chrono::seconds(1);
  limits.idle += std::chrono::seconds(1);
  return limits;
}

// Meant as the last branch of a race: when another branch finishes first, the || operator cancels
// this wait.
kube::Task<void> sleep_until(Clock::time_point at) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, at);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// "120 s", or "400 ms" for a limit that is no whole number of seconds.
std::string duration_text(std::chrono::milliseconds d) {
  // 120000 ms reads "120 s", while 1500 ms stays "1500 ms" instead of being rounded.
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

AiError timed_out(K kind, std::string text) {
  AiError e = AiError::of(kind, std::move(text));
  e.timed_out = true;
  return e;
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

// Callers get a fixed text on failure; the cause goes to the log. A failed build is not tried
// again.
std::expected<HttpClient, std::string> http_client() {
  static std::once_flag once;
  static std::expected<HttpClient, std::string>* built = nullptr;
  std::call_once(once, [] {
    auto client = HttpClient::build();
    if (!client) log::error(kTarget, "Failed to build AI HTTP client: {}", client.error());
    // Never deleted, so it stays usable while static objects are destroyed at exit.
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
  // Checked first, so a turn that cannot run does not gather a bundle.
  if (auto problem = config_problem(config, api_key.has_value()))
    co_return std::unexpected(*problem);

  auto bundle_op =
      options.bundle ? options.bundle(target, config) : build_diagnostic_bundle(target, config);
  // The variant's index tells who finished first: 0 is the bundle, 1 the cancellation.
  auto built = co_await (std::move(bundle_op) || wait_cancelled(request_key));
  if (built.index() == 1) co_return success();
  auto& bundle = std::get<0>(built);
  if (!bundle) co_return std::unexpected(AiError::of(K::Bundle, bundle.error()));
  log::info(kTarget, "AI request {}: bundle for {} '{}' is {} chars", request_key, target.kind,
            target.name, char_count(*bundle));
  nlohmann::json messages = chat_messages(*bundle, conversation);
  bundle->clear();

  // Every piece goes through the cap: what fits is delivered, and the turn
  // ends at the first piece that does not.
  AnswerCap cap;
  auto deliver = [&cap, &on_text](std::string piece) {
    const std::string_view kept = cap.take(piece);
    // `kept` is a view into `piece`, so the sizes are compared before the move. With 10 bytes left
    // and a piece of 25, at most 10 go out and the answer is false.
    if (kept.size() == piece.size()) {
      on_text(std::move(piece));
    } else if (!kept.empty()) {
      on_text(std::string(kept));
    }
    return !cap.passed();
  };

  // The tool gets the same `deliver`, so the cap holds for it too. The time limits in `options`
  // are not passed to it.
  if (config.provider == AiProvider::ClaudeCode)
    co_return co_await claude_code::run_claude(config, std::move(messages), request_key, deliver);

  auto client = http_client();
  if (!client) co_return std::unexpected(AiError::of(K::Client, client.error()));
  auto request = ai_request_for_provider(config, api_key, messages);
  if (!request) co_return std::unexpected(AiError::of(K::Client, request.error()));
  // The request is built, so the conversation's JSON is released before the wait for the answer.
  messages = nlohmann::json();

  const auto started = Clock::now();
  const auto total_end = started + options.total;
  // The nearer deadline wakes the race, and this flag picks the limit the error names. With a head
  // limit of 200 s and a total of 120 s, it says "no answer within 120 s".
  const bool head_first = options.limits.head < options.total;
  const auto head_end = head_first ? started + options.limits.head : total_end;
  auto send_op = client->send(std::move(*request), backstop(options.limits));
  auto send_race = std::move(send_op) || wait_cancelled(request_key) || sleep_until(head_end);
  auto sent = co_await std::move(send_race);
  // Index 0 is the answer, 1 the cancellation and 2 the deadline; the races below use the same
  // order.
  if (sent.index() == 1) co_return success();
  if (sent.index() == 2)
    co_return std::unexpected(
        timed_out(K::Unreachable,
                  fmt::format("no answer within {}",
                              duration_text(head_first ? options.limits.head : options.total))));
  auto& answer = std::get<0>(sent);
  if (!answer)
    co_return std::unexpected(AiError::of(K::Unreachable, error_chain_text(answer.error())));

  const unsigned status = answer->status();
  if (status < 200 || status > 299) {
    auto read_op = answer->read_body(kErrorBodyBytes);
    auto read_race = std::move(read_op) || wait_cancelled(request_key) || sleep_until(total_end);
    auto read = co_await std::move(read_race);
    if (read.index() == 1) co_return success();
    // If the deadline passes while the error body is read, the status is still reported, with an
    // empty text.
    const std::string body = read.index() == 0 ? bounded_text::valid_utf8(std::get<0>(read)) : "";
    // A view into `body`, which must live until the error's string is made.
    const std::string_view trimmed = text::trim(body);
    co_return std::unexpected(
        AiError::http(static_cast<std::uint16_t>(status),
                      std::string(trimmed.substr(0, prefix_bytes(trimmed, kErrorBodyChars)))));
  }

  LineBuffer buffer;
  std::optional<AiError> error;
  while (true) {
    const auto now = Clock::now();
    // The idle limit starts anew for each chunk, the total does not move. With 30 s idle and 120 s
    // total, a wait that begins at 100 s ends at 120 s and blames the total; a tie does so as
    // well.
    const bool total_next = total_end <= now + options.limits.idle;
    auto chunk_op = answer->next_chunk();
    auto chunk_race = std::move(chunk_op) || wait_cancelled(request_key) ||
                      sleep_until(total_next ? total_end : now + options.limits.idle);
    auto raced = co_await std::move(chunk_race);
    if (raced.index() == 1) co_return success();
    // The mark can be set while a chunk wins the race. Asking again keeps that chunk's text from
    // being delivered after the cancel.
    if (is_cancelled(request_key)) co_return success();
    if (raced.index() == 2)
      co_return std::unexpected(timed_out(
          K::Stream,
          total_next ? fmt::format("the answer did not end within {}", duration_text(options.total))
                     : fmt::format("no data for {}", duration_text(options.limits.idle))));
    auto& chunk = std::get<0>(raced);
    if (!chunk) co_return std::unexpected(AiError::of(K::Stream, error_chain_text(chunk.error())));
    // An empty optional is the regular end of the body.
    if (!*chunk) break;
    // A chunk may complete no line or several; the unfinished remainder waits in `buffer` for the
    // next chunk.
    auto lines = split_stream_lines(buffer, **chunk);
    // The program refused the line; the connection itself was sound.
    if (!lines) co_return std::unexpected(AiError::of(K::LineTooLong));
    for (const auto& line : *lines) {
      switch (apply_line(config.provider, line, deliver, error, false)) {
        case LineOutcome::Go:
          break;
        case LineOutcome::End:
          // Returns without waiting for the body to end; further lines of this chunk are dropped.
          co_return success();
        case LineOutcome::Failed:
          co_return std::unexpected(std::move(*error));
      }
    }
  }
  // A last line without a line feed may still hold text or an error, so it is parsed like the
  // others.
  if (auto rest = take_rest_line(buffer))
    if (apply_line(config.provider, *rest, deliver, error, true) == LineOutcome::Failed)
      co_return std::unexpected(std::move(*error));
  co_return success();
}

kube::Task<void> run_request(AiRequest request, std::function<void(AiEvent)> sink,
                             TurnOptions options) {
  std::optional<std::string> api_key = load_stored_api_key();
  std::expected<void, AiError> outcome;
  // Covers exceptions from `sink` during text pieces too. The final events are sent outside the
  // try block, so a throw there reaches the awaiting caller.
  try {
    auto on_text = [&sink](std::string piece) {
      sink(AiEvent{AiEvent::Kind::Text, std::move(piece), {}});
    };
    // The key, the request key and the config are passed as copies because they are needed after
    // the turn; the messages and the target are not.
    outcome =
        co_await run_turn(api_key, request.key, std::move(request.messages),
                          std::move(request.target), request.config, on_text, std::move(options));
  } catch (const std::exception& e) {
    outcome = std::unexpected(
        AiError::of(K::Client, fmt::format("The copilot's turn failed: {}", e.what())));
  }
  // Read before the mark is cleared, or a cancelled turn could be reported as failed. Clearing it
  // lets the same key be used again.
  const bool cancelled = is_cancelled(request.key);
  clear_cancelled(request.key);
  if (!outcome && !cancelled) {
    AiError error = std::move(outcome.error());
    // Done before the text goes to the log and to the sink, so neither sees the stored key.
    error.text = redact::without_secret(error.text, api_key.value_or(""));
    if (error.provider == AiProvider::None) error.provider = request.config.provider;
    log::warn(kTarget, "AI request {} failed: {}", request.key, error_text(error));
    sink(AiEvent{AiEvent::Kind::Failed, {}, std::move(error)});
    co_return;
  }
  sink(AiEvent{AiEvent::Kind::Done, {}, {}});
}

}  // namespace quillfen::ai
