#pragma once
// The copilot panel: one conversation about one object of a cluster, the
// user's actions on it (diagnose, ask, retry, cancel, clear) and the worker
// that runs each request's turn (ai::run_request) off the UI thread.
//
// Everything here is read and changed on the UI thread. The worker reaches
// the panel only through its result queue and repaint requests. The
// settings and the stored-key state are read in the background too: an
// action works with the snapshot in hand and asks for a fresh one, and the
// request's own task reads the settings again before its turn, so a turn
// always runs with the settings of the moment it starts.
//
// A request is numbered (the counter, raised first) and keyed
// "quillfen-{pid}-{number}"; the key marks it in the process-wide cancel
// set. Results of any request other than the current one are dropped.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/i18n.hpp"
#include "app/ui/markdown.hpp"
#include "core/ai/error.hpp"
#include "core/ai/messages.hpp"
#include "core/resources/types.hpp"
#include "core/settings/settings.hpp"

namespace quillfen::ai {
struct AiRequest;
struct TurnOptions;
}  // namespace quillfen::ai

namespace quillfen::ai_panel {

using Clock = std::chrono::steady_clock;
using settings::AiConfig;
using settings::AiProvider;

enum class AiPanelState : std::uint8_t { Idle = 0, Running = 1, Answered = 2, Failed = 3 };

// What the shell does for the panel this frame (read and reset each frame).
enum class PanelTabRequest : std::uint8_t { ShowCopilot = 0, OpenSettings = 1, Nothing = 2 };

struct ConversationEntry {
  std::string text;  // an answer: the Markdown as the provider sent it
  bool from_assistant = false;
  bool interrupted = false;  // an answer that stopped before its end
  friend bool operator==(const ConversationEntry&, const ConversationEntry&) = default;
};

// The settings as last read; the key text itself is never kept.
struct AiSettingsSnapshot {
  AiConfig config;
  bool key_stored = false;
  Clock::time_point taken_at{};
};

// The copy buttons' memory: the answer copied last (its button id) and the
// code block copied last (the answer it is in, and the blocks' own record).
struct CopyFeedback {
  std::optional<std::pair<unsigned, Clock::time_point>> answer;
  std::optional<std::size_t> code_entry;
  markdown::CodeCopyState code;
};

// One event of a request's task: the event and the request's number.
struct PanelEvent {
  std::uint64_t number = 0;
  enum class Kind : std::uint8_t { Text, Done, Failed } kind = Kind::Done;
  std::string text;
  std::optional<ai::AiError> error;
};

// How the panel reaches the world; tests replace the parts they need.
struct PanelHooks {
  // The settings and the stored-key state (called off the UI thread unless
  // `read_at_once`). Default: settings::load_settings and ai::load_stored_api_key.
  std::function<AiSettingsSnapshot()> read_snapshot;
  // The settings a request's turn runs with, read by its task. Default:
  // settings::load_settings().ai.
  std::function<AiConfig()> read_config;
  // Turn options handed to every request (tests: their own bundle).
  std::shared_ptr<const ai::TurnOptions> turn;
  // Read the snapshot on the UI thread, at once (tests).
  bool read_at_once = false;
  // Takes each request instead of the worker, which is then not started;
  // false: the request is not taken (tests).
  std::function<bool(ai::AiRequest)> submit;
};

class Worker;
struct ResultQueue;
struct BackgroundReads;

struct AiPanel {
  AiPanelState state = AiPanelState::Idle;
  std::optional<std::uint64_t> current;  // the request whose results count
  std::vector<ConversationEntry> conversation;
  std::string live_answer;
  std::optional<ai::AiError> last_error;
  std::string ask_input;
  std::optional<ObjectTarget> target;
  std::optional<AiSettingsSnapshot> snapshot;
  std::optional<std::pair<std::uint64_t, std::string>> in_flight;  // what a cancel marks
  std::uint64_t counter = 0;
  CopyFeedback copy_feedback;
  PanelTabRequest tab_request = PanelTabRequest::Nothing;

  // The autorun preset, waiting for its snapshot and target.
  bool autorun_pending = false;
  std::string autorun_value;
  // Capture presets: a follow-up asked once the first answer is in, and a
  // cancel that long after the first piece of text.
  std::optional<std::string> preset_question;
  bool preset_question_sent = false;  // its answer is what a capture shows
  std::optional<std::chrono::milliseconds> preset_cancel;
  std::optional<Clock::time_point> first_text_at;

  // Parsed Markdown of the finished answers, by entry, and of the live
  // answer, with the blocks' drawn heights. A slot is kept while its entry
  // holds the very text it was parsed from: an entry's place is taken by
  // another answer after a clear, a new target or a retry, and two answers
  // may be of one length.
  struct ParsedAnswer {
    std::string source;  // the text parsed
    std::vector<markdown::MarkdownBlock> blocks;
    markdown::BlockHeights heights;
  };
  std::vector<ParsedAnswer> parsed;
  ParsedAnswer live_parsed;
  // Drawn heights of the entries in the last frame: entries out of view
  // take their place without being laid out.
  std::vector<float> entry_heights;
  float entry_heights_width = 0;  // the width they were drawn at
  bool focus_ask = false;         // the question field takes the focus next frame

  std::shared_ptr<ResultQueue> results;
  std::shared_ptr<BackgroundReads> reads;
  std::shared_ptr<Worker> worker;
  PanelHooks hooks;

  AiPanel();
  ~AiPanel();
  AiPanel(const AiPanel&) = delete;
  AiPanel& operator=(const AiPanel&) = delete;
};

// A panel with its worker (two threads); the presets are not applied.
std::unique_ptr<AiPanel> make_panel(PanelHooks hooks);
// The application's panel: make_panel with the real hooks, then the
// capture presets (capture::preset: nothing outside capture mode)
// QUILLFEN_AI_TARGET, QUILLFEN_AI_AUTORUN, QUILLFEN_AI_ASK (a follow-up
// sent once the first answer is in) and QUILLFEN_AI_CANCEL_MS (a cancel
// that long after the first text arrived).
std::unique_ptr<AiPanel> start_from_env();

// QUILLFEN_AI_TARGET: context/namespace/kind/name, split at "/" from the
// right (the context may hold slashes); namespace "" or "-" is none; name,
// kind and context must not be empty.
struct TargetParts {
  std::string context;
  std::optional<std::string> namespace_;
  std::string kind;
  std::string name;
  friend bool operator==(const TargetParts&, const TargetParts&) = default;
};
std::optional<TargetParts> parse_target_preset(std::string_view value);
// Applies the two presets (`getenv` reads a variable: nullopt when unset).
void apply_presets(AiPanel& panel,
                   const std::function<std::optional<std::string>(const char*)>& getenv);
// Whether an autorun value names the snapshot's base URL (trimmed, trailing
// "/" removed; empty for providers without one).
bool autorun_matches(std::string_view value, const AiConfig& config);

// Points the copilot at a target. The same target again only refreshes the
// snapshot and brings the tab forward; another one cancels a running
// request and starts a new, empty conversation.
void set_target(AiPanel& panel, ObjectTarget target);
// A target from its four identity parts: the table's kinds at once, any
// other kind once the context's discovery has named its resource.
void point_at(AiPanel& panel, std::string context, std::optional<std::string> ns,
              std::string kind, std::string name);

// Asks for a fresh snapshot (at once with `read_at_once`).
void settings_snapshot(AiPanel& panel);
// Once per frame, shown or not: background reads that came in, the autorun.
void frame_step(AiPanel& panel);
// When the tab is drawn, after draining: a fresh snapshot when there is
// none or a problem shows and the last is 2 s old; while so, a repaint
// within 2 s.
void refresh_rule(AiPanel& panel, Clock::time_point now);

// The settings problem in the snapshot (none without a snapshot).
std::optional<ai::AiError> settings_problem(const AiPanel& panel);
// A snapshot without a problem and a target.
bool is_ready(const AiPanel& panel);

void start_diagnosis(AiPanel& panel);
void send_question(AiPanel& panel);
void retry_turn(AiPanel& panel);
void cancel_turn(AiPanel& panel);
void clear_conversation(AiPanel& panel);
void finish_live_answer(AiPanel& panel);
void send_request(AiPanel& panel, std::uint64_t number, std::string key,
                  std::vector<ai::ChatMessage> messages);
// Applies every result waiting, oldest first; never blocks.
void drain_results(AiPanel& panel);
// Results as the worker's tasks hand them in (tests call it directly).
void push_result(AiPanel& panel, PanelEvent event);

std::vector<ai::ChatMessage> to_chat_messages(const std::vector<ConversationEntry>& entries);
std::string request_key(std::uint64_t number);
std::string tab_title(const AiPanel& panel, i18n::Language language);

// The views (ai_views.cpp).
// The failure card's text key for an error and whether it offers Open
// Settings; the usage-limit text only for claude's own errors.
struct FailureText {
  std::string_view key;
  bool settings_button = false;
};
FailureText failure_text(const ai::AiError& error);
// The notice a settings problem shows instead of the conversation: title,
// text key and whether it has the Open Settings button.
struct NoticeText {
  std::string_view title;
  std::string_view text;
  bool settings_button = false;
};
std::optional<NoticeText> notice_for(const AiPanel& panel);
// The provider's name; with the model in parentheses when one is in effect.
std::string provider_name(i18n::Language language, AiProvider provider);
std::string provider_label(i18n::Language language, const AiConfig& config);
// The tab's body, every frame it is shown.
void conversation_view(i18n::Language language, AiPanel& panel);

}  // namespace quillfen::ai_panel
