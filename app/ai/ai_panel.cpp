/*
 * Keeps the copilot panel's state: its target, the settings snapshot, the conversation and the one
 * request whose results count. Starting, asking and retrying share a path: ask for fresh settings,
 * check readiness, take a new number, enter Running, hand the request over. Results return through
 * a shared queue, and only those with the current number are applied, so a cancelled or replaced
 * request cannot write into the panel. Settings and some targets are read in the background, and a
 * step run each frame polls for them and plays the presets.
 */
#include "app/ai/ai_panel.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "app/ai/ai_worker.hpp"
#include "app/shell/bg.hpp"
#include "app/shell/bg_async.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/repaint.hpp"
#include "core/ai/cancel.hpp"
#include "core/ai/provider.hpp"
#include "core/ai/stream.hpp"
#include "core/ai/target.hpp"
#include "core/ai/turn.hpp"
#include "core/bounded_text.hpp"
#include "core/text.hpp"

namespace quillfen::ai_panel {

// The reads the panel has in the background: the snapshot (one at a time;
// a refresh asked for meanwhile reads again after it) and the resource of a
// target whose kind is outside the table (the last asked wins).
struct BackgroundReads {
  std::optional<bg::Receiver<AiSettingsSnapshot>> snapshot;
  bool snapshot_again = false;
  // A default time point means no background read was ever asked for; `refresh_rule` tests for
  // exactly that.
  Clock::time_point snapshot_asked{};
  std::optional<bg::Receiver<ObjectTarget>> target;
  // Why no worker runs, when none does.
  std::string worker_failure;
};

// Both shared parts exist from construction on, which is why the functions below dereference them
// without a check.
AiPanel::AiPanel()
    : results(std::make_shared<ResultQueue>()), reads(std::make_shared<BackgroundReads>()) {}
AiPanel::~AiPanel() = default;

namespace {

AiSettingsSnapshot read_snapshot_from_files() {
  AiSettingsSnapshot s;
  s.config = settings::load_settings().ai;
  // Only whether a key is stored is noted; the key itself does not enter the snapshot.
  s.key_stored = ai::load_stored_api_key().has_value();
  // Stamped after the reads; `refresh_rule` measures the snapshot's age from here.
  s.taken_at = Clock::now();
  return s;
}

AiConfig read_config_from_file() {
  return settings::load_settings().ai;
}

bool is_blank(std::string_view s) {
  return text::trim(s).empty();
}

// A fresh request number and its key.
std::pair<std::uint64_t, std::string> next_request(AiPanel& panel) {
  // A number is used up even if the caller then gives up, so gaps are normal; what counts is that
  // none is given out twice.
  const std::uint64_t number = ++panel.counter;
  return {number, request_key(number)};
}

// Marks the request a cancel would mark, once.
void mark_in_flight_cancelled(AiPanel& panel) {
  if (auto in_flight = std::exchange(panel.in_flight, std::nullopt))
    ai::cancel_request(in_flight->second);
}

// The request whose results count; the result queue keeps only its text.
void set_current(AiPanel& panel, std::optional<std::uint64_t> number) {
  // The two must change together: `current` filters in `drain_results`, and the queue goes by the
  // number it listens for.
  panel.current = number;
  panel.results->listen(number);
}

// The conversation goes, and with it everything drawn from it.
void forget_conversation(AiPanel& panel) {
  panel.conversation.clear();
  panel.parsed.clear();
  panel.live_parsed = {};
  panel.entry_heights.clear();
  panel.copy_feedback = {};
}

void start_running(AiPanel& panel, std::uint64_t number) {
  panel.live_answer.clear();
  panel.last_error.reset();
  panel.state = AiPanelState::Running;
  // Callers send the request only after this, so its first text already finds the queue listening.
  set_current(panel, number);
}

}  // namespace

std::unique_ptr<AiPanel> make_panel(PanelHooks hooks) {
  auto panel = std::make_unique<AiPanel>();
  if (!hooks.read_snapshot) hooks.read_snapshot = read_snapshot_from_files;
  panel->hooks = std::move(hooks);
  // A submit hook takes precedence and no worker is started; the text set here is what a refused
  // request will report. A worker that fails to start does not fail the panel: the reason is kept
  // and told when a request is sent.
  if (panel->hooks.submit) {
    panel->reads->worker_failure = "the request was not taken";
  } else if (auto worker = start_worker()) {
    panel->worker = std::move(*worker);
  } else {
    panel->reads->worker_failure = worker.error();
  }
  return panel;
}

std::unique_ptr<AiPanel> start_from_env() {
  PanelHooks hooks;
  hooks.read_config = read_config_from_file;
  auto panel = make_panel(std::move(hooks));
  auto env = [](const char* name) { return capture::preset(name); };
  apply_presets(*panel, env);
  if (auto question = env("QUILLFEN_AI_ASK"); question && !is_blank(*question))
    panel->preset_question = std::move(question);
  // The whole text must be a number of milliseconds: "250" is taken, while "250ms" stops at the
  // "m" and is ignored, as is a negative one.
  if (auto ms = env("QUILLFEN_AI_CANCEL_MS")) {
    char* end = nullptr;
    const long n = std::strtol(ms->c_str(), &end, 10);
    if (end && *end == '\0' && n >= 0) panel->preset_cancel = std::chrono::milliseconds(n);
  }
  return panel;
}

// Cut from the right, so the context may itself contain slashes: "a/b/default/Pod/api" gives name
// "api", kind "Pod", namespace "default" and context "a/b". Fewer than three slashes give nothing.
std::optional<TargetParts> parse_target_preset(std::string_view value) {
  std::vector<std::string_view> right;  // name, kind, namespace
  std::string_view rest = value;
  for (int i = 0; i < 3; ++i) {
    const auto slash = rest.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    right.push_back(rest.substr(slash + 1));
    rest = rest.substr(0, slash);
  }
  TargetParts parts;
  parts.context = std::string(rest);
  parts.name = std::string(right[0]);
  parts.kind = std::string(right[1]);
  // An empty part or "-" stands for no namespace.
  if (right[2] != "" && right[2] != "-") parts.namespace_ = std::string(right[2]);
  if (parts.context.empty() || parts.kind.empty() || parts.name.empty()) return std::nullopt;
  return parts;
}

// The automatic run goes ahead only if the preset names the base address in use, with trailing
// slashes of the preset ignored. ClaudeCode and None have no address here and are compared with an
// empty text.
bool autorun_matches(std::string_view value, const AiConfig& config) {
  std::string_view v = text::trim(value);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  const std::string base = config.provider == AiProvider::ClaudeCode || config.provider == AiProvider::None
                               ? std::string()
                               : ai::default_base_url(config);
  return v == base;
}

void apply_presets(AiPanel& panel,
                   const std::function<std::optional<std::string>(const char*)>& getenv) {
  const auto target = getenv("QUILLFEN_AI_TARGET");
  if (!target) return;
  auto parts = parse_target_preset(*target);
  if (!parts) return;
  point_at(panel, std::move(parts->context), std::move(parts->namespace_), std::move(parts->kind),
           std::move(parts->name));
  // The autorun is looked at only once a target has parsed. It is left pending because `point_at`
  // may still be reading; the one step here lets it start at once when nothing has to be waited
  // for.
  if (auto autorun = getenv("QUILLFEN_AI_AUTORUN")) {
    panel.autorun_pending = true;
    panel.autorun_value = std::move(*autorun);
    frame_step(panel);
  }
}

// In the background case panel.snapshot keeps its old value until `frame_step` takes in the new
// one, so a caller that checks readiness right after this call judges by the older settings.
void settings_snapshot(AiPanel& panel) {
  auto& reads = *panel.reads;
  if (panel.hooks.read_at_once) {
    panel.snapshot = panel.hooks.read_snapshot();
    return;
  }
  reads.snapshot_asked = Clock::now();
  if (reads.snapshot) {
    // The read under way may have begun before the change that prompted this call, so its result
    // alone would not do.
    reads.snapshot_again = true;
    return;
  }
  reads.snapshot = bg::spawn_background(panel.hooks.read_snapshot);
}

void set_target(AiPanel& panel, ObjectTarget target) {
  // Done before the comparison, so an empty namespace and none count as the same target.
  if (target.namespace_ && target.namespace_->empty()) target.namespace_.reset();
  // Pointing at the same target again keeps the conversation and only refreshes the settings and
  // shows the tab.
  if (panel.target && *panel.target == target) {
    settings_snapshot(panel);
    panel.tab_request = PanelTabRequest::ShowCopilot;
    return;
  }
  // Must come before `set_current` below, which empties the `current` tested here.
  if (panel.state == AiPanelState::Running && panel.current) mark_in_flight_cancelled(panel);
  forget_conversation(panel);
  panel.live_answer.clear();
  panel.last_error.reset();
  panel.state = AiPanelState::Idle;
  set_current(panel, std::nullopt);
  panel.ask_input.clear();
  panel.target = std::move(target);
  settings_snapshot(panel);
  panel.tab_request = PanelTabRequest::ShowCopilot;
}

void point_at(AiPanel& panel, std::string context, std::optional<std::string> ns,
              std::string kind, std::string name) {
  if (ns && ns->empty()) ns.reset();
  // Kinds in the table need no background read, so the target changes within this call.
  if (ai::is_table_kind(kind) || panel.hooks.read_at_once) {
    panel.reads->target.reset();  // a later request wins over an earlier read
    set_target(panel, ai::kind_api_resource(std::move(context), std::move(ns), std::move(kind),
                                            std::move(name)));
    return;
  }
  // The closure owns its strings because the read goes on after this call returns. Until
  // `frame_step` takes the result, the old target and its conversation stay.
  panel.reads->target = bg::spawn_background(
      [context = std::move(context), ns = std::move(ns), kind = std::move(kind),
       name = std::move(name)]() -> kube::Task<ObjectTarget> {
        return ai::resolve_kind_api_resource(context, ns, kind, name);
      });
}

void frame_step(AiPanel& panel) {
  auto& reads = *panel.reads;
  if (reads.snapshot) {
    // A value and a lost sender both clear the receiver; only a read still pending keeps it.
    // Without the second case a read that died would block each later one.
    auto got = reads.snapshot->try_recv();
    if (got) {
      panel.snapshot = std::move(*got);
      reads.snapshot.reset();
    } else if (got.error() == bg::Pending::Disconnected) {
      reads.snapshot.reset();
    }
    // The flag is consumed only when no read is left; the order of the two tests keeps it set
    // while one is pending.
    if (!reads.snapshot && std::exchange(reads.snapshot_again, false))
      reads.snapshot = bg::spawn_background(panel.hooks.read_snapshot);
  }
  if (reads.target) {
    auto got = reads.target->try_recv();
    if (got) {
      reads.target.reset();
      set_target(panel, std::move(*got));
    } else if (got.error() == bg::Pending::Disconnected) {
      reads.target.reset();
    }
  }
  // Waits for a first answer, then takes the question out as it is used, so it is sent once.
  if (panel.preset_question && panel.state == AiPanelState::Answered &&
      !panel.conversation.empty()) {
    panel.ask_input = *std::exchange(panel.preset_question, std::nullopt);
    panel.preset_question_sent = true;
    send_question(panel);
  }
  if (panel.preset_cancel && panel.state == AiPanelState::Running && !panel.live_answer.empty()) {
    const auto now = Clock::now();
    // The delay counts from the first frame that sees answer text, not from the sending.
    if (!panel.first_text_at) panel.first_text_at = now;
    if (now - *panel.first_text_at >= *panel.preset_cancel) {
      panel.preset_cancel.reset();
      cancel_turn(panel);
    } else {
      // Asks for a later frame, so the cancel still happens if no more text arrives to cause one.
      ui::request_repaint_after(*panel.preset_cancel, "copilot cancel preset");
    }
  }
  if (panel.autorun_pending && !reads.target && panel.target) {
    if (!panel.snapshot) {
      // Asked for only when no read is under way; otherwise every waiting frame would set the flag
      // to read again.
      if (!reads.snapshot) settings_snapshot(panel);
    } else {
      // Cleared before the comparison, so a mismatch ends the autorun for good.
      panel.autorun_pending = false;
      if (autorun_matches(panel.autorun_value, panel.snapshot->config)) start_diagnosis(panel);
    }
  }
}

std::optional<ai::AiError> settings_problem(const AiPanel& panel) {
  // No snapshot means not known yet, not in order, which is why `is_ready` tests for the snapshot
  // separately.
  if (!panel.snapshot) return std::nullopt;
  return ai::config_problem(panel.snapshot->config, panel.snapshot->key_stored);
}

bool is_ready(const AiPanel& panel) {
  return panel.snapshot && !settings_problem(panel) && panel.target;
}

void refresh_rule(AiPanel& panel, Clock::time_point now) {
  const bool problem = panel.snapshot && settings_problem(panel).has_value();
  // Stale means no snapshot, or one at least 2 s old that shows a problem. Settings in order are
  // not read again from here, however old.
  const bool stale = !panel.snapshot || (problem && now - panel.snapshot->taken_at >= std::chrono::seconds(2));
  // Background reads are kept 2 s apart, counted from the last asking; the first ever goes at
  // once, as does a panel that reads without a background.
  if (stale && !panel.reads->snapshot &&
      (panel.hooks.read_at_once || now - panel.reads->snapshot_asked >= std::chrono::seconds(2) ||
       panel.reads->snapshot_asked == Clock::time_point{}))
    settings_snapshot(panel);
  if (!panel.snapshot || problem)
    ui::request_repaint_after(std::chrono::seconds(2), "copilot settings refresh");
}

void start_diagnosis(AiPanel& panel) {
  settings_snapshot(panel);
  if (!is_ready(panel)) return;
  if (panel.state == AiPanelState::Running) return;
  panel.ask_input.clear();
  auto [number, key] = next_request(panel);
  // The old conversation goes only after both checks, so a refused start loses nothing. The
  // request then carries no messages.
  forget_conversation(panel);
  start_running(panel, number);
  send_request(panel, number, std::move(key), {});
}

void send_question(AiPanel& panel) {
  const std::string question(text::trim(panel.ask_input));
  if (question.empty()) return;
  settings_snapshot(panel);
  if (!is_ready(panel)) return;
  auto [number, key] = next_request(panel);
  if (panel.state == AiPanelState::Running) return;
  // Added before the messages are built, so the question is the last of them.
  panel.conversation.push_back({question, false, false});
  start_running(panel, number);
  auto messages = to_chat_messages(panel.conversation);
  // Cleared only for an accepted question; a refused one stays in the input.
  panel.ask_input.clear();
  send_request(panel, number, std::move(key), std::move(messages));
}

void retry_turn(AiPanel& panel) {
  settings_snapshot(panel);
  if (!is_ready(panel)) return;
  auto [number, key] = next_request(panel);
  if (panel.state == AiPanelState::Running) return;
  // Drops the partial answers at the end, so a question followed by an interrupted answer is sent
  // again as the question alone. A finished answer or a question stops the loop.
  while (!panel.conversation.empty() && panel.conversation.back().from_assistant &&
         panel.conversation.back().interrupted)
    panel.conversation.pop_back();
  start_running(panel, number);
  send_request(panel, number, std::move(key), to_chat_messages(panel.conversation));
}

void cancel_turn(AiPanel& panel) {
  if (panel.state != AiPanelState::Running) return;
  // Remembered because the next line empties `current`.
  const bool had_current = panel.current.has_value();
  set_current(panel, std::nullopt);
  finish_live_answer(panel);
  // Judged after the partial answer was saved: with any text kept the panel is Answered, with an
  // empty conversation it is Idle.
  panel.state = panel.conversation.empty() ? AiPanelState::Idle : AiPanelState::Answered;
  if (had_current) mark_in_flight_cancelled(panel);
}

// The target, the snapshot and the typed question stay. Results of a request still running no
// longer match `current`, so they are passed over.
void clear_conversation(AiPanel& panel) {
  forget_conversation(panel);
  panel.live_answer.clear();
  panel.last_error.reset();
  set_current(panel, std::nullopt);
  panel.state = AiPanelState::Idle;
}

void finish_live_answer(AiPanel& panel) {
  std::string answer = std::exchange(panel.live_answer, {});
  // The last flag marks the entry as interrupted, which `retry_turn` looks for; blank text is not
  // kept.
  if (!is_blank(answer)) panel.conversation.push_back({std::move(answer), true, true});
}

void send_request(AiPanel& panel, std::uint64_t number, std::string key,
                  std::vector<ai::ChatMessage> messages) {
  if (!panel.target || !panel.snapshot) return;
  panel.in_flight = std::make_pair(number, key);
  ai::AiRequest request;
  request.number = number;
  request.key = std::move(key);
  request.target = *panel.target;
  request.messages = std::move(messages);
  request.config = panel.snapshot->config;
  // The request is moved into whichever taker there is, so it must not be read after this; the
  // failure below uses only `number`.
  if (panel.hooks.submit ? panel.hooks.submit(std::move(request))
                         : panel.worker && run_on_worker(*panel.worker, std::move(request),
                                                         panel.hooks.read_config, panel.hooks.turn,
                                                         panel.results))
    return;
  // No worker takes it: the request fails at once instead of hanging.
  const std::string why =
      panel.reads->worker_failure.empty() ? "it has stopped" : panel.reads->worker_failure;
  // The failure goes through the same queue as real results, so `drain_results` takes the panel
  // out of Running in the usual way.
  PanelEvent failed;
  failed.number = number;
  failed.kind = PanelEvent::Kind::Failed;
  failed.error =
      ai::AiError::of(ai::AiError::Kind::Client, "The copilot's worker is not running: " + why);
  panel.results->push(std::move(failed));
}

void push_result(AiPanel& panel, PanelEvent event) {
  panel.results->push(std::move(event));
}

void drain_results(AiPanel& panel) {
  for (auto& e : panel.results->take()) {
    // Comes before the filter below, so a request that has ended frees `in_flight` even when it is
    // no longer the current one.
    if (e.kind != PanelEvent::Kind::Text && panel.in_flight && panel.in_flight->first == e.number)
      panel.in_flight.reset();
    if (!panel.current || *panel.current != e.number) continue;
    switch (e.kind) {
      // The inner min keeps the unsigned subtraction from wrapping once the answer has reached the
      // cap; the room is then 0 and nothing is added.
      case PanelEvent::Kind::Text: {
        // The answer's cap holds here too, whoever handed the text in.
        const std::size_t room =
            ai::kMaxAnswerBytes - std::min(panel.live_answer.size(), ai::kMaxAnswerBytes);
        panel.live_answer.append(e.text, 0, bounded_text::boundary_at_most(e.text, room));
        break;
      }
      case PanelEvent::Kind::Done: {
        // Later events of this request in the same batch are skipped from here on, as `current` is
        // empty.
        set_current(panel, std::nullopt);
        panel.state = AiPanelState::Answered;
        std::string answer = std::exchange(panel.live_answer, {});
        if (!is_blank(answer)) panel.conversation.push_back({std::move(answer), true, false});
        break;
      }
      case PanelEvent::Kind::Failed:
        set_current(panel, std::nullopt);
        panel.state = AiPanelState::Failed;
        // Text received before the failure stays in the conversation as an interrupted answer.
        finish_live_answer(panel);
        panel.last_error = e.error.value_or(ai::AiError::of(ai::AiError::Kind::Client));
        break;
    }
  }
}

std::vector<ai::ChatMessage> to_chat_messages(const std::vector<ConversationEntry>& entries) {
  std::vector<ai::ChatMessage> out;
  out.reserve(entries.size());
  // Interrupted answers are passed on like finished ones; the mark itself is not.
  for (const auto& e : entries) out.push_back({e.from_assistant ? "assistant" : "user", e.text});
  return out;
}

std::string request_key(std::uint64_t number) {
  // The process id keeps two running programs' keys apart: process 4120 names its request 7
  // "quillfen-4120-7".
  return "quillfen-" + std::to_string(::getpid()) + "-" + std::to_string(number);
}

std::string tab_title(const AiPanel& panel, i18n::Language language) {
  std::string title(i18n::tr(language, "aiCopilot"));
  if (panel.target) title += ": " + panel.target->name;
  return title;
}

}  // namespace quillfen::ai_panel
