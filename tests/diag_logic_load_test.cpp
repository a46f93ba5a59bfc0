// The diagnostics load against the fake API server's demo cluster: the
// per-frame control starts one load per pass and scope, its record reaches
// the state with the problem list's material, the log lines of the
// crash-looping pods follow, and a load replaced by a newer one never
// reaches the views.
//
// And the timeline the window loads from a cluster whose history collector
// has been running: the collector's passes recorded each termination the
// API showed, the program's own store holds some of the same, and the load
// joins both with what the API says now. Each restart must stand at the
// time it happened, the totals must be the RESTARTS column `kubectl get
// pods` prints, and the restarts no pass saw, drawn with the last one, must
// say between which times they happened.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <map>
#include <sstream>
#include <thread>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_model/timeline_marks.hpp"
#include "app/diag_views/timeline_view.hpp"
#include "app/ui/memory.hpp"
#include "core/collector/collector_rules.hpp"
#include "core/history_bridge/bridge.hpp"
#include "core/history_store/access.hpp"
#include "core/history_store/merge.hpp"
#include "core/history_store/store.hpp"
#include "core/settings/settings.hpp"
#include "tests/command_output.hpp"
#include "tests/demo_cluster.hpp"
#include "tests/diag_views_frame.hpp"
#include "tests/restart_places.hpp"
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

namespace collector_timeline_test {

using nlohmann::json;

namespace {

// A container that keeps failing: when its runs ended (seconds before the
// test began, oldest first) and which of them the API showed as its last
// state, in turn, each for long enough that the collector's passes saw it.
// Those it never showed came between two passes.
struct Failing {
  std::string pod;
  std::string container;
  std::int64_t created;  // seconds before the test began
  std::vector<std::int64_t> ended;
  std::vector<std::size_t> shown;
};

const std::vector<Failing> kFailing = {
    // Its second run ended between two passes.
    {"payments-7d9f8-a",
     "payments",
     3300,
     {3000, 2700, 2400, 1800, 1200, 600, 120},
     {0, 2, 3, 4, 5, 6}},
    // Three restarts before any pass saw it.
    {"cart-5c6b7-b", "cart", 3500, {2900, 2500, 1500, 900, 300}, {3, 4}},
};

std::string stamp(std::int64_t unix_seconds) {
  return k8s_time::format_rfc3339(k8s_time::Instant(std::chrono::seconds(unix_seconds)));
}

// The pod as the API holds it while its container's last state is the
// `step`th it showed.
json pod_object(const Failing& f, std::size_t step, std::int64_t start) {
  const std::size_t last = f.shown[step];
  const std::string ended = stamp(start - f.ended[last]);
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata",
           {{"name", f.pod},
            {"namespace", "shop"},
            {"uid", f.pod + "-uid"},
            {"creationTimestamp", stamp(start - f.created)}}},
          {"spec",
           {{"nodeName", "node-1"},
            {"containers",
             {{{"name", f.container}, {"image", "registry.demo/" + f.container + ":1.4"}}}}}},
          {"status",
           {{"phase", "Running"},
            {"startTime", stamp(start - f.created)},
            {"conditions", {{{"type", "Ready"}, {"status", "False"}}}},
            {"containerStatuses",
             {{{"name", f.container},
               {"ready", false},
               {"restartCount", last + 1},
               {"image", "registry.demo/" + f.container + ":1.4"},
               {"state", {{"waiting", {{"reason", "CrashLoopBackOff"}}}}},
               {"lastState",
                {{"terminated",
                  {{"exitCode", 1},
                   {"reason", "Error"},
                   {"startedAt", ended},
                   {"finishedAt", ended}}}}}}}}}}};
}

// Restarts by pod, container and moment (seconds before the test began).
using Placed = timeline_test::RestartPlaces;

// Where each restart belongs: every termination the API showed at its own
// time; those it never showed, which only its restart count holds, at the
// last one.
Placed where_restarts_belong() {
  Placed out;
  for (const auto& f : kFailing) {
    for (std::size_t i : f.shown) out[{f.pod, f.container, f.ended[i]}] += 1;
    out[{f.pod, f.container, f.ended.back()}] +=
        static_cast<std::int64_t>(f.ended.size() - f.shown.size());
  }
  return out;
}

Placed restarts_placed(const diag_logic::MergedTimeline& t, std::int64_t start) {
  return timeline_test::restarts_placed(t, [start](std::int64_t at) { return start - at; });
}

// A local clock text of the reference library: "%H:%M" when both ends fall
// on one day, else with the date.
std::pair<std::string, std::string> local_span(std::int64_t from, std::int64_t to) {
  const auto text = [](std::int64_t t, const char* format) {
    std::tm tm{};
    const std::time_t tt = t;
    localtime_r(&tt, &tm);
    char buf[64];
    return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
  };
  const bool one_day = text(from, "%F") == text(to, "%F");
  const char* format = one_day ? "%H:%M" : "%Y-%m-%d %H:%M";
  return {text(from, format), text(to, format)};
}

class CollectorTimeline : public catalogue_test::ClusterTest {
 protected:
  fakecluster::Options options() override {
    fakecluster::Options o;
    o.controller = false;  // the pods' states are the test's
    o.collector = fakecluster::CollectorOptions{};
    o.collector->pass_interval = 20ms;
    return o;
  }
  void SetUp() override {
    ClusterTest::SetUp();
    bridge_client::forget_bridge("fake");
    history::mark_bridge_unreachable("fake", false);
    // The program's store is the test's: its own collector stays paused.
    env_.set("QUILLFEN_HISTORY_DB", (home_ / "history.sqlite").string());
    settings::AppSettings paused;
    paused.history_collection_enabled = false;
    ASSERT_TRUE(settings::save_settings(paused));
  }

  // Waits until a whole pass has run since now.
  void two_passes() {
    const auto seen = cluster_->collector_passes();
    for (int i = 0; i < 500 && cluster_->collector_passes() < seen + 2; ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_GE(cluster_->collector_passes(), seen + 2);
  }

  // Shows the API's states in turn, each to the collector's passes; the
  // program recorded two of them as well. Then the window's load.
  diag_data::DiagPanelData watch_and_load() {
    start_ = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    EXPECT_TRUE(cluster_->put_object(
        {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "shop"}}}}));
    state_ = app_diagnostics::diag_env_settings([] {});
    auto& s = state_;
    s.window_seconds = 3600;
    std::size_t steps = 0;
    for (const auto& f : kFailing) steps = std::max(steps, f.shown.size());
    for (std::size_t step = 0; step < steps; ++step) {
      std::vector<json> pods;
      for (const auto& f : kFailing) {
        pods.push_back(pod_object(f, std::min(step, f.shown.size() - 1), start_));
        EXPECT_TRUE(cluster_->put_object(pods.back()));
      }
      two_passes();
      if (step == 2 || step == 3) {
        auto rows = collector::restart_observations("fake", diag_records::pod_records(pods));
        EXPECT_TRUE(store::with_history_db(
            [&](store::Connection& c) { return store::record_observations(c, rows); }));
      }
    }
    std::uint64_t pass = 0;
    for (int i = 0; i < 600; ++i) {
      app_diagnostics::start_load(s, ++pass, std::string("fake"));
      if (s.data.panel_data && !s.data.panel_data->history_pending) break;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(s.data.panel_data && !s.data.panel_data->history_pending);
    return s.data.panel_data ? *s.data.panel_data : diag_data::DiagPanelData{};
  }

  // kubectl's RESTARTS column by pod.
  std::map<std::string, std::int64_t> kubectl_restarts() {
    std::map<std::string, std::int64_t> out;
    const std::string text = quillfen::testing::run_command(
        fmt::format("kubectl --kubeconfig {} --context fake --request-timeout=20s -n shop get pods "
                    "--no-headers",
                    kubeconfig().string()));
    std::istringstream lines(text);
    std::string name, ready, status;
    std::int64_t restarts = 0;
    std::string rest;
    while (lines >> name >> ready >> status >> restarts && std::getline(lines, rest))
      out[name] = restarts;
    EXPECT_EQ(out.size(), kFailing.size()) << text;
    return out;
  }

  std::int64_t start_ = 0;
  app_diagnostics::DiagnosticsState state_;
};

}  // namespace

TEST_F(CollectorTimeline, EachRestartStandsAtItsTimeAndTheTotalsAreKubectls) {
  if (quillfen::testing::run_command("command -v kubectl").empty()) GTEST_SKIP() << "no kubectl";
  const auto data = watch_and_load();
  const auto& timeline = data.history.timeline;
  std::size_t from_cluster = 0;
  for (const auto& e : timeline.entries)
    from_cluster += diag_logic::entry_source(timeline, e) == diag_logic::EntrySource::Cluster;
  EXPECT_GT(from_cluster, 0u);
  EXPECT_TRUE(timeline.errors.empty()) << timeline.errors.front();

  EXPECT_EQ(restarts_placed(timeline, start_), where_restarts_belong());
  // Per pod and in all, the lane's marks add up to what kubectl prints.
  const auto restarts = kubectl_restarts();
  const std::int64_t from_ms = (start_ - 3600) * 1000, to_ms = (start_ + 60) * 1000;
  std::int64_t all = 0;
  const auto in = diag_logic::entries_in_window(timeline.entries, "restart", from_ms, to_ms);
  for (const auto& m : diag_logic::timeline_marks(in, from_ms, to_ms, 1200)) all += m.total;
  std::int64_t kubectl_all = 0;
  for (const auto& [pod, n] : restarts) {
    kubectl_all += n;
    std::int64_t placed = 0;
    for (const auto& [where, count] : restarts_placed(timeline, start_))
      if (std::get<0>(where) == pod) placed += count;
    EXPECT_EQ(placed, n) << pod;
  }
  EXPECT_EQ(all, kubectl_all);
  EXPECT_EQ(diag_logic::timeline_summary(i18n::Language::En, timeline.entries, "1 h"),
            fmt::format(
                "last 1 h: 0 rollouts, {} containers restarting ({} restarts), 0 distinct warnings "
                "(0 occurrences)",
                restarts.size(), kubectl_all));
}

// The restarts no pass saw are drawn at the newest termination; the mark's
// detail says how many and between which times they happened.
TEST_F(CollectorTimeline, ABlockOfRestartsNoPassSawSaysItsTimesAreNotRecorded) {
  auto data = watch_and_load();
  quillfen::testing::DiagViewFrame frame;
  frame.state = std::move(state_);  // its runtime serves the view's own checks
  frame.data = std::move(data);
  for (const auto& f : kFailing) {
    SCOPED_TRACE(f.pod);
    const std::int64_t unseen = static_cast<std::int64_t>(f.ended.size() - f.shown.size());
    ui::memory().insert("diag-timeline-selected",
                        diag_views::TimelineKey{"fake", "shop", "Pod/" + f.pod});
    const std::string text = frame.draw(diag_views::DiagViewKind::Timeline);
    const auto [from, to] = local_span(start_ - f.created, start_ - f.ended.back());
    EXPECT_NE(text.find(fmt::format("{} occurrences", unseen + 1)), std::string::npos) << text;
    const std::string said =
        unseen == 1
            ? fmt::format("1 restart between {} and {}, time not recorded", from, to)
            : fmt::format("{} restarts between {} and {}, times not recorded", unseen, from, to);
    EXPECT_NE(text.find(said), std::string::npos) << text;
  }
  // A mark of restarts each recorded at its time says nothing of the kind.
  const auto& first = kFailing.front();
  const std::int64_t seen_at = start_ - first.ended[first.shown[first.shown.size() - 2]];
  const std::int64_t at_ms = seen_at * 1000;
  diag_views::store_zoom(diag_views::zoom_id("diag-timeline-zoom", 3600),
                         diag_views::ZoomRange{static_cast<double>(at_ms - 60'000),
                                               static_cast<double>(at_ms + 60'000)});
  ui::memory().insert("diag-timeline-selected",
                      diag_views::TimelineKey{"fake", "shop", "Pod/" + first.pod});
  const std::string recorded = frame.draw(diag_views::DiagViewKind::Timeline);
  EXPECT_NE(recorded.find("1 occurrence"), std::string::npos) << recorded;
  EXPECT_EQ(recorded.find("not recorded"), std::string::npos) << recorded;
  diag_views::store_zoom(diag_views::zoom_id("diag-timeline-zoom", 3600), std::nullopt);
  ui::memory().remove("diag-timeline-selected");
}

}  // namespace collector_timeline_test
