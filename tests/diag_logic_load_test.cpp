// The diagnostics load against the fake API server's demo cluster: the
// per-frame control starts one load per pass and scope, its record reaches
// the state with the problem list's material, the log lines of the
// crash-looping pods follow, and a load replaced by a newer one never
// reaches the views.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/diag_model/diag_data.hpp"
#include "core/history_bridge/bridge.hpp"
#include "core/history_store/merge.hpp"
#include "tests/demo_cluster.hpp"
#include "tests/scoped_env.hpp"

using namespace quillfen;
using namespace std::chrono_literals;
using app_diagnostics::DiagnosticsState;

namespace {

class DiagLogicLoad : public catalogue_test::DemoClusterTest {
 protected:
  void SetUp() override {
    DemoClusterTest::SetUp();
    bridge_client::forget_bridge("fake");
    history::mark_bridge_unreachable("fake", false);
  }
  // Runs frames until `done` holds or 30 s passed.
  template <typename Done>
  bool frames_until(DiagnosticsState& s, Done done) {
    for (int i = 0; i < 600; ++i) {
      app_diagnostics::start_load(s, ++pass_, std::string("fake"));
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::uint64_t pass_ = 0;
};

}  // namespace

TEST_F(DiagLogicLoad, LoadReachesTheStateThenItsLogLines) {
  std::atomic<int> repaints{0};
  auto s = app_diagnostics::diag_env_settings([&] { ++repaints; });
  EXPECT_FALSE(app_diagnostics::load_request(s, std::nullopt));

  auto first = app_diagnostics::start_load(s, ++pass_, std::string("fake"));
  EXPECT_TRUE(first.started);
  EXPECT_TRUE(s.foreground_load);
  EXPECT_EQ(first.repaint_after, 20s);
  // The same pass again (a second diagnostics tab in the frame) does nothing.
  EXPECT_FALSE(app_diagnostics::start_load(s, pass_, std::string("fake")).started);
  EXPECT_EQ(s.data.generation, 1u);

  ASSERT_TRUE(frames_until(s, [&] { return s.data.panel_data.has_value(); }));
  EXPECT_FALSE(s.data.loading);
  const auto& data = *s.data.panel_data;
  EXPECT_EQ(data.contexts, std::vector<std::string>{"fake"});
  EXPECT_FALSE(data.report.pods.empty());
  EXPECT_FALSE(data.history.timeline.entries.empty());
  EXPECT_GT(repaints.load(), 0);

  // The problem list from the loaded record names the demo's failures.
  const diag_logic::CauseInputs in{data.report.pods, data.report.nodes, data.report.events,
                                   &data.report.cause_data, &data.pod_logs, 1'900'000'000'000};
  auto list = diag_logic::object_causes(i18n::Language::En, in);
  auto named = [&](std::string_view prefix) {
    return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.name.starts_with(prefix); });
  };
  EXPECT_TRUE(named("payments-"));
  EXPECT_TRUE(named("recommender-"));
  EXPECT_TRUE(named("legacy-admin-"));

  // The crash-looping container's last lines arrive in a later message.
  ASSERT_TRUE(frames_until(s, [&] { return !s.data.panel_data->pod_logs.empty(); }));
  // The record, its log lines and (in either order with them) its history
  // each give the data a new version.
  EXPECT_GE(s.data.data_version, 2u);
  EXPECT_EQ(s.data.panel_data->version, s.data.data_version);
  bool payments = false;
  for (const auto& [key, lines] : s.data.panel_data->pod_logs) {
    payments |= key.name.starts_with("payments-");
    EXPECT_FALSE(lines.empty());
  }
  EXPECT_TRUE(payments);

  // Unchanged scope, no auto refresh: no reload. With auto refresh a reload
  // starts 30 s after the last one, in the background.
  EXPECT_FALSE(app_diagnostics::start_load(s, ++pass_, std::string("fake")).started);
  s.auto_refresh = true;
  const auto at = s.data.last_started;
  EXPECT_FALSE(app_diagnostics::start_load(s, ++pass_, std::string("fake"), at + 29s).started);
  auto reload = app_diagnostics::start_load(s, ++pass_, std::string("fake"), at + 30s);
  EXPECT_TRUE(reload.started);
  EXPECT_FALSE(s.foreground_load);
  EXPECT_EQ(reload.repaint_after, 5s);
}

TEST_F(DiagLogicLoad, ANewerLoadReplacesTheRunningOne) {
  auto s = app_diagnostics::diag_env_settings([] {});
  s.namespaces = {"shop"};
  ASSERT_TRUE(app_diagnostics::start_load(s, ++pass_, std::string("fake")).started);
  // The scope changes back before the first load is done.
  s.namespaces = {};
  ASSERT_TRUE(app_diagnostics::start_load(s, ++pass_, std::string("fake")).started);
  EXPECT_EQ(s.data.generation, 2u);
  ASSERT_TRUE(frames_until(s, [&] { return s.data.panel_data.has_value() && !s.data.loading; }));
  // Only the newest scope's record is ever shown.
  EXPECT_TRUE(s.data.panel_data->namespaces.empty());
  bool other_namespace = false;
  for (const auto& p : s.data.panel_data->report.pods) other_namespace |= p.namespace_ != "shop";
  EXPECT_TRUE(other_namespace);

  // A message of an old generation is dropped whatever it holds.
  auto stale = std::make_unique<diag_data::DiagPanelData>();
  stale->namespaces = {"stale"};
  s.data.channel->send(diag_data::DiagnosticsMessage{std::move(stale), 1});
  s.data.channel->send(diag_data::PodLogsMessage{{{{"fake", "x", "y"}, {"old"}}}, 1});
  app_diagnostics::load_body(s);
  EXPECT_TRUE(s.data.panel_data->namespaces.empty());
  EXPECT_FALSE(s.data.panel_data->pod_logs.contains({"fake", "x", "y"}));
}

TEST_F(DiagLogicLoad, TheCollectorsHistoryFollowsTheFirstRecord) {
  auto s = app_diagnostics::diag_env_settings([] {});
  s.window_seconds = 7'776'000;  // the longest preset: 90 days
  ASSERT_TRUE(app_diagnostics::start_load(s, ++pass_, std::string("fake")).started);
  ASSERT_TRUE(frames_until(s, [&] { return s.data.panel_data && !s.data.panel_data->history_pending; }));
  ASSERT_TRUE(s.data.history_cache.has_value());
  EXPECT_EQ(s.data.history_cache->window_seconds, 7'776'000);
  const auto& cached = *s.data.history_cache->history;
  ASSERT_EQ(cached.timelines.size(), 1u);
  ASSERT_TRUE(cached.timelines[0].answer && cached.timelines[0].answer->has_value());
  ASSERT_EQ(cached.pod_states.size(), 1u);
  EXPECT_TRUE(cached.pod_states[0].answer && cached.pod_states[0].answer->has_value());
  // The 90-day window is asked for 90 days, not cut to 30.
  for (const char* path : {"/v1/timeline?", "/v1/pod-states?"}) {
    bool asked = false;
    for (const auto& q : cluster_->bridge_requests())
      asked |= q.target.starts_with(path) && q.target.find("since_seconds=7776000") != std::string::npos;
    EXPECT_TRUE(asked) << path;
  }

  // A reload of the same scope starts from the cached history: its first
  // record already holds the collector's entries.
  const auto sources = [](const diag_data::DiagPanelData& d) {
    std::size_t cluster = 0;
    for (const auto& e : d.history.timeline.entries)
      cluster += diag_logic::entry_source(d.history.timeline, e) == diag_logic::EntrySource::Cluster;
    return cluster;
  };
  const auto with_bridge = sources(*s.data.panel_data);
  fakecluster::BridgeFault hang;
  hang.path = "/v1/";
  hang.delay = 60s;
  cluster_->add_bridge_fault(hang);
  bridge_client::forget_bridge("fake");
  s.auto_refresh = true;
  ASSERT_TRUE(app_diagnostics::start_load(s, ++pass_, std::string("fake"), s.data.last_started + 30s).started);
  const auto version = s.data.data_version;
  ASSERT_TRUE(frames_until(s, [&] { return s.data.data_version > version; }));
  EXPECT_TRUE(s.data.panel_data->history_pending);
  EXPECT_EQ(sources(*s.data.panel_data), with_bridge);

  // Its bridge reads now hang; a change of scope cancels them at once
  // instead of letting them run into their own 8 s limit.
  auto old = s.data.running;
  s.namespaces = {"shop"};
  ASSERT_TRUE(app_diagnostics::start_load(s, ++pass_, std::string("fake")).started);
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = diag_data::load_finished(*old);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(ended);
  cluster_->clear_bridge_faults();
}

TEST_F(DiagLogicLoad, EnvironmentContextNamesNeverTakeInClusterCredentialsOutsideACluster) {
  const quillfen::testing::CaptureMode capture_mode;  // presets act only in capture mode
  // A service address in the environment is not a cluster: without the
  // service account's token the name "in-cluster" reads the kubeconfig's
  // current context, and with no kubeconfig it fails instead of guessing.
  env_.set("KUBERNETES_SERVICE_HOST", std::string("10.0.0.1"));
  env_.set("KUBERNETES_SERVICE_PORT", std::string("443"));
  env_.set("QUILLFEN_DIAG_CONTEXTS", std::string(" in-cluster ,,"));
  auto s = app_diagnostics::diag_env_settings([] {});
  ASSERT_EQ(s.contexts_override, std::vector<std::string>{"in-cluster"});
  ASSERT_TRUE(app_diagnostics::start_load(s, ++pass_, std::nullopt).started);
  ASSERT_TRUE(frames_until(s, [&] { return s.data.panel_data.has_value(); }));
  EXPECT_FALSE(s.data.panel_data->report.pods.empty());  // the fake, through the kubeconfig

  std::filesystem::remove(kubeconfig());
  s.namespaces = {"shop"};
  ASSERT_TRUE(app_diagnostics::start_load(s, ++pass_, std::nullopt).started);
  ASSERT_TRUE(frames_until(s, [&] { return s.data.panel_data && !s.data.loading; }));
  const auto& report = s.data.panel_data->report;
  EXPECT_TRUE(report.pods.empty());
  ASSERT_FALSE(report.errors.empty());
  EXPECT_NE(report.errors.front().find("no in-cluster configuration"), std::string::npos) << report.errors.front();
}
