// The collector section's lines and jobs and its removal review: what each
// line says, what a check, an install, a review and a removal of several
// contexts report, and the review's lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "app/collector/collector_jobs.hpp"
#include "core/config.hpp"
#include "tests/collector_cluster.hpp"

using namespace quillfen;
using namespace quillfen::settings;
using i18n::Language;
using ::testing::StartsWith;

namespace {

TEST(CollectorSectionLines, WhatEachLineSays) {
  using namespace collector_line;
  struct Case {
    CollectorStatusLine line;
    CollectorLineLook look;
  };
  const std::vector<Case> cases = {
      {Ready{"prod", "2/3"}, {"prod: 2/3 pod(s) ready", LineColour::Text}},
      // Anything but a short count is the cluster's own word.
      {Ready{"prod", "collector: CrashLoopBackOff"}, {"prod: collector: CrashLoopBackOff", LineColour::Amber}},
      {Ready{"prod", "10/10 pods"}, {"prod: 10/10 pods", LineColour::Amber}},
      {Absent{"prod"}, {"prod: not installed", LineColour::Amber}},
      {Installed{"prod", "Namespace quillfen, Secret quillfen-postgres"},
       {"prod: Namespace quillfen, Secret quillfen-postgres", LineColour::Text}},
      {Removed{"prod", "Deployment quillfen-collector", {}}, {"prod: removed Deployment quillfen-collector", LineColour::Text}},
      // A namespace the removal kept is said on its line too, with what kept it.
      {Removed{"prod", "Deployment quillfen-collector", {{"Pod", "user-operated-0", true, ""}}},
       {"prod: removed Deployment quillfen-collector. The quillfen namespace also holds objects that are not "
        "Quillfen's (Pod user-operated-0): it is kept.",
        LineColour::Text}},
      {Detail{"3/3"}, {"  3/3", LineColour::Muted}},
      // An error says where it happened.
      {Error{"prod", "Could not read the collector's state: forbidden"},
       {"prod: Error: Could not read the collector's state: forbidden", LineColour::Red}},
  };
  for (const auto& c : cases) EXPECT_EQ(collector_line_look(Language::En, c.line), c.look) << c.look.text;
}

TEST(CollectorRemovalReview, ClaimsFirstThenBindingsThenTheRest) {
  const std::vector<collector_install::RemovalItem> objects = {
      {"Deployment", "quillfen-collector", ""},
      {"PersistentVolumeClaim", "quillfen-collector", "1Gi"},
      {"RoleBinding", "quillfen-history-reader-alice", "alice, bob"},
      {"RoleBinding", "by-hand", ""},
      {"PersistentVolumeClaim", "data-quillfen-postgres-0", ""},
      {"Namespace", "quillfen", ""}};
  EXPECT_EQ(collector_removal_review_lines(review_order(objects), Language::En),
            (std::vector<RemovalReviewLine>{
                {"PersistentVolumeClaim quillfen-collector", "its data is deleted for good (1Gi)"},
                {"PersistentVolumeClaim data-quillfen-postgres-0", "its data is deleted for good"},
                {"RoleBinding quillfen-history-reader-alice", "history access for alice, bob"},
                {"RoleBinding by-hand", std::nullopt},
                {"Deployment quillfen-collector", std::nullopt},
                {"Namespace quillfen", std::nullopt},
            }));
  // The count line, one and many.
  EXPECT_EQ(i18n::tr_plural(Language::En, "collectorRemoveCount", 1), "1 object will be deleted:");
  EXPECT_EQ(i18n::tr_plural(Language::En, "collectorRemoveCount", 6), "6 objects will be deleted:");
  // Only the shown order changes.
  EXPECT_EQ(objects.front().kind, "Deployment");

  collector_install::RemovalPreview kept;
  kept.items = {{"Secret", "quillfen-bridge", ""}};
  kept.namespace_kept = true;
  kept.kept_by = {{"Secret", "regcred", true, ""}, {"CronJob", "", false, "forbidden"}};
  EXPECT_EQ(namespace_kept_text(kept, Language::En),
            "The quillfen namespace also holds objects that are not Quillfen's (Secret regcred, CronJob (could "
            "not be listed: forbidden)): it is kept.");
  // Every language names what keeps it.
  for (auto language : {Language::De, Language::Ja, Language::Zh})
    EXPECT_THAT(namespace_kept_text(kept, language), ::testing::HasSubstr("Secret regcred")) << static_cast<int>(language);
}

class CollectorSectionJobs : public collector_test::CollectorClusterTest {};

TEST_F(CollectorSectionJobs, EachContextInTurnAndAFailureCostsOneRow) {
  using namespace collector_line;
  auto checked = run(check_collector_task({"fake", "nowhere", "fake-token"}));
  ASSERT_EQ(checked.size(), 3u);
  EXPECT_EQ(checked[0], CollectorStatusLine(Absent{"fake"}));
  const auto* failed = std::get_if<Error>(&checked[1]);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->context, "nowhere");
  EXPECT_FALSE(failed->message.empty());
  EXPECT_EQ(checked[2], CollectorStatusLine(Absent{"fake-token"}));

  using namespace std::chrono_literals;
  auto installed = run(install_collector_task({"nowhere", "fake"}, std::nullopt, {}, {60s, 100ms}));
  ASSERT_EQ(installed.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<Error>(installed[0]));
  const auto* done = std::get_if<Installed>(&installed[1]);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->context, "fake");
  EXPECT_THAT(done->report, StartsWith("Namespace quillfen, Secret quillfen-postgres"));
  // The state is read again until the workloads are ready, as kubectl then
  // finds them: the line says so, not what they were as the install ended.
  EXPECT_EQ(installed[2], CollectorStatusLine(Detail{"3/3"}));

  // A state read that fails after a good install adds nothing, once the
  // wait is over.
  fault("GET", "/namespaces/quillfen/pods$", 500);
  fault("GET", "/namespaces/quillfen/deployments/", 500);
  auto quiet = run(install_collector_task({"fake"}, std::nullopt, {}, {300ms, 100ms}));
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Installed>(quiet[0]));
  cluster_->clear_faults();

  EXPECT_TRUE(eventually([&] {
    auto rows = run(check_collector_task({"fake"}));
    return rows.size() == 1 && rows[0] == CollectorStatusLine(Ready{"fake", "3/3"});
  }));

  // The review reads each context in turn; a failing one keeps its error.
  auto plans = run(removal_review_task({"fake", "nowhere"}));
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].context, "fake");
  ASSERT_TRUE(plans[0].outcome) << plans[0].outcome.error();
  EXPECT_FALSE(plans[0].outcome->items.empty());
  EXPECT_EQ(plans[1].context, "nowhere");
  EXPECT_FALSE(plans[1].outcome);

  // Removed, then nothing left to remove, then a failure.
  auto removed = run(remove_collector_task({"fake", "fake", "nowhere"}));
  ASSERT_EQ(removed.size(), 3u);
  const auto* gone = std::get_if<Removed>(&removed[0]);
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->context, "fake");
  EXPECT_THAT(gone->detail, ::testing::HasSubstr("Deployment quillfen-collector"));
  EXPECT_EQ(removed[1], CollectorStatusLine(Absent{"fake"}));
  const auto* refused = std::get_if<Error>(&removed[2]);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->context, "nowhere");
  EXPECT_TRUE(run(remove_collector_task({})).empty());
}

// A refusal of the cluster reads as the server's sentence after what could
// not be done, once: not the client's whole text around the Status it sent.
TEST_F(CollectorSectionJobs, AFailureSaysTheServersMessageOnce) {
  using namespace collector_line;
  using namespace std::chrono_literals;
  const std::string said = "the server says no to this one";
  const auto error_of = [](const CollectorStatusLines& lines) {
    for (const auto& line : lines)
      if (const auto* e = std::get_if<Error>(&line)) return e->message;
    return std::string("(no error)");
  };
  struct Case {
    const char* method;
    const char* path;
    int status;
    std::function<CollectorStatusLines()> job;
    std::string done;  // what could not be done
  };
  const auto install = [&] {
    return run(install_collector_task({"fake"}, std::nullopt, {}, {0ms, 0ms}));
  };
  const std::vector<Case> cases = {
      {"GET", "/secrets/quillfen-bridge$", 403, install,
       "Could not read the Secret quillfen-bridge"},
      {"PATCH", "/secrets/quillfen-postgres$", 422, install,
       "Could not apply Secret quillfen-postgres"},
      {"GET", "/deployments/quillfen-collector$", 500,
       [&] { return run(check_collector_task({"fake"})); }, "Could not read the collector's state"},
      {"DELETE", "/clusterrolebindings/quillfen-vrox$", 403,
       [&] { return run(remove_collector_task({"fake"})); },
       "Could not delete ClusterRoleBinding quillfen-vrox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.done);
    cluster_->clear_faults();
    ASSERT_TRUE(std::holds_alternative<Installed>(install().front()));
    fault(c.method, c.path, c.status, false, said);
    EXPECT_EQ(error_of(c.job()), c.done + ": " + said);
  }
  cluster_->clear_faults();
  // What a review could not read, the same way.
  fault("GET", "/persistentvolumeclaims/data-quillfen-postgres-0$", 500, false, said);
  auto plans = run(removal_review_task({"fake"}));
  ASSERT_EQ(plans.size(), 1u);
  ASSERT_FALSE(plans[0].outcome);
  EXPECT_EQ(plans[0].outcome.error(), "Could not read the history volume: " + said);
}

}  // namespace
