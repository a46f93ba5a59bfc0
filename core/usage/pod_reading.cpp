/*
 * Fetches a pod, or its PodMetrics object, and turns the JSON into plain records. Both coroutines
 * take the same path: a client for the context, one awaited GET, then a pure reader that turns
 * missing or wrongly typed members into defaults or leaves them out. Failures travel as
 * ReadFailure values, and the code, reason and details name that get_pod_metrics fills in are what
 * classify_metrics_error sorts by.
 */
#include "core/usage/pod_reading.hpp"

#include <nlohmann/json.hpp>

#include "core/cluster/client.hpp"
#include "core/json_member.hpp"
#include "core/log.hpp"
#include "core/quantity.hpp"
#include "core/resources/pod_totals.hpp"

namespace quillfen::usage {

namespace {

using json_member::member;
using nlohmann::json;

constexpr std::string_view kTarget = "quillfen_core::usage";

// Only a JSON string counts: a limit written as the number 2 instead of "2" reads as absent.
std::optional<std::string> text_at(const json* holder, std::string_view key) {
  const json* v = member(holder, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string optional_text(const std::optional<double>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

kube::Resource pod_metrics_resource() {
  return kube::Resource{"metrics.k8s.io", "v1beta1", "pods", "PodMetrics", true};
}

}  // namespace

PodResources pod_resources_of(const json& pod) {
  PodResources out;
  const json* md = member(&pod, "metadata");
  out.pod_name = text_at(md, "name").value_or("");
  out.namespace_ = text_at(md, "namespace").value_or("");
  const json* spec = member(&pod, "spec");
  // Without a spec object the names are still returned, with totals absent rather than zero.
  if (!spec || !spec->is_object()) return out;
  // The totals are parsed numbers, while the container list below keeps each quantity as its
  // declared text.
  const ResourceBounds totals =
      pod_totals::sum_pod_resources(*spec, &usage::cpu_millicores_of, &usage::memory_bytes_of);
  out.cpu_limit = totals.cpu_limit_millicores;
  out.memory_limit = totals.memory_limit_bytes;
  out.cpu_request = totals.cpu_request_millicores;
  out.memory_request = totals.memory_request_bytes;
  if (const json* containers = member(spec, "containers"); containers && containers->is_array()) {
    for (const auto& c : *containers) {
      ContainerResources r;
      // A container without a name stays in the list under an empty one, whereas the metrics
      // reader drops it.
      r.name = text_at(&c, "name").value_or("");
      const json* res = member(&c, "resources");
      r.cpu_limit = text_at(member(res, "limits"), "cpu");
      r.memory_limit = text_at(member(res, "limits"), "memory");
      r.cpu_request = text_at(member(res, "requests"), "cpu");
      r.memory_request = text_at(member(res, "requests"), "memory");
      out.containers.push_back(std::move(r));
    }
  }
  return out;
}

PodMetricsReading pod_metrics_reading_of(const json& metrics) {
  PodMetricsReading out;
  const json* md = member(&metrics, "metadata");
  out.name = text_at(md, "name").value_or("");
  out.namespace_ = text_at(md, "namespace").value_or("");
  out.timestamp = text_at(&metrics, "timestamp").value_or("unknown");
  const json* containers = member(&metrics, "containers");
  if (!containers || !containers->is_array()) return out;
  for (const auto& c : *containers) {
    auto name = text_at(&c, "name");
    const json* u = member(&c, "usage");
    auto cpu = text_at(u, "cpu");
    auto memory = text_at(u, "memory");
    // A container counts only when complete: a cpu of "12m" without a memory figure gives no
    // entry, so the list can be shorter than the one received.
    if (!name || !cpu || !memory) continue;
    out.containers.push_back({std::move(*name), std::move(*cpu), std::move(*memory)});
  }
  return out;
}

// The texts are taken by value so that the coroutine frame owns them across each co_await;
// references could dangle once the caller moves on.
kube::Task<std::expected<PodResources, ReadFailure>> get_pod_limits(std::string context,
                                                                    std::string ns,
                                                                    std::string pod) {
  log::info(kTarget, "Fetching resource limits for pod '{}' in namespace '{}' (context: {})", pod,
            ns, context);
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  // No server answered here, so the code stays 0 and classify_metrics_error would give FetchFailed
  // with this text.
  if (!client) co_return std::unexpected(ReadFailure{client.error(), 0, {}, {}});
  auto get_op = client->get(kube::resources::pods(), ns, pod);
  auto object = co_await std::move(get_op);
  if (!object) {
    const kube::Error& e = object.error();
    // The details name stays empty, so a 404 from here would be classified as a missing
    // metrics-server; that function suits the failures of get_pod_metrics.
    ReadFailure f{fmt::format("Failed to get pod '{}': {}", pod, e.to_string()), e.code(),
                  std::string(e.reason()), {}};
    // Logged before the move on the next line takes the text away.
    log::error(kTarget, "{}", f.text);
    co_return std::unexpected(std::move(f));
  }
  PodResources out = pod_resources_of(*object);
  log::info(kTarget,
            "Fetched limits for pod '{}': {} containers, cpu limit {} m, memory limit {} B", pod,
            out.containers.size(), optional_text(out.cpu_limit), optional_text(out.memory_limit));
  co_return out;
}

kube::Task<std::expected<PodMetricsReading, ReadFailure>> get_pod_metrics(std::string context,
                                                                          std::string ns,
                                                                          std::string pod) {
  log::info(kTarget, "Fetching metrics for pod '{}' in namespace '{}' (context: {})", pod, ns,
            context);
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(ReadFailure{client.error(), 0, {}, {}});
  auto get_op = client->get(pod_metrics_resource(), ns, pod);
  auto object = co_await std::move(get_op);
  if (!object) {
    const kube::Error& e = object.error();
    log::error(kTarget, "Failed to get metrics for pod '{}': {}", pod, e.to_string());
    ReadFailure f;
    // A refusal says nothing of whether metrics-server is there.
    f.text = e.code() == 403
                 ? e.shown_text()
                 : fmt::format("Metrics not available. Make sure metrics-server is installed: {}",
                               e.shown_text());
    f.code = e.code();
    f.reason = std::string(e.reason());
    // Without a Status carrying a details object the name stays empty, and classify_metrics_error
    // then takes a 404 for a missing metrics-server.
    if (e.status && e.status->details.is_object())
      f.details_name = text_at(&e.status->details, "name").value_or("");
    co_return std::unexpected(std::move(f));
  }
  PodMetricsReading out = pod_metrics_reading_of(*object);
  log::info(kTarget, "Successfully fetched metrics for pod '{}': {} containers", pod,
            out.containers.size());
  co_return out;
}


// The order of the tests matters, as the first is a special case of the second: 404, "NotFound"
// and "web-0" give NoPodMetrics, while the same answer with an empty details name falls through to
// MetricsServerMissing.
MetricsError classify_metrics_error(const ReadFailure& f) {
  if (f.code == 404 && f.reason == "NotFound" && !f.details_name.empty())
    return {MetricsErrorKind::NoPodMetrics, {}};
  if (f.code == 404) return {MetricsErrorKind::MetricsServerMissing, {}};
  if (f.code == 503) return {MetricsErrorKind::MetricsServerNotReady, {}};
  if (f.code == 403) return {MetricsErrorKind::Forbidden, f.text};
  return {MetricsErrorKind::FetchFailed, f.text};
}

}  // namespace quillfen::usage
