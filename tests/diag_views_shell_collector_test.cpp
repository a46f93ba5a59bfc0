// The collector notice and the history source section: the state texts of a
// context's collector, the notice's remembered text while a check runs, the
// status text's budget, the Check buttons, and where the views show them.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <string>
#include <thread>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/collector_notice.hpp"
#include "app/diag_views/memory.hpp"
#include "core/settings/settings.hpp"
#include "tests/catalogue_cluster.hpp"
#include "tests/diag_views_frame.hpp"
#include "tests/settings_env.hpp"

using namespace quillfen;
using diag_data::CollectorChecking;
using diag_data::CollectorFailed;
using diag_data::CollectorInstalled;
using diag_data::CollectorInstalling;
using diag_data::CollectorRead;
using diag_data::CollectorStatus;
using diag_views::SourceColour;
using diag_views::SourceState;
using i18n::Language;

namespace {

const std::string kNotice = "The collector in c is not running:";

CollectorStatus read(std::optional<std::string> state) { return CollectorRead{std::move(state)}; }

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// A window with its own runtime, so that checks can start; the checks of
// made-up contexts end in the channel, which these tests never drain.
struct Panel {
  // A profile of its own unless the fixture made one: the state starts the
  // local history and its collector, which must not write into the profile
  // of whoever runs the tests (every test process on the machine shares it).
  std::unique_ptr<quillfen::testing::TempProfile> profile;
  quillfen::testing::HeadlessGui gui;
  app_diagnostics::DiagnosticsState state = app_diagnostics::diag_env_settings([] {});
  explicit Panel(bool own_profile = true)
      : profile(own_profile ? std::make_unique<quillfen::testing::TempProfile>() : nullptr) {
    ui::memory().clear();
  }
  CollectorStatus* status(const std::string& context) {
    auto it = state.data.collector_statuses.find(context);
    return it == state.data.collector_statuses.end() ? nullptr : &it->second;
  }
  void set(const std::string& context, CollectorStatus s) {
    state.data.collector_statuses.insert_or_assign(context, std::move(s));
  }
  // One frame of `draw` with the pointer at `mouse`; the rectangle of the
  // last item it drew comes back.
  template <class Draw>
  ImRect frame(Draw draw, std::string* text = nullptr, ImVec2 mouse = ImVec2(-100, -100), bool down = false) {
    auto& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImRect last;
    const std::string logged = quillfen::testing::logged_frame(
        [&] {
          draw();
          last = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        },
        ImVec2(1200, 700));
    if (text) *text = logged;
    return last;
  }
  // Press and release on the middle of the last item `draw` draws.
  template <class Draw>
  void click_last(Draw draw) {
    const ImRect r = frame(draw);
    frame(draw, nullptr, r.GetCenter(), true);
    frame(draw, nullptr, r.GetCenter(), false);
  }
  std::string notice(const std::vector<std::string>& contexts = {"c"}) {
    std::string text;
    frame([&] { diag_views::collector_notice(Language::En, state, contexts); }, &text);
    return text;
  }
  std::string source(const std::vector<std::string>& contexts = {"c"}) {
    std::string text;
    frame([&] { diag_views::history_source_note(Language::En, state, contexts); }, &text);
    return text;
  }
  std::optional<std::string> remembered(const std::string& context) {
    return ui::memory().get<std::string>(diag_views::memory_id({"diag-collector-notice", context}));
  }
};

}  // namespace

TEST(DiagViewsCollector, SourceStateTexts) {
  const CollectorStatus checking = CollectorChecking{}, installing = CollectorInstalling{},
                        installed = CollectorInstalled{"Deployment/quillfen-collector"},
                        failed = CollectorFailed{"forbidden: pods"}, absent = read(std::nullopt),
                        part = read("2/3"), all = read("3/3"), long_count = read("10/10 pods"),
                        condition = read("collector: CrashLoopBackOff");
  struct Case {
    const CollectorStatus* status;
    SourceState want;
  } cases[] = {
      {nullptr, {"Loading…", SourceColour::Muted, false, true}},
      {&checking, {"Loading…", SourceColour::Muted, false, true}},
      {&installing, {"Installing…", SourceColour::Muted, false, true}},
      {&installed, {"installed (Deployment/quillfen-collector)", SourceColour::Text}},
      {&failed, {"forbidden: pods", SourceColour::Red, true}},
      {&absent, {"not installed", SourceColour::Muted}},
      {&part, {"2/3 pod(s) ready", SourceColour::Text}},
      {&all, {"3/3 pod(s) ready", SourceColour::Text}},
      // Eight bytes or more: the cluster's own text, unchanged.
      {&long_count, {"10/10 pods", SourceColour::Amber, true}},
      {&condition, {"collector: CrashLoopBackOff", SourceColour::Amber, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(diag_views::source_state(Language::En, c.status), c.want) << c.want.text;
}

TEST(DiagViewsCollector, NoticeBudgetAndShortening) {
  EXPECT_EQ(diag_views::notice_budget(1000, 300, 7), 81u);  // (1000 - 300 - 130) / 7
  EXPECT_EQ(diag_views::notice_budget(400, 300, 7), 22u);   // at least 160 points
  EXPECT_EQ(diag_views::notice_budget(400, 300, 0), 160u);  // a character at least 1 wide
  struct Case {
    const char* text;
    std::size_t budget;
    const char* want;
  } cases[] = {
      {"abc", 3, "abc"}, {"abcd", 3, "ab…"}, {"abcd", 1, "…"}, {"abcd", 0, "…"},
      {"", 0, ""},       {"ééé", 3, "ééé"}, {"ééé", 2, "é…"},  // characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(diag_views::shorten_to(c.text, c.budget), c.want) << c.text << c.budget;
}

TEST(DiagViewsCollector, StartChecksCountsRunningCollectors) {
  struct Case {
    std::optional<CollectorStatus> status;
    bool ready;
  } cases[] = {
      {read("2/2"), true},       {read("3/2"), true},           {read(" 3 / +3 "), true},
      {read("1/2"), false},      {read("Running"), false},      {read("x/2"), false},
      {read(std::nullopt), false}, {CollectorFailed{"no"}, false}, {CollectorChecking{}, false},
  };
  for (const auto& c : cases) {
    Panel p;
    p.set("c", *c.status);
    EXPECT_EQ(diag_views::start_collector_checks(p.state, {"c"}), c.ready) << c.ready;
  }
  Panel p;
  EXPECT_FALSE(diag_views::start_collector_checks(p.state, {}));
  EXPECT_TRUE(p.state.data.collector_statuses.empty());
  // A context seen for the first time is being checked, which is not ready;
  // one ready context of several is enough.
  p.set("b", read("4/4"));
  EXPECT_FALSE(diag_views::start_collector_checks(p.state, {"a"}));
  ASSERT_TRUE(p.status("a"));
  EXPECT_TRUE(std::holds_alternative<CollectorChecking>(*p.status("a")));
  EXPECT_TRUE(diag_views::start_collector_checks(p.state, {"a", "b"}));
}

TEST(DiagViewsCollector, NoticeKeepsItsTextWhileACheckRuns) {
  Panel p;
  // First sight: a check starts, nothing is told until it answers.
  EXPECT_FALSE(contains(p.notice(), "not running"));
  ASSERT_TRUE(p.status("c"));
  EXPECT_TRUE(std::holds_alternative<CollectorChecking>(*p.status("c")));

  p.set("c", read("2/3"));
  std::string text = p.notice();
  EXPECT_TRUE(contains(text, kNotice)) << text;
  EXPECT_TRUE(contains(text, "2/3"));
  EXPECT_TRUE(contains(text, "Time this machine did not observe stays hatched until it runs."));
  EXPECT_TRUE(contains(text, "Check again"));
  EXPECT_EQ(p.remembered("c"), "2/3");

  // Check again: the spinner replaces the button, the old text stays.
  p.click_last([&] { diag_views::collector_notice(Language::En, p.state, {"c"}); });
  ASSERT_TRUE(std::holds_alternative<CollectorChecking>(*p.status("c")));
  text = p.notice();
  EXPECT_TRUE(contains(text, kNotice));
  EXPECT_TRUE(contains(text, "2/3"));
  EXPECT_FALSE(contains(text, "Check again"));

  // Running again: hidden at once and forgotten, also for the next check.
  p.set("c", read("3/3"));
  EXPECT_FALSE(contains(p.notice(), "not running"));
  EXPECT_FALSE(p.remembered("c"));
  p.set("c", CollectorChecking{});
  EXPECT_FALSE(contains(p.notice(), "not running"));

  // A text that is no count is told as it stands; not installed is no notice.
  p.set("c", read("collector: ImagePullBackOff"));
  EXPECT_TRUE(contains(p.notice(), "collector: ImagePullBackOff"));
  for (const CollectorStatus& s : {read(std::nullopt), CollectorStatus{CollectorFailed{"refused"}},
                                   CollectorStatus{CollectorInstalling{}}, CollectorStatus{CollectorInstalled{"x"}}}) {
    p.set("c", s);
    EXPECT_FALSE(contains(p.notice(), "not running")) << s.index();
  }
}

TEST(DiagViewsCollector, NoticeShortensALongStatusToTheRow) {
  Panel p;
  const std::string status = "collector: CrashLoopBackOff \xe2\x80\x94 " + std::string(400, 'x');
  p.set("c", read(status));
  const std::string text = p.notice();
  ASSERT_TRUE(contains(text, kNotice)) << text;
  EXPECT_FALSE(contains(text, status));
  EXPECT_TRUE(contains(text, "collector: CrashLoopBackOff"));
  EXPECT_TRUE(contains(text, "x…"));
  EXPECT_EQ(p.remembered("c"), status) << "the whole text is kept for the hover";
}

TEST(DiagViewsCollector, HistorySourceRows) {
  Panel p;
  auto check_disabled = [&] {
    bool disabled = false;
    p.frame([&] {
      diag_views::history_source_note(Language::En, p.state, {"c"});
      disabled = (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
    });
    return disabled;
  };
  std::string text = p.source();
  EXPECT_TRUE(contains(text, "This application records while it is open: one sample every")) << text;
  EXPECT_TRUE(contains(text, "History collector in the cluster"));
  EXPECT_TRUE(contains(text, "writes nothing to the cluster."));
  EXPECT_TRUE(contains(text, "c: Loading…")) << "first sight: being checked";
  ASSERT_TRUE(p.status("c"));
  EXPECT_TRUE(check_disabled());

  struct Case {
    CollectorStatus status;
    const char* row;
  } cases[] = {
      {read("2/3"), "c: 2/3 pod(s) ready"},
      {read("10/10 pods"), "c: 10/10 pods"},
      {read(std::nullopt), "c: not installed"},
      {CollectorFailed{"Could not read the collector's state: forbidden"},
       "c: Could not read the collector's state: forbidden"},
      {CollectorInstalled{"3 objects"}, "c: installed (3 objects)"},
  };
  for (const auto& c : cases) {
    p.set("c", c.status);
    EXPECT_TRUE(contains(p.source(), c.row)) << c.row;
    EXPECT_FALSE(check_disabled()) << c.row;
  }
  p.set("c", CollectorInstalling{});
  EXPECT_TRUE(contains(p.source(), "c: Installing…"));
  EXPECT_TRUE(check_disabled());

  // Check: the row turns to being checked.
  p.set("c", read("2/3"));
  p.click_last([&] { diag_views::history_source_note(Language::En, p.state, {"c"}); });
  EXPECT_TRUE(std::holds_alternative<CollectorChecking>(*p.status("c")));
  EXPECT_TRUE(contains(p.source(), "c: Loading…"));
}

// The notice above the timeline, the state bands and the saturation charts,
// the source section under the empty notes of the last two.
TEST(DiagViewsCollector, ViewsShowTheNoticeAndTheSourceSection) {
  using diag_views::DiagViewKind;
  quillfen::testing::DiagViewFrame f;
  f.state = app_diagnostics::diag_env_settings([] {});
  ui::memory().clear();
  f.data.contexts = {"c"};
  f.data.window_seconds = 3600;
  f.data.report.generated_at = "2026-12-17T12:00:00+00:00";
  f.state.data.collector_statuses["c"] = read("1/3");

  const timeline::TimelineEntry e{"c", "shop", "2026-12-17T11:50:00Z", "restart", "warning", "Pod/web-1", "restarted"};
  f.data.history.timeline.generated_at = "2026-12-17T12:00:00+00:00";
  f.data.history.timeline.entries = {e};
  EXPECT_TRUE(contains(f.draw(DiagViewKind::Timeline), kNotice));

  PodStateBands bands;
  bands.collecting = true;
  bands.sample_interval_ms = 15000;
  f.data.history.pod_states = bands;
  std::string text = f.draw(DiagViewKind::State);
  EXPECT_TRUE(contains(text, "History collector in the cluster")) << text;
  EXPECT_TRUE(contains(text, "c: 1/3 pod(s) ready"));
  bands.rows = {PodStateRow{"c", "shop", "web-1",
                            {PodStateSegment{"Running", "", "2026-12-17T11:00:00Z", "2026-12-17T12:00:00Z", 3600}}}};
  f.data.history.pod_states = bands;
  text = f.draw(DiagViewKind::State);
  EXPECT_TRUE(contains(text, kNotice)) << text;
  EXPECT_FALSE(contains(text, "History collector in the cluster"));

  diagnostics::DiagNodeRow n;
  n.context = "c";
  n.name = "node-1";
  n.allocatable_cpu_millicores = 1000;
  f.data.report.nodes = {n};
  f.data.history.node_usage.emplace();
  f.data.version = 1;
  text = f.draw(DiagViewKind::Saturation);
  EXPECT_TRUE(contains(text, "c: 1/3 pod(s) ready")) << text;
  f.data.history.node_usage->push_back({"c", "node-1", {{1'797'508'200'000, 500, 1e8}, {1'797'508'230'000, 600, 2e8}}});
  f.data.version = 2;
  text = f.draw(DiagViewKind::Saturation);
  EXPECT_TRUE(contains(text, kNotice)) << text;
  EXPECT_FALSE(contains(text, "History collector in the cluster"));
}

// The fake cluster with an installed collector: the check reads its
// workloads, and a database taken down shows as a notice.
class DiagViewsCollectorCluster : public catalogue_test::ClusterTest {
 protected:
  fakecluster::Options options() override {
    auto o = ClusterTest::options();
    o.collector = fakecluster::CollectorOptions{};
    o.collector->workloads = true;
    return o;
  }
  // Frames of `draw` until its text holds `want` (10 s at most).
  template <class Draw>
  bool frames_until(Panel& p, Draw draw, std::string_view want) {
    for (int i = 0; i < 400; ++i) {
      app_diagnostics::load_body(p.state);
      std::string text;
      p.frame(draw, &text);
      if (contains(text, want)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
};

TEST_F(DiagViewsCollectorCluster, ChecksReadTheInstalledWorkloads) {
  Panel p{false};  // the fixture's profile
  auto source = [&] { diag_views::history_source_note(Language::En, p.state, {"fake"}); };
  auto notice = [&] { diag_views::collector_notice(Language::En, p.state, {"fake"}); };
  EXPECT_TRUE(contains(p.source({"fake"}), "fake: Loading…"));
  ASSERT_TRUE(frames_until(p, source, "fake: 3/3 pod(s) ready"));
  EXPECT_TRUE(diag_views::start_collector_checks(p.state, {"fake"}));
  EXPECT_FALSE(contains(p.notice({"fake"}), "not running"));

  auto db = cluster_->get_object("apps/v1", "StatefulSet", "quillfen", "quillfen-postgres");
  ASSERT_TRUE(db);
  (*db)["status"]["readyReplicas"] = 0;
  (*db)["metadata"].erase("resourceVersion");
  ASSERT_TRUE(cluster_->put_object(*db));
  p.click_last(source);  // Check
  ASSERT_TRUE(frames_until(p, notice, "The collector in fake is not running:"));
  EXPECT_TRUE(contains(p.notice({"fake"}), "2/3"));
  EXPECT_FALSE(diag_views::start_collector_checks(p.state, {"fake"}));
}

// Install where the collector is missing or its check failed, always asked
// first; the answer decides.
TEST(DiagViewsCollector, InstallIsOfferedWhereItHelpsAndAskedFirst) {
  Panel p{false};  // the fixture's profile
  struct Case {
    CollectorStatus status;
    bool offered;
  } cases[] = {
      {read(std::nullopt), true},  {CollectorFailed{"refused"}, true}, {read("2/3"), false},
      {read("vrox: CrashLoopBackOff"), false}, {CollectorChecking{}, false}, {CollectorInstalling{}, false},
      {CollectorInstalled{"x"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diag_views::offers_install(&c.status), c.offered) << c.status.index();
    p.set("c", c.status);
    EXPECT_EQ(contains(p.source(), "Install in the cluster"), c.offered) << c.status.index();
  }
  EXPECT_FALSE(diag_views::offers_install(nullptr));

  p.set("c", read(std::nullopt));
  auto source = [&] { diag_views::history_source_note(Language::En, p.state, {"c"}); };
  p.click_last(source);
  ASSERT_TRUE(p.state.confirm_request);
  EXPECT_EQ(p.state.confirm_request->title, "Install the history collector in c?");
  EXPECT_TRUE(contains(p.state.confirm_request->message, "writes nothing to the cluster."));
  EXPECT_EQ(p.state.confirm_request->confirm_label, "Install in the cluster");
  EXPECT_EQ(p.state.confirm_request->cancel_label, "Cancel");
  EXPECT_FALSE(p.state.confirm_request->danger);
  EXPECT_EQ(p.state.pending_install, "c");

  diag_views::answer_install(p.state, widgets::ConfirmOutcome::Pending);
  EXPECT_EQ(p.state.pending_install, "c");
  diag_views::answer_install(p.state, widgets::ConfirmOutcome::Cancelled);
  EXPECT_FALSE(p.state.pending_install);
  EXPECT_FALSE(p.state.confirm_request);
  EXPECT_EQ(*p.status("c"), read(std::nullopt));

  p.click_last(source);
  diag_views::answer_install(p.state, widgets::ConfirmOutcome::Confirmed);
  EXPECT_FALSE(p.state.pending_install);
  EXPECT_TRUE(std::holds_alternative<CollectorInstalling>(*p.status("c")));
  EXPECT_TRUE(contains(p.source(), "c: Installing…"));
  EXPECT_FALSE(contains(p.source(), "Install in the cluster"));
}

// A cluster without the collector: the row's Install puts it there with the
// stored settings' choices, and the row tells what was installed.
class DiagViewsCollectorInstall : public catalogue_test::ClusterTest {
 protected:
  fakecluster::Options options() override {
    auto o = ClusterTest::options();
    o.controller = true;
    o.controller_interval = std::chrono::milliseconds(50);
    o.collector = fakecluster::CollectorOptions{};
    o.collector->installed = false;
    return o;
  }
};

TEST_F(DiagViewsCollectorInstall, TheRowInstallsWithTheStoredSettings) {
  settings::AppSettings stored;
  stored.collector_keep_logs = true;
  ASSERT_TRUE(settings::save_settings(stored));
  Panel p{false};  // the fixture's profile
  auto source = [&] { diag_views::history_source_note(Language::En, p.state, {"fake"}); };
  std::string text;
  for (int i = 0; i < 400 && !contains(text, "fake: not installed"); ++i) {
    app_diagnostics::load_body(p.state);
    p.frame(source, &text);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(contains(text, "fake: not installed")) << text;
  p.click_last(source);
  diag_views::answer_install(p.state, widgets::ConfirmOutcome::Confirmed);
  for (int i = 0; i < 800 && !contains(text, "fake: installed ("); ++i) {
    app_diagnostics::load_body(p.state);
    p.frame(source, &text);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(contains(text, "fake: installed (Namespace quillfen, Secret quillfen-postgres")) << text;
  EXPECT_TRUE(cluster_->get_object("apps/v1", "Deployment", "quillfen", "quillfen-vrox-logs")) << "the stored log choice";
}
