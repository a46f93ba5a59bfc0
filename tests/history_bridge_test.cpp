// The history bridge client against the fake API server and its collector:
// discovery and its cache, the port-forward exchange with every failure
// kind, the endpoints and the bookkeeping after each outcome.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <tuple>

#include "core/api_client/base64.hpp"
#include "core/history_bridge/bridge.hpp"
#include "core/history_bridge/secret_read.hpp"
#include "core/history_store/merge.hpp"
#include "core/time_stamps.hpp"
#include "tests/catalogue_cluster.hpp"

using namespace quillfen;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr const char* kToken = "quillfen_test-token-9f3a";

class BridgeTest : public catalogue_test::ClusterTest {
 protected:
  fakecluster::Options options() override {
    fakecluster::Options o;
    o.controller = false;
    o.collector = fakecluster::CollectorOptions{};
    o.collector->token = kToken;
    o.collector->pass_interval = std::chrono::milliseconds(20);
    const fakecluster::Rule all{{"*"}, {"*"}, {"*"}, {}};
    // tester may read the Secret but not list pods; viewer may not read it.
    o.users = {
        fakecluster::User{"admin", {"system:masters"}, "", true, {all}},
        fakecluster::User{"tester", {}, "tester-token", false,
                          {fakecluster::Rule{{"get"}, {""}, {"secrets"}, {"quillfen"}}}},
        fakecluster::User{"viewer", {}, "viewer-token", false,
                          {fakecluster::Rule{{"get", "list"}, {""}, {"pods"}, {}}}},
    };
    return o;
  }
  void SetUp() override {
    ClusterTest::SetUp();
    for (const char* c : {"fake", "fake-token", "fake-viewer", "fake-second"}) {
      bridge_client::forget_bridge(c);
      history::mark_bridge_unreachable(c, false);
    }
    cluster_->clear_requests();
  }

  bridge_client::Discovery find(const char* context = "fake") {
    return run(bridge_client::find_bridge(context));
  }
  bridge_client::Outcome<std::string> body(std::string path, const char* context = "fake",
                                           std::chrono::milliseconds limit = std::chrono::seconds(8)) {
    return run(bridge_client::get_body(context, std::move(path), limit));
  }
  void put_secret(json data) {
    json secret = *cluster_->get_object("v1", "Secret", "quillfen", "quillfen-bridge");
    secret["data"] = std::move(data);
    secret["metadata"].erase("resourceVersion");
    ASSERT_TRUE(cluster_->put_object(secret));
  }
  void put_pod(const std::string& name, bool ready) {
    json pod = {{"apiVersion", "v1"},
                {"kind", "Pod"},
                {"metadata",
                 {{"name", name}, {"namespace", "quillfen"}, {"labels", {{"app", "quillfen-collector"}}}}},
                {"spec", {{"containers", {{{"name", "collector"}, {"image", "collector:1"}}}}}},
                {"status",
                 {{"phase", "Running"},
                  {"conditions", {{{"type", "Ready"}, {"status", ready ? "True" : "False"}}}}}}};
    auto put = cluster_->put_object(pod);
    ASSERT_TRUE(put) << put.error();
  }
  std::size_t secret_reads() { return requests("/api/v1/namespaces/quillfen/secrets").size(); }
};

TEST_F(BridgeTest, DiscoveryFindsTokenAndReadyPodAndCachesIt) {
  auto found = find();
  ASSERT_TRUE(found.has_value()) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->token, kToken);
  EXPECT_EQ((*found)->pod, cluster_->collector_pod());
  ASSERT_EQ(secret_reads(), 1u);
  auto pods = requests("/api/v1/namespaces/quillfen/pods");
  ASSERT_EQ(pods.size(), 1u);
  EXPECT_EQ(pods[0].query, "labelSelector=app%3Dquillfen-collector");

  // Reused even after its pod went away; a failed request then forgets it.
  ASSERT_TRUE(cluster_->delete_object("v1", "Pod", "quillfen", cluster_->collector_pod()));
  EXPECT_EQ(find(), found);
  EXPECT_EQ(secret_reads(), 1u);
  auto failed = body("/v1/scans?since_seconds=60");
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error(), HasSubstr("Could not open a port-forward to the history bridge: "));
  EXPECT_FALSE(bridge_client::cached_bridge("fake").has_value());
  auto again = find();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), (bridge_client::BridgeError{
                               "The history bridge is installed but not ready yet", false}));
  EXPECT_EQ(secret_reads(), 2u);
}

TEST_F(BridgeTest, TheFirstReadyPodInListOrderServes) {
  ASSERT_TRUE(cluster_->delete_object("v1", "Pod", "quillfen", cluster_->collector_pod()));
  struct Case {
    std::vector<std::pair<std::string, bool>> pods;  // in the API's (name) order
    std::string chosen;                                // empty: not ready yet
  };
  for (const auto& c : std::vector<Case>{
           {{{"a-starting", false}, {"b-ready", true}}, "b-ready"},
           {{{"a-ready", true}, {"b-ready", true}}, "a-ready"},
           {{{"a-crashing", false}}, ""},
       }) {
    for (const auto& p : cluster_->list_objects("v1", "Pod", "quillfen"))
      cluster_->delete_object("v1", "Pod", "quillfen", p["metadata"]["name"]);
    for (const auto& [name, ready] : c.pods) put_pod(name, ready);
    bridge_client::forget_bridge("fake");
    auto found = find();
    if (c.chosen.empty()) {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().message, "The history bridge is installed but not ready yet");
      EXPECT_FALSE(bridge_client::cached_bridge("fake").has_value());  // looks again next time
    } else {
      ASSERT_TRUE(found && *found) << c.chosen;
      EXPECT_EQ((*found)->pod, c.chosen);
    }
  }
}

TEST_F(BridgeTest, NoSecretMeansNoCollectorForSixtySeconds) {
  ASSERT_TRUE(cluster_->delete_object("v1", "Secret", "quillfen", "quillfen-bridge"));
  ASSERT_TRUE(cluster_->delete_object("v1", "Namespace", "", "quillfen"));
  auto none = find();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(find(), none);
  EXPECT_EQ(secret_reads(), 1u);
  EXPECT_TRUE(requests("/api/v1/namespaces/quillfen/pods").empty());

  // No bridge: an endpoint gives nothing, sends no request to a bridge and
  // clears an earlier denial mark without forgetting the cached "none".
  history::mark_bridge_unreachable("fake", true);
  auto nothing = run(bridge_client::fetch_sizing("fake", history_query::scope_request(0, "")));
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());
  EXPECT_FALSE(history::bridge_recently_unreachable("fake"));
  EXPECT_TRUE(bridge_client::cached_bridge("fake").has_value());
  EXPECT_TRUE(cluster_->bridge_requests().empty());
  EXPECT_EQ(run(bridge_client::timed_request("fake")), false);
}

TEST(BridgeCache, EntriesAgeByWhatTheyHold) {
  using bridge_client::detail::cached_bridge_at;
  using bridge_client::detail::remember_bridge_at;
  const auto t0 = std::chrono::steady_clock::now();
  remember_bridge_at("with", bridge_client::Bridge{"t", "p"}, t0);
  remember_bridge_at("without", std::nullopt, t0);
  struct Case {
    const char* context;
    int after_seconds;
    bool fresh;
  };
  for (const auto& c : std::vector<Case>{{"with", 0, true},
                                         {"with", 299, true},
                                         {"with", 300, false},
                                         {"without", 59, true},
                                         {"without", 60, false},
                                         {"unknown", 0, false}}) {
    auto hit = cached_bridge_at(c.context, t0 + std::chrono::seconds(c.after_seconds));
    EXPECT_EQ(hit.has_value(), c.fresh) << c.context << " after " << c.after_seconds;
  }
  // A later store replaces the entry; forgetting removes it at once.
  remember_bridge_at("with", std::nullopt, t0);
  EXPECT_EQ(cached_bridge_at("with", t0), std::optional<std::optional<bridge_client::Bridge>>(
                                              std::optional<bridge_client::Bridge>()));
  bridge_client::forget_bridge("with");
  EXPECT_FALSE(cached_bridge_at("with", t0).has_value());
}

TEST_F(BridgeTest, RefusalsAreDeniedAndOtherFailuresAreNot) {
  auto secret_refused = find("fake-viewer");
  ASSERT_FALSE(secret_refused.has_value());
  EXPECT_THAT(secret_refused.error().message,
              HasSubstr("Could not read the Secret quillfen-bridge: "));
  EXPECT_TRUE(secret_refused.error().denied);

  auto pods_refused = find("fake-token");
  ASSERT_FALSE(pods_refused.has_value());
  EXPECT_THAT(pods_refused.error().message, HasSubstr("Could not list the bridge's pods: "));
  EXPECT_TRUE(pods_refused.error().denied);
  EXPECT_FALSE(bridge_client::cached_bridge("fake-token").has_value());

  auto no_client = find("no-such-context");
  ASSERT_FALSE(no_client.has_value());
  EXPECT_FALSE(no_client.error().denied);

  // A refused port-forward marks the context; the next success clears it.
  cluster_->add_fault({.path_regex = "/portforward$", .status = 403, .times = 1});
  auto refused = body("/v1/scans?since_seconds=60");
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), HasSubstr("Could not open a port-forward to the history bridge: "));
  EXPECT_TRUE(history::bridge_recently_unreachable("fake"));
  EXPECT_FALSE(bridge_client::cached_bridge("fake").has_value());
  ASSERT_TRUE(body("/v1/scans?since_seconds=60").has_value());
  EXPECT_FALSE(history::bridge_recently_unreachable("fake"));

  // A 500 of the API server on the Secret is a failure, not a refusal.
  cluster_->add_fault({.path_regex = "/secrets/quillfen-bridge$", .status = 500, .times = 1});
  bridge_client::forget_bridge("fake");
  auto broken = find();
  ASSERT_FALSE(broken.has_value());
  EXPECT_FALSE(broken.error().denied);
}

TEST_F(BridgeTest, SecretWithoutAUsableTokenIsAFailure) {
  const std::string message =
      "The Secret quillfen/quillfen-bridge exists but has no usable 'token'. Install again to "
      "draw a new one.";
  for (const json& data : {json::object(), json{{"other", kube::base64_encode("x")}},
                           json{{"token", ""}}, json{{"token", kube::base64_encode("\xFF\xFE")}}}) {
    put_secret(data);
    bridge_client::forget_bridge("fake");
    auto found = find();
    ASSERT_FALSE(found.has_value()) << data.dump();
    EXPECT_EQ(found.error(), (bridge_client::BridgeError{message, false}));
  }
  auto entries = collector_install::secret_entries(
      {{"data",
        {{"z", kube::base64_encode("last")}, {"a", kube::base64_encode("first")},
         {"bad", kube::base64_encode("\xC3")}, {"empty", ""}}}});
  EXPECT_EQ(entries, (collector_install::SecretEntries{{"a", "first"}, {"z", "last"}}));
}

TEST_F(BridgeTest, ExchangeSendsOneGetWithTheBearerToken) {
  auto answer = body("/v1/scans?since_seconds=60");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(answer->has_value());
  EXPECT_THAT(**answer, HasSubstr("\"bucketSeconds\""));
  auto seen = cluster_->bridge_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1/scans?since_seconds=60");
  EXPECT_EQ(seen[0].host, "quillfen-collector");
  EXPECT_EQ(seen[0].authorization, std::string("Bearer ") + kToken);
  EXPECT_EQ(seen[0].connection, "close");
  // Each request opens a port-forward of its own.
  ASSERT_TRUE(body("/v1/scans?since_seconds=60").has_value());
  EXPECT_EQ(requests("/api/v1/namespaces/quillfen/pods/" + cluster_->collector_pod() +
                     "/portforward")
                .size(),
            2u);
}

TEST_F(BridgeTest, EveryFailureOfTheExchangeHasItsText) {
  using fakecluster::BridgeFault;
  const std::size_t limit = 8'388'608;
  struct Case {
    const char* what;
    BridgeFault fault;
    std::string want;  // the whole text, or its start when it ends in "…"
  };
  for (const auto& c : std::vector<Case>{
           {"404 with text", {.status = 404, .body = "not found\n"},
            "The history bridge answered 404 Not Found: not found"},
           {"500 of white space", {.status = 500, .body = " \n\t"},
            "The history bridge answered 500 Internal Server Error"},
           {"error body past the limit", {.status = 500, .body = "x", .pad_to = limit + 1},
            "The history bridge's answer could not be read: length limit exceeded"},
           {"long error body", {.status = 503, .body = std::string(3000, 'w')},
            "The history bridge answered 503 Service Unavailable: " + std::string(512, 'w') +
                "\xE2\x80\xA6 [2488 bytes cut]"},
       }) {
    SCOPED_TRACE(c.what);
    cluster_->clear_bridge_faults();
    cluster_->add_bridge_fault(c.fault);
    auto got = body("/v1/trends?kind=Pod&since_seconds=1209600");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want);
    EXPECT_FALSE(bridge_client::cached_bridge("fake").has_value());
    EXPECT_FALSE(history::bridge_recently_unreachable("fake"));
  }
  // A body of exactly the limit is read whole.
  cluster_->clear_bridge_faults();
  cluster_->add_bridge_fault({.status = 200, .body = "{}", .pad_to = limit});
  auto exact = body("/v1/scans?since_seconds=60");
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ((*exact)->size(), limit);
}

TEST_F(BridgeTest, WrongTokenLateAnswerAndBadJson) {
  // The bridge itself refuses a wrong token: a failure, never a denial, and
  // neither token shows in the text.
  put_secret({{"token", kube::base64_encode("quillfen_wrong-one")}});
  auto unauthorized = body("/v1/scans?since_seconds=60");
  ASSERT_FALSE(unauthorized.has_value());
  EXPECT_EQ(unauthorized.error(),
            "The history bridge answered 401 Unauthorized: Unauthorized: missing or wrong bearer "
            "token");
  EXPECT_THAT(unauthorized.error(), Not(HasSubstr("quillfen_wrong-one")));
  EXPECT_FALSE(history::bridge_recently_unreachable("fake"));
  put_secret({{"token", kube::base64_encode(kToken)}});

  // A token with a line break is refused before anything is sent.
  bridge_client::Bridge bad{"quillfen_a\r\nX-Evil: 1", cluster_->collector_pod()};
  auto built = run(bridge_client::bridge_get("fake", bad, "/v1/scans?since_seconds=60"));
  ASSERT_FALSE(built.has_value());
  EXPECT_THAT(built.error().message, HasSubstr("Could not build the request: "));
  EXPECT_THAT(built.error().message, Not(HasSubstr("X-Evil")));
  EXPECT_TRUE(cluster_->bridge_requests().size() <= 1u);

  // A slow head runs past the limit: the request is abandoned.
  history::mark_bridge_unreachable("fake", true);
  cluster_->add_bridge_fault({.delay = std::chrono::milliseconds(2500), .times = 1});
  auto late = run(bridge_client::get_json<ScanHistory>("fake", "/v1/scans?since_seconds=60",
                                                       std::chrono::seconds(1)));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "The history bridge did not answer within 1 s");
  EXPECT_FALSE(history::bridge_recently_unreachable("fake"));
  EXPECT_FALSE(bridge_client::cached_bridge("fake").has_value());

  // Trailing garbage, and valid JSON of another shape, are not the answer.
  for (const fakecluster::BridgeFault& f :
       {fakecluster::BridgeFault{.trailing = " garbage"},
        fakecluster::BridgeFault{.status = 200, .body = "[1, 2]"}}) {
    cluster_->clear_bridge_faults();
    cluster_->add_bridge_fault(f);
    auto parsed = run(bridge_client::fetch_scans("fake", 60));
    ASSERT_FALSE(parsed.has_value());
    EXPECT_THAT(parsed.error(), HasSubstr("The history bridge's answer is not the expected JSON: "));
  }
}

TEST_F(BridgeTest, EndpointsStampTheAskingContext) {
  using namespace history_query;
  // A metrics answer that names another context and carries an error.
  cluster_->add_bridge_fault(
      {.path = "/v1/metrics",
       .status = 200,
       .body = R"({"series":[{"context":"elsewhere","namespace":"shop","kind":"Pod","name":"web",
                   "points":[{"at":"2025-01-01T12:00:00.750+02:00","cpuMillicores":5,
                   "memoryBytes":6}]}],"generatedAt":"2025-01-01T10:00:01Z",
                   "errors":["node-b: no samples"],"clusterContexts":["elsewhere"]})"});
  auto metrics =
      run(bridge_client::fetch_metrics("fake-second", history_request(UsageKind::Pod, "shop", "web", 3600)));
  ASSERT_TRUE(metrics && *metrics) << (metrics ? "" : metrics.error());
  ASSERT_EQ((*metrics)->series.size(), 1u);
  EXPECT_EQ((*metrics)->series[0].context, "fake-second");
  EXPECT_THAT((*metrics)->errors, ::testing::ElementsAre("node-b: no samples"));
  auto seen = cluster_->bridge_requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().target, "/v1/metrics?kind=Pod&namespace=shop&name=web&since_seconds=3600");

  auto states = run(bridge_client::fetch_pod_states("fake", window_request(0, {"quillfen"})));
  ASSERT_TRUE(states && *states);
  ASSERT_FALSE((*states)->rows.empty());
  for (const auto& r : (*states)->rows) EXPECT_EQ(r.context, "fake");
  EXPECT_EQ(cluster_->bridge_requests().back().target,
            "/v1/pod-states?since_seconds=2592000&namespaces=quillfen");

  auto scans = run(bridge_client::fetch_scans("fake", 60));
  ASSERT_TRUE(scans && *scans);
  EXPECT_EQ((*scans)->context, "fake");
  for (auto&& outcome : {run(bridge_client::fetch_timeline("fake", window_request(60, {}))).has_value(),
                         run(bridge_client::fetch_sizing("fake", scope_request(60, ""))).has_value(),
                         run(bridge_client::fetch_trends("fake", trends_request(0, UsageKind::Node, ""))).has_value(),
                         run(bridge_client::fetch_logs("fake", LogsRequest{"quillfen", cluster_->collector_pod(), "", 3600, 10})).has_value()})
    EXPECT_TRUE(outcome);
}

// The collector's timeline is what its passes saw, the containers' earlier
// terminations among it, cut to the window and the namespaces asked.
TEST_F(BridgeTest, TheTimelineHoldsWhatThePassesSawInTheScopeAsked) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const auto stamp = [&](std::int64_t ago) {
    return k8s_time::format_rfc3339(k8s_time::Instant(std::chrono::seconds(now - ago)));
  };
  // A pod whose container's last run ended `ago` seconds back, its `restarts`th.
  const auto put_failing = [&](const std::string& ns, const std::string& name, std::int64_t ago,
                               int restarts) {
    ASSERT_TRUE(cluster_->put_object(
        {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}}));
    const json ended = {{"exitCode", 1},
                        {"reason", "Error"},
                        {"startedAt", stamp(ago)},
                        {"finishedAt", stamp(ago)}};
    ASSERT_TRUE(cluster_->put_object(
        {{"apiVersion", "v1"},
         {"kind", "Pod"},
         {"metadata", {{"name", name}, {"namespace", ns}, {"creationTimestamp", stamp(3000)}}},
         {"spec", {{"containers", {{{"name", "app"}, {"image", "app:1"}}}}}},
         {"status",
          {{"phase", "Running"},
           {"containerStatuses",
            {{{"name", "app"},
              {"restartCount", restarts},
              {"state", {{"waiting", {{"reason", "CrashLoopBackOff"}}}}},
              {"lastState", {{"terminated", ended}}}}}}}}}));
    // Two passes: one has begun since the pod was put.
    const auto passes = cluster_->collector_passes();
    for (int i = 0; i < 500 && cluster_->collector_passes() < passes + 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(cluster_->collector_passes(), passes + 2);
  };
  put_failing("shop", "web-0", 1000, 1);
  put_failing("shop", "web-0", 300, 2);
  put_failing("batch", "job-0", 200, 1);
  using Row = std::tuple<std::string, std::string, std::int64_t>;  // namespace, object, seconds ago
  const auto restarts = [&](std::int64_t window, std::vector<std::string> namespaces) {
    auto got = run(
        bridge_client::fetch_timeline("fake", history_query::window_request(window, namespaces)));
    EXPECT_TRUE(got && *got);
    std::set<Row> out;
    if (got && *got)
      for (const auto& e : (*got)->entries)
        if (e.lane == "restart")
          out.emplace(e.namespace_, e.object,
                      now - k8s_time::epoch_seconds(*k8s_time::parse_rfc3339(e.at)));
    return out;
  };
  EXPECT_EQ(restarts(3600, {}), (std::set<Row>{{"shop", "Pod/web-0", 1000},
                                               {"shop", "Pod/web-0", 300},
                                               {"batch", "Pod/job-0", 200}}));
  EXPECT_EQ(restarts(600, {"shop"}), (std::set<Row>{{"shop", "Pod/web-0", 300}}));
  EXPECT_EQ(cluster_->bridge_requests().back().target,
            "/v1/timeline?since_seconds=600&namespaces=shop");
  EXPECT_EQ(restarts(3600, {"batch", "quillfen"}), (std::set<Row>{{"batch", "Pod/job-0", 200}}));
}

TEST_F(BridgeTest, JoinsKeepTheOrderOfTheContexts) {
  EXPECT_TRUE(run(history_query::join_pod_states({}, {}, 0)).empty());
  auto joined = run(history_query::join_timeline({"fake-token", "fake", "no-such-context"}, {}, 60));
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_EQ(joined[0].first, "fake-token");
  EXPECT_THAT(joined[0].second.error(), HasSubstr("Could not list the bridge's pods: "));
  EXPECT_EQ(joined[1].first, "fake");
  EXPECT_TRUE(joined[1].second && *joined[1].second);
  EXPECT_EQ(joined[2].first, "no-such-context");
  EXPECT_FALSE(joined[2].second.has_value());
  EXPECT_TRUE(history::bridge_recently_unreachable("fake-token"));

  EXPECT_EQ(run(bridge_client::timed_request("fake")), true);
  auto probe = run(bridge_client::timed_request("fake-viewer"));
  ASSERT_FALSE(probe.has_value());
  EXPECT_THAT(probe.error(), HasSubstr("Could not read the Secret quillfen-bridge: "));
  EXPECT_TRUE(history::bridge_recently_unreachable("fake-viewer"));
}

TEST_F(BridgeTest, NoFailureTextOrLogLineHoldsTheToken) {
  // Error bodies that echo the request's Authorization header, or the token
  // alone.
  for (const std::string& echoed : {std::string("echo: Authorization: Bearer ") + kToken,
                                   std::string("bad token ") + kToken + " for you"}) {
    cluster_->add_bridge_fault({.status = 500, .body = echoed, .times = 1});
    auto failed = body("/v1/scans?since_seconds=60");
    ASSERT_FALSE(failed.has_value());
    EXPECT_THAT(failed.error(), HasSubstr("The history bridge answered 500"));
    EXPECT_THAT(failed.error(), Not(HasSubstr(kToken)));
  }
  cluster_->add_fault({.path_regex = "/portforward$", .status = 403, .times = 1});
  auto refused = body("/v1/scans?since_seconds=60");
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), Not(HasSubstr(kToken)));
  for (const auto& line : sink_.lines()) EXPECT_THAT(line.message, Not(HasSubstr(kToken)));
}

}  // namespace
