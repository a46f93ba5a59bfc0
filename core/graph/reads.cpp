#include "core/graph/reads.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/graph/health.hpp"
#include "core/graph/object_fields.hpp"
#include "core/k8s/join.hpp"
#include "core/k8s_read/read.hpp"
#include "core/log.hpp"
#include "core/usage/live_read.hpp"
#include "core/usage/quantity.hpp"

namespace quillfen::core_graph {

namespace {

namespace asio = boost::asio;
using nlohmann::json;
using Items = std::expected<std::vector<json>, std::string>;

constexpr std::string_view kTarget = "quillfen_core::graph";

// Races the operation against a timer; nothing when the timer won (the
// operation is then cancelled, which abandons its request).
template <class T>
kube::Task<std::optional<T>> within(kube::Task<T> op, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // Each step a statement of its own: g++ 12 destroys the temporaries of a
  // co_await expression twice.
  auto race = std::move(op) || std::move(wait);
  auto outcome = co_await std::move(race);
  if (outcome.index() != 0) co_return std::nullopt;
  co_return std::optional<T>(std::move(std::get<0>(outcome)));
}

std::string seconds_text(std::chrono::milliseconds limit) {
  return fmt::format("{:g}", std::chrono::duration<double>(limit).count());
}

kube::Resource resource(const char* group, const char* version, const char* plural,
                        const char* kind) {
  return kube::Resource{group, version, plural, kind, true};
}

kube::Resource pod_metrics_resource() {
  return resource("metrics.k8s.io", "v1beta1", "pods", "PodMetrics");
}

std::unordered_set<std::string> names_of(std::vector<json> objects) {
  std::unordered_set<std::string> names;
  names.reserve(objects.size());
  for (auto& o : objects)
    if (auto name = fields::text(fields::at(o, "metadata", "name"))) names.emplace(*name);
  return names;
}

}  // namespace

kube::Task<Items> list_kind_in_namespace(kube::Client client, kube::Resource resource,
                                         std::string ns, std::chrono::milliseconds limit,
                                         kube::ListParams params) {
  std::string plural = resource.plural;
  auto listing = k8s_read::list_kind_in_namespace(std::move(client), std::move(resource), ns,
                                                  std::move(params));
  auto limited = within(std::move(listing), limit);
  auto answer = co_await std::move(limited);
  if (!answer)
    co_return std::unexpected(fmt::format("Listing {} in namespace {} took longer than {} s",
                                          plural, ns, seconds_text(limit)));
  if (!*answer) co_return std::unexpected((*answer).error().to_string());
  co_return std::move((*answer)->items);
}

PodMetricsMap pod_metrics_map(const std::vector<json>& items) {
  PodMetricsMap map;
  map.reserve(items.size());
  for (const auto& item : items) {
    auto name = fields::text(fields::at(item, "metadata", "name"));
    const json* containers = fields::at(item, "containers");
    if (!name || !containers || !containers->is_array()) continue;
    double cpu = 0.0, memory = 0.0;
    for (const auto& c : *containers) {
      const json* usage = fields::at(c, "usage");
      if (!usage) continue;
      if (auto text = fields::text(fields::at(usage, "cpu")))
        if (auto v = usage::cpu_millicores_of(*text)) cpu += *v;
      if (auto text = fields::text(fields::at(usage, "memory")))
        if (auto v = usage::memory_bytes_of(*text)) memory += *v;
    }
    map.insert_or_assign(std::string(*name), std::pair{cpu, memory});
  }
  return map;
}

kube::Task<PodMetricsMap> read_pod_metrics(kube::Client client, std::string ns,
                                           std::chrono::milliseconds limit) {
  auto listing = list_kind_in_namespace(std::move(client), pod_metrics_resource(), ns, limit);
  auto items = co_await std::move(listing);
  if (!items) {
    log::info(kTarget, "No pod metrics available for namespace {}", ns);
    co_return PodMetricsMap{};
  }
  co_return pod_metrics_map(*items);
}

kube::Task<NamespaceObjects> read_namespace_objects(kube::Client client, std::string ns,
                                                    std::chrono::milliseconds limit,
                                                    bool with_pod_metrics) {
  // In the order of the reads below; the pod metrics, when read, come last.
  const std::array<kube::Resource, 13> kinds = {
      resource("", "v1", "pods", "Pod"),
      resource("", "v1", "services", "Service"),
      resource("networking.k8s.io", "v1", "ingresses", "Ingress"),
      resource("apps", "v1", "deployments", "Deployment"),
      resource("apps", "v1", "statefulsets", "StatefulSet"),
      resource("apps", "v1", "daemonsets", "DaemonSet"),
      resource("apps", "v1", "replicasets", "ReplicaSet"),
      resource("batch", "v1", "cronjobs", "CronJob"),
      resource("batch", "v1", "jobs", "Job"),
      resource("", "v1", "persistentvolumeclaims", "PersistentVolumeClaim"),
      resource("", "v1", "events", "Event"),
      resource("", "v1", "configmaps", "ConfigMap"),
      resource("", "v1", "secrets", "Secret"),
  };
  // Only Warning events make a node's warnings: the others (most of a busy
  // namespace's events) are left on the server.
  constexpr std::size_t kEvents = 10;
  std::vector<kube::Task<Items>> reads;
  reads.reserve(kinds.size() + 1);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    kube::ListParams params;
    if (i == kEvents) params.field_selector = "type=Warning";
    reads.push_back(list_kind_in_namespace(client, kinds[i], ns, limit, std::move(params)));
  }
  if (with_pod_metrics)
    reads.push_back(list_kind_in_namespace(client, pod_metrics_resource(), ns, limit));
  auto joined = k8s_join::join_all(std::move(reads));
  auto answers = co_await std::move(joined);

  NamespaceObjects out;
  auto take = [&](std::size_t i) -> std::vector<json> {
    auto& answer = answers[i];
    if (answer) return std::move(*answer);
    log::info(kTarget, "Skipping a resource kind in namespace {}: {}", ns, answer.error());
    if (!out.failure) out.failure = answer.error();
    return {};
  };
  out.pods = take(0);
  out.services = take(1);
  out.ingresses = take(2);
  out.deployments = take(3);
  out.stateful_sets = take(4);
  out.daemon_sets = take(5);
  out.replica_sets = take(6);
  out.cron_jobs = take(7);
  out.jobs = take(8);
  out.claims_listed = answers[9].has_value();
  out.persistent_volume_claims = take(9);
  out.events = take(kEvents);
  out.config_maps_listed = answers[11].has_value();
  out.config_map_names = names_of(take(11));
  // Only the names of Secrets are kept; their data is dropped right here.
  out.secrets_listed = answers[12].has_value();
  out.secret_names = names_of(take(12));
  if (with_pod_metrics) {
    if (answers[13])
      out.pod_metrics = pod_metrics_map(*answers[13]);
    else
      log::info(kTarget, "No pod metrics available for namespace {}", ns);
  }
  co_return out;
}

kube::Task<NodesAndUsage> read_nodes_and_usage(kube::Client client,
                                               std::chrono::milliseconds limit) {
  // The Node list first, then the usage with its names: the usage read would
  // otherwise list the Nodes a second time for the kubelets it may read.
  auto listing = k8s_read::list_kind(client, kube::resources::nodes(), {});
  auto nodes_op = within(std::move(listing), limit);
  auto nodes = co_await std::move(nodes_op);
  NodesAndUsage out;
  if (!nodes)
    out.nodes =
        std::unexpected(fmt::format("Listing nodes took longer than {} s", seconds_text(limit)));
  else
    out.nodes = std::move(*nodes);
  usage::UsageOptions options;
  options.pods = true;
  if (out.nodes) options.node_names = usage::node_names_of(*out.nodes);
  auto usage_op = within(usage::fetch_usage(client, std::move(options)), limit);
  auto usage = co_await std::move(usage_op);
  if (usage) out.usage = std::move(*usage);
  co_return out;
}

}  // namespace quillfen::core_graph
