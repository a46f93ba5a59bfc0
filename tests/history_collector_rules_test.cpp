// The collector's row rules: pod states, restarts, Warning events, pod
// moments, rollouts and usage samples, with their dedup keys. The pass reads
// its pods as records straight from the list text; every pod here is read
// both from that text and from its parsed value, and the two must agree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "core/api_client/client.hpp"
#include "core/collector/collector_rules.hpp"
#include "core/collector/workload_reads.hpp"
#include "core/usage/types.hpp"
#include "tests/k8s_fixture.hpp"

using namespace quillfen;
using nlohmann::json;

namespace {

// Hand-built JSON goes through the collector's rule functions, and the rows that come back are
// compared field by field or by their key. Pods enter through records_of, which reads the same
// list as text and as parsed values, fails the test if the two differ, and hands on the records
// made from the parsed values. Workloads take a similar double path through whole and as_text,
// with the resulting rows compared instead of the records. Times are fixed arguments, so no result
// depends on the clock.
diag_records::PodRecords records_of(const std::vector<json>& pods) {
  const json list = {{"kind", "PodList"}, {"apiVersion", "v1"}, {"items", pods}};
  auto straight = diag_records::pod_records_from_text(list.dump());
  // This is an EXPECT because an ASSERT returns without a value, which does not compile in a
  // function that returns one. The run therefore goes on after a failed read, and the comparison
  // has to check straight before dereferencing it.
  EXPECT_TRUE(straight) << straight.error().to_string();
  auto values = diag_records::pod_records(pods);
  if (straight) EXPECT_EQ(*straight, values) << "the text and the parsed value read apart";
  return values;
}

// at(0) throws when the read gives no record, so a pod dropped by the reader ends the test instead
// of reading past an empty list.
diag_records::PodRecord record_of(const json& pod) { return records_of({pod}).at(0); }

// One container status entry, not a list: callers wrap it in braces to make the one-entry array
// that containerStatuses holds.
json waiting(const char* reason) {
  return {{"name", "app"}, {"state", {{"waiting", {{"reason", reason}}}}}};
}

// A null status leaves the key out altogether, while an empty object is stored as it is. That
// keeps the "no status" and "no phase" cases apart.
json pod(json status, const char* name = "web-0") {
  json p = {{"metadata", {{"name", name}, {"namespace", "shop"}}}};
  if (!status.is_null()) p["status"] = std::move(status);
  return p;
}

// The order of the rules matters here. A waiting reason such as CrashLoopBackOff or ErrImagePull
// overrides the phase and gives Waiting; ContainerCreating leaves the phase standing and only
// supplies the reason. Running becomes Ready only with a Ready condition of True, and a missing
// phase gives NotReady with reason Unknown, whereas an empty one gives no reason.
TEST(HistoryCollectorRules, PodStates) {
  const json ready = {{"type", "Ready"}, {"status", "True"}};
  const json not_ready = {{"type", "Ready"}, {"status", "False"}};
  struct Case {
    const char* what;
    json status;
    std::string state, reason;
  };
  // The init container case shows the search going on past the first entry: ContainerCreating on
  // the regular container does not decide the state, so the init container's CrashLoopBackOff is
  // reached and turns Pending into Waiting.
  for (const auto& c : std::vector<Case>{
           {"crash loop beats Running",
            {{"phase", "Running"}, {"conditions", {ready}}, {"containerStatuses", {waiting("CrashLoopBackOff")}}},
            "Waiting", "CrashLoopBackOff"},
           {"pending, creating", {{"phase", "Pending"}, {"containerStatuses", {waiting("ContainerCreating")}}},
            "Pending", "ContainerCreating"},
           {"pending, pull error", {{"phase", "Pending"}, {"containerStatuses", {waiting("ErrImagePull")}}},
            "Waiting", "ErrImagePull"},
           {"init container's listed reason counts after the regular ones",
            {{"phase", "Pending"},
             {"containerStatuses", {waiting("ContainerCreating")}},
             {"initContainerStatuses", {waiting("CrashLoopBackOff")}}},
            "Waiting", "CrashLoopBackOff"},
           {"running and ready", {{"phase", "Running"}, {"conditions", {ready}}}, "Ready", ""},
           {"running, not ready", {{"phase", "Running"}, {"conditions", {not_ready}}}, "NotReady", ""},
           {"running without conditions", {{"phase", "Running"}}, "NotReady", ""},
           {"no status", nullptr, "NotReady", "Unknown"},
           {"phase Unknown", {{"phase", "Unknown"}}, "NotReady", "Unknown"},
           {"no phase", json::object(), "NotReady", "Unknown"},
           {"empty phase", {{"phase", ""}}, "NotReady", ""},
           {"evicted", {{"phase", "Failed"}, {"reason", "Evicted"}}, "Failed", "Evicted"},
           {"failed without reason", {{"phase", "Failed"}}, "Failed", ""},
           {"succeeded", {{"phase", "Succeeded"}, {"reason", "x"}}, "Succeeded", ""},
           // Members of other types read as absent.
           {"a status that is no object", "Running", "NotReady", "Unknown"},
           {"entries and states of other types",
            {{"phase", "Running"},
             {"conditions", {nullptr, ready}},
             {"containerStatuses",
              {nullptr, json{{"state", "waiting"}}, json{{"state", {{"waiting", nullptr}}}},
               json{{"state", {{"waiting", {{"reason", 5}}}}}}}}},
            "Ready", ""},
           {"the first waiting reason, an init container's too",
            {{"phase", "Running"}, {"initContainerStatuses", {waiting("PodInitializing")}}},
            "NotReady", "PodInitializing"},
           {"Ready only as exact texts",
            {{"phase", "Running"}, {"conditions", {{{"type", "ready"}, {"status", "True"}}}}},
            "NotReady", ""},
       }) {
    SCOPED_TRACE(c.what);
    auto s = collector::pod_state_of("ctx", 100, record_of(pod(c.status)));
    ASSERT_TRUE(s.has_value());
    // The extra parentheses keep the macro from splitting the braced list at its commas; the same
    // is done wherever a whole row is compared.
    EXPECT_EQ(*s, (PodStateSample{"ctx", "shop", "web-0", c.state, c.reason, 100}));
  }
  // Without metadata there is no name or namespace to file the sample under, so the result is
  // empty even though the phase is readable.
  EXPECT_FALSE(
      collector::pod_state_of("ctx", 1, record_of(json{{"status", {{"phase", "Running"}}}})));
  // The middle pod has empty metadata and is dropped without stopping the others. Two samples
  // remain in list order, which is why index 1 is "b".
  auto samples = collector::pod_state_samples(
      "ctx", records_of({pod(nullptr, "a"), json{{"metadata", json::object()}}, pod(nullptr, "b")}),
      5);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[1].pod, "b");
}

TEST(HistoryCollectorRules, RestartsOfLastTerminations) {
  auto terminated = [](json record) {
    return json{{"name", "app"}, {"lastState", {{"terminated", std::move(record)}}}};
  };
  // Of the seven regular entries only the first two make rows. The others have a finish time at
  // the epoch, none at all, one that does not parse, a terminated member that is text, or are
  // null. The init container adds the third row.
  json p = pod({{"containerStatuses",
                 {terminated({{"exitCode", 137}, {"reason", "OOMKilled"},
                              {"finishedAt", "2025-01-01T00:00:10Z"}}),
                  terminated({{"exitCode", 0}, {"finishedAt", "2025-01-01T00:00:20Z"}}),
                  terminated({{"exitCode", 1}, {"finishedAt", "1970-01-01T00:00:00Z"}}),
                  terminated({{"exitCode", 1}}),
                  terminated({{"exitCode", 1}, {"finishedAt", "yesterday"}}),
                  json{{"name", "app"}, {"lastState", {{"terminated", "OOMKilled"}}}},
                  nullptr}},
                {"initContainerStatuses",
                 {{{"name", "init"},
                   {"lastState",
                    {{"terminated", {{"exitCode", 2}, {"reason", "Error"},
                                     {"finishedAt", "2025-01-01T00:00:05Z"}}}}}}}}});
  auto rows = collector::restart_observations("ctx", records_of({p, pod(nullptr)}));
  ASSERT_EQ(rows.size(), 3u);
  // The key ends in the finish time in Unix seconds: 2025-01-01T00:00:00Z is 1735689600, and ten
  // seconds more give 1735689610. The container name alone would not do, since the second row is
  // also for "app" and differs only in that time.
  EXPECT_EQ(rows[0], (Observation{"restart|ctx|shop|web-0|app|1735689610", "ctx", "shop",
                                  1735689610, "restart", "critical", "Pod/web-0",
                                  "app restarted (OOMKilled)",
                                  "Container 'app' terminated with reason OOMKilled and exit code 137",
                                  1}));
  // Exit code 0 lowers the severity to info, but the restart is still recorded. The missing reason
  // is written as Unknown in both title and detail.
  EXPECT_EQ(rows[1].severity, "info");
  EXPECT_EQ(rows[1].title, "app restarted (Unknown)");
  EXPECT_EQ(rows[1].detail, "Container 'app' terminated with reason Unknown and exit code 0");
  // The init container finished first, at second 5, yet comes last: rows follow the lists, regular
  // containers before init ones, and are not sorted by time.
  EXPECT_EQ(rows[2].dedup_key, "restart|ctx|shop|web-0|init|1735689605");

  // An exit code past the signed 64-bit range is held at its top, as the
  // diagnostics read it, rather than wrapping to a negative one.
  json huge = pod({{"containerStatuses",
                    {terminated({{"exitCode", std::numeric_limits<std::uint64_t>::max()},
                                 {"finishedAt", "2025-01-01T00:00:10Z"}})}}});
  rows = collector::restart_observations("ctx", records_of({huge}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].detail,
            "Container 'app' terminated with reason Unknown and exit code 9223372036854775807");
  // The held value is still nonzero, so the row keeps the severity of a failed exit.
  EXPECT_EQ(rows[0].severity, "critical");
}

TEST(HistoryCollectorRules, WarningEvents) {
  json base = {{"type", "Warning"},
               {"reason", "BackOff"},
               {"message", "Back-off restarting"},
               {"metadata", {{"namespace", "shop"}, {"uid", "u-1"}}},
               {"involvedObject", {{"kind", "Pod"}, {"name", "web-0"}}},
               {"firstTimestamp", "2025-01-01T00:00:00Z"},
               {"lastTimestamp", "2025-01-01T00:01:00Z"},
               {"count", 4}};
  auto o = collector::warning_event_observation(base, "ctx");
  ASSERT_TRUE(o.has_value());
  // The row's time is lastTimestamp, one minute after firstTimestamp: 1735689600 + 60 =
  // 1735689660. With a uid the key needs neither time nor count, so an event that recurs keeps its
  // key while its count grows.
  EXPECT_EQ(*o, (Observation{"event|ctx|u-1", "ctx", "shop", 1735689660, "event", "warning",
                             "Pod/web-0", "BackOff", "Back-off restarting", 4}));
  json no_uid = base;
  no_uid["metadata"].erase("uid");
  no_uid.erase("count");
  no_uid["involvedObject"].erase("kind");
  o = collector::warning_event_observation(no_uid, "ctx");
  ASSERT_TRUE(o.has_value());
  // Without a uid the key is built from namespace, object, reason and the first time, 1735689600,
  // not the last one, 1735689660. A recurrence that moves only the last time therefore maps to the
  // same key. The missing kind reads as Unknown and the missing count as 1.
  EXPECT_EQ(o->dedup_key, "event|ctx|shop|Unknown/web-0|BackOff|1735689600");
  EXPECT_EQ(o->count, 1);
  json only_event_time = base;
  only_event_time.erase("lastTimestamp");
  only_event_time.erase("firstTimestamp");
  only_event_time["eventTime"] = "2025-01-01T00:02:00.123456Z";
  // eventTime is used once both other times are gone, and its fraction is dropped: 1735689600 +
  // 120 = 1735689720.
  EXPECT_EQ(collector::warning_event_observation(only_event_time, "ctx")->at, 1735689720);
  json normal = base;
  normal["type"] = "Normal";
  json timeless = base;
  // The base event has no eventTime, so erasing these two leaves no time to file it under.
  // Together with the Normal event it is left out, and one row of three remains.
  for (const char* k : {"lastTimestamp", "firstTimestamp"}) timeless.erase(k);
  EXPECT_EQ(collector::event_observations("ctx", diag_records::event_records({normal, timeless, base}))
                .size(),
            1u);
}

TEST(HistoryCollectorRules, PodMomentsCarryTheirSeverity) {
  json p = pod({{"phase", "Running"},
                {"conditions",
                 {{{"type", "PodScheduled"}, {"status", "True"},
                   {"lastTransitionTime", "2025-01-01T00:00:01Z"}}}},
                {"containerStatuses",
                 {{{"name", "app"},
                   {"state", {{"running", {{"startedAt", "2025-01-01T00:00:30Z"}}}}},
                   {"lastState",
                    {{"terminated", {{"exitCode", 1}, {"reason", "Error"},
                                     {"startedAt", "2025-01-01T00:00:02Z"},
                                     {"finishedAt", "2025-01-01T00:00:20Z"}}}}}}}}});
  p["metadata"]["creationTimestamp"] = "2025-01-01T00:00:00Z";
  auto rows = collector::pod_moment_observations("ctx", records_of({p, pod(nullptr)}));
  ASSERT_FALSE(rows.empty());
  // The checks on the exit row sit inside a condition and would pass unnoticed if no such row were
  // made; this flag makes its absence a failure.
  bool exited = false;
  for (const auto& r : rows) {
    EXPECT_EQ(r.lane, "pod");
    EXPECT_EQ(r.object, "Pod/web-0");
    EXPECT_TRUE(r.dedup_key.starts_with("pod|ctx|shop|web-0|" + r.title + "|")) << r.dedup_key;
    EXPECT_TRUE(r.detail.starts_with("{\"at\":")) << r.detail;
    if (r.title == "ContainerExited") {
      exited = true;
      EXPECT_EQ(r.severity, "critical");
      // The time is the termination's finishedAt, second 20, not its startedAt at second 2. The
      // container name stands before it, so containers of one pod that exit in the same second get
      // separate keys.
      EXPECT_EQ(r.dedup_key, "pod|ctx|shop|web-0|ContainerExited|app|1735689620");
    }
    if (r.title == "Created") {
      EXPECT_EQ(r.severity, "info");
    }
  }
  EXPECT_TRUE(exited);
}

// Workloads read from whole objects, and from the text of a list of them.
std::vector<collector::Workload> whole(const std::vector<json>& objects) {
  std::vector<collector::Workload> out;
  for (const auto& o : objects) out.push_back(collector::workload_of(o));
  return out;
}

std::vector<collector::Workload> as_text(const std::vector<json>& objects) {
  auto read = collector::workloads_of_list(json{{"kind", "List"}, {"items", objects}}.dump());
  EXPECT_TRUE(read) << read.error();
  // A refused list has already been reported, so an empty vector is enough for the caller to go on
  // with. The type is spelled out because both arms of the conditional need a common one.
  return read ? std::move(*read) : std::vector<collector::Workload>{};
}

TEST(HistoryCollectorRules, Rollouts) {
  auto workload = [](const char* kind, json meta, json containers) {
    return json{{"kind", kind},
                {"metadata", std::move(meta)},
                {"spec", {{"template", {{"spec", {{"containers", std::move(containers)}}}}}}}};
  };
  // The revision annotation "3" wins over generation 9, and container "b", which has no image, is
  // left out of the image list without leaving a gap in it.
  json annotated = workload(
      "Deployment",
      {{"name", "web"}, {"namespace", "shop"}, {"generation", 9},
       {"annotations", {{"deployment.kubernetes.io/revision", "3"}}}},
      {{{"name", "a"}, {"image", "web:1"}}, {{"name", "b"}}, {{"name", "c"}, {"image", "side:2"}}});
  // Within a condition lastUpdateTime is preferred, so the first counts as second 10 and not 50;
  // the second has only its transition time, 30. The later of the two is taken: 1735689600 + 30 =
  // 1735689630.
  annotated["status"]["conditions"] = {
      {{"lastUpdateTime", "2025-01-01T00:00:10Z"}, {"lastTransitionTime", "2025-01-01T00:00:50Z"}},
      {{"lastTransitionTime", "2025-01-01T00:00:30Z"}}};
  json by_generation =
      workload("Deployment", {{"name", "api"}, {"namespace", "shop"}, {"generation", 4}},
               {{{"name", "a"}}});
  // It has a generation, so the missing name alone is what keeps it from making a row.
  json nameless = workload("Deployment", {{"namespace", "shop"}, {"generation", 1}}, json::array());
  json sts = workload("StatefulSet", {{"name", "db"}, {"namespace", "shop"}, {"generation", 2}},
                      {{{"image", "pg:16"}}});
  // A missing generation leaves no revision to record. The missing namespace is not the cause: the
  // DaemonSet below lacks one too and still gets its row.
  json sts_no_generation = workload("StatefulSet", {{"name", "cache"}}, json::array());
  json ds = workload("DaemonSet", {{"name", "agent"}, {"generation", 7}}, json::array());

  const std::vector<json> deployments = {annotated, by_generation, nameless};
  const std::vector<json> statefulsets = {sts, sts_no_generation};
  auto rows = collector::workload_revisions("ctx", whole(deployments), whole(statefulsets),
                                            whole({ds}), 500);
  // Whole vectors are compared, so the text reader must match in every field and in row order; the
  // checks that follow then hold for both paths.
  EXPECT_EQ(collector::workload_revisions("ctx", as_text(deployments), as_text(statefulsets),
                                          as_text({ds}), 500),
            rows);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (Observation{"rollout|ctx|shop|Deployment/web|3", "ctx", "shop", 1735689630,
                                  "rollout", "info", "Deployment/web", "Rolled out revision 3",
                                  "Images: web:1, side:2", 1}));
  EXPECT_EQ(rows[1].dedup_key, "rollout|ctx|shop|Deployment/api|4");
  EXPECT_EQ(rows[1].detail, "");  // no container with an image
  EXPECT_EQ(rows[1].at, 500);     // no condition time: the pass time
  EXPECT_EQ(rows[2].dedup_key, "rollout|ctx|shop|StatefulSet/db|2");
  EXPECT_EQ(rows[2].at, 500);
  // An absent namespace leaves an empty part between the bars, so the later parts of the key keep
  // their positions.
  EXPECT_EQ(rows[3].dedup_key, "rollout|ctx||DaemonSet/agent|7");
}

// A list's text makes the rows its objects read whole make: the recorded
// workloads, and texts no server sends (a name twice, where the whole
// object keeps the last; fields of other types; a generation past 2^63).
TEST(HistoryCollectorRules, RolloutsFromListTextsAreTheWholeObjectsRows) {
  std::vector<std::string> texts;
  for (const char* name : {"dp.json", "sts.json", "ds.json"})
    texts.push_back(json{{"items", {k8s_fixture(name)}}}.dump());
  // Written as raw text because a json value cannot hold the same name twice. No expected rows are
  // spelled out for the odd texts: what the whole objects give is the reference.
  texts.push_back(R"({"items":[{"metadata":{"name":"a","namespace":"n","name":"b",
      "generation":18446744073709551615,"annotations":{"deployment.kubernetes.io/revision":7}},
      "spec":{"template":{"spec":{"containers":[{"image":"x"},{"image":1},"y",{"image":"z"}]}}},
      "status":{"conditions":[3,{"lastUpdateTime":5,"lastTransitionTime":"2025-01-01T00:00:00Z"},
      {"lastUpdateTime":"2025-02-01T00:00:00Z"}]}}]})");
  texts.push_back(R"({"items":[{"metadata":[],"spec":{"template":{"spec":{"containers":{}}}},
      "status":{"conditions":{}}},{"metadata":{"generation":-3,"annotations":[]}},7,
      {"metadata":{"name":"g","generation":2.0}}]})");
  // A null items is accepted by both readers, unlike a list with no items member at all, which is
  // among the refused texts below.
  texts.push_back(R"({"kind":"List","items":null})");
  // Two empty results would also compare equal, so the rows are counted to prove that the
  // comparisons had something to compare.
  std::size_t made = 0;
  for (const auto& text : texts) {
    std::string copy = text;
    auto objects = kube::decode_list(copy);
    ASSERT_TRUE(objects) << text;
    auto read = collector::workloads_of_list(text);
    ASSERT_TRUE(read) << read.error();
    const auto w = whole(objects->items);
    // The same workloads stand in for all three kinds, so each odd object meets the rules of every
    // lane.
    const auto rows = collector::workload_revisions("ctx", w, w, w, 500);
    EXPECT_EQ(collector::workload_revisions("ctx", *read, *read, *read, 500), rows) << text;
    made += rows.size();
  }
  EXPECT_GE(made, 12u);  // each recorded workload in three lanes, and the odd ones
  // Texts that are no list are refused both ways.
  for (const char* text : {"[]", R"({"kind":"List"})", R"({"items":"a"})", R"({"items":[)"}) {
    std::string copy = text;
    EXPECT_FALSE(kube::decode_list(copy)) << text;
    EXPECT_FALSE(collector::workloads_of_list(text)) << text;
  }
}

// A sample needs both a CPU and a memory figure, while traffic is optional. The namespace list
// limits pods only: "elsewhere" in namespace c is dropped, but node n1 is kept although it has no
// namespace.
TEST(HistoryCollectorRules, UsageSamplesOfPodsInScopeAndEveryNode) {
  usage::ClusterUsage u;
  auto pod = [](std::optional<double> cpu, std::optional<double> mem,
                std::optional<usage::PodNetworkUsage> net = std::nullopt) {
    usage::PodUsage p;
    p.cpu_millicores = cpu;
    p.memory_bytes = mem;
    p.network = net;
    return p;
  };
  usage::PodNetworkUsage both, rx_only;
  both.rx_bytes_per_second = 1;
  both.tx_bytes_per_second = 2;
  rx_only.rx_bytes_per_second = 3;
  u.pods[{"a", "full"}] = pod(5, 6, both);
  u.pods[{"a", "rx-only"}] = pod(5, 6, rx_only);
  u.pods[{"b", "no-network"}] = pod(5, 6);
  u.pods[{"b", "no-memory"}] = pod(5, std::nullopt);
  u.pods[{"c", "elsewhere"}] = pod(5, 6);
  u.nodes["n1"].cpu_millicores = 100;
  u.nodes["n1"].memory_bytes = 200;
  u.nodes["n2"].cpu_millicores = 100;  // no memory figure
  auto rows = collector::metric_samples("ctx", {"a", "b"}, u, 42);
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.kind + "/" + r.namespace_ + "/" + r.name);
  // The order among the pods is left open. The node's name has nothing between its slashes because
  // its namespace is empty.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("Pod/a/full", "Pod/a/rx-only",
                                                     "Pod/b/no-network", "Node//n1"));
  EXPECT_EQ(rows.back().kind, "Node");  // pods come first
  for (const auto& r : rows) {
    EXPECT_EQ(r.sampled_at, 42);
    if (r.name == "full") {
      EXPECT_EQ(r.net_tx_bps, 2);
    }
    if (r.name == "rx-only") {
      EXPECT_EQ(r.net_rx_bps, 3);
      EXPECT_FALSE(r.net_tx_bps.has_value());
    }
    // A missing traffic reading stays unset instead of becoming 0, so it cannot be mistaken for a
    // pod that was measured and idle.
    if (r.name == "no-network" || r.kind == "Node") {
      EXPECT_FALSE(r.net_rx_bps.has_value());
    }
  }
}

}  // namespace
