#pragma once
// The team access panel: whether the user may read a context's history (and
// what is missing), giving a teammate access after showing the RoleBinding
// it creates, the list of who was given access through the reader Role, and
// taking such access away. Every change is asked first; all cluster work runs
// as background tasks that the panel polls once per frame without waiting.
// The diagnostics views draw the small denied notice of the same name space.
//
// `app_history_access`: `TeamAccessState` (its slots `ReaderListSlot`, `AccessCheckSlot`,
// `ChangeSlot`, the `Review` and the `PendingChange`), `TeamAccessTasks` (how the four tasks are
// started; the shell's by default), the steps of the panel (drawn by the settings window,
// app/settings/team_access_panel.hpp) `advance_panel`, `choose_context`, `press_review`, `ask_give`,
// `ask_remove`, `answer_change`), `apply_confirmed_change` (the modal, once per frame),
// `start_access_tasks`, `load_readers_task`, `permission_labels`, `subject_labels`,
// `team_denied_notice`, `removal_auto_review`.
//
// Threads: the state lives on the UI thread; the tasks run on the shell runtime and hand back
// one value each. A slot that drops its receiver only loses that value: a grant or revoke still
// reaches the cluster.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/i18n.hpp"
#include "app/shell/bg.hpp"
#include "app/ui/confirm.hpp"
#include "app/ui/dock_tab.hpp"
#include "core/collector_install/access.hpp"
#include "core/collector_install/readers.hpp"

namespace quillfen::app_history_access {

using history_access::AccessChange;
using history_access::HistoryAccess;
using history_access::HistoryPermission;
using history_access::ReaderBinding;
using history_access::ReaderSubject;
using history_access::SubjectKind;
using history_access::SubjectProblem;

using ReaderListResult = std::expected<std::vector<ReaderBinding>, std::string>;
using ChangeResult = std::expected<AccessChange, std::string>;

struct NotLoaded {};
struct Loading {
  bg::Receiver<ReaderListResult> rx;
};
struct Loaded {
  std::vector<ReaderBinding> readers;
};
struct LoadFailed {
  std::string error;
};
using ReaderListSlot = std::variant<NotLoaded, Loading, Loaded, LoadFailed>;

struct NotStarted {};
struct Checking {
  bg::Receiver<HistoryAccess> rx;
};
using AccessCheckSlot = std::variant<NotStarted, Checking, HistoryAccess>;

struct NoChange {};
struct Running {
  bg::Receiver<ChangeResult> rx;
};
struct ChangeFailed {
  std::string error;
};
using ChangeSlot = std::variant<NoChange, Running, AccessChange, ChangeFailed>;

struct Review {
  ReaderSubject subject;
  std::string preview;
};

struct Grant {
  std::string context;
  ReaderSubject subject;
};
struct Revoke {
  std::string context;
  std::string binding;
};
using PendingChange = std::variant<std::monostate, Grant, Revoke>;

inline constexpr const char* kQuestionId = "settings-collector-team";

struct TeamAccessState {
  ReaderListSlot readers = NotLoaded{};
  AccessCheckSlot check = NotStarted{};
  ChangeSlot change = NoChange{};
  std::string context;
  std::string name;
  std::string namespace_;
  SubjectKind kind = SubjectKind::User;
  std::optional<SubjectProblem> problem;
  std::optional<Review> review;
  std::optional<widgets::ConfirmRequest> question;
  PendingChange pending;
};

// How the panel starts its four tasks; each gives the receiver of its one value.
struct TeamAccessTasks {
  std::function<bg::Receiver<HistoryAccess>(const std::string& context)> check;
  std::function<bg::Receiver<ReaderListResult>(const std::string& context)> list;
  std::function<bg::Receiver<ChangeResult>(const std::string& context, const ReaderSubject& subject)> grant;
  std::function<bg::Receiver<ChangeResult>(const std::string& context, const std::string& binding)> revoke;
  std::function<void(const std::string& context)> forget;
};
// The tasks on the shell runtime over the cluster.
TeamAccessTasks shell_tasks();

// The reader list of one context (the list task the panel starts).
boost::asio::awaitable<ReaderListResult> load_readers_task(std::string context);

// The check and the reader list of the selected context, both every time;
// with `forget`, the cached access answer is dropped first.
void start_access_tasks(TeamAccessState& state, const TeamAccessTasks& tasks, bool forget);

// The panel's steps before drawing: the context kept or reset to the first,
// the three slots polled, and the tasks started again after a change ended
// or when no check runs. Nothing happens for an empty list.
void advance_panel(TeamAccessState& state, const TeamAccessTasks& tasks, const std::vector<std::string>& contexts);
// Another context picked: the review and any outcome go, its tasks start.
void choose_context(TeamAccessState& state, const TeamAccessTasks& tasks, const std::string& context);
// The review button: the problem found, or the review with its preview.
void press_review(TeamAccessState& state);
// The give and remove buttons: the question and what it asks about.
void ask_give(TeamAccessState& state, i18n::Language language);
void ask_remove(TeamAccessState& state, i18n::Language language, const ReaderBinding& binding);
// The question answered: a confirmed change starts, a cancelled one goes.
void answer_change(TeamAccessState& state, const TeamAccessTasks& tasks, widgets::ConfirmOutcome outcome);

// Shows the pending question (once per frame) and acts on its answer.
void apply_confirmed_change(TeamAccessState& state, const TeamAccessTasks& tasks = shell_tasks());

std::vector<std::string> permission_labels(i18n::Language language, const std::vector<HistoryPermission>& permissions);
// "User alice", "Group ops", "ServiceAccount tools/ci" (kind words untranslated).
std::vector<std::string> subject_labels(const std::vector<ReaderSubject>& subjects);

// One amber line per context whose history bridge refused this user (403)
// lately; none in the Sizing and Events views.
void team_denied_notice(i18n::Language language, dock_tab::DiagViewKind view, const std::vector<std::string>& contexts);
// The contexts `team_denied_notice` names, in order.
std::vector<std::string> denied_contexts(dock_tab::DiagViewKind view, const std::vector<std::string>& contexts);

// False the first time in this GUI context, true afterwards: a capture
// starts the removal review by itself once.
bool removal_auto_review();

}  // namespace quillfen::app_history_access
