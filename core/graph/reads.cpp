#include "core/graph/reads.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/cluster/join.hpp"
#include "core/cluster/read.hpp"
#include "core/graph/records.hpp"
#include "core/log.hpp"
#include "core/usage/live_read.hpp"

namespace quillfen::core_graph {

namespace {

namespace asio = boost::asio;
using nlohmann::json;

constexpr std::string_view kLogTarget = "quillfen_core::graph";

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

// One read of a namespace: its answer read into its member of `objects`.
struct Part {
  std::optional<std::string> error;
  NamespaceObjects objects;
};

struct KindRead {
  kube::Resource resource;
  // Reads the answer's text into its member.
  std::expected<void, std::string> (*fill)(std::string body, NamespaceObjects& into);
  // Moves that member over.
  void (*take)(NamespaceObjects& from, NamespaceObjects& to);
  kube::ListParams params = {};
};

template <auto Member, auto Read>
std::expected<void, std::string> fill(std::string body, NamespaceObjects& into) {
  auto records = Read(std::move(body));
  if (!records) return std::unexpected(std::move(records.error()));
  into.*Member = std::move(*records);
  return {};
}

template <auto Member>
std::expected<void, std::string> fill_names(std::string body, NamespaceObjects& into) {
  auto names = names_from_text(std::move(body));
  if (!names) return std::unexpected(std::move(names.error()));
  auto& set = into.*Member;
  set.reserve(names->size());
  for (auto& name : *names) set.insert(std::move(name));
  return {};
}

template <auto Member>
void take(NamespaceObjects& from, NamespaceObjects& to) {
  to.*Member = std::move(from.*Member);
}

template <auto Member, auto Read>
KindRead read_into(kube::Resource resource, kube::ListParams params = {}) {
  return KindRead{std::move(resource), fill<Member, Read>, take<Member>, std::move(params)};
}

template <WorkloadKind Kind>
std::expected<std::vector<WorkloadRecord>, std::string> workloads_from_text(std::string body) {
  return workload_records_from_text(std::move(body), Kind);
}

kube::Task<Part> read_part(kube::Client client, const KindRead& read, std::string ns,
                           std::chrono::milliseconds limit);

kube::ListParams warnings_only() {
  kube::ListParams params;
  params.field_selector = "type=Warning";
  return params;
}

kube::ListParams metadata_only() {
  kube::ListParams params;
  params.accept = std::string(kube::kMetadataListAccept);
  return params;
}

// In the order of the reads; the pod metrics, when read, come last.
const std::vector<KindRead>& kind_reads() {
  using N = NamespaceObjects;
  static const std::vector<KindRead> reads = {
      read_into<&N::pods, pod_records_from_text>(resource("", "v1", "pods", "Pod")),
      read_into<&N::services, service_records_from_text>(resource("", "v1", "services", "Service")),
      read_into<&N::ingresses, ingress_records_from_text>(
          resource("networking.k8s.io", "v1", "ingresses", "Ingress")),
      read_into<&N::deployments, workloads_from_text<WorkloadKind::Deployment>>(
          resource("apps", "v1", "deployments", "Deployment")),
      read_into<&N::stateful_sets, workloads_from_text<WorkloadKind::StatefulSet>>(
          resource("apps", "v1", "statefulsets", "StatefulSet")),
      read_into<&N::daemon_sets, workloads_from_text<WorkloadKind::DaemonSet>>(
          resource("apps", "v1", "daemonsets", "DaemonSet")),
      read_into<&N::replica_sets, replica_set_records_from_text>(
          resource("apps", "v1", "replicasets", "ReplicaSet")),
      read_into<&N::cron_jobs, cron_job_records_from_text>(
          resource("batch", "v1", "cronjobs", "CronJob")),
      read_into<&N::jobs, job_records_from_text>(resource("batch", "v1", "jobs", "Job")),
      read_into<&N::persistent_volume_claims, claim_records_from_text>(
          resource("", "v1", "persistentvolumeclaims", "PersistentVolumeClaim")),
      // Only Warning events make a node's warnings: the others (most of a
      // busy namespace's events) are left on the server.
      read_into<&N::events, warning_records_from_text>(resource("", "v1", "events", "Event"),
                                                       warnings_only()),
      // Of ConfigMaps and Secrets only the names are asked for: their data
      // (a Secret's above all) stays on the server.
      KindRead{resource("", "v1", "configmaps", "ConfigMap"), fill_names<&N::config_map_names>,
               take<&N::config_map_names>, metadata_only()},
      KindRead{resource("", "v1", "secrets", "Secret"), fill_names<&N::secret_names>,
               take<&N::secret_names>, metadata_only()},
      read_into<&N::pod_metrics, pod_metrics_from_text>(pod_metrics_resource()),
  };
  return reads;
}

constexpr std::size_t kClaims = 9, kConfigMaps = 11, kSecrets = 12, kPodMetrics = 13;

}  // namespace

kube::Task<std::expected<std::string, std::string>> list_text_in_namespace(
    kube::Client client, kube::Resource resource, std::string ns, std::chrono::milliseconds limit,
    kube::ListParams params) {
  std::string plural = resource.plural;
  auto listing = client.list_text(std::move(resource), ns, std::move(params));
  auto limited = within(std::move(listing), limit);
  auto answer = co_await std::move(limited);
  if (!answer)
    co_return std::unexpected(fmt::format("Listing {} in namespace {} took longer than {} s",
                                          plural, ns, seconds_text(limit)));
  if (!*answer) co_return std::unexpected((*answer).error().to_string());
  co_return std::move(**answer);
}

namespace {

kube::Task<Part> read_part(kube::Client client, const KindRead& read, std::string ns,
                           std::chrono::milliseconds limit) {
  auto listing = list_text_in_namespace(std::move(client), read.resource, ns, limit, read.params);
  auto body = co_await std::move(listing);
  Part part;
  if (!body) {
    part.error = std::move(body.error());
    co_return part;
  }
  // Read where the answer arrived: the reads of a namespace run on strands
  // of their own, so their answers are read side by side.
  if (auto filled = read.fill(std::move(*body), part.objects); !filled)
    part.error = std::move(filled.error());
  co_return part;
}

}  // namespace

kube::Task<PodMetricsMap> read_pod_metrics(kube::Client client, std::string ns,
                                           std::chrono::milliseconds limit) {
  auto reading = read_part(std::move(client), kind_reads()[kPodMetrics], ns, limit);
  Part part = co_await std::move(reading);
  if (part.error) {
    log::info(kLogTarget, "No pod metrics available for namespace {}", ns);
    co_return PodMetricsMap{};
  }
  co_return std::move(part.objects.pod_metrics);
}

kube::Task<NamespaceObjects> read_namespace_objects(kube::Client client, std::string ns,
                                                    std::chrono::milliseconds limit,
                                                    bool with_pod_metrics) {
  const auto& reads = kind_reads();
  const std::size_t count = with_pod_metrics ? reads.size() : kPodMetrics;
  std::vector<kube::Task<Part>> tasks;
  tasks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) tasks.push_back(read_part(client, reads[i], ns, limit));
  auto joined = k8s_join::join_all(std::move(tasks));
  auto parts = co_await std::move(joined);

  NamespaceObjects out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Part& part = parts[i];
    if (!part.error) {
      reads[i].take(part.objects, out);
      continue;
    }
    if (i == kPodMetrics) {
      log::info(kLogTarget, "No pod metrics available for namespace {}", ns);
      continue;
    }
    log::info(kLogTarget, "Skipping a resource kind in namespace {}: {}", ns, *part.error);
    if (!out.failure) out.failure = *part.error;
    if (i == kClaims) out.claims_listed = false;
    if (i == kConfigMaps) out.config_maps_listed = false;
    if (i == kSecrets) out.secrets_listed = false;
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
  // The traffic view and sizing by network need the pods' network rates,
  // which only the kubelets count: they are read even when the metrics API
  // answers, so that two refreshes give rates.
  options.pod_kubelet = true;
  if (out.nodes) options.node_names = usage::node_names_of(*out.nodes);
  auto usage_op = within(usage::fetch_usage(client, std::move(options)), limit);
  auto usage = co_await std::move(usage_op);
  if (usage) out.usage = std::move(*usage);
  co_return out;
}

}  // namespace quillfen::core_graph
