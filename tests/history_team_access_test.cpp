// Who may read the cluster history: the reader bindings' names and checks,
// the access verdict, and the check, grant, revoke and list against the fake
// API server, with kubectl's answers beside ours.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/collector_install/access.hpp"
#include "core/collector_install/manifest.hpp"
#include "core/collector_install/manifest_objects.hpp"
#include "core/collector_install/readers.hpp"
#include "tests/collector_cluster.hpp"
#include "tests/command_output.hpp"

namespace quillfen::history_access {
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads have to stay in the
// namespace of the types they print. Inside the test's unnamed namespace they would not be found,
// and a failed comparison would lose the message or the list of permissions.
void PrintTo(const Failed& f, std::ostream* os) { *os << "Failed: " << f.message; }
void PrintTo(const Denied& d, std::ostream* os) {
  *os << "Denied:";
  // The permissions come out as their enum numbers, in the order the verdict holds them.
  for (auto p : d.missing) *os << " " << static_cast<int>(p);
}
}  // namespace quillfen::history_access

using namespace quillfen;
using namespace quillfen::history_access;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;

namespace {

// A name that the slug leaves as it was is used bare; otherwise eight hex digits follow it.
// Without them "Alice" and "alice" would both map to quillfen-history-reader-alice, and one
// person's grant would meet the other's binding.
TEST(HistoryReaders, BindingNames) {
  struct Case {
    ReaderSubject subject;
    std::string name;
  };
  // The kind goes into the name as well: nothing for a user, "group-" for a group, "sa-" and the
  // namespace for a service account. "@@@" leaves an empty slug, so only the hash follows the
  // prefix. The dot in "ci.bot" becomes a dash, which counts as a change and brings the hash.
  const std::vector<Case> cases = {
      {{"alice", "", SubjectKind::User}, "quillfen-history-reader-alice"},
      // Anything the slug changed, or cut, carries a hash of kind and text.
      {{"Alice", "", SubjectKind::User}, "quillfen-history-reader-alice-06457543"},
      {{"alice@example.com", "", SubjectKind::User}, "quillfen-history-reader-alice-example-com-349aca0c"},
      {{"@@@", "", SubjectKind::User}, "quillfen-history-reader-88db4eaf"},
      {{std::string(31, 'a'), "", SubjectKind::User}, "quillfen-history-reader-" + std::string(30, 'a') + "-10631c46"},
      {{"Dev Ops", "", SubjectKind::Group}, "quillfen-history-reader-group-dev-ops-3e3870ab"},
      {{"ops", "", SubjectKind::Group}, "quillfen-history-reader-group-ops"},
      {{"ci.bot", "tools", SubjectKind::ServiceAccount}, "quillfen-history-reader-sa-tools-ci-bot-ff166e2c"},
  };
  for (const auto& c : cases) {
    const std::string name = binding_name(c.subject);
    EXPECT_EQ(name, c.name) << c.subject.name;
    // The cut case lands exactly on the limit: 24 characters of prefix, 30 of slug, a dash and 8
    // of hash make 63. A longer prefix or a later cut would break this.
    EXPECT_LE(name.size(), 63u);
  }
  // The same text as user and as group never shares a binding.
  EXPECT_NE(binding_name({"x", "", SubjectKind::User}), binding_name({"x", "", SubjectKind::Group}));
}

// Reading the input and judging it are two steps. subject_from_input trims and drops what the kind
// does not use but still returns a subject for bad input; subject_problem then names what is wrong
// with it, or nothing.
TEST(HistoryReaders, SubjectsFromInputAndTheirProblems) {
  struct Case {
    SubjectKind kind;
    const char* name;
    const char* ns;
    ReaderSubject subject;
    std::optional<SubjectProblem> problem;
  };
  using K = SubjectKind;
  // Spaces inside a name stay, as in "Dev Ops", and a namespace typed for a user is dropped, so it
  // can't end up in the binding. The DNS rule is applied to service accounts: a capital, an
  // underscore or a trailing dot fails, while a dot in the middle passes. User and group names are
  // free text.
  const std::vector<Case> cases = {
      {K::User, "  alice@example.com ", "ignored", {"alice@example.com", "", K::User}, std::nullopt},
      {K::Group, "Dev Ops", "", {"Dev Ops", "", K::Group}, std::nullopt},
      {K::User, "   ", "", {"", "", K::User}, SubjectProblem::NoName},
      {K::ServiceAccount, "ci", " ", {"ci", "", K::ServiceAccount}, SubjectProblem::NoNamespace},
      {K::ServiceAccount, "ci.bot", " tools ", {"ci.bot", "tools", K::ServiceAccount}, std::nullopt},
      {K::ServiceAccount, "ci", "Tools", {"ci", "Tools", K::ServiceAccount}, SubjectProblem::NotDns},
      {K::ServiceAccount, "ci_bot", "tools", {"ci_bot", "tools", K::ServiceAccount}, SubjectProblem::NotDns},
      {K::ServiceAccount, "ci.", "tools", {"ci.", "tools", K::ServiceAccount}, SubjectProblem::NotDns},
  };
  for (const auto& c : cases) {
    const ReaderSubject s = subject_from_input(c.kind, c.name, c.ns);
    EXPECT_EQ(s, c.subject) << c.name;
    EXPECT_EQ(subject_problem(s), c.problem) << c.name << " in " << c.ns;
  }
}

// Builds a binding the way the API server would return it. At the call sites the extra pair of
// braces around a single subject matters: nlohmann::json turns a list of string-keyed pairs into
// an object, and the outer braces then make an array holding that object.
json role_binding(const std::string& name, json role_ref, json subjects) {
  return {{"apiVersion", "rbac.authorization.k8s.io/v1"},
          {"kind", "RoleBinding"},
          {"metadata", {{"name", name}, {"namespace", "quillfen"}}},
          {"roleRef", std::move(role_ref)},
          {"subjects", std::move(subjects)}};
}

// The reference that marks a binding as one for history readers. Group, kind and name all have to
// match; the tests below copy it and spoil one member at a time.
json reader_ref() { return {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", "Role"}, {"name", "quillfen-history-reader"}}; }

// The items are given out of order, and the result comes back sorted by binding name. Within a
// binding the subjects keep their order; an unknown kind such as "Robot" is dropped, and so is the
// stray namespace on a user.
TEST(HistoryReaders, OnlyBindingsOfTheReaderRoleListedByName) {
  // A ClusterRole may carry the same name as the Role and grant something else, so the name alone
  // must not be enough to match.
  json cluster_role = reader_ref();
  cluster_role["kind"] = "ClusterRole";
  const std::vector<json> items = {
      role_binding("zed", reader_ref(),
                   {{{"kind", "User"}, {"name", "zed"}, {"namespace", "stray"}},
                    {{"kind", "Robot"}, {"name", "r2"}},
                    {{"kind", "ServiceAccount"}, {"name", "ci"}, {"namespace", "tools"}}}),
      role_binding("same-name-cluster-role", cluster_role, {{{"kind", "User"}, {"name", "x"}}}),
      role_binding("edit", {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", "Role"}, {"name", "edit"}},
                   {{{"kind", "User"}, {"name", "x"}}}),
      role_binding("alpha", reader_ref(), {{{"kind", "Group"}, {"name", "ops"}}}),
      role_binding("empty", reader_ref(), json::array()),
  };
  // "empty" stays in the result although it has no subjects: the binding exists and can still be
  // revoked.
  const auto got = reader_bindings(items);
  EXPECT_EQ(got, (std::vector<ReaderBinding>{
                     {"alpha", {{"ops", "", SubjectKind::Group}}},
                     {"empty", {}},
                     {"zed", {{"zed", "", SubjectKind::User}, {"ci", "tools", SubjectKind::ServiceAccount}}},
                 }));
}

// Members of the wrong type, as a broken or hostile server may send them,
// are absent: never an exception out of the reading of a list.
TEST(HistoryReaders, MembersOfTheWrongTypeAreAbsent) {
  // nlohmann::json throws when a value is converted to a type it does not hold, so the reading
  // code has to test the type of a member before taking it. A number, an array and another number
  // stand in for the three strings of the reference.
  json numbered_kind = reader_ref();
  numbered_kind["kind"] = 5;
  json listed_name = reader_ref();
  listed_name["name"] = json::array({"quillfen-history-reader"});
  json numbered_group = reader_ref();
  numbered_group["apiGroup"] = 1;
  for (const json& ref : {numbered_kind, listed_name, numbered_group})
    EXPECT_FALSE(points_at_reader_role(role_binding("x", ref, json::array()))) << ref.dump();

  // An unusable kind leaves no subject at all, while an unusable name or namespace only becomes
  // empty. The subject is then still listed, so a reader of the list sees that the binding holds
  // something.
  EXPECT_EQ(subject_of({{"kind", 3}, {"name", "x"}}), std::nullopt);
  EXPECT_EQ(subject_of({{"kind", "User"}, {"name", 5}}), (ReaderSubject{"", "", SubjectKind::User}));
  EXPECT_EQ(subject_of({{"kind", "ServiceAccount"}, {"name", "ci"}, {"namespace", {{"a", 1}}}}),
            (ReaderSubject{"ci", "", SubjectKind::ServiceAccount}));

  // The first item is skipped for its reference. The last one has a good reference but no readable
  // name, and is skipped too, since a binding without a name could not be shown or revoked. The
  // middle one stays, with an empty user name beside the group.
  const std::vector<json> items = {
      role_binding("bad-ref", numbered_kind, json::array()),
      role_binding("odd-subjects", reader_ref(),
                   {{{"kind", "User"}, {"name", json::array()}}, {{"kind", "Group"}, {"name", "ops"}}}),
      {{"metadata", "not an object"}, {"roleRef", reader_ref()}},
  };
  EXPECT_EQ(reader_bindings(items),
            (std::vector<ReaderBinding>{{"odd-subjects", {{"", "", SubjectKind::User}, {"ops", "", SubjectKind::Group}}}}));
}

// The preview is YAML with two leading lines that start with "#", so the explanation is a comment
// to any YAML reader and the text below it remains a valid object.
TEST(HistoryReaders, TheGrantPreviewShowsWhatIsCreated) {
  const std::string preview = grant_preview({"ci", "tools", SubjectKind::ServiceAccount});
  EXPECT_THAT(preview, ::testing::StartsWith("# Gives ServiceAccount ci read access to this cluster's history:\n"
                                             "# every namespace, and the stored logs if log capture is on.\n"));
  EXPECT_THAT(preview, HasSubstr("name: quillfen-history-reader-sa-tools-ci"));
  // This is the namespace of the service account; the binding itself lives in quillfen.
  EXPECT_THAT(preview, HasSubstr("namespace: tools"));
  EXPECT_THAT(preview, HasSubstr("app.kubernetes.io/part-of: quillfen"));
  // The newline is part of the check. Without it the binding's own name, which begins with the
  // same text, would match and a missing role reference would go unnoticed.
  EXPECT_THAT(preview, HasSubstr("name: quillfen-history-reader\n"));
}

// The verdict is settled in a fixed order. An absent collector wins over everything, then the
// first failed answer is reported, and only when no answer failed are the missing permissions
// collected. An unknown presence does not stop the answers from deciding.
TEST(HistoryAccessVerdict, FromPresenceAndAnswers) {
  using P = HistoryPermission;
  auto yes = [](P p) { return PermissionAnswer{p, true}; };
  auto no = [](P p) { return PermissionAnswer{p, false}; };
  auto broken = [](P p, const char* why) { return PermissionAnswer{p, std::unexpected(std::string(why))}; };
  // Forward appears twice because two answers are needed for it, and both have to be yes.
  const std::vector<PermissionAnswer> all = {yes(P::Token), yes(P::Pods), yes(P::Forward), yes(P::Forward)};
  struct Case {
    const char* what;
    CollectorPresence presence;
    std::vector<PermissionAnswer> answers;
    HistoryAccess verdict;
  };
  // A permission counts as held only when it was asked and no answer refused it. So {Token yes,
  // Forward yes} still gives Denied with Pods, and an empty list of answers denies all three
  // instead of allowing by default.
  const std::vector<Case> cases = {
      {"everything allowed", CollectorPresence::Present, all, Allowed{}},
      {"presence unknown, everything allowed", CollectorPresence::Undetermined, all, Allowed{}},
      {"absent whatever the reviews say", CollectorPresence::Absent, {broken(P::Token, "down")}, Absent{}},
      {"the first failure", CollectorPresence::Present,
       {yes(P::Token), broken(P::Pods, "first"), broken(P::Forward, "second")}, Failed{"first"}},
      {"one of forward's two refused", CollectorPresence::Present,
       {no(P::Token), yes(P::Pods), yes(P::Forward), no(P::Forward)}, Denied{{P::Token, P::Forward}}},
      {"a permission never asked", CollectorPresence::Present, {yes(P::Token), yes(P::Forward)}, Denied{{P::Pods}}},
      {"nothing asked", CollectorPresence::Undetermined, {}, Denied{{P::Token, P::Pods, P::Forward}}},
  };
  for (const auto& c : cases) EXPECT_EQ(access_verdict(c.presence, c.answers), c.verdict) << c.what;
}

// The time is passed in, so ageing is tested without waiting. The cache is shared by the whole
// process and keyed by context name; "ageing" and "failing" are names that the cluster tests here
// do not use.
TEST(HistoryAccessVerdict, AnAnswerAgesOutAndAFailureIsNeverKept) {
  const auto t0 = detail::Clock::now();
  detail::remember_access_at("ageing", Allowed{}, t0);
  // An answer is good for less than kAccessFresh: one second before the limit it is returned, and
  // exactly at the limit it is gone.
  EXPECT_EQ(detail::cached_access_at("ageing", t0 + kAccessFresh - 1s), HistoryAccess(Allowed{}));
  EXPECT_FALSE(detail::cached_access_at("ageing", t0 + kAccessFresh));
  detail::remember_access_at("failing", Failed{"no"}, t0);
  EXPECT_FALSE(detail::cached_access_at("failing", t0));
  // Stored and looked up at the same instant, so age can't explain the empty result; only
  // forget_access can.
  detail::remember_access_at("ageing", Denied{{HistoryPermission::Pods}}, t0);
  forget_access("ageing");
  EXPECT_FALSE(detail::cached_access_at("ageing", t0));
}

// The fake without a collector; `put_collector` gives it the namespace, the
// bridge Secret and the reader Role of the real manifest.
class TeamAccessTest : public collector_test::CollectorClusterTest {
 protected:
  // The cached verdicts outlive a test's fake cluster. Without forgetting both contexts, a test
  // could be answered with what an earlier one found.
  void SetUp() override {
    CollectorClusterTest::SetUp();
    for (const char* c : {"fake", "fake-viewer"}) forget_access(c);
  }
  // Takes the objects from the real manifest, so a renamed Role or Secret shows up in these tests.
  // The collector's Service is left out on purpose of the filter below; the presence test relies
  // on that and adds its own. The ASSERT macros require the function to return void, and they end
  // this helper, not the calling test.
  void put_collector() {
    auto objects = collector_install::manifest_objects(collector_install::manifest_preview(std::nullopt, {}));
    ASSERT_TRUE(objects) << objects.error();
    for (const auto& o : *objects) {
      if (!collector_install::has_type(o)) continue;  // the empty document before the first "---"
      const std::string kind = o["kind"];
      const std::string name = o["metadata"]["name"];
      if (kind == "Namespace" || (kind == "Role" && name == "quillfen-history-reader") ||
          (kind == "Secret" && name == "quillfen-bridge"))
        ASSERT_TRUE(cluster_->put_object(o)) << kind;
    }
  }
  // Forgets first, so the verdict comes from the cluster as it is now. Tests about the cache call
  // check_access directly instead.
  HistoryAccess check(const char* context) {
    forget_access(context);
    return run(check_access(context));
  }
  // Grants and revokes run as the "fake" context; "fake-viewer" is the one whose access is being
  // changed.
  std::expected<AccessChange, std::string> grant(ReaderSubject s) { return run(grant_access("fake", std::move(s))); }
  std::expected<AccessChange, std::string> revoke(std::string b) { return run(revoke_access("fake", std::move(b))); }
  std::vector<ReaderBinding> readers() {
    // The streamed error is evaluated only when the expectation fails, so error() is not called on
    // a good result. A failure is recorded and the test goes on with an empty list.
    auto got = run(list_readers("fake"));
    EXPECT_TRUE(got) << got.error();
    return got.value_or(std::vector<ReaderBinding>{});
  }
};

// Follows one viewer from no access to access and back, with a fresh check after each change. The
// verdicts come from the reviews the fake answers, so the binding has to take real effect there
// and not just be stored.
TEST_F(TeamAccessTest, AGrantOpensTheHistoryToTheViewerAndARevokeClosesIt) {
  EXPECT_EQ(check("fake"), HistoryAccess(Absent{}));
  put_collector();
  EXPECT_EQ(check("fake"), HistoryAccess(Allowed{}));
  using P = HistoryPermission;
  EXPECT_EQ(check("fake-viewer"), HistoryAccess(Denied{{P::Token, P::Pods, P::Forward}}));

  // The spaces around the name are trimmed before the name is built. Otherwise the slug would
  // differ from the text and the binding would get a hash.
  auto granted = grant(subject_from_input(SubjectKind::User, " viewer ", ""));
  ASSERT_TRUE(granted) << granted.error();
  EXPECT_EQ(*granted, (AccessChange{AccessChange::Kind::Created, "quillfen-history-reader-viewer"}));
  // One matching message per change: a grant that announced itself twice, or not at all, would
  // fail here.
  EXPECT_EQ(sink_.count("Giving User viewer access to the history in 'fake'"), 1u);
  EXPECT_EQ(check("fake-viewer"), HistoryAccess(Allowed{}));

  auto revoked = revoke("quillfen-history-reader-viewer");
  ASSERT_TRUE(revoked) << revoked.error();
  EXPECT_EQ(revoked->kind, AccessChange::Kind::Removed);
  EXPECT_EQ(sink_.count("Removing history access quillfen-history-reader-viewer in 'fake'"), 1u);
  EXPECT_EQ(check("fake-viewer"), HistoryAccess(Denied{{P::Token, P::Pods, P::Forward}}));
  // Taking away what is already gone is no failure.
  EXPECT_TRUE(revoke("quillfen-history-reader-viewer"));
}

TEST_F(TeamAccessTest, PresenceWithoutReadingTheSecret) {
  put_collector();
  // The Secret refused: the Service tells whether the collector is there.
  fault("GET", "/secrets/quillfen-bridge$", 403);
  // With the Secret refused, the missing Service is what makes the verdict Absent.
  EXPECT_EQ(check("fake"), HistoryAccess(Absent{}));
  ASSERT_TRUE(cluster_->put_object({{"apiVersion", "v1"},
                                    {"kind", "Service"},
                                    {"metadata", {{"name", "quillfen-collector"}, {"namespace", "quillfen"}}},
                                    {"spec", {{"ports", {{{"port", 8787}}}}}}}));
  EXPECT_EQ(check("fake"), HistoryAccess(Allowed{}));
  // Neither readable: the reviews decide.
  fault("GET", "/services/quillfen-collector$", 403);
  // A refused lookup is not proof of absence. The presence stays undetermined, and the same
  // cluster gives Allowed to one context and Denied to the other.
  EXPECT_EQ(check("fake"), HistoryAccess(Allowed{}));
  EXPECT_EQ(check("fake-viewer"), HistoryAccess(Denied{{HistoryPermission::Token, HistoryPermission::Pods,
                                                        HistoryPermission::Forward}}));
}

TEST_F(TeamAccessTest, TheCheckKeepsAnswersNotFailuresAndHasATimeLimit) {
  put_collector();
  // Fills the cache, so the next check succeeds even though the reviews now fail.
  EXPECT_EQ(run(check_access("fake")), HistoryAccess(Allowed{}));
  fault("POST", "/selfsubjectaccessreviews$", 500);
  EXPECT_EQ(run(check_access("fake")), HistoryAccess(Allowed{}));  // from the cache, no request
  forget_access("fake");
  auto failed = run(check_access("fake"));
  ASSERT_TRUE(std::holds_alternative<Failed>(failed));
  EXPECT_THAT(std::get<Failed>(failed).message, ::testing::StartsWith("Could not ask the cluster for your permissions: "));
  cluster_->clear_faults();
  EXPECT_EQ(run(check_access("fake")), HistoryAccess(Allowed{}));  // the failure was not kept

  // The successful check just above was cached; without this the stalled reviews would not be
  // reached.
  forget_access("fake");
  fault("POST", "/selfsubjectaccessreviews$", 0, true);
  const auto started = std::chrono::steady_clock::now();
  auto late = run(detail::check_access_within("fake", 1500ms));
  // The upper bound is far above the 1500 ms limit to leave room for a slow machine, yet low
  // enough to catch a check that waits for the stalled request.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
  // The limit is reported in whole seconds, rounded down: 1500 ms reads as "1 s".
  EXPECT_EQ(late, HistoryAccess(Failed{"The access check did not finish within 1 s"}));
  // Running out of time is a Failed verdict, so it must not be remembered either.
  EXPECT_FALSE(detail::cached_access_at("fake", detail::Clock::now()));
}

TEST_F(TeamAccessTest, GrantsListsAndRevokesWhatIsOurs) {
  // No namespace yet: nobody reads, and nothing can be given.
  EXPECT_TRUE(readers().empty());
  auto early = grant({"viewer", "", SubjectKind::User});
  ASSERT_FALSE(early);
  EXPECT_THAT(early.error(), ::testing::StartsWith("Could not create the RoleBinding quillfen-history-reader-viewer: "));

  put_collector();
  const ReaderSubject ci{"ci.bot", "tools", SubjectKind::ServiceAccount};
  auto made = grant(ci);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->kind, AccessChange::Kind::Created);
  // Granting again is harmless: the existing binding has the same role and subject, so the answer
  // is Exists with its name.
  auto again = grant(ci);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (AccessChange{AccessChange::Kind::Exists, "quillfen-history-reader-sa-tools-ci-bot-ff166e2c"}));
  auto stored = cluster_->get_object("rbac.authorization.k8s.io/v1", "RoleBinding", "quillfen", made->binding);
  ASSERT_TRUE(stored);
  // Compared as a whole, so an additional member or a second subject would fail as well.
  EXPECT_EQ((*stored)["subjects"], json::parse(R"([{"kind":"ServiceAccount","name":"ci.bot","namespace":"tools"}])"));
  EXPECT_EQ((*stored)["metadata"]["labels"]["app.kubernetes.io/managed-by"], "quillfen");

  // A binding of that name for someone else is never changed.
  const ReaderSubject bob{"bob", "", SubjectKind::User};
  // Bob's binding name with Carol as its subject. The grant has to compare the subjects, not only
  // find the name, before it may answer Exists.
  ASSERT_TRUE(cluster_->put_object(role_binding(binding_name(bob), reader_ref(), {{{"kind", "User"}, {"name", "carol"}}})));
  auto taken = grant(bob);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->kind, AccessChange::Kind::NameTaken);
  EXPECT_EQ(cluster_->get_object("rbac.authorization.k8s.io/v1", "RoleBinding", "quillfen", binding_name(bob))->at("subjects")[0]["name"],
            "carol");

  // Hand-made bindings of the reader Role count; others are neither listed nor deleted.
  ASSERT_TRUE(cluster_->put_object(role_binding("by-hand", reader_ref(), {{{"kind", "Group"}, {"name", "ops"}}})));
  // The name looks like one of ours but the role is "edit". Ownership is decided by the role
  // reference, so the prefix must not be enough.
  ASSERT_TRUE(cluster_->put_object(
      role_binding("quillfen-history-reader-edit", {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", "Role"}, {"name", "edit"}},
                   {{{"kind", "User"}, {"name", "x"}}})));
  std::vector<std::string> names;
  for (const auto& b : readers()) names.push_back(b.binding);
  EXPECT_EQ(names, (std::vector<std::string>{"by-hand", "quillfen-history-reader-bob",
                                             "quillfen-history-reader-sa-tools-ci-bot-ff166e2c"}));
  // The revoke looks at the role reference before deleting. Otherwise a caller with the wrong name
  // could remove an unrelated binding.
  auto refused = revoke("quillfen-history-reader-edit");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The RoleBinding quillfen-history-reader-edit does not point at the Role quillfen-history-reader: left alone");
  EXPECT_TRUE(cluster_->get_object("rbac.authorization.k8s.io/v1", "RoleBinding", "quillfen", "quillfen-history-reader-edit"));
  ASSERT_TRUE(revoke("by-hand"));
  EXPECT_FALSE(cluster_->get_object("rbac.authorization.k8s.io/v1", "RoleBinding", "quillfen", "by-hand"));

  // The pattern ends at the collection, so it hits the list request and not the reading of a
  // single binding. A refusal has to surface as an error; an empty list would claim that nobody
  // has access.
  fault("GET", "/namespaces/quillfen/rolebindings$", 403);
  auto listed = run(list_readers("fake"));
  ASSERT_FALSE(listed);
  EXPECT_THAT(listed.error(), ::testing::StartsWith("Could not list the RoleBindings in quillfen: "));
}

// kubectl, against the same fake, agrees with what the program does.
class TeamAccessKubectlTest : public TeamAccessTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so neither the base setup nor the test body runs on a
    // machine without kubectl.
    if (quillfen::testing::run_command("command -v kubectl").empty()) GTEST_SKIP() << "no kubectl";
    TeamAccessTest::SetUp();
  }
  // Error output is merged into the result, so a kubectl failure shows up in the test's message.
  // The explicit kubeconfig keeps the command on the fake and away from the user's own clusters.
  std::string kubectl(const std::string& args) {
    return quillfen::testing::run_command(
        fmt::format("kubectl --kubeconfig {} --request-timeout=20s {} 2>&1", kubeconfig().string(), args));
  }
  // What kubectl and our check say of the viewer's token.
  void agree(bool allowed) {
    const std::string answer = kubectl("--context fake-viewer auth can-i get secrets/quillfen-bridge -n quillfen");
    // Only the first line is compared, since kubectl may print more after its yes or no.
    EXPECT_EQ(answer.substr(0, answer.find('\n')), allowed ? "yes" : "no") << answer;
    auto ours = check("fake-viewer");
    // Looking at the front is enough because Token comes first among the missing permissions, and
    // a Denied verdict here names at least one.
    const bool token_missing = std::holds_alternative<Denied>(ours) &&
                               std::get<Denied>(ours).missing.front() == HistoryPermission::Token;
    EXPECT_EQ(!token_missing, allowed);
  }
};

TEST_F(TeamAccessKubectlTest, ABindingKubectlMadeIsOursAndCanIAgreesWithOurCheck) {
  put_collector();
  agree(false);
  ASSERT_TRUE(grant({"viewer", "", SubjectKind::User}));
  agree(true);
  ASSERT_TRUE(revoke("quillfen-history-reader-viewer"));
  agree(false);

  // "team-reader" is already a valid slug, so this is exactly the name our grant would choose,
  // with no hash.
  const std::string made = kubectl(
      "--context fake create rolebinding quillfen-history-reader-team-reader --role=quillfen-history-reader "
      "--user=team-reader -n quillfen");
  ASSERT_THAT(made, HasSubstr("created")) << made;
  auto ours = grant({"team-reader", "", SubjectKind::User});
  ASSERT_TRUE(ours) << ours.error();
  // The command sets no labels, so Exists shows that role and subject decide and the managed-by
  // label is not required.
  EXPECT_EQ(*ours, (AccessChange{AccessChange::Kind::Exists, "quillfen-history-reader-team-reader"}));
}

}  // namespace
