/*
 * Drives the AI panel through its free functions and checks its state, its outgoing requests and
 * its drawn text. Most tests use a panel whose submit hook stores requests, so the test itself
 * plays the worker: it pushes numbered events into the result queue and drains them into the
 * panel. Two tests near the end run real turns against a fake provider on a local address and poll
 * the queue until the state changes. An event counts when its number matches the request in
 * flight, so the numbers in the tests follow the panel's counter. Cancel marks are looked up by
 * request key outside the panel, so tests that cancel a stored request also clear its mark.
 */
#include "app/ai/ai_panel.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/ai/ai_worker.hpp"
#include "app/ui/capture.hpp"
#include "core/ai/cancel.hpp"
#include "core/ai/stream.hpp"
#include "core/ai/turn.hpp"
#include "tests/fakeprovider/fake_provider.hpp"
#include "tests/ui_context.hpp"

namespace {

namespace ai = quillfen::ai;
namespace ai_panel = quillfen::ai_panel;
using ai_panel::AiPanelState;
using ai_panel::PanelEvent;
using quillfen::settings::AiConfig;
using quillfen::settings::AiProvider;
using K = ai::AiError::Kind;

// The strings fill the target's fields by position, so their order matters. Tests that need a
// different target copy this one and change the name.
quillfen::ObjectTarget payments_target() {
  return {"demo", "shop", "Pod", "payments", "", "v1", "pods"};
}

// The address is set outright, even when it equals the provider's usual one. Passing an empty
// model gives settings that the panel reports as incomplete.
AiConfig ollama_at(std::string url, std::string model = "llama3") {
  AiConfig c;
  c.provider = AiProvider::Ollama;
  c.model = std::move(model);
  c.base_url = std::move(url);
  return c;
}

// A panel whose requests are kept by the test instead of run.
struct HeldPanel {
  std::vector<ai::AiRequest> sent;
  // The snapshot hook reads this field and key_stored on each call, so a test can change them
  // midway and have the panel see the new values at its next read.
  AiConfig config = ollama_at("http://localhost:11434");
  bool key_stored = false;
  // Declared last so that it is destroyed first, while the fields its hooks point to still exist.
  std::unique_ptr<ai_panel::AiPanel> panel;
  // The hooks capture this, so a HeldPanel must stay where it was built; a moved one would leave
  // its panel calling into the old object.
  HeldPanel() {
    ai_panel::PanelHooks hooks;
    hooks.read_at_once = true;
    hooks.read_snapshot = [this] {
      return ai_panel::AiSettingsSnapshot{config, key_stored, ai_panel::Clock::now()};
    };
    // Returning true tells the panel that the request was taken, so it stays in the Running state
    // until the test sends a final event.
    hooks.submit = [this](ai::AiRequest r) {
      sent.push_back(std::move(r));
      return true;
    };
    panel = ai_panel::make_panel(std::move(hooks));
  }
  // Pushes and drains in one step, so the event has taken effect, or has been dropped, by the time
  // the call returns. Use push_result directly to look at what waits in the queue.
  void event(std::uint64_t number, PanelEvent::Kind kind, std::string text = {},
             std::optional<ai::AiError> error = {}) {
    PanelEvent e;
    e.number = number;
    e.kind = kind;
    e.text = std::move(text);
    e.error = std::move(error);
    ai_panel::push_result(*panel, std::move(e));
    ai_panel::drain_results(*panel);
  }
};

TEST(AiPanelPresets, TargetSplitsFromTheRight) {
  // The last three slashes split off node-1, Node and "-", and the rest, team/dev-cluster, is the
  // context even though it has a slash itself. A "-" as the namespace means none.
  auto parts = ai_panel::parse_target_preset("team/dev-cluster/-/Node/node-1");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->context, "team/dev-cluster");
  EXPECT_EQ(parts->namespace_, std::nullopt);
  EXPECT_EQ(parts->kind, "Node");
  EXPECT_EQ(parts->name, "node-1");
  // An empty namespace is accepted and means none, just like "-". An empty name, kind or context
  // makes the whole preset fail, as the checks below show.
  EXPECT_EQ(ai_panel::parse_target_preset("c//Pod/web")->namespace_, std::nullopt);
  EXPECT_EQ(ai_panel::parse_target_preset("c/shop/Pod/web")->namespace_, "shop");
  EXPECT_FALSE(ai_panel::parse_target_preset("dev/Pod/web"));
  EXPECT_FALSE(ai_panel::parse_target_preset("c/shop/Pod/"));
  EXPECT_FALSE(ai_panel::parse_target_preset("c/shop//web"));
  EXPECT_FALSE(ai_panel::parse_target_preset("/shop/Pod/web"));
}

TEST(AiPanelPresets, AutorunNeedsTheBaseUrlInEffect) {
  const AiConfig ollama = ollama_at("http://127.0.0.1:9999/");
  // Surrounding spaces and a trailing slash do not count on either side, but another port does.
  EXPECT_TRUE(ai_panel::autorun_matches(" http://127.0.0.1:9999/ ", ollama));
  EXPECT_TRUE(ai_panel::autorun_matches("http://127.0.0.1:9999", ollama));
  EXPECT_FALSE(ai_panel::autorun_matches("http://127.0.0.1:9998", ollama));
  AiConfig standard;
  standard.provider = AiProvider::Ollama;
  EXPECT_TRUE(ai_panel::autorun_matches("http://localhost:11434/", standard));
  AiConfig claude;
  claude.provider = AiProvider::ClaudeCode;
  // Once spaces and slashes are stripped, nothing is left of this preset, and for ClaudeCode that
  // matches, while "x" does not.
  EXPECT_TRUE(ai_panel::autorun_matches(" // ", claude));
  EXPECT_FALSE(ai_panel::autorun_matches("x", claude));
}

TEST(AiPanelPresets, ThreePartsSetNoTargetAndAutorunIsNotRead) {
  HeldPanel h;
  // Records the names looked up, in order, to prove that the autorun variable is not even read
  // when the target does not parse.
  std::vector<std::string> asked;
  std::map<std::string, std::string> env{{"QUILLFEN_AI_TARGET", "dev/Pod/web"},
                                         {"QUILLFEN_AI_AUTORUN", "http://localhost:11434"}};
  ai_panel::apply_presets(*h.panel, [&](const char* name) -> std::optional<std::string> {
    asked.push_back(name);
    if (auto it = env.find(name); it != env.end()) return it->second;
    return std::nullopt;
  });
  EXPECT_FALSE(h.panel->target);
  EXPECT_EQ(asked, std::vector<std::string>{"QUILLFEN_AI_TARGET"});

  // Now the target parses, and the autorun value still in the map equals the address in the
  // panel's settings, so the same call sets the target and starts a diagnosis.
  env["QUILLFEN_AI_TARGET"] = "team/dev/-/Node/node-1";
  ai_panel::apply_presets(*h.panel, [&](const char* name) -> std::optional<std::string> {
    if (auto it = env.find(name); it != env.end()) return it->second;
    return std::nullopt;
  });
  ASSERT_TRUE(h.panel->target);
  // The preset names just the kind, so the plural is worked out from it: Node gives nodes.
  EXPECT_EQ(h.panel->target->plural, "nodes");
  EXPECT_EQ(h.panel->state, AiPanelState::Running);
  ASSERT_EQ(h.sent.size(), 1u);
  // A first diagnosis carries no earlier messages; follow-up questions do.
  EXPECT_TRUE(h.sent[0].messages.empty());
}

TEST(AiPanelFlow, DiagnoseAnswerAskAndRetry) {
  HeldPanel h;
  auto& p = *h.panel;
  ai_panel::start_diagnosis(p);  // no target: nothing
  EXPECT_TRUE(h.sent.empty());
  ai_panel::set_target(p, payments_target());
  EXPECT_EQ(p.tab_request, ai_panel::PanelTabRequest::ShowCopilot);
  EXPECT_EQ(ai_panel::tab_title(p, quillfen::i18n::Language::En), "AI Copilot: payments");
  ai_panel::start_diagnosis(p);
  ASSERT_EQ(h.sent.size(), 1u);
  // The key joins the process id and the request number, so requests of two running programs do
  // not share one. The start without a target used up no number, hence the 1.
  EXPECT_EQ(h.sent[0].key, "quillfen-" + std::to_string(::getpid()) + "-1");
  EXPECT_EQ(p.in_flight->first, 1u);
  h.event(1, PanelEvent::Kind::Text, "**1. Cause**");
  h.event(1, PanelEvent::Kind::Text, " - OOM");
  // No request has the number 7, so this text must not reach the live answer.
  h.event(7, PanelEvent::Kind::Text, "stray");
  EXPECT_EQ(p.live_answer, "**1. Cause** - OOM");
  h.event(1, PanelEvent::Kind::Done);
  EXPECT_EQ(p.state, AiPanelState::Answered);
  EXPECT_FALSE(p.in_flight);
  ASSERT_EQ(p.conversation.size(), 1u);
  EXPECT_EQ(p.conversation[0].text, "**1. Cause** - OOM");

  p.ask_input = "   ";
  ai_panel::send_question(p);  // blank: nothing
  EXPECT_EQ(h.sent.size(), 1u);
  // A blank question is left in the input as typed, whereas a sent one empties it.
  EXPECT_EQ(p.ask_input, "   ");
  p.ask_input = "  and the limits? ";
  ai_panel::send_question(p);
  ASSERT_EQ(h.sent.size(), 2u);
  EXPECT_EQ(p.ask_input, "");
  // The earlier answer goes first as the assistant's message, then the new question with its outer
  // spaces trimmed.
  ASSERT_EQ(h.sent[1].messages.size(), 2u);
  EXPECT_EQ(h.sent[1].messages[0].role, "assistant");
  EXPECT_EQ(h.sent[1].messages[1].content, "and the limits?");

  // Asking while running does nothing but raise the counter; the text stays.
  p.ask_input = "third";
  ai_panel::send_question(p);
  EXPECT_EQ(h.sent.size(), 2u);
  EXPECT_EQ(p.ask_input, "third");
  // The diagnosis took 1, the question 2 and the refused question 3. The request in flight is
  // still number 2, which is why the next events carry 2.
  EXPECT_EQ(p.counter, 3u);

  h.event(2, PanelEvent::Kind::Text, "partial");
  h.event(2, PanelEvent::Kind::Failed, {}, ai::AiError::http(500, "boom"));
  EXPECT_EQ(p.state, AiPanelState::Failed);
  // The entries are the first answer, the question and the partial answer, kept and marked as
  // interrupted.
  ASSERT_EQ(p.conversation.size(), 3u);
  EXPECT_TRUE(p.conversation[2].interrupted);
  ai_panel::retry_turn(p);
  ASSERT_EQ(h.sent.size(), 3u);
  // The refused question used up number 3, so the retry gets 4. It sends the same two messages as
  // before: the partial answer is taken out of the conversation and not sent back to the provider.
  EXPECT_EQ(h.sent[2].number, 4u);
  ASSERT_EQ(h.sent[2].messages.size(), 2u);
  EXPECT_EQ(h.sent[2].messages.back().content, "and the limits?");
  EXPECT_FALSE(p.last_error);
  h.event(4, PanelEvent::Kind::Done);  // a blank answer adds no entry
  EXPECT_EQ(p.state, AiPanelState::Answered);
  EXPECT_EQ(p.conversation.size(), 2u);
}

// The lines the panel draws: a frame to lay it out, then the one recorded.
std::vector<std::string> drawn_lines(ai_panel::AiPanel& panel) {
  // Recording begins in the second pass, when the layout from the first is known, and finish_frame
  // is called once both frames are done. The test that calls this holds a HeadlessGui meanwhile.
  for (const bool shot : {false, true})
    quillfen::testing::HeadlessGui::frame(ImVec2(900, 700), [&] {
      if (shot) quillfen::capture::begin_frame();
      ai_panel::conversation_view(quillfen::i18n::Language::En, panel);
    });
  return nlohmann::json::parse(quillfen::capture::finish_frame())["views"]["window"]["lines"]
      .get<std::vector<std::string>>();
}

// Compares whole lines, so an answer that was wrapped or cut when drawn would not be found.
bool has_line(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Each answer is drawn from its own text: after a new target or a clear,
// the next answer takes the first one's place and may be of its length.
TEST(AiPanelViews, EachAnswerIsDrawnFromItsOwnText) {
  quillfen::testing::HeadlessGui gui;
  HeldPanel h;
  auto& p = *h.panel;
  const std::string first = "Cause: payments runs out of memory.";
  const std::string second = "Cause: frontend has a bad probe URL";
  // Both texts are 35 bytes long. A view that told answers apart by place and length would go on
  // drawing the first one, and this check keeps later edits from losing that.
  ASSERT_EQ(first.size(), second.size());
  // One way to get from the first answer to the second; the name appears in the failure message.
  struct Step {
    const char* name;
    std::function<void()> between;
  };
  for (const Step& step : {Step{"a new target", [&] {
                                  quillfen::ObjectTarget other = payments_target();
                                  other.name = "frontend";
                                  ai_panel::set_target(p, other);
                                }},
                           Step{"a clear", [&] { ai_panel::clear_conversation(p); }},
                           Step{"a new diagnosis", [] {}}}) {
    SCOPED_TRACE(step.name);
    // Setting the target is not enough to reset the panel, since the same target again keeps what
    // is there, so the conversation is cleared as well.
    ai_panel::set_target(p, payments_target());
    ai_panel::clear_conversation(p);
    ai_panel::start_diagnosis(p);
    // Right after a start the counter equals the number of the request in flight, which saves
    // tracking it across the steps.
    h.event(p.counter, PanelEvent::Kind::Text, first);
    h.event(p.counter, PanelEvent::Kind::Done);
    auto lines = drawn_lines(p);
    EXPECT_TRUE(has_line(lines, first)) << nlohmann::json(lines).dump(1);

    step.between();
    ai_panel::start_diagnosis(p);
    h.event(p.counter, PanelEvent::Kind::Text, second);
    h.event(p.counter, PanelEvent::Kind::Done);
    ASSERT_EQ(p.conversation.size(), 1u);
    lines = drawn_lines(p);
    EXPECT_TRUE(has_line(lines, second)) << nlohmann::json(lines).dump(1);
    EXPECT_FALSE(has_line(lines, first)) << nlohmann::json(lines).dump(1);
  }
}

TEST(AiPanelFlow, CancelKeepsThePartialAnswerAndMarksTheKey) {
  HeldPanel h;
  auto& p = *h.panel;
  ai_panel::set_target(p, payments_target());
  ai_panel::start_diagnosis(p);
  h.event(1, PanelEvent::Kind::Text, "half of it");
  ai_panel::cancel_turn(p);
  // A cancelled turn ends as Answered, not Failed, and the text that came stays as an interrupted
  // entry.
  EXPECT_EQ(p.state, AiPanelState::Answered);
  ASSERT_EQ(p.conversation.size(), 1u);
  EXPECT_TRUE(p.conversation[0].interrupted);
  EXPECT_TRUE(ai::is_cancelled(h.sent[0].key));
  // No worker runs here to take the mark off. Another panel in this process starts again at number
  // 1 and so builds the same key, and a mark left behind would hit its request.
  ai::clear_cancelled(h.sent[0].key);
  h.event(1, PanelEvent::Kind::Text, "late");  // dropped
  EXPECT_EQ(p.live_answer, "");

  // Another target while running: the old request is marked, all cleared.
  ai_panel::start_diagnosis(p);
  p.ask_input = "typed";
  // Copied before the target changes, because the request that gets marked is the one in flight at
  // that moment.
  const std::string key = h.sent.back().key;
  auto other = payments_target();
  other.name = "web-5d9c";
  ai_panel::set_target(p, other);
  EXPECT_TRUE(ai::is_cancelled(key));
  ai::clear_cancelled(key);
  EXPECT_EQ(p.state, AiPanelState::Idle);
  EXPECT_TRUE(p.conversation.empty());
  EXPECT_EQ(p.ask_input, "");

  // The same target again keeps a running request.
  ai_panel::start_diagnosis(p);
  // Reset first, so that the check below shows that set_target asks for the tab again even when
  // the target is unchanged.
  p.tab_request = ai_panel::PanelTabRequest::Nothing;
  ai_panel::set_target(p, other);
  EXPECT_EQ(p.state, AiPanelState::Running);
  EXPECT_EQ(p.tab_request, ai_panel::PanelTabRequest::ShowCopilot);
  EXPECT_FALSE(ai::is_cancelled(h.sent.back().key));
}

TEST(AiPanelFlow, SettingsProblemsStopEveryActionAndShowTheirNotice) {
  HeldPanel h;
  auto& p = *h.panel;
  h.config = AiConfig{};
  ai_panel::settings_snapshot(p);
  EXPECT_EQ(ai_panel::notice_for(p)->title, "aiNoProviderTitle");  // before the target notice
  h.config.provider = AiProvider::Anthropic;
  // There is no settings_snapshot call between the change of provider and this step, yet the
  // notice must already speak of the new provider's missing key.
  ai_panel::set_target(p, payments_target());
  EXPECT_EQ(ai_panel::notice_for(p)->text, "aiMissingKeyDescription");
  ai_panel::start_diagnosis(p);
  EXPECT_TRUE(h.sent.empty());
  h.config = ollama_at("http://10.0.0.5:11434", "");
  ai_panel::settings_snapshot(p);
  EXPECT_EQ(ai_panel::notice_for(p)->title, "aiIncompleteTitle");
  // A stored key together with plain http to a host that is not this machine is refused; changing
  // the address to https is enough to lift the notice.
  h.config = AiConfig{AiProvider::OpenAiCompatible, "gpt", "http://10.0.0.5:8000", 100};
  h.key_stored = true;
  ai_panel::settings_snapshot(p);
  EXPECT_EQ(ai_panel::notice_for(p)->title, "aiInsecureTitle");
  h.config.base_url = "https://10.0.0.5:8000";
  ai_panel::settings_snapshot(p);
  EXPECT_FALSE(ai_panel::notice_for(p));
  EXPECT_EQ(ai_panel::provider_label(quillfen::i18n::Language::En, h.config),
            "OpenAI-compatible (gpt)");
}

TEST(AiPanelFlow, ARequestNoWorkerTakesFailsAtOnce) {
  ai_panel::PanelHooks hooks;
  hooks.read_at_once = true;
  hooks.read_snapshot = [] {
    return ai_panel::AiSettingsSnapshot{ollama_at("http://localhost:1"), false, {}};
  };
  // Returning false means that nobody took the request, so no event will ever come for it and the
  // panel has to end the turn itself.
  hooks.submit = [](ai::AiRequest) { return false; };
  auto panel = ai_panel::make_panel(std::move(hooks));
  ai_panel::set_target(*panel, payments_target());
  ai_panel::start_diagnosis(*panel);
  // Lets a failure that was queued rather than set directly reach the panel before the checks.
  ai_panel::drain_results(*panel);
  EXPECT_EQ(panel->state, AiPanelState::Failed);
  ASSERT_TRUE(panel->last_error);
  EXPECT_EQ(panel->last_error->kind, K::Client);
  EXPECT_TRUE(panel->last_error->text.starts_with("The copilot's worker is not running: "));
}

TEST(AiPanelViews, FailureTextsAndTheirSettingsButton) {
  auto http = [](std::uint16_t s) { return ai_panel::failure_text(ai::AiError::http(s, "")); };
  EXPECT_EQ(http(403).key, "aiErrAuth");
  EXPECT_TRUE(http(403).settings_button);
  EXPECT_EQ(http(404).key, "aiErrNotFound");
  EXPECT_EQ(http(429).key, "aiErrRateLimit");
  EXPECT_EQ(http(500).key, "aiErrHttp");
  EXPECT_FALSE(http(500).settings_button);
  ai::AiError limit = ai::AiError::of(K::Provider, "Usage LIMIT reached, resets 5pm");
  EXPECT_EQ(ai_panel::failure_text(limit).key, "aiErrProvider");
  // Only the provider changes between the two checks, so the same text gets another message
  // depending on who sent it.
  limit.provider = AiProvider::ClaudeCode;
  EXPECT_EQ(ai_panel::failure_text(limit).key, "aiErrUsageLimit");
  EXPECT_TRUE(ai_panel::failure_text(limit).settings_button);
  EXPECT_FALSE(ai_panel::failure_text(ai::AiError::of(K::ClaudeCliLoggedOut)).settings_button);
  // A time limit that ended the turn, and the answer's cap, say so.
  ai::AiError silent = ai::AiError::of(K::Unreachable, "no answer within 120 s");
  EXPECT_EQ(ai_panel::failure_text(silent).key, "aiErrUnreachable");
  // The flag, not the text, decides: the same Unreachable error changes from a connection message
  // to one about no answer in time.
  silent.timed_out = true;
  EXPECT_EQ(ai_panel::failure_text(silent).key, "aiErrNoAnswer");
  EXPECT_TRUE(ai_panel::failure_text(silent).settings_button);
  ai::AiError slow = ai::AiError::of(K::Stream, "the answer did not end within 120 s");
  slow.timed_out = true;
  EXPECT_EQ(ai_panel::failure_text(slow).key, "aiErrStreamTimeout");
  EXPECT_EQ(ai_panel::failure_text(ai::AiError::of(K::AnswerTooLong)).key, "aiErrTooLong");
  EXPECT_EQ(quillfen::i18n::tr(quillfen::i18n::Language::En, "aiErrNoAnswer"),
            "The AI provider did not answer in time. Check its address and model in Settings, or "
            "retry later.");
}

TEST(AiPanelFlow, TheQueueAndTheLiveAnswerHoldOnlyTheCurrentAnswerWithinTheCap) {
  HeldPanel h;
  auto& p = *h.panel;
  ai_panel::set_target(p, payments_target());
  ai_panel::start_diagnosis(p);
  // Unlike HeldPanel's event, this does not drain, so the queue can be examined as it stands while
  // nobody reads it.
  auto push = [&](std::uint64_t number, PanelEvent::Kind kind, std::string text = {}) {
    PanelEvent e;
    e.number = number;
    e.kind = kind;
    e.text = std::move(text);
    ai_panel::push_result(p, std::move(e));
  };
  // Returns a copy made under the queue's lock and lets go of the lock on return, so the checks
  // and later pushes do not run while it is held.
  auto waiting = [&] {
    std::lock_guard lock(p.results->mutex);
    return std::vector<PanelEvent>(p.results->items.begin(), p.results->items.end());
  };
  // 2.5 MiB of the current answer and as much of a stray one, with the tab
  // hidden (nothing drained): one joined piece of 1 MiB waits.
  const std::string piece(64 * 1024, 'a');
  for (int i = 0; i < 40; ++i) {
    push(1, PanelEvent::Kind::Text, piece);
    push(7, PanelEvent::Kind::Text, piece);
  }
  // Sixteen pieces of 64 KiB fill the 1 MiB cap and the other 24 add nothing. The stray text is
  // turned away when pushed, not when drained, so it takes no memory while the tab is hidden.
  auto held = waiting();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].number, 1u);
  EXPECT_EQ(held[0].text.size(), ai::kMaxAnswerBytes);
  ai_panel::drain_results(p);
  EXPECT_EQ(p.live_answer.size(), ai::kMaxAnswerBytes);
  // The queue is empty again, but the cap covers the whole answer, so text already drained still
  // counts and nothing is added.
  push(1, PanelEvent::Kind::Text, "more");
  ai_panel::drain_results(p);
  EXPECT_EQ(p.live_answer.size(), ai::kMaxAnswerBytes);
  h.event(1, PanelEvent::Kind::Failed, {}, ai::AiError::of(K::AnswerTooLong));
  EXPECT_EQ(p.state, AiPanelState::Failed);
  ASSERT_EQ(p.conversation.size(), 1u);
  EXPECT_TRUE(p.conversation[0].interrupted);
  EXPECT_EQ(p.conversation[0].text.size(), ai::kMaxAnswerBytes);

  // Cancelled: the text waiting goes, the final event stays.
  ai_panel::retry_turn(p);
  // The retry is the second request of this panel, hence the number 2.
  push(2, PanelEvent::Kind::Text, "half");
  ai_panel::cancel_turn(p);
  push(2, PanelEvent::Kind::Text, "late");
  push(2, PanelEvent::Kind::Done);
  held = waiting();
  // Both texts are gone, the one queued before the cancel and the one that came after it, and what
  // remains is the event that ends the turn.
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].kind, PanelEvent::Kind::Done);
  ai::clear_cancelled(h.sent.back().key);
}

// The real worker against the fake provider (plain HTTP, Ollama).
struct WorkerPanel {
  // Declared before the panel, so the panel is destroyed first and the server outlives it.
  std::unique_ptr<quillfen::fakeprovider::FakeProvider> fake;
  std::unique_ptr<ai_panel::AiPanel> panel;
  explicit WorkerPanel(std::string model) {
    quillfen::fakeprovider::Options o;
    o.tls = false;
    o.demo_piece_ms = 50;
    auto started = quillfen::fakeprovider::FakeProvider::start(o);
    // The message is evaluated only if the check fails, so error() is not called on a good result.
    // ASSERT cannot be used in a constructor, so a failed start returns early with panel null, and
    // each test checks for that first.
    EXPECT_TRUE(started) << started.error();
    if (!started) return;
    fake = std::move(*started);
    ai_panel::PanelHooks hooks;
    hooks.read_at_once = true;
    // Takes copies of the address and the model, so later reads do not depend on this
    // constructor's locals.
    hooks.read_snapshot = [url = fake->base_url(), model] {
      return ai_panel::AiSettingsSnapshot{ollama_at(url, model), false, ai_panel::Clock::now()};
    };
    auto turn = std::make_shared<ai::TurnOptions>();
    // Stands in for reading a cluster, so a turn needs no Kubernetes. The name payments in this
    // text is what the streaming test looks for in the answer.
    turn->bundle = [](quillfen::ObjectTarget,
                      AiConfig) -> quillfen::kube::Task<std::expected<std::string, std::string>> {
      co_return std::string("# Kubernetes diagnostic bundle\n\nkind: Pod\nname: payments\n");
    };
    hooks.turn = turn;
    panel = ai_panel::make_panel(std::move(hooks));
    ai_panel::set_target(*panel, payments_target());
  }
  // The worker's results wait in the queue until this thread drains them, so a plain sleep would
  // never see a change. It checks every 10 ms for up to 20 s, and the last call to done() counts
  // what the final drain brought.
  template <typename F>
  bool wait_until(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ai_panel::drain_results(*panel);
    }
    return done();
  }
};

// What the program refused is told apart from a connection that dropped: an
// answer past its cap, and one line past its bound.
TEST(AiPanelWorker, WhatTheProgramRefusedSaysSo) {
  // The model name picks how the fake provider misbehaves, and the other fields are what the panel
  // must show for it.
  struct Case {
    std::string model;
    K kind;
    std::string headline;
    std::size_t kept;  // bytes of the answer kept
  } cases[] = {
      {"ollama-endless", K::AnswerTooLong,
       "The answer grew past 1 MiB, so the copilot stopped reading it. The part that came is kept.",
       ai::kMaxAnswerBytes},
      {"long-line", K::LineTooLong,
       "The provider sent an answer line longer than 1 MiB, so the copilot refused it. What came "
       "before it is kept.",
       0},
  };
  for (const auto& c : cases) {
    WorkerPanel w(c.model);
    ASSERT_TRUE(w.panel);
    auto& p = *w.panel;
    ai_panel::start_diagnosis(p);
    ASSERT_TRUE(w.wait_until([&] { return p.state != AiPanelState::Running; })) << c.model;
    ASSERT_EQ(p.state, AiPanelState::Failed) << c.model;
    EXPECT_EQ(p.last_error->kind, c.kind) << c.model;
    EXPECT_EQ(quillfen::i18n::tr(quillfen::i18n::Language::En,
                                 ai_panel::failure_text(*p.last_error).key),
              c.headline)
        << c.model;
    // With no text received there may be no entry at all, which counts as 0 bytes kept.
    EXPECT_EQ(p.conversation.empty() ? 0 : p.conversation[0].text.size(), c.kept) << c.model;
  }
}

TEST(AiPanelWorker, StreamsTheAnswerAndCancelEndsTheTurn) {
  WorkerPanel w("llama3");
  ASSERT_TRUE(w.panel);
  auto& p = *w.panel;
  auto& fake = w.fake;
  auto wait_until = [&](auto done) { return w.wait_until(done); };
  ai_panel::start_diagnosis(p);
  ASSERT_TRUE(wait_until([&] { return p.state != AiPanelState::Running; }));
  ASSERT_EQ(p.state, AiPanelState::Answered);
  ASSERT_EQ(p.conversation.size(), 1u);
  EXPECT_NE(p.conversation[0].text.find("payments"), std::string::npos);

  // Forgets the diagnosis request, so the count of 1 below is about the question alone.
  fake->clear_requests();
  p.ask_input = "and now?";
  ai_panel::send_question(p);
  // Waits for the first text, so that the cancel hits a turn that is really streaming and has a
  // partial answer to keep.
  ASSERT_TRUE(wait_until([&] { return !p.live_answer.empty(); }));
  // Copied before the cancel, since in_flight describes a running turn and is emptied when one
  // ends.
  const std::string key = p.in_flight->second;
  ai_panel::cancel_turn(p);
  EXPECT_EQ(p.conversation.back().interrupted, true);
  // The task notices the mark, ends quietly and clears it.
  EXPECT_TRUE(wait_until([&] { return !ai::is_cancelled(key); }));
  ASSERT_EQ(fake->requests().size(), 1u);
  EXPECT_NE(fake->requests()[0].body.find("and now?"), std::string::npos);
}

}  // namespace
