// The report's sections from recorded and hand-made objects: kubectl's
// STATUS text, the pod rows (termination record, scheduling message, age,
// restarts, the one limit rule), node load, the kept events and the usage
// state.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "core/diag/sections.hpp"
#include "tests/k8s_fixture.hpp"

using namespace quillfen;
using namespace quillfen::diagnostics;
using nlohmann::json;

namespace {

json pod_with_status(json status) {
  return {{"metadata", {{"name", "p"}, {"namespace", "ns"}}},
          {"spec", {{"containers", json::array({{{"name", "a"}}})}}},
          {"status", std::move(status)}};
}

json running(bool ready) { return {{"ready", ready}, {"state", {{"running", json::object()}}}}; }
json waiting(const char* reason) {
  return {{"state", {{"waiting", {{"reason", reason}}}}}};
}
json terminated(json t) { return {{"state", {{"terminated", std::move(t)}}}}; }

}  // namespace

TEST(DiagSections, PodStatusText) {
  struct Case {
    const char* name;
    json pod;
    const char* want;
  };
  json deleting = pod_with_status({{"phase", "Running"},
                                   {"containerStatuses", {waiting("CrashLoopBackOff")}}});
  deleting["metadata"]["deletionTimestamp"] = "2025-01-01T00:00:00Z";
  const std::vector<Case> cases = {
      {"deleted while crashing", deleting, "Terminating"},
      {"no status", {{"metadata", {{"name", "p"}}}}, "Unknown"},
      {"no phase", pod_with_status(json::object()), "Unknown"},
      {"status reason", pod_with_status({{"phase", "Failed"}, {"reason", "Evicted"}}), "Evicted"},
      {"init waiting on PodInitializing",
       pod_with_status({{"phase", "Pending"}, {"initContainerStatuses", {waiting("PodInitializing")}}}),
       "Init:0/1"},
      {"init waiting with a reason",
       pod_with_status({{"phase", "Pending"},
                        {"initContainerStatuses",
                         {terminated({{"exitCode", 0}}), waiting("ImagePullBackOff")}}}),
       "Init:ImagePullBackOff"},
      {"init failed without reason",
       pod_with_status({{"phase", "Pending"}, {"initContainerStatuses", {terminated({{"exitCode", 1}})}}}),
       "Init:ExitCode:1"},
      {"init killed by a signal",
       pod_with_status({{"phase", "Pending"},
                        {"initContainerStatuses", {terminated({{"exitCode", 137}, {"signal", 9}})}}}),
       "Init:Signal:9"},
      {"first container wins",
       pod_with_status({{"phase", "Running"},
                        {"containerStatuses", {waiting("CrashLoopBackOff"), waiting("ErrImagePull")}}}),
       "CrashLoopBackOff"},
      {"empty waiting reason keeps the phase",
       pod_with_status({{"phase", "Pending"}, {"containerStatuses", {waiting("")}}}), "Pending"},
      {"terminated without reason",
       pod_with_status({{"phase", "Failed"}, {"containerStatuses", {terminated({{"exitCode", 2}})}}}),
       "ExitCode:2"},
      {"completed beside a ready container",
       pod_with_status({{"phase", "Running"},
                        {"containerStatuses",
                         {terminated({{"exitCode", 0}, {"reason", "Completed"}}), running(true)}}}),
       "Running"},
      {"completed alone",
       pod_with_status({{"phase", "Succeeded"},
                        {"containerStatuses", {terminated({{"exitCode", 0}, {"reason", "Completed"}})}}}),
       "Completed"},
  };
  for (const auto& c : cases) EXPECT_EQ(pod_status_text(c.pod), c.want) << c.name;
  EXPECT_EQ(pod_status_text(k8s_fixture("po.json")), "Running");
}

TEST(DiagSections, PodRowFacts) {
  json pod = pod_with_status(
      {{"phase", "Running"},
       {"qosClass", "Burstable"},
       {"containerStatuses",
        {{{"name", "a"},
          {"ready", true},
          {"restartCount", std::numeric_limits<std::int32_t>::max()},
          {"state", {{"terminated", {{"exitCode", 1}, {"reason", "Error"}}}}}},
         {{"name", "b"},
          {"restartCount", std::numeric_limits<std::int32_t>::max()},
          {"state", {{"running", json::object()}}},
          {"lastState", {{"terminated", {{"exitCode", 137}, {"reason", "OOMKilled"}}}}}}}}});
  pod["metadata"]["creationTimestamp"] = "2025-01-01T00:00:00Z";
  pod["metadata"]["ownerReferences"] = {{{"kind", "ReplicaSet"}, {"name", "web-1"}}};
  pod["spec"]["nodeName"] = "n1";
  PodUsageMap usage;
  usage[{"ns", "p"}].cpu_millicores = 12.5;
  usage[{"ns", "p"}].memory_bytes = 1024.0;
  const std::int64_t created = 1735689600;
  auto rows = pod_rows("ctx", {pod}, usage, created + 90);
  ASSERT_EQ(rows.size(), 1u);
  const DiagPodRow& r = rows[0];
  EXPECT_EQ(r.context, "ctx");
  // The last-state record wins over a current termination in another status.
  EXPECT_EQ(r.last_terminated_reason, "OOMKilled");
  EXPECT_EQ(r.last_exit_code, 137);
  // Summed in 64 bits: two maximal 32-bit counts do not wrap.
  EXPECT_EQ(r.restarts, 2 * static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()));
  // Ready only while running, as kubectl counts: one that ended is not.
  EXPECT_EQ(r.ready_containers, 0u);
  EXPECT_EQ(r.containers, 1u);
  EXPECT_EQ(r.age_seconds, 90);
  EXPECT_EQ(r.owner, "ReplicaSet/web-1");
  EXPECT_EQ(r.node, "n1");
  EXPECT_EQ(r.qos_class, "Burstable");
  EXPECT_EQ(r.cpu_used_millicores, 12.5);
  EXPECT_EQ(r.memory_used_bytes, 1024.0);
  EXPECT_FALSE(r.scheduling_message);

  // Created in the future: 0, never negative.
  EXPECT_EQ(pod_rows("ctx", {pod}, {}, created - 5)[0].age_seconds, 0);
  // No creation time: no age at all, not the clock's reading.
  pod["metadata"].erase("creationTimestamp");
  EXPECT_FALSE(pod_rows("ctx", {pod}, {}, created)[0].age_seconds);
  // No termination anywhere: neither reason nor exit code.
  EXPECT_FALSE(pod_rows("ctx", {pod_with_status({{"phase", "Running"}})}, {})[0].last_exit_code);
}

TEST(DiagSections, SchedulingMessageOnlyWhilePending) {
  json conditions = {{{"type", "Ready"}, {"status", "False"}, {"message", "not this"}},
                     {{"type", "PodScheduled"}, {"status", "False"}, {"message", "0/3 nodes"}}};
  auto pending = pod_with_status({{"phase", "Pending"}, {"conditions", conditions}});
  auto running_pod = pod_with_status({{"phase", "Running"}, {"conditions", conditions}});
  auto rows = pod_rows("c", {pending, running_pod}, {});
  EXPECT_EQ(rows[0].scheduling_message, "0/3 nodes");
  EXPECT_FALSE(rows[1].scheduling_message);
  EXPECT_EQ(rows[0].status, "Pending");
}

TEST(DiagSections, PodBoundsFollowTheOneLimitRule) {
  // A sidecar without a CPU limit: the pod has no CPU limit; its request
  // counts beside the app container's, and the overhead is added.
  json pod = {{"metadata", {{"name", "p"}}},
              {"spec",
               {{"initContainers",
                 {{{"name", "side"},
                   {"restartPolicy", "Always"},
                   {"resources", {{"requests", {{"cpu", "100m"}}}}}}}},
                {"containers",
                 {{{"name", "app"},
                   {"resources",
                    {{"requests", {{"cpu", "200m"}, {"memory", "64Mi"}}},
                     {"limits", {{"cpu", "1"}, {"memory", "128Mi"}}}}}}}},
                {"overhead", {{"memory", "1Mi"}}}}}};
  const ResourceBounds b = pod_resources(pod);
  EXPECT_EQ(b.cpu_request_millicores, 300.0);
  EXPECT_FALSE(b.cpu_limit_millicores);
  EXPECT_EQ(b.memory_request_bytes, 65.0 * 1048576);
  EXPECT_FALSE(b.memory_limit_bytes);
  EXPECT_EQ(pod_resources({{"metadata", json::object()}}), ResourceBounds{});

  const ResourceBounds c = container_resources(pod["spec"]["containers"][0]);
  EXPECT_EQ(c.cpu_limit_millicores, 1000.0);
  EXPECT_EQ(c.memory_limit_bytes, 128.0 * 1048576);
  EXPECT_EQ(container_resources(json::object()), ResourceBounds{});

  // Two finite requests whose sum overflows: unknown, not infinite.
  json huge = {{"spec",
                {{"containers",
                  {{{"resources", {{"requests", {{"memory", "1e308"}}}}}},
                   {{"resources", {{"requests", {{"memory", "1e308"}}}}}}}}}}};
  EXPECT_FALSE(pod_resources(huge).memory_request_bytes);
}

TEST(DiagSections, NodeRowsAndLoad) {
  json node = k8s_fixture("no.json");
  const std::string name = node["metadata"]["name"];
  auto pod_on = [&](const char* phase, const char* cpu, bool bound) {
    json p = {{"spec", {{"containers", {{{"resources", {{"requests", {{"cpu", cpu}}}}}}}}}},
              {"status", {{"phase", phase}}}};
    if (bound) p["spec"]["nodeName"] = name;
    return p;
  };
  std::vector<json> pods = {pod_on("Running", "100m", true), pod_on("Pending", "50m", true),
                            pod_on("Succeeded", "1", true), pod_on("Failed", "1", true),
                            pod_on("Running", "1", false)};
  NodeUsageMap usage;
  usage[name].cpu_millicores = 700;
  json bare = {{"metadata", {{"name", "bare"}}}};
  auto rows = node_rows("ctx", {node, bare}, pods, usage);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].ready);
  EXPECT_EQ(rows[0].pods, 2u);
  EXPECT_DOUBLE_EQ(rows[0].requested_cpu_millicores, 150);
  EXPECT_DOUBLE_EQ(rows[0].cpu_limits_millicores, 0);
  EXPECT_EQ(rows[0].cpu_used_millicores, 700.0);
  EXPECT_FALSE(rows[0].memory_used_bytes);
  EXPECT_GT(rows[0].allocatable_cpu_millicores, 0);
  EXPECT_GT(rows[0].pods_allocatable, 0u);
  EXPECT_FALSE(rows[0].kubelet_version.empty());
  // The cluster-wide list's lighter records give the same rows.
  diag_records::PodLoadRecords loads;
  for (const auto& p : pods) loads.push_back(diag_records::pod_load_record(p));
  EXPECT_EQ(node_rows("ctx", {node, bare}, std::span<const diag_records::PodLoadRecord>(loads),
                      usage),
            rows);

  const DiagNodeRow& b = rows[1];
  EXPECT_FALSE(b.ready);
  EXPECT_TRUE(b.pressure.empty());
  EXPECT_EQ(b.kubelet_version, "");
  EXPECT_EQ(b.allocatable_cpu_millicores, 0);
  EXPECT_EQ(b.pods_allocatable, 0u);
  EXPECT_EQ(b.pods, 0u);

  struct Pods {
    json value;
    std::uint32_t want;
  };
  for (const auto& [value, want] : std::vector<Pods>{
           {"110", 110}, {"+110", 110}, {"-1", 0}, {"1e3", 0}, {"4294967296", 0}, {110, 0}}) {
    json n = {{"metadata", {{"name", "x"}}},
              {"spec", {{"unschedulable", true}}},
              {"status",
               {{"allocatable", {{"pods", value}}},
                {"conditions",
                 {{{"type", "DiskPressure"}, {"status", "True"}},
                  {{"type", "MemoryPressure"}, {"status", "False"}},
                  {{"type", "PIDPressure"}, {"status", "True"}}}}}}};
    auto row = node_rows("c", {n}, diag_records::PodRecords{}, {})[0];
    EXPECT_EQ(row.pods_allocatable, want) << value.dump();
    EXPECT_TRUE(row.cordoned);
    EXPECT_EQ(row.pressure, (std::vector<std::string>{"DiskPressure", "PIDPressure"}));
  }
}

std::string minute_text(int minute) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2025-03-04T%02d:%02d:00Z", minute / 60, minute % 60);
  return buf;
}

TEST(DiagSections, EventRowsKeepWarningsAndRoutineNewestFirst) {
  auto event = [](json type, const char* reason, int minute) {
    json e = {{"metadata", {{"namespace", "ns"}}},
              {"involvedObject", {{"kind", "Pod"}, {"name", "p"}}},
              {"reason", reason}};
    if (!type.is_null()) e["type"] = type;
    if (minute >= 0) e["lastTimestamp"] = minute_text(minute);
    return e;
  };
  std::vector<json> events = {event("Normal", "BackOff", 1),      event("Warning", "BackOff", 2),
                              event("Normal", "ScalingReplicaSet", 3), event(nullptr, "Pulled", 4),
                              event("Warning", "Untimed", -1),     event("Normal", "", 5)};
  auto rows = event_rows("c", events);
  std::vector<std::string> reasons;
  for (const auto& r : rows) reasons.push_back(r.reason);
  EXPECT_EQ(reasons, (std::vector<std::string>{"Pulled", "ScalingReplicaSet", "BackOff", "Untimed"}));
  EXPECT_EQ(rows[0].type, "Normal");
  EXPECT_EQ(rows[0].object, "Pod/p");
  EXPECT_EQ(rows[0].last_seen, "2025-03-04T00:04:00Z");
  EXPECT_FALSE(rows[0].first_seen);
  EXPECT_EQ(rows[0].count, 1);

  // 600 kept events: the 500 newest.
  std::vector<json> many;
  for (int m = 0; m < 600; ++m) many.push_back(event("Warning", "X", m));
  auto capped = event_rows("c", many);
  ASSERT_EQ(capped.size(), kEventRowCap);
  EXPECT_EQ(capped.front().last_seen, minute_text(599));
  EXPECT_EQ(capped.back().last_seen, minute_text(100));

  // Times are compared as instants: an offset other than Z, and a fraction.
  std::vector<json> mixed = {event("Warning", "a", 0), event("Warning", "b", 0)};
  mixed[0]["lastTimestamp"] = "2025-03-04T01:00:00+02:00";  // 23:00 the day before
  mixed[1]["lastTimestamp"] = "2025-03-03T23:30:00.5Z";
  auto ordered = event_rows("c", mixed);
  EXPECT_EQ(ordered[0].reason, "b");
  EXPECT_EQ(ordered[0].last_seen, "2025-03-03T23:30:00.5Z");
  EXPECT_EQ(ordered[1].last_seen, "2025-03-03T23:00:00Z");

  const json recorded = k8s_fixture("ev.json");
  auto one = event_rows("c", std::vector<json>{recorded});
  if (!one.empty()) {
    EXPECT_EQ(one[0].namespace_, recorded["metadata"]["namespace"]);
  }
}

TEST(DiagSections, EventTimeTexts) {
  const json last = "2025-01-01T00:00:03Z", first = "2025-01-01T00:00:01Z",
             when = "2025-01-01T00:00:02.123400Z", bad = "yesterday";
  EXPECT_EQ(rfc3339_text(&last, &first, &when), "2025-01-01T00:00:03Z");
  EXPECT_EQ(rfc3339_text_micro(&last, &first, &when), "2025-01-01T00:00:01Z");
  EXPECT_EQ(rfc3339_text(nullptr, &first, &when), "2025-01-01T00:00:02.1234Z");
  EXPECT_EQ(rfc3339_text_micro(nullptr, nullptr, &when), "2025-01-01T00:00:02.1234Z");
  EXPECT_EQ(rfc3339_text_micro(&last, nullptr, nullptr), "2025-01-01T00:00:03Z");
  EXPECT_FALSE(rfc3339_text(nullptr, nullptr, nullptr));
  EXPECT_FALSE(timestamp_text(&bad));
  const json offset = "2025-01-01T02:00:00+02:00";
  EXPECT_EQ(timestamp_text(&offset), "2025-01-01T00:00:00Z");
}

TEST(DiagSections, UsageState) {
  using usage::UsageSource;
  usage::ClusterUsage u;
  u.nodes["a"].cpu_millicores = 1;
  u.nodes["a"].source = UsageSource::Kubelet;
  u.nodes["b"].memory_bytes = 1;
  u.nodes["b"].source = UsageSource::MetricsServer;
  u.nodes["c"].source = UsageSource::MetricsServer;  // no value: does not count
  u.pods[{"ns", "p"}].cpu_millicores = 1;
  u.pods[{"ns", "p"}].source = UsageSource::Kubelet;
  u.node_failures["z"] = {};
  u.node_failures["m"] = {};
  u.kubelet = {usage::KubeletSourceStatus::Kind::Unreachable, ""};
  DiagUsageState s = usage_state("ctx", u);
  EXPECT_EQ(s.context, "ctx");
  EXPECT_EQ(s.node_source, UsageSource::MetricsServer);
  EXPECT_EQ(s.pod_source, UsageSource::Kubelet);
  EXPECT_EQ(s.unanswered_nodes, (std::vector<std::string>{"m", "z"}));
  ASSERT_TRUE(s.failure);
  EXPECT_EQ(s.failure->first, UsageFailureKind::Unreachable);
  EXPECT_EQ(s.failure->second, "");

  u.kubelet = {usage::KubeletSourceStatus::Kind::Forbidden, "nodes/proxy is forbidden"};
  EXPECT_EQ(usage_state("ctx", u).failure,
            std::make_pair(UsageFailureKind::Access, std::string("nodes/proxy is forbidden")));
  u.kubelet.kind = usage::KubeletSourceStatus::Kind::Available;
  EXPECT_FALSE(usage_state("ctx", u).failure);
  // Served by the metrics API: no failure and no unanswered nodes, whatever
  // the kubelets said.
  u.kubelet.kind = usage::KubeletSourceStatus::Kind::Forbidden;
  u.metrics_api_answered = true;
  s = usage_state("ctx", u);
  EXPECT_FALSE(s.failure);
  EXPECT_TRUE(s.unanswered_nodes.empty());

  DiagUsageState empty = usage_state("ctx", usage::ClusterUsage{});
  EXPECT_FALSE(empty.node_source || empty.pod_source || empty.failure);
}
