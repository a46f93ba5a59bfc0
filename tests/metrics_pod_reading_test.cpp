// A pod's declared requests and limits, one metrics reading, and the
// classes of a failed reading.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/usage/pod_reading.hpp"

namespace quillfen::usage {
namespace {

using nlohmann::json;

json container(const char* name, json limits, json requests = json::object()) {
  return {{"name", name}, {"resources", {{"limits", limits}, {"requests", requests}}}};
}

json pod_with(json containers) {
  return {{"metadata", {{"name", "web-1"}, {"namespace", "shop"}}},
          {"spec", {{"containers", containers}}}};
}

TEST(MetricsPodReading, ResourceTotals) {
  // 500m and a plain 1 core; no memory limits.
  auto r = pod_resources_of(pod_with(
      {container("a", {{"cpu", "500m"}}, {{"memory", "64Mi"}}), container("b", {{"cpu", "1"}})}));
  EXPECT_EQ(r.cpu_limit, 1500.0);
  EXPECT_EQ(r.memory_limit, std::nullopt);
  EXPECT_EQ(r.memory_request, 64.0 * 1048576);
  EXPECT_EQ(r.cpu_request, std::nullopt);
  EXPECT_EQ(r.pod_name, "web-1");
  ASSERT_EQ(r.containers.size(), 2u);
  EXPECT_EQ(r.containers[0].cpu_limit, "500m");
  EXPECT_EQ(r.containers[0].memory_request, "64Mi");
  EXPECT_EQ(r.containers[1].memory_limit, std::nullopt);

  // One container without a memory limit: the pod has none, however much
  // the other declares.
  r = pod_resources_of(
      pod_with({container("a", {{"memory", "256Mi"}}), container("sidecar", json::object())}));
  EXPECT_EQ(r.memory_limit, std::nullopt);

  // A limit neither lenient reader accepts leaves the total absent.
  r = pod_resources_of(pod_with({container("a", {{"cpu", "lots"}})}));
  EXPECT_EQ(r.cpu_limit, std::nullopt);

  // No spec: no containers, no totals.
  r = pod_resources_of(json{{"metadata", {{"name", "x"}}}});
  EXPECT_TRUE(r.containers.empty());
  EXPECT_EQ(r.cpu_request, std::nullopt);
}

TEST(MetricsPodReading, Reading) {
  auto m = pod_metrics_reading_of(
      json{{"metadata", {{"name", "web-1"}, {"namespace", "shop"}}},
           {"containers",
            {{{"name", "a"}, {"usage", {{"cpu", "120m"}, {"memory", "80Mi"}}}},
             {{"name", "no-usage"}},
             {{"name", "no-memory"}, {"usage", {{"cpu", "1m"}}}},
             {{"usage", {{"cpu", "1m"}, {"memory", "1Mi"}}}}}}});
  EXPECT_EQ(m.timestamp, "unknown");
  ASSERT_EQ(m.containers.size(), 1u);
  EXPECT_EQ(m.containers[0], (ContainerReading{"a", "120m", "80Mi"}));
}

TEST(MetricsPodReading, ErrorClasses) {
  using usage::MetricsErrorKind;
  const struct {
    const char* what;
    ReadFailure failure;
    MetricsErrorKind kind;
  } cases[] = {
      {"the pod has no reading yet",
       {"Metrics not available: podmetrics.metrics.k8s.io \"web-1\" not found", 404, "NotFound",
        "web-1"},
       MetricsErrorKind::NoPodMetrics},
      {"the group is not registered",
       {"404 page not found", 404, "", ""},
       MetricsErrorKind::MetricsServerMissing},
      {"the resource type is unknown",
       {"the server could not find it", 404, "NotFound", ""},
       MetricsErrorKind::MetricsServerMissing},
      {"registered but not served: installed, not ready",
       {"unable to handle the request", 503, "ServiceUnavailable", ""},
       MetricsErrorKind::MetricsServerNotReady},
      // Message words never decide: a pod named after the words of another
      // class is still judged by its code.
      {"forbidden, with misleading words",
       {"pods \"x\" not found 404 metrics.k8s.io", 403, "Forbidden", "x"},
       MetricsErrorKind::Forbidden},
      {"no answer", {"ServiceError: connection refused", 0, "", ""}, MetricsErrorKind::FetchFailed},
  };
  for (const auto& c : cases) {
    auto e = usage::classify_metrics_error(c.failure);
    EXPECT_EQ(e.kind, c.kind) << c.what;
    if (c.kind == MetricsErrorKind::FetchFailed || c.kind == MetricsErrorKind::Forbidden) {
      EXPECT_EQ(e.text, c.failure.text) << c.what;
    }
  }
}

}  // namespace
}  // namespace quillfen::usage
