// The collector section's rows and jobs and its removal review: what each
// row says, what a check and an install of several contexts report, which
// image and options an install takes from the settings, and the review's
// lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/collector/collector_jobs.hpp"
#include "core/config.hpp"
#include "tests/collector_cluster.hpp"

using namespace quillfen;
using namespace quillfen::settings;
using i18n::Language;
using ::testing::StartsWith;

namespace {

TEST(CollectorSectionRows, WhatEachRowSays) {
  using namespace collector_row;
  struct Case {
    CollectorRow row;
    CollectorRowLook look;
  };
  const std::vector<Case> cases = {
      {Ready{"prod", "2/3"}, {"prod: 2/3 pod(s) ready", RowColour::Text}},
      // Anything but a short count is the cluster's own word.
      {Ready{"prod", "collector: CrashLoopBackOff"}, {"prod: collector: CrashLoopBackOff", RowColour::Amber, true}},
      {Ready{"prod", "10/10 pods"}, {"prod: 10/10 pods", RowColour::Amber, true}},
      {Absent{"prod"}, {"prod: not installed", RowColour::Amber}},
      {Installed{"prod", "Namespace quillfen, Secret quillfen-postgres"},
       {"prod: Namespace quillfen, Secret quillfen-postgres", RowColour::Text}},
      {Removed{"prod", "Deployment quillfen-collector"}, {"prod: removed Deployment quillfen-collector", RowColour::Text}},
      {Note{"3/3"}, {"  3/3", RowColour::Muted}},
      // An error says where it happened.
      {Error{"prod", "Could not read the collector's state: forbidden"},
       {"prod: Error: Could not read the collector's state: forbidden", RowColour::Red}},
  };
  for (const auto& c : cases) EXPECT_EQ(collector_row_look(Language::En, c.row), c.look) << c.look.text;
}

TEST(CollectorSectionRows, TheInstallTakesTheEditedSettings) {
  const std::string repository = config::app_config().collector.image_repository;
  ASSERT_TRUE(config::app_config().collector.pull_secret.empty());
  struct Case {
    const char* version;
    const char* pull_secret;
    bool keep_logs;
    CollectorInstallInput input;
  };
  const std::vector<Case> cases = {
      {"", "", false, {std::nullopt, std::nullopt, false}},
      {"   ", "  ", true, {std::nullopt, std::nullopt, true}},
      {" 1.2.3 ", " own ", true, {repository + ":1.2.3", "own", true}},
  };
  for (const auto& c : cases) {
    AppSettings s;
    s.collector_version = c.version;
    s.collector_pull_secret = c.pull_secret;
    s.collector_keep_logs = c.keep_logs;
    EXPECT_EQ(collector_install_input(s), c.input) << c.version << "|" << c.pull_secret;
  }
}

TEST(CollectorRemovalReview, ClaimsFirstThenBindingsThenTheRest) {
  collector_install::RemovalPreview preview;
  preview.items = {{"Deployment", "quillfen-collector", ""},
                   {"PersistentVolumeClaim", "quillfen-collector", "1Gi"},
                   {"RoleBinding", "quillfen-history-reader-alice", "alice, bob"},
                   {"RoleBinding", "by-hand", ""},
                   {"PersistentVolumeClaim", "data-quillfen-postgres-0", ""},
                   {"Namespace", "quillfen", ""}};
  const RemovalReview review = removal_review(preview, Language::En);
  EXPECT_EQ(review.heading, "6 items will be deleted");
  EXPECT_EQ(review.lines, (std::vector<RemovalReviewLine>{
                              {"PersistentVolumeClaim quillfen-collector", "1Gi of history, deleted for good"},
                              {"PersistentVolumeClaim data-quillfen-postgres-0", "its data is deleted for good"},
                              {"RoleBinding quillfen-history-reader-alice", "access given to alice, bob"},
                              {"RoleBinding by-hand", std::nullopt},
                              {"Deployment quillfen-collector", std::nullopt},
                              {"Namespace quillfen", std::nullopt},
                          }));
  EXPECT_FALSE(review.kept);

  collector_install::RemovalPreview kept;
  kept.items = {{"Secret", "quillfen-bridge", ""}};
  kept.namespace_kept = true;
  kept.kept_by = {{"Secret", "regcred", true, ""}, {"CronJob", "", false, "forbidden"}};
  const RemovalReview some = removal_review(kept, Language::En);
  EXPECT_EQ(some.heading, "1 item will be deleted");
  EXPECT_EQ(some.kept, "The quillfen namespace also holds objects that are not Quillfen's (Secret regcred, CronJob (could "
                       "not be listed: forbidden)): it is kept.");
  // Every language names what keeps it.
  for (auto language : {Language::De, Language::Ja, Language::Zh})
    EXPECT_THAT(*removal_review(kept, language).kept, ::testing::HasSubstr("Secret regcred")) << static_cast<int>(language);

  collector_install::RemovalPreview empty;
  empty.namespace_kept = true;
  const RemovalReview nothing = removal_review(empty, Language::En);
  EXPECT_EQ(nothing.heading, "Nothing from Quillfen on this cluster.");
  EXPECT_TRUE(nothing.lines.empty());
  EXPECT_FALSE(nothing.kept);
}

class CollectorSectionJobs : public collector_test::CollectorClusterTest {};

TEST_F(CollectorSectionJobs, EachContextInTurnAndAFailureCostsOneRow) {
  using namespace collector_row;
  auto checked = run(collector_check_task({"fake", "nowhere", "fake-token"}));
  ASSERT_EQ(checked.size(), 3u);
  EXPECT_EQ(checked[0], CollectorRow(Absent{"fake"}));
  const auto* failed = std::get_if<Error>(&checked[1]);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->context, "nowhere");
  EXPECT_FALSE(failed->message.empty());
  EXPECT_EQ(checked[2], CollectorRow(Absent{"fake-token"}));

  auto installed = run(collector_install_task({"nowhere", "fake"}, std::nullopt, std::nullopt, false));
  ASSERT_GE(installed.size(), 2u);
  ASSERT_LE(installed.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<Error>(installed[0]));
  const auto* done = std::get_if<Installed>(&installed[1]);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->context, "fake");
  EXPECT_THAT(done->message, StartsWith("Namespace quillfen, Secret quillfen-postgres"));
  if (installed.size() == 3) EXPECT_TRUE(std::holds_alternative<Note>(installed[2]));

  // A state read that fails after a good install adds nothing.
  fault("GET", "/namespaces/quillfen/pods$", 500);
  fault("GET", "/namespaces/quillfen/deployments/", 500);
  auto quiet = run(collector_install_task({"fake"}, std::nullopt, std::nullopt, false));
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Installed>(quiet[0]));
  cluster_->clear_faults();

  EXPECT_TRUE(eventually([&] {
    auto rows = run(collector_check_task({"fake"}));
    return rows.size() == 1 && rows[0] == CollectorRow(Ready{"fake", "3/3"});
  }));
}

}  // namespace
