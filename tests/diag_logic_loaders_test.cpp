// The collector history loads of the diagnostics views: the folding of each
// context's outcome, the windows asked, the slots (an unanswered load is
// started again at its next period), the capture fixtures, and the loads
// and the collector's state read against the fake API server's collector.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/sizing_history_view.hpp"
#include "core/collector_install/collector_state.hpp"
#include "core/history_bridge/bridge.hpp"
#include "core/history_bridge/bridge_http.hpp"
#include "core/history_store/merge.hpp"
#include "tests/catalogue_cluster.hpp"
#include "tests/scoped_env.hpp"

using namespace quillfen;
using namespace std::chrono_literals;
using diag_data::HistoryLoadRequest;
using diag_data::HistorySlot;
using diag_data::LoadOutcomes;
using diag_data::SlotKind;
using nlohmann::json;

namespace {

// Sets only the namespace and the pod name. The context stays at its default because sizing_rows
// has to stamp it from the outcome's key; the sizing test below relies on that when it tells
// "a/cart-1" from "b/cart-1".
PodSizing pod(std::string ns, std::string name) {
  PodSizing p;
  p.namespace_ = std::move(ns);
  p.pod = std::move(name);
  return p;
}

// Leaves the context unset like pod() above, so a context found on a row after trends_rows can
// only have come from the fold.
UsageTrend trend(std::string kind, std::string ns, std::string name) {
  UsageTrend t;
  t.kind = std::move(kind);
  t.namespace_ = std::move(ns);
  t.name = std::move(name);
  return t;
}

}  // namespace

// A failure travels as plain text, so the status has to be recognised at the one place where
// answered_text writes it. Looking for "answered 404" anywhere in the text would take a 500 or 502
// that quotes another server for an outdated collector, and hide a real failure.
TEST(DiagLogicLoaders, OutdatedIsTheAnswersStatusNotItsWords) {
  struct Case {
    std::string text;
    bool outdated;
  };
  for (const auto& c : std::vector<Case>{
           {bridge_client::answered_text(404, ""), true},
           {bridge_client::answered_text(404, "no such path"), true},
           // A failure whose body quotes another answer's status is no 404.
           {bridge_client::answered_text(500, "upstream answered 404"), false},
           {bridge_client::answered_text(502, "The history bridge answered 404"), false},
           {"Could not open a port-forward: the pod answered 404", false},
           {"The history bridge did not answer within 30 s", false},
           {"The history bridge answered 40", false},
       })
    EXPECT_EQ(diag_data::is_outdated_answer(c.text), c.outdated) << c.text;
}

// An outcome has four readings: a value is an answer, an empty optional is a context without a
// collector, a 404 text is an outdated collector, and other failure texts are errors. Only the
// last kind, and the errors inside an answer, reach the error list, each prefixed with its
// context.
TEST(DiagLogicLoaders, OutcomesFoldInContextOrder) {
  ScanHistory a;
  // Differs on purpose from the key "prod" used below: the fold must replace the name the
  // collector gives itself with the name the context was asked under.
  a.context = "in-cluster";
  a.errors = {"rule engine lagging", "two cycles lost"};
  LoadOutcomes<ScanHistory> scans{
      {"prod", std::optional<ScanHistory>(a)},
      {"dev", std::optional<ScanHistory>()},
      {"old", std::unexpected(bridge_client::answered_text(404, "not found"))},
      {"broken", std::unexpected(bridge_client::answered_text(500, "upstream answered 404"))},
      {"far", std::unexpected(std::string("The history bridge did not answer within 30 s"))},
  };
  auto folded = diag_data::scan_rows(std::move(scans));
  ASSERT_EQ(folded.histories.size(), 1u);
  EXPECT_EQ(folded.histories[0].context, "prod");
  EXPECT_EQ(folded.histories[0].errors.size(), 2u);  // the answer keeps its own list
  EXPECT_EQ(folded.without_collector, std::vector<std::string>{"dev"});
  EXPECT_EQ(folded.outdated, std::vector<std::string>{"old"});
  // The order is that of the contexts, not of the kinds of error: what "prod" reported inside a
  // good answer comes before the contexts that failed outright. "dev" and "old" add nothing here,
  // since they have lists of their own.
  EXPECT_EQ(folded.errors, (std::vector<std::string>{
                               "prod: rule engine lagging", "prod: two cycles lost",
                               "broken: The history bridge answered 500 Internal Server Error: upstream answered 404",
                               "far: The history bridge did not answer within 30 s"}));

  // No contexts: every list empty.
  EXPECT_EQ(diag_data::scan_rows({}), diag_data::ScanLoad{});
}

TEST(DiagLogicLoaders, SizingAndTrendsNarrowToTheChosenNamespaces) {
  SizingHistory sizing;
  sizing.resolution = "5m";
  sizing.pods = {pod("shop", "cart-1"), pod("batch", "crunch-1"), pod("web", "front-1")};
  // Copied before the changes below, so both contexts hold the same three pods and differ only in
  // truncation, resolution and errors.
  SizingHistory truncated = sizing;
  truncated.truncated = true;
  truncated.resolution = "1h";
  truncated.errors = {"partial"};
  struct Case {
    std::vector<std::string> namespaces;
    std::vector<std::string> pods;  // "context/pod" in order
  };
  // An empty choice keeps every namespace, while a name that matches nothing, such as "Shop"
  // against "shop", keeps no pod: the comparison is case-sensitive. The rows follow the answer's
  // order, not the choice's, so {"web", "shop"} still gives cart-1 before front-1.
  for (const auto& c : std::vector<Case>{
           {{}, {"a/cart-1", "a/crunch-1", "a/front-1", "b/cart-1", "b/crunch-1", "b/front-1"}},
           {{"shop"}, {"a/cart-1", "b/cart-1"}},
           {{"web", "shop"}, {"a/cart-1", "a/front-1", "b/cart-1", "b/front-1"}},
           {{"Shop"}, {}},
       }) {
    auto load = diag_data::sizing_rows(c.namespaces, {{"a", std::optional<SizingHistory>(sizing)},
                                                      {"b", std::optional<SizingHistory>(truncated)}});
    std::vector<std::string> got;
    for (const auto& p : load.pods) got.push_back(p.context + "/" + p.pod);
    EXPECT_EQ(got, c.pods);
    // These three hold for each choice, even {"Shop"} which leaves no pods: narrowing removes rows
    // only, never what the contexts said about their answers. One truncated context is enough to
    // mark the whole load truncated.
    EXPECT_TRUE(load.truncated);
    EXPECT_EQ(load.resolutions, (std::vector<std::pair<std::string, std::string>>{{"a", "5m"}, {"b", "1h"}}));
    EXPECT_EQ(load.errors, std::vector<std::string>{"b: partial"});
  }

  TrendsHistory trends;
  trends.trends = {trend("Node", "", "node-1"), trend("Pod", "shop", "cart"), trend("Pod", "batch", "crunch")};
  auto load = diag_data::trends_rows({"shop", "web"}, {{"a", std::optional<TrendsHistory>(trends)}});
  ASSERT_EQ(load.trends.size(), 2u);
  EXPECT_EQ(load.trends[0].name, "node-1");  // no namespace: always kept
  EXPECT_EQ(load.trends[1].name, "cart");
  EXPECT_EQ(load.trends[1].context, "a");
}

// The node usage is unknown only when the store failed for every node
// asked; with no node to ask (a user who may not list them) it is empty.
TEST(DiagLogicLoaders, NodeUsageIsUnknownOnlyWhenTheStoreFailed) {
  // No node was asked, so nothing failed: the result is a present but empty list, which is
  // different from the absent value checked next.
  diag_data::LiveReads reads;
  EXPECT_EQ(diag_data::assemble_history(reads, nullptr, 3600, 0).node_usage,
            std::vector<diag_logic::NodeUsageHistory>{});
  reads.nodes.push_back({"ctx", "node-1", std::unexpected(std::string("database is locked"))});
  EXPECT_FALSE(diag_data::assemble_history(reads, nullptr, 3600, 0).node_usage);
  // Added beside the failed node-1, not in its place. One node that could be read, even with no
  // series, is enough to make the usage known.
  reads.nodes.push_back({"ctx", "node-2", std::vector<MetricSeries>{}});
  ASSERT_TRUE(diag_data::assemble_history(reads, nullptr, 3600, 0).node_usage);
}

TEST(DiagLogicLoaders, WindowsAskedOfTheBridge) {
  struct Case {
    std::int64_t window, scans, sizing, trends;
  };
  // Zero or a negative window asks for the default span: 30 days of scans, 730 of sizing, 14 of
  // trends. Otherwise scans are capped at 30 days, sizing takes the window as it is, and trends
  // are held between 14 and 90 days. So one day (86'400) asks 14 days of trends, and 9'000'000
  // seconds, about 104 days, asks 90.
  for (const auto& c : std::vector<Case>{
           {0, 2'592'000, 63'072'000, 1'209'600},
           {-5, 2'592'000, 63'072'000, 1'209'600},
           {86'400, 86'400, 86'400, 1'209'600},
           {1'209'600, 1'209'600, 1'209'600, 1'209'600},
           {7'776'000, 2'592'000, 7'776'000, 7'776'000},
           {9'000'000, 2'592'000, 9'000'000, 7'776'000},
           {10'000'000, 2'592'000, 10'000'000, 7'776'000},
           {63'071'999, 2'592'000, 63'071'999, 7'776'000},
           {63'072'000, 2'592'000, 63'072'000, 7'776'000},
       }) {
    EXPECT_EQ(diag_data::scans_since(c.window), c.scans) << c.window;
    EXPECT_EQ(diag_data::sizing_since(c.window), c.sizing) << c.window;
    EXPECT_EQ(diag_data::trends_since(c.window), c.trends) << c.window;
  }
  // The question can carry one namespace at most. With two chosen it goes out without any, and
  // narrowing is left to the fold of the answer, as in sizing_rows and trends_rows.
  EXPECT_EQ(diag_data::question_namespace({"shop"}), "shop");
  EXPECT_EQ(diag_data::question_namespace({"shop", "web"}), "");
  EXPECT_EQ(diag_data::question_namespace({}), "");
}

TEST(DiagLogicLoaders, SlotsRefreshAtTheirPeriodAndRetryADeadLoad) {
  // The slot functions take the time as an argument, so the test moves through ten-minute periods
  // without waiting. The offset keeps t0 well away from a default time_point.
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000h;
  const HistoryLoadRequest r{{"prod"}, {}, 86'400};
  // Differs from r only in its namespaces, which is enough to make it another request for the
  // slot.
  const HistoryLoadRequest other{{"prod"}, {"shop"}, 86'400};
  struct Case {
    SlotKind kind;
    std::chrono::seconds quiet, due;
  };
  // The two times are one second apart to pin the boundary: a load is due once the full period has
  // passed, so at 60 s for the scans but not at 59 s.
  for (const auto& c : std::vector<Case>{{SlotKind::Scans, 59s, 60s},
                                         {SlotKind::Sizing, 599s, 600s},
                                         {SlotKind::NodeTrends, 599s, 600s}}) {
    HistorySlot<diag_data::ScanLoad> slot;
    EXPECT_TRUE(diag_data::slot_wants_load(slot, r, c.kind, t0));
    diag_data::slot_start(slot, r, t0);
    // Still loading: nothing new until the period has passed; then the load
    // that never answered (its job died) is started again.
    EXPECT_FALSE(diag_data::slot_wants_load(slot, r, c.kind, t0 + c.quiet));
    EXPECT_TRUE(diag_data::slot_wants_load(slot, r, c.kind, t0 + c.due));
    // Answered: the answer stays on show while an unchanged request is
    // refreshed at the period; a changed request drops it at once.
    diag_data::ScanLoad answer;
    answer.errors = {"x"};
    // An answer to a request the slot no longer holds is refused and leaves the slot loading.
    // Without this check, a slow answer for one scope could be shown under another chosen in the
    // meantime.
    EXPECT_FALSE(diag_data::slot_receive(slot, other, answer));
    EXPECT_TRUE(slot.loading);
    EXPECT_TRUE(diag_data::slot_receive(slot, r, answer));
    EXPECT_FALSE(slot.loading);
    // The period runs from slot_start, not from the answer's arrival; slot_receive is given no
    // time at all. The answer taken above therefore does not move the due time past t0 + c.due.
    EXPECT_FALSE(diag_data::slot_wants_load(slot, r, c.kind, t0 + c.quiet));
    EXPECT_TRUE(diag_data::slot_wants_load(slot, r, c.kind, t0 + c.due));
    diag_data::slot_start(slot, r, t0 + c.due);
    EXPECT_TRUE(slot.answer.has_value());
    // The slot was started at this very moment, yet the other request is wanted: a changed request
    // does not wait for the period.
    EXPECT_TRUE(diag_data::slot_wants_load(slot, other, c.kind, t0 + c.due));
    diag_data::slot_start(slot, other, t0 + c.due);
    EXPECT_FALSE(slot.answer.has_value());
  }
}

// A capture may have the checks refreshed sooner than each minute; a normal
// start never, and nothing but one of the offered lengths is taken.
TEST(DiagLogicLoaders, ACaptureMayRefreshTheChecksSooner) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000h;
  const HistoryLoadRequest r{{"prod"}, {}, 86'400};
  struct Case {
    bool capture;
    std::optional<std::string> refresh;
    std::chrono::seconds scans;
  };
  // Only a whole number from the offered lengths counts, and a leading plus is accepted: "+30"
  // gives 30 s. "7" is a number but not offered, "5s" has text after the digits, and "-5" and the
  // empty text fail as well; each of them falls back to 60 s. The first row has a valid "5" but no
  // capture, so it is ignored.
  for (const auto& c : std::vector<Case>{{false, "5", 60s},
                                         {true, std::nullopt, 60s},
                                         {true, "1", 1s},
                                         {true, "5", 5s},
                                         {true, "+30", 30s},
                                         {true, "7", 60s},
                                         {true, "-5", 60s},
                                         {true, "5s", 60s},
                                         {true, "", 60s}}) {
    quillfen::testing::ScopedEnvSet env;
    env.set("QUILLFEN_CAPTURE",
            c.capture ? std::optional<std::string>("/nonexistent/capture.png") : std::nullopt);
    env.set("QUILLFEN_CHECKS_REFRESH", c.refresh);
    const std::string label = c.refresh.value_or("unset") + (c.capture ? " in capture mode" : "");
    EXPECT_EQ(diag_data::slot_period(SlotKind::Scans), c.scans) << label;
    // The variable shortens the scans' period alone; the sizing keeps its ten minutes in each
    // case.
    EXPECT_EQ(diag_data::slot_period(SlotKind::Sizing), 600s) << label;
    HistorySlot<diag_data::ScanLoad> slot;
    diag_data::slot_start(slot, r, t0);
    ASSERT_TRUE(diag_data::slot_receive(slot, r, diag_data::ScanLoad{}));
    // For the "1" row this asks at t0 itself, which must still be too early, so even the shortest
    // period cannot start a load on every frame.
    EXPECT_FALSE(diag_data::slot_wants_load(slot, r, SlotKind::Scans, t0 + c.scans - 1s)) << label;
    EXPECT_TRUE(diag_data::slot_wants_load(slot, r, SlotKind::Scans, t0 + c.scans)) << label;
  }
}

TEST(DiagLogicLoaders, CaptureFixturesReplaceTheCollector) {
  // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/quillfen-fixture-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const auto good = dir / "trends.json";
  const auto twice = dir / "twice.json";
  const json body = {{"trends", json::array({{{"context", "x"}, {"kind", "Pod"}, {"namespace", "shop"},
                                             {"name", "cart"}, {"replicas", 2}, {"days", json::array()},
                                             {"firstAt", ""}, {"lastAt", ""}}})},
                     {"resolution", "1d"}, {"truncated", false}, {"generatedAt", ""},
                     {"errors", json::array()}};
  // White space after the document is accepted, but a second value after it, as in the next file,
  // makes the whole fixture a failure even though its first value is well formed.
  std::ofstream(good) << body.dump() << "\n\t ";
  std::ofstream(twice) << body.dump() << " {}";

  quillfen::testing::ScopedEnvSet env;
  env.set("QUILLFEN_TRENDS_FIXTURE", good.string());
  env.set("QUILLFEN_CAPTURE", std::string());
  EXPECT_FALSE(diag_data::trends_fixture().has_value());  // empty: live mode
  env.set("QUILLFEN_CAPTURE", std::string("1"));
  auto fixture = diag_data::trends_fixture();
  // Two levels to tell apart: an empty optional means there is no fixture and the collector is to
  // be read, while a present value holding an error means a fixture was named but could not be
  // used. The message reads error() only when the outer level is present.
  ASSERT_TRUE(fixture && *fixture) << (fixture ? fixture->error() : "none");
  ASSERT_EQ((*fixture)->trends.size(), 1u);

  const std::vector<std::string> contexts{"a", "b", "c"};
  // The one fixture is handed to each context as if that context had answered it, so its single
  // trend becomes three rows. The fold then replaces the "x" written in the file with "a", "b" and
  // "c".
  auto rows = diag_data::trends_rows({"shop"}, diag_data::fixture_per_context(contexts, *fixture));
  ASSERT_EQ(rows.trends.size(), 3u);
  EXPECT_EQ(rows.trends[2].context, "c");

  env.set("QUILLFEN_TRENDS_FIXTURE", twice.string());
  auto bad = diag_data::trends_fixture();
  ASSERT_TRUE(bad && !*bad);
  auto failed = diag_data::trends_rows({}, diag_data::fixture_per_context(contexts, *bad));
  // A fixture that cannot be read goes through the same fold as a failed load, so the failure is
  // told once for each context.
  ASSERT_EQ(failed.errors.size(), 3u);
  EXPECT_EQ(failed.errors[0], "a: " + bad->error());

  // A path that does not exist is still a fixture in capture mode: the result is an error, not a
  // silent return to the live collector.
  env.set("QUILLFEN_TRENDS_FIXTURE", (dir / "missing.json").string());
  auto missing = diag_data::trends_fixture();
  ASSERT_TRUE(missing && !*missing);
  EXPECT_EQ(missing->error(), "No such file or directory");
  std::filesystem::remove_all(dir);
}

TEST(DiagLogicLoaders, ARatioNeedsTellingOnlyWhenPartsAreNotReady) {
  struct Case {
    std::optional<std::string> state, told;
  };
  // Nothing is told when there is no state or when at least as many parts are ready as wanted;
  // spaces and a plus sign do not disturb the reading, so " +4 / 3 " is 4 of 3. Text that is no
  // ratio comes back unchanged. 4294967296 is 2^32, one more than 32 unsigned bits hold: read as a
  // number it would exceed 3 and be silent, but it is told as text.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, std::nullopt},
           {"3/3", std::nullopt},
           {" +4 / 3 ", std::nullopt},
           {"2/3", "2/3"},
           {"3", "3"},
           {"3/3/3", "3/3/3"},
           {"-3/3", "-3/3"},
           {"4294967296/3", "4294967296/3"},
           {"vrox: CrashLoopBackOff", "vrox: CrashLoopBackOff"},
       })
    EXPECT_EQ(diag_logic::parse_ratio(c.state), c.told) << c.state.value_or("none");
}

namespace {

// The fake API server with its collector in namespace "quillfen".
class DiagLogicCollector : public catalogue_test::ClusterTest {
 protected:
  fakecluster::Options options() override {
    fakecluster::Options o;
    o.controller = false;
    o.collector = fakecluster::CollectorOptions{};
    return o;
  }
  // The base class goes first, since it sets up the server. The two calls after it take only a
  // context name, and each test here uses "fake", so anything remembered under that name by an
  // earlier test has to be cleared before the first load.
  void SetUp() override {
    ClusterTest::SetUp();
    bridge_client::forget_bridge("fake");
    history::mark_bridge_unreachable("fake", false);
  }
  // Frames until `done` holds (10 s at most).
  template <class Done>
  bool drain_until(app_diagnostics::DiagnosticsState& s, Done done) {
    // 400 rounds of 25 ms make the 10 s. load_body is what takes finished loads into the state, so
    // it has to run before each check; sleeping alone would never make `done` true.
    for (int i = 0; i < 400; ++i) {
      app_diagnostics::load_body(s);
      if (done()) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }
  // Wants one replica each time, so a workload counts as ready with 1 and not ready with 0. The
  // ASSERT inside leaves only this helper, not the calling test, though the test is still marked
  // as failed.
  void put_workload(const char* kind, const char* name, int ready) {
    json o = {{"apiVersion", "apps/v1"},
              {"kind", kind},
              {"metadata", {{"name", name}, {"namespace", "quillfen"}}},
              {"spec", {{"replicas", 1}}},
              {"status", {{"readyReplicas", ready}}}};
    auto put = cluster_->put_object(o);
    ASSERT_TRUE(put) << put.error();
  }
};

}  // namespace

TEST_F(DiagLogicCollector, ScansArriveAndA404MakesTheCollectorOutdated) {
  auto s = app_diagnostics::diag_env_settings([] {});
  const HistoryLoadRequest r{{"fake", "nowhere"}, {}, 3600};
  // The return value says whether a load was started, which is why the same call fails on the next
  // line while the first load is still running.
  ASSERT_TRUE(app_diagnostics::ensure_scans_load(s, r));
  EXPECT_FALSE(app_diagnostics::ensure_scans_load(s, r));  // under way
  ASSERT_TRUE(drain_until(s, [&] { return !s.data.scans.loading; }));
  // Refers into the slot. The loop below starts other requests, which drop this answer, so it must
  // not be read after that point.
  const auto& load = *s.data.scans.answer;
  ASSERT_EQ(load.histories.size(), 1u);
  EXPECT_EQ(load.histories[0].context, "fake");
  ASSERT_EQ(load.errors.size(), 1u);  // the unknown context fails alone
  EXPECT_TRUE(load.errors[0].starts_with("nowhere: ")) << load.errors[0];
  EXPECT_TRUE(cluster_->bridge_requests().back().target.ends_with("since_seconds=3600"))
      << cluster_->bridge_requests().back().target;

  struct Case {
    int status;
    std::string body;
    bool outdated;
  };
  for (const auto& c : std::vector<Case>{{404, "", true}, {500, "upstream answered 404", false}}) {
    // Faults stay until cleared; without this the 404 of the first round would still be in place
    // when the 500 is tested.
    cluster_->clear_bridge_faults();
    fakecluster::BridgeFault fault;
    fault.path = "/v1/scans";
    fault.status = c.status;
    fault.body = c.body;
    cluster_->add_bridge_fault(fault);
    bridge_client::forget_bridge("fake");
    // Adding the status gives each round its own window, 86'804 and then 86'900 seconds. An
    // unchanged request would have to wait for the 60 s period, and the ASSERT on the next line
    // would fail.
    const HistoryLoadRequest again{{"fake"}, {}, 86'400 + c.status};
    ASSERT_TRUE(app_diagnostics::ensure_scans_load(s, again));
    ASSERT_TRUE(drain_until(s, [&] { return !s.data.scans.loading; }));
    const auto& got = *s.data.scans.answer;
    EXPECT_TRUE(got.histories.empty());
    EXPECT_EQ(got.outdated.size(), c.outdated ? 1u : 0u) << c.status;
    EXPECT_EQ(got.errors.size(), c.outdated ? 0u : 1u) << c.status;
  }
}

// The sizing view's own load: a collector that answers 404 is too old to
// size, not a failure.
TEST_F(DiagLogicCollector, TheSizingViewTellsAnOutdatedCollector) {
  fakecluster::BridgeFault fault;
  fault.path = "/v1/sizing";
  fault.status = 404;
  cluster_->add_bridge_fault(fault);
  // This view does not use the slots: its load hands back a receiver, so the test polls that
  // directly instead of running frames through drain_until.
  auto pending = sizing_history::load_sizing({{"fake"}, {"default"}, 604'800});
  std::optional<sizing_history::SizingAnswer> got;
  for (int i = 0; i < 400 && !got; ++i) {
    if (auto r = pending.try_recv()) got = std::move(*r);
    else std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->outdated, std::vector<std::string>{"fake"});
  // front() on an empty list would be undefined, but the streamed message is evaluated only when
  // the check fails, and then the list has an entry.
  EXPECT_TRUE(got->errors.empty()) << got->errors.front();
}

TEST_F(DiagLogicCollector, TrendsAndSizingLandInTheirSlots) {
  auto s = app_diagnostics::diag_env_settings([] {});
  const HistoryLoadRequest r{{"fake"}, {"default"}, 0};
  // The flag picks the node trends over the pod trends. The two have separate slots, so the pod
  // slot must still hold no request at the end.
  ASSERT_TRUE(app_diagnostics::ensure_trends_load(s, true, r));
  ASSERT_TRUE(app_diagnostics::ensure_sizing_load(s, r));
  ASSERT_TRUE(drain_until(s, [&] { return !s.data.node_trends.loading && !s.data.sizing.loading; }));
  EXPECT_FALSE(s.data.pod_trends.request.has_value());
  const auto& trends = app_diagnostics::trends_slot(s, true);
  ASSERT_TRUE(trends.answer.has_value());
  EXPECT_TRUE(trends.answer->errors.empty()) << trends.answer->errors.front();
  EXPECT_EQ(trends.answer->resolutions.size(), 1u);
  ASSERT_TRUE(s.data.sizing.answer.has_value());
  EXPECT_TRUE(s.data.sizing.answer->errors.empty());
  for (const auto& p : s.data.sizing.answer->pods) {
    EXPECT_EQ(p.context, "fake");
    EXPECT_EQ(p.namespace_, "default");
  }
  // The node question names no namespace and asks 14 days for a window of 0.
  bool node_question = false;
  // Both loads run at once and their requests may arrive in either order, so the whole list is
  // searched instead of looking at the last entry. The namespace must be missing although the
  // request chose "default", because nodes belong to none.
  for (const auto& q : cluster_->bridge_requests())
    node_question |= q.target.starts_with("/v1/trends?") && q.target.find("kind=Node") != std::string::npos &&
                     q.target.find("namespace=") == std::string::npos &&
                     q.target.find("since_seconds=1209600") != std::string::npos;
  EXPECT_TRUE(node_question);
}

TEST_F(DiagLogicCollector, CollectorStateReadsPodsThenWorkloads) {
  // The answer as one text: "none" when not installed.
  auto state = [&] {
    // Three outcomes are flattened into one text: a failed read, a read that found no collector,
    // and the state itself.
    auto got = run(collector_install::collector_state("fake"));
    if (!got) return "error: " + got.error();
    return got->value_or("none");
  };
  // The fake's collector pod runs, but no collector Deployment exists.
  EXPECT_EQ(state(), "none");

  put_workload("Deployment", "quillfen-collector", 1);
  put_workload("Deployment", "quillfen-vrox", 1);
  put_workload("StatefulSet", "quillfen-postgres", 1);
  EXPECT_EQ(state(), "3/3");
  // The fourth workload is wanted but not ready, so it raises only the second number, from 3/3 to
  // 3/4.
  put_workload("Deployment", "quillfen-vrox-logs", 0);
  EXPECT_EQ(state(), "3/4");

  // A labelled pod whose container waits for a bad reason is told first.
  json crash = {{"apiVersion", "v1"},
                {"kind", "Pod"},
                {"metadata",
                 {{"name", "quillfen-vrox-1"},
                  {"namespace", "quillfen"},
                  {"labels", {{"app.kubernetes.io/part-of", "quillfen"}}}}},
                {"spec", {{"containers", {{{"name", "vrox"}, {"image", "vrox:1"}}}}}},
                {"status",
                 {{"phase", "Running"},
                  {"containerStatuses",
                   {{{"name", "starting"}, {"state", {{"waiting", {{"reason", "ContainerCreating"}}}}}},
                    {{"name", "vrox"},
                     {"state", {{"waiting", {{"reason", "CrashLoopBackOff"}, {"message", "back-off 5m"}}}}}}}}}}};
  ASSERT_TRUE(cluster_->put_object(crash));
  // The container's name, the reason and the message are joined, and they replace the 3/4 that the
  // workloads would still give. The container listed first waits too, but ContainerCreating is an
  // ordinary step of starting and is passed over.
  EXPECT_EQ(state(), "vrox: CrashLoopBackOff \u2014 back-off 5m");

  // Through the diagnostics state: checking at once, then the read.
  auto s = app_diagnostics::diag_env_settings([] {});
  app_diagnostics::start_collector_check(s, "fake");
  app_diagnostics::start_collector_check(s, "nowhere");
  // Read before any frame has run, so the status must have been set by start_collector_check
  // itself and not by the finished read.
  EXPECT_EQ(s.data.collector_statuses.at("fake"), diag_data::CollectorStatus(diag_data::CollectorChecking{}));
  ASSERT_TRUE(drain_until(s, [&] {
    for (const auto& [c, st] : s.data.collector_statuses)
      if (std::holds_alternative<diag_data::CollectorChecking>(st)) return false;
    return true;
  }));
  EXPECT_EQ(s.data.collector_statuses.at("fake"),
            diag_data::CollectorStatus(diag_data::CollectorRead{"vrox: CrashLoopBackOff \u2014 back-off 5m"}));
  // The unknown context ends in a status of its own and leaves the one of "fake" untouched. get_if
  // gives null for any other alternative, hence the check before its text is used.
  const auto* failed = std::get_if<diag_data::CollectorFailed>(&s.data.collector_statuses.at("nowhere"));
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->text.starts_with("Failed to load config for context 'nowhere'")) << failed->text;
}

// The history face's Week / week column reads 30 days of trends, whatever
// window the sizing reads (7 and 90 days alike), asked beside the sizing,
// not after its answer.
TEST_F(DiagLogicCollector, TheSizingHistoryAsksThirtyDaysOfTrendsForAnyWindow) {
  ImGui::CreateContext();
  ImGui::GetIO().DisplaySize = ImVec2(1280, 800);
  // Keeps ImGui from reading or writing its settings file, so no window state carries over between
  // runs.
  ImGui::GetIO().IniFilename = nullptr;
  unsigned char* pixels;
  int w, h;
  // No renderer backend is attached here, so the font atlas is built by this call; the pixels
  // themselves are not used.
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  const struct {
    std::int64_t window;
    bool sizing_answered;
  } cases[] = {{604'800, true}, {7'776'000, true}, {604'800, false}};
  // The third case has a sizing that is still unanswered. If the view waited for that answer
  // before asking the trends, no trends request would exist after the single frame drawn below.
  for (const auto& [window, sizing_answered] : cases) {
    auto s = app_diagnostics::diag_env_settings([] {});
    s.sizing_window_seconds = window;
    // The sizing of this scope was asked just now; answered or not yet.
    s.sizing_history = std::make_shared<sizing_history::SizingViewState>();
    s.sizing_history->request =
        sizing_history::SizingRequest{{"fake"}, {"default"}, static_cast<std::uint64_t>(window)};
    if (sizing_answered) s.sizing_history->answer = sizing_history::SizingAnswer{};
    s.sizing_history->started = std::chrono::steady_clock::now();
    // The server's list keeps growing over the cases. Searching only from this position stops the
    // trends request of an earlier case from satisfying a later one.
    const std::size_t asked_before = cluster_->bridge_requests().size();
    ImGui::NewFrame();
    ImGui::Begin("tab");
    sizing_history::sizing_history_view(i18n::Language::En, s, {"fake"}, {"default"}, true);
    ImGui::End();
    ImGui::Render();
    const auto& slot = app_diagnostics::trends_slot(s, false);
    // Checked before any load_body call, so the request must have been made while the view was
    // drawn. Its window is 30 times 86'400 seconds in each case.
    ASSERT_TRUE(slot.request.has_value()) << window << " " << sizing_answered;
    EXPECT_EQ(slot.request->window_seconds, 2'592'000) << window;
    ASSERT_TRUE(drain_until(s, [&] { return !s.data.pod_trends.loading; })) << window;
    const auto asked = cluster_->bridge_requests();
    bool thirty_days = false;
    for (std::size_t i = asked_before; i < asked.size(); ++i)
      thirty_days |= asked[i].target.starts_with("/v1/trends?") &&
                     asked[i].target.find("kind=Pod") != std::string::npos &&
                     asked[i].target.find("since_seconds=2592000") != std::string::npos;
    EXPECT_TRUE(thirty_days) << window;
  }
  ImGui::DestroyContext();
}
