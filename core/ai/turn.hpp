#pragma once
// One copilot turn: the readiness check, the diagnostic bundle, the chat
// messages, and then either one streamed HTTP request to the provider or a
// run of the claude tool. Every piece of answer text goes to the caller the
// moment it is parsed. A turn whose request key is marked cancelled ends
// quietly at its next waiting point.
//
// run_request is what the copilot panel runs for each request on its
// worker: it reads the stored key, runs the turn and hands the panel text
// pieces and then exactly one final event (Failed, or Done, also for a
// cancelled turn); a Failed error names the provider of the request. An
// answer is handed on up to kMaxAnswerBytes; past that the turn fails with
// AnswerTooLong after the text that fitted. Error texts never carry the
// stored key or a credential the scrub finds (redact::without_secret). Log
// target quillfen_core::ai.
//
// The caller's executor must be a strand.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/error.hpp"
#include "core/ai/http_client.hpp"
#include "core/ai/messages.hpp"
#include "core/ai/stream.hpp"
#include "core/api_client/client.hpp"
#include "core/resources/types.hpp"

namespace quillfen::ai {

// One request of the panel to its worker.
struct AiRequest {
  std::uint64_t number = 0;
  std::string key;
  ObjectTarget target;
  std::vector<ChatMessage> messages;
  AiConfig config;
};

struct AiEvent {
  enum class Kind : std::uint8_t { Text, Failed, Done };
  Kind kind = Kind::Done;
  std::string text;              // Text
  std::optional<AiError> error;  // Failed
};

// The line's meaning for the provider (claude_code: claude_code::stream_line_or_error).
StreamEvent parse_provider_line(AiProvider provider, std::string_view line);

// The one client of the process, built on first use and kept, a failed
// build too ("Failed to build HTTP client"; logged once).
std::expected<HttpClient, std::string> http_client();

// Where the bundle comes from: the cluster by default; tests hand their own.
using BundleSource =
    std::function<kube::Task<std::expected<std::string, std::string>>(ObjectTarget, AiConfig)>;

// The time limits of an HTTP turn, each ending it as a failure that says
// it timed out: `limits.head` for connecting and the answer's head
// (Unreachable), `limits.idle` for a silence between two pieces of the
// answer and `total` for the whole request, head and streamed answer
// together (Stream once the head is in). The web client's own limits stand
// behind them, a little later.
struct TurnOptions {
  HttpLimits limits;
  std::chrono::milliseconds total{std::chrono::seconds(120)};
  BundleSource bundle;  // empty: build_diagnostic_bundle
};

kube::Task<std::expected<void, AiError>> run_turn(std::optional<std::string> api_key,
                                                  std::string request_key,
                                                  std::vector<ChatMessage> conversation,
                                                  ObjectTarget target, AiConfig config,
                                                  std::function<void(std::string)> on_text,
                                                  TurnOptions options);

kube::Task<void> run_request(AiRequest request, std::function<void(AiEvent)> sink,
                             TurnOptions options);

}  // namespace quillfen::ai
