// The team access panel's state steps and tasks (the panel is drawn by the
// settings window, app/settings/team_access_panel.cpp), and the denied notice.
#include <fmt/format.h>

#include "app/collector/team_access.hpp"
#include "app/shell/bg_async.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/memory.hpp"
#include "core/history_store/merge.hpp"

namespace quillfen::app_history_access {

namespace {

bool running(const ChangeSlot& change) { return std::holds_alternative<Running>(change); }

// Moves each slot on by at most one step, without waiting. A receiver that is still pending leaves
// its slot untouched, so the same call can be made every frame. A task that ended without handing
// over a value puts its slot back to the idle state, otherwise the panel would show it as running
// forever.
void poll(TeamAccessState& s) {
  if (auto* checking = std::get_if<Checking>(&s.check)) {
    if (auto got = checking->rx.try_recv())
      s.check = std::move(*got);
    else if (got.error() == bg::Pending::Disconnected)
      s.check = NotStarted{};
  }
  if (auto* loading = std::get_if<Loading>(&s.readers)) {
    if (auto got = loading->rx.try_recv()) {
      if (*got)
        s.readers = Loaded{std::move(**got)};
      else
        s.readers = LoadFailed{std::move(got->error())};
    } else if (got.error() == bg::Pending::Disconnected) {
      s.readers = NotLoaded{};
    }
  }
  if (auto* change = std::get_if<Running>(&s.change)) {
    if (auto got = change->rx.try_recv()) {
      // A finished change carries success or an error text. Both take the place of `Running`, and
      // `advance_panel` reads that as the end of the change.
      if (*got)
        s.change = std::move(**got);
      else
        s.change = ChangeFailed{std::move(got->error())};
    } else if (got.error() == bg::Pending::Disconnected) {
      s.change = NoChange{};
    }
  }
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

// Each closure copies its arguments into the spawned work, because the references it is called
// with may be gone by the time the work runs.
TeamAccessTasks shell_tasks() {
  TeamAccessTasks t;
  t.check = [](const std::string& context) {
    return bg::spawn_background([context] { return history_access::check_access(context); });
  };
  t.list = [](const std::string& context) {
    return bg::spawn_background([context] { return load_readers_task(context); });
  };
  t.grant = [](const std::string& context, const ReaderSubject& subject) {
    return bg::spawn_background([context, subject] { return history_access::grant_access(context, subject); });
  };
  t.revoke = [](const std::string& context, const std::string& binding) {
    return bg::spawn_background([context, binding] { return history_access::revoke_access(context, binding); });
  };
  // Runs within the call instead of as a background task, so the cached answer is dropped before
  // the next check is spawned.
  t.forget = [](const std::string& context) { history_access::forget_access(context); };
  return t;
}

// Takes the context by value so that the coroutine's own frame holds it. A reference could dangle
// once the coroutine is suspended.
boost::asio::awaitable<ReaderListResult> load_readers_task(std::string context) {
  auto op = history_access::list_readers(std::move(context));
  co_return co_await std::move(op);
}

void start_access_tasks(TeamAccessState& s, const TeamAccessTasks& tasks, bool forget) {
  // Must come before the check is started, which could otherwise be answered from the cache with
  // the access as it was before a change.
  if (forget) tasks.forget(s.context);
  s.check = Checking{tasks.check(s.context)};
  s.readers = Loading{tasks.list(s.context)};
}

void advance_panel(TeamAccessState& s, const TeamAccessTasks& tasks, const std::vector<std::string>& contexts) {
  if (contexts.empty()) return;
  // Remembers whether a change was running before the poll. Comparing that with the slot
  // afterwards catches the one call in which the change ends, so the restart below happens once
  // and not on every later frame.
  bool was_running = false;
  if (std::find(contexts.begin(), contexts.end(), s.context) != contexts.end()) {
    was_running = running(s.change);
  } else {
    // The selected context is no longer in the list. Results, review and change outcome belonged
    // to it, so they all go, and the emptied check slot makes the last line of this function start
    // the tasks for the new context. The typed name and namespace stay.
    s.context = contexts.front();
    s.check = NotStarted{};
    s.readers = NotLoaded{};
    s.review.reset();
    s.change = NoChange{};
  }
  poll(s);
  // Any end counts: success, failure, or a task that vanished without a value. Even a failed
  // change is followed by a fresh check and list, so the panel shows what the cluster holds and
  // not what was asked for.
  if (was_running && !running(s.change)) start_access_tasks(s, tasks, true);
  // Does not start the tasks twice after the line above, since the check slot then holds
  // `Checking`.
  if (std::holds_alternative<NotStarted>(s.check)) start_access_tasks(s, tasks, false);
}

// Starts the tasks even when the context is the one already selected. Replacing the slots drops
// receivers still waiting, so a late answer for the former context cannot show up under the new
// one.
void choose_context(TeamAccessState& s, const TeamAccessTasks& tasks, const std::string& context) {
  s.context = context;
  s.review.reset();
  s.change = NoChange{};
  start_access_tasks(s, tasks, false);
}

// Builds the subject from the input fields as they are now. The review keeps that copy, so typing
// on afterwards changes neither the preview nor what `ask_give` will ask about.
void press_review(TeamAccessState& s) {
  const ReaderSubject subject = history_access::subject_from_input(s.kind, s.name, s.namespace_);
  s.problem = history_access::subject_problem(subject);
  if (s.problem)
    s.review.reset();
  else
    s.review = Review{subject, history_access::grant_preview(subject)};
}

void ask_give(TeamAccessState& s, i18n::Language language) {
  if (!s.review) return;
  const ReaderSubject& subject = s.review->subject;
  const std::string binding = history_access::binding_name(subject);
  s.question = widgets::ConfirmRequest{
      i18n::tr_owned(language, "teamConfirmGiveTitle"),
      i18n::tr_args(language, "teamConfirmGiveBody",
                    {{"subject", subject_labels({subject}).front()}, {"context", s.context}, {"binding", binding}}),
      i18n::tr_owned(language, "teamConfirmGive"),
      i18n::tr_owned(language, "cancel"),
      false,
      std::string(kQuestionId)};
  // The context and subject are copied next to the question. The confirmed change therefore goes
  // to the context named in the text, even if another one is selected while the question is open.
  s.pending = Grant{s.context, subject};
}

void ask_remove(TeamAccessState& s, i18n::Language language, const ReaderBinding& binding) {
  s.question = widgets::ConfirmRequest{
      i18n::tr_owned(language, "teamConfirmRemoveTitle"),
      i18n::tr_args(language, "teamConfirmRemoveBody",
                    {{"binding", binding.binding},
                     {"subject", joined(subject_labels(binding.subjects))},
                     {"context", s.context}}),
      i18n::tr_owned(language, "teamRemove"),
      i18n::tr_owned(language, "cancel"),
      true,
      std::string(kQuestionId)};
  s.pending = Revoke{s.context, binding.binding};
}

// An unanswered question returns before anything is touched, so this can be called every frame
// while the modal is open.
void answer_change(TeamAccessState& s, const TeamAccessTasks& tasks, widgets::ConfirmOutcome outcome) {
  if (outcome == widgets::ConfirmOutcome::Pending) return;
  // Taken out before the outcome is looked at: a cancelled change is gone as well, and a confirmed
  // one cannot be started a second time by a later call.
  PendingChange pending = std::exchange(s.pending, std::monostate{});
  if (outcome != widgets::ConfirmOutcome::Confirmed) return;
  if (const auto* grant = std::get_if<Grant>(&pending))
    s.change = Running{tasks.grant(grant->context, grant->subject)};
  else if (const auto* revoke = std::get_if<Revoke>(&pending))
    s.change = Running{tasks.revoke(revoke->context, revoke->binding)};
}

void apply_confirmed_change(TeamAccessState& s, const TeamAccessTasks& tasks) {
  if (!s.question) return;
  answer_change(s, tasks, widgets::confirm_modal(s.question));
}

// Keeps the order and any duplicates of the input, one label per known permission.
std::vector<std::string> permission_labels(i18n::Language language, const std::vector<HistoryPermission>& permissions) {
  std::vector<std::string> out;
  for (auto p : permissions) {
    switch (p) {
      case HistoryPermission::Token:
        out.push_back(i18n::tr_owned(language, "teamPermToken"));
        break;
      case HistoryPermission::Pods:
        out.push_back(i18n::tr_owned(language, "teamPermPods"));
        break;
      case HistoryPermission::Forward:
        out.push_back(i18n::tr_owned(language, "teamPermForward"));
        break;
    }
  }
  return out;
}

// Gives exactly one label per subject, which `ask_give` relies on when it takes the front of a
// one-element list. Only a ServiceAccount is shown with a namespace, since users and groups have
// none in Kubernetes.
std::vector<std::string> subject_labels(const std::vector<ReaderSubject>& subjects) {
  std::vector<std::string> out;
  for (const auto& s : subjects) {
    if (s.kind == SubjectKind::ServiceAccount)
      out.push_back(fmt::format("{} {}/{}", history_access::kind_name(s.kind), s.namespace_, s.name));
    else
      out.push_back(fmt::format("{} {}", history_access::kind_name(s.kind), s.name));
  }
  return out;
}

std::vector<std::string> denied_contexts(dock_tab::DiagViewKind view, const std::vector<std::string>& contexts) {
  std::vector<std::string> out;
  // These two views return before the bridge state of any context is asked for.
  if (view == dock_tab::DiagViewKind::Sizing || view == dock_tab::DiagViewKind::Events) return out;
  for (const auto& c : contexts)
    if (history::bridge_recently_unreachable(c)) out.push_back(c);
  return out;
}

void team_denied_notice(i18n::Language language, dock_tab::DiagViewKind view, const std::vector<std::string>& contexts) {
  for (const auto& context : denied_contexts(view, contexts))
    widgets::text(i18n::tr_args(language, "teamDeniedNotice", {{"context", context}}), fonts::body(),
                  palette::P().amber.u32(), true);
}

bool removal_auto_review() {
  constexpr std::string_view id = "removal-auto-review";
  // Read before the flag is written, so the first call returns false and the next ones true. The
  // call itself uses up the first time, so it should be made only where the answer is acted on.
  const bool seen = ui::memory().get<bool>(id).value_or(false);
  ui::memory().insert(id, true);
  return seen;
}

}  // namespace quillfen::app_history_access
