// The team access panel's steps: which context it shows, when it asks the
// cluster (and whether the cached answer is forgotten first), how answers
// and lost tasks land in its slots, the review and the two questions; then
// what one drawn frame shows in each state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "app/settings/team_access_panel.hpp"
#include "app/ui/memory.hpp"
#include "tests/diag_views_frame.hpp"

using namespace quillfen;
using namespace quillfen::app_history_access;
using history_access::Absent;
using history_access::Allowed;
using history_access::Denied;
using history_access::Failed;
using i18n::Language;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Tasks that answer when the test says so: each start keeps its sender.
struct Tasks {
  std::vector<std::string> log;  // "check ctx", "list ctx", "forget ctx", "grant ctx name", "revoke ctx binding"
  // Keyed by context, so a test can answer an older context's task separately. Keeping the sender
  // keeps the task unfinished until the test sends or closes; starting again for a context
  // replaces its sender.
  std::map<std::string, bg::Sender<HistoryAccess>> checks;
  std::map<std::string, bg::Sender<ReaderListResult>> lists;
  // One sender is enough, as the tests let a change finish before they start another.
  std::optional<bg::Sender<ChangeResult>> change;
  // The callbacks capture this object by pointer, so it must outlive the returned tasks and must
  // not be moved while they are in use.
  TeamAccessTasks tasks() {
    TeamAccessTasks t;
    t.check = [this](const std::string& c) {
      log.push_back("check " + c);
      auto [tx, rx] = bg::channel<HistoryAccess>();
      checks.insert_or_assign(c, std::move(tx));
      // The explicit move is needed: a name from a structured binding is not moved implicitly by a
      // return statement.
      return std::move(rx);
    };
    t.list = [this](const std::string& c) {
      log.push_back("list " + c);
      auto [tx, rx] = bg::channel<ReaderListResult>();
      lists.insert_or_assign(c, std::move(tx));
      return std::move(rx);
    };
    t.grant = [this](const std::string& c, const ReaderSubject& s) {
      log.push_back("grant " + c + " " + s.name);
      auto [tx, rx] = bg::channel<ChangeResult>();
      change.emplace(std::move(tx));
      return std::move(rx);
    };
    t.revoke = [this](const std::string& c, const std::string& b) {
      log.push_back("revoke " + c + " " + b);
      auto [tx, rx] = bg::channel<ChangeResult>();
      change.emplace(std::move(tx));
      return std::move(rx);
    };
    // Nothing is really forgotten; the log entry lets a test check that forgetting came before the
    // new check.
    t.forget = [this](const std::string& c) { log.push_back("forget " + c); };
    return t;
  }
  // Returns the log and leaves it empty, so the next comparison sees only what happened since.
  std::vector<std::string> take_log() { return std::exchange(log, {}); }
};

// False while the check is still running, since the slot then holds something other than a
// HistoryAccess.
template <class T>
bool holds(const AccessCheckSlot& slot) {
  const auto* a = std::get_if<HistoryAccess>(&slot);
  return a && std::holds_alternative<T>(*a);
}

TEST(TeamPanelSteps, ContextsAndWhenTheClusterIsAsked) {
  Tasks t;
  const auto tasks = t.tasks();
  TeamAccessState s;
  // Without contexts there is nobody to ask: no task starts and the context stays empty.
  advance_panel(s, tasks, {});
  EXPECT_TRUE(t.log.empty());
  EXPECT_EQ(s.context, "");

  // First frame: the first context, asked without forgetting.
  advance_panel(s, tasks, {"a", "b"});
  EXPECT_EQ(s.context, "a");
  EXPECT_EQ(t.take_log(), (std::vector<std::string>{"check a", "list a"}));
  advance_panel(s, tasks, {"a", "b"});
  EXPECT_TRUE(t.log.empty()) << "nothing new while the answers are on their way";

  // Sending alone changes nothing in the panel; the next advance_panel moves the answers from the
  // channels into the slots.
  t.checks.at("a").send(Allowed{});
  t.lists.at("a").send(std::vector<ReaderBinding>{{"quillfen-history-reader-alice", {{"alice", "", SubjectKind::User}}}});
  advance_panel(s, tasks, {"a", "b"});
  EXPECT_TRUE(holds<Allowed>(s.check));
  ASSERT_TRUE(std::holds_alternative<Loaded>(s.readers));
  EXPECT_EQ(std::get<Loaded>(s.readers).readers.size(), 1u);

  // A check that ends without an answer starts both again in that frame; a
  // lost list only shows the loading row.
  start_access_tasks(s, tasks, false);
  // Drops the entries of the start just made, so the comparison below shows only what the lost
  // tasks caused.
  t.take_log();
  t.checks.at("a").close();
  t.lists.at("a").close();
  advance_panel(s, tasks, {"a", "b"});
  // Exactly one pair: the lost check restarts both, and the lost list does not add a second start.
  EXPECT_EQ(t.take_log(), (std::vector<std::string>{"check a", "list a"}));
  EXPECT_TRUE(std::holds_alternative<Checking>(s.check));

  // The picker: the review and any outcome go; typed text stays.
  s.name = "bob";
  press_review(s);
  ASSERT_TRUE(s.review);
  s.change = AccessChange{AccessChange::Kind::Created, "x"};
  choose_context(s, tasks, "b");
  EXPECT_EQ(s.context, "b");
  EXPECT_FALSE(s.review);
  EXPECT_TRUE(std::holds_alternative<NoChange>(s.change));
  EXPECT_EQ(s.name, "bob");
  // No "forget" entry here: switching the context may use a cached verdict, so flipping between
  // clusters does not have to ask again each time.
  EXPECT_EQ(t.take_log(), (std::vector<std::string>{"check b", "list b"}));

  // The context leaves the list: back to the first, asked afresh but not forgotten.
  s.review = Review{};
  // "b" is no longer in the list, so the panel falls back to "c". The open review goes with it, as
  // it was made while another cluster was shown.
  advance_panel(s, tasks, {"c", "d"});
  EXPECT_EQ(s.context, "c");
  EXPECT_FALSE(s.review);
  EXPECT_EQ(t.take_log(), (std::vector<std::string>{"check c", "list c"}));
  // A Failed verdict is still an answer, unlike a closed channel.
  t.checks.at("c").send(Failed{"The access check did not finish within 8 s"});
  t.lists.at("c").send(std::unexpected(std::string("Could not list the RoleBindings in quillfen: forbidden")));
  advance_panel(s, tasks, {"c", "d"});
  EXPECT_TRUE(holds<Failed>(s.check));
  ASSERT_TRUE(std::holds_alternative<LoadFailed>(s.readers));
  // Failures are shown and not retried by themselves. A retry here would send new requests on
  // every drawn frame.
  EXPECT_TRUE(t.log.empty());
}

TEST(TeamPanelSteps, ReviewQuestionsAndChanges) {
  Tasks t;
  const auto tasks = t.tasks();
  TeamAccessState s;
  // Sets the context to "prod", which the questions and the task calls below use.
  advance_panel(s, tasks, {"prod"});
  t.take_log();

  struct Case {
    SubjectKind kind;
    const char* name;
    const char* ns;
    std::optional<SubjectProblem> problem;
  };
  // 64 characters is one more than a DNS label may have, so this namespace fails on length alone.
  const std::string long_namespace(64, 'a');  // outlives the cases that point into it
  const std::vector<Case> cases = {
      {SubjectKind::User, "   ", "", SubjectProblem::NoName},
      {SubjectKind::ServiceAccount, "ci", "", SubjectProblem::NoNamespace},
      {SubjectKind::ServiceAccount, "ci..bot", "tools", SubjectProblem::NotDns},
      {SubjectKind::ServiceAccount, "ci", "-tools", SubjectProblem::NotDns},
      {SubjectKind::ServiceAccount, "ci", long_namespace.c_str(), SubjectProblem::NotDns},
      {SubjectKind::Group, "Dev Ops!", "ignored", std::nullopt},
  };
  // The same state runs through all the cases, so each press has to replace what the last one
  // left: a problem clears the review, and a valid subject clears the problem. A stale review
  // would let an earlier subject be granted.
  for (const auto& c : cases) {
    s.kind = c.kind;
    s.name = c.name;
    s.namespace_ = c.ns;
    press_review(s);
    EXPECT_EQ(s.problem, c.problem) << c.name;
    EXPECT_EQ(s.review.has_value(), !c.problem) << c.name;
  }
  s.kind = SubjectKind::User;
  s.name = "  alice  ";
  press_review(s);
  ASSERT_TRUE(s.review);
  EXPECT_EQ(s.review->subject.name, "alice");
  // The newline shows that the name ends there. Had the spaces reached the slug, a hash would
  // follow "alice".
  EXPECT_THAT(s.review->preview, HasSubstr("name: quillfen-history-reader-alice\n"));

  // The question is built from the reviewed subject, so what is confirmed is what the preview
  // showed.
  ask_give(s, Language::En);
  ASSERT_TRUE(s.question);
  EXPECT_EQ(s.question->title, "Give access to the history?");
  EXPECT_EQ(s.question->message,
            "User alice will be able to read the history of every namespace of prod. The RoleBinding "
            "quillfen-history-reader-alice is created in the quillfen namespace.");
  EXPECT_FALSE(s.question->danger);
  EXPECT_EQ(s.question->id, "settings-collector-team");

  // Cancelled: nothing goes to the cluster.
  answer_change(s, tasks, widgets::ConfirmOutcome::Cancelled);
  // The answer clears the pending change, so a later confirmation can't set off one that was
  // cancelled.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(s.pending));
  EXPECT_TRUE(t.log.empty());

  // Confirmed: the grant runs; when it ends, both are asked again, forgotten first.
  ask_give(s, Language::En);
  answer_change(s, tasks, widgets::ConfirmOutcome::Confirmed);
  EXPECT_EQ(t.take_log(), (std::vector<std::string>{"grant prod alice"}));
  ASSERT_TRUE(std::holds_alternative<Running>(s.change));
  // While the change runs, further frames start nothing; the old answers are asked for again only
  // once it has ended.
  advance_panel(s, tasks, {"prod"});
  EXPECT_TRUE(t.log.empty());
  t.change->send(AccessChange{AccessChange::Kind::Created, "quillfen-history-reader-alice"});
  advance_panel(s, tasks, {"prod"});
  const auto* done = std::get_if<AccessChange>(&s.change);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(*done, (AccessChange{AccessChange::Kind::Created, "quillfen-history-reader-alice"}));
  // The order matters. Checking before forgetting could return the verdict cached before the
  // grant, and the panel would show access as it was.
  EXPECT_EQ(t.take_log(), (std::vector<std::string>{"forget prod", "check prod", "list prod"}));

  // The removal question names every subject and is destructive; a lost
  // task shows no outcome but asks again all the same.
  const ReaderBinding both{"team", {{"alice", "", SubjectKind::User}, {"ci", "", SubjectKind::ServiceAccount}}};
  ask_remove(s, Language::En, both);
  EXPECT_TRUE(s.question->danger);
  // A service account without a namespace is written "/ci". The slash stays, so it can't be
  // mistaken for a complete subject.
  EXPECT_EQ(s.question->message,
            "The RoleBinding team (User alice, ServiceAccount /ci) is deleted from prod. Access given another way, such "
            "as cluster-admin, is not affected.");
  answer_change(s, tasks, widgets::ConfirmOutcome::Confirmed);
  EXPECT_EQ(t.take_log(), (std::vector<std::string>{"revoke prod team"}));
  // Closing without an answer leaves the result unknown. The removal may have reached the cluster,
  // so the panel asks again instead of trusting its old list.
  t.change->close();
  advance_panel(s, tasks, {"prod"});
  EXPECT_TRUE(std::holds_alternative<NoChange>(s.change));
  EXPECT_EQ(t.take_log(), (std::vector<std::string>{"forget prod", "check prod", "list prod"}));
}

TEST(TeamPanelSteps, LabelsAndTheDeniedNotice) {
  EXPECT_EQ(permission_labels(Language::En, {HistoryPermission::Token, HistoryPermission::Forward}),
            (std::vector<std::string>{"read the Secret quillfen-bridge", "open a port-forward in the quillfen namespace"}));
  EXPECT_EQ(subject_labels({{"alice", "", SubjectKind::User},
                            {"Dev Ops", "", SubjectKind::Group},
                            {"ci", "tools", SubjectKind::ServiceAccount}}),
            (std::vector<std::string>{"User alice", "Group Dev Ops", "ServiceAccount tools/ci"}));
  // Without a refusal of late, nobody is told anything.
  EXPECT_TRUE(denied_contexts(dock_tab::DiagViewKind::Timeline, {"a"}).empty());
  // The two calls below are the same but answer differently, so their order counts: after the
  // clear the first one says false, and the next says true.
  ui::memory().clear();
  EXPECT_FALSE(removal_auto_review());
  EXPECT_TRUE(removal_auto_review());
}

// One drawn frame of the panel in a given state.
struct PanelFrame {
  quillfen::testing::HeadlessGui gui;
  Tasks t;
  // Members are initialised in the order they are declared, so t has to stay above this line.
  TeamAccessTasks tasks = t.tasks();
  TeamAccessState s;
  // Draws one frame and returns its text. Drawing also advances the panel, which is how the tasks
  // get started and their answers reach the slots.
  std::string draw(const std::vector<std::string>& contexts = {"prod"}) {
    return quillfen::testing::logged_frame([&] { team_access_panel(s, Language::En, contexts, tasks); },
                                           ImVec2(1200, 900));
  }
};

TEST(TeamPanelFrames, WhatEachStateShows) {
  PanelFrame f;
  // No contexts, no panel: not even the title is drawn.
  EXPECT_EQ(f.draw({}), "");
  std::string text = f.draw();
  EXPECT_THAT(text, HasSubstr("Team access to the history"));
  EXPECT_THAT(text, HasSubstr("Checking your access…"));
  EXPECT_THAT(text, HasSubstr("Reading the RoleBindings…"));
  EXPECT_THAT(text, Not(HasSubstr("Cluster"))) << "one context: no picker";

  // The sender exists because the first frame with "prod" started the check. The answer is taken
  // up and shown within the next single draw.
  f.t.checks.at("prod").send(Absent{});
  text = f.draw();
  EXPECT_THAT(text, HasSubstr("The collector is not installed in this cluster."));
  EXPECT_THAT(text, HasSubstr("Refresh"));
  // With no collector there is no reader role to bind to, so the form is hidden.
  EXPECT_THAT(text, Not(HasSubstr("Give access to a teammate")));

  // The check slot is set by hand, while the list is still answered through its channel. The form
  // is expected despite the refusal: someone who can't read the history may still be allowed to
  // create bindings.
  f.s.check = HistoryAccess(Denied{{HistoryPermission::Token, HistoryPermission::Forward}});
  f.t.lists.at("prod").send(std::vector<ReaderBinding>{});
  text = f.draw();
  EXPECT_THAT(text, HasSubstr("You cannot read this cluster's history. Missing: read the Secret quillfen-bridge, open a "
                              "port-forward in the quillfen namespace."));
  EXPECT_THAT(text, HasSubstr("Give access to a teammate"));
  EXPECT_THAT(text, HasSubstr("No one has been given access through the reader role yet."));

  // A failed check must not hide the rest, so the review, the outcome and the list of readers are
  // all expected in the same frame.
  f.s.check = HistoryAccess(Failed{"The access check did not finish within 8 s"});
  f.s.readers = Loaded{{{"quillfen-history-reader-ci", {{"ci", "", SubjectKind::ServiceAccount}}}}};
  f.s.name = "alice";
  // Fills in the review, whose preview is where "kind: RoleBinding" comes from.
  press_review(f.s);
  f.s.change = AccessChange{AccessChange::Kind::NameTaken, "quillfen-history-reader-alice"};
  // "prod" is still in the list, so the context and the slots set above survive; the second
  // context brings in the picker.
  text = f.draw({"prod", "stage"});
  EXPECT_THAT(text, HasSubstr("Could not check your access: The access check did not finish within 8 s"));
  EXPECT_THAT(text, HasSubstr("Cluster"));
  EXPECT_THAT(text, HasSubstr("kind: RoleBinding"));
  EXPECT_THAT(text, HasSubstr("Give access…"));
  EXPECT_THAT(text, HasSubstr("A RoleBinding quillfen-history-reader-alice already exists for someone else. Nothing changed."));
  EXPECT_THAT(text, HasSubstr("ServiceAccount /ci"));
  EXPECT_THAT(text, HasSubstr("quillfen-history-reader-ci"));

  f.s.readers = LoadFailed{"Could not list the RoleBindings in quillfen: forbidden"};
  // Set directly, with no press of the review button, to show that a problem and a failed list
  // appear side by side.
  f.s.problem = SubjectProblem::NoNamespace;
  text = f.draw({"prod", "stage"});
  EXPECT_THAT(text, HasSubstr("Error: Could not list the RoleBindings in quillfen: forbidden"));
  EXPECT_THAT(text, HasSubstr("Enter the service account's namespace."));
}

}  // namespace
