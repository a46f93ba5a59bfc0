#include "core/graph/namespace_objects.hpp"

#include <fmt/format.h>

#include "core/graph/health.hpp"
#include "core/graph/object_fields.hpp"
#include "core/graph/relations.hpp"
#include "core/graph/warnings.hpp"

namespace quillfen::core_graph {

namespace {

using nlohmann::json;

std::string_view replica_health(std::int32_t ready, std::int32_t desired) {
  if (desired == 0) return kUnknown;
  if (ready >= desired) return kReady;
  if (ready == 0) return kFailed;
  return kWarning;
}

// Working state of one namespace.
struct Namespace {
  GraphBuilder& builder;
  const NamespaceInput& in;
  std::optional<std::string> ns;  // the namespace, as nodes carry it
  WarningIndex warnings;
  std::string namespace_id;
  UidIndex uids;
  std::vector<std::string> top_level;
  std::unordered_map<std::string, std::string> claims;
  std::vector<PodEntry> pods;
  std::unordered_map<std::string, std::string> services;
  std::vector<std::string> service_ids;
  // This namespace's part of the usage read, by pod name: the read's map is
  // ordered by namespace, so the part is one range, indexed once instead of
  // searched (with a key made) for every pod.
  std::unordered_map<std::string_view, const usage::PodUsage*> usage_by_name;

  void index_usage() {
    const auto& pods = in.usage.pods;
    if (pods.empty()) return;
    for (auto it = pods.lower_bound(usage::PodKey{in.ns, std::string()});
         it != pods.end() && it->first.first == in.ns; ++it)
      usage_by_name.emplace(it->first.second, &it->second);
  }
  const usage::PodUsage* usage_of(std::string_view name) const {
    if (usage_by_name.empty()) return nullptr;
    auto it = usage_by_name.find(name);
    return it == usage_by_name.end() ? nullptr : it->second;
  }

  std::vector<NodeWarning> warnings_of(std::string_view kind, const json& metadata) const {
    return warnings_for(warnings, kind, *ns,
                        fields::text(fields::at(metadata, "name")).value_or(""),
                        fields::text(fields::at(metadata, "uid")));
  }

  void workload(const json& object, std::string_view kind, std::int32_t ready,
                std::int32_t desired) {
    const json& metadata = metadata_of(object);
    top_level.push_back(add_object_node(
        builder, uids, in.context, kind, in.ns, metadata, replica_health(ready, desired),
        fmt::format("{}/{}", ready, desired), warnings_of(kind, metadata)));
  }

  static const json& metadata_of(const json& object) {
    static const json none = json::object();
    const json* m = fields::at(object, "metadata");
    return m ? *m : none;
  }

  // A node for an object a pod refers to: Ready when the namespace has it,
  // Failed ("Missing") when the namespace answered without it, Unknown when
  // the namespace's list could not be read.
  std::string referenced(std::string_view kind, const std::string& name, bool listed, bool exists,
                         std::int32_t size) {
    // Many pods mount the same ConfigMap or Secret: its node is made once.
    std::string id = node_id(in.context, kind, ns, name);
    if (builder.has_node(id)) return id;
    std::string_view health = !listed ? kUnknown : exists ? kReady : kFailed;
    std::optional<std::string> status;
    if (listed && !exists) status = std::string(kMissing);
    builder.add_node(
        new_node(in.context, kind, ns, name, health, std::move(status), std::nullopt, {}, size));
    return id;
  }
};

void add_pod(Namespace& n, const json& pod, const NamespaceObjects& objects) {
  const json& metadata = Namespace::metadata_of(pod);
  auto name = fields::text(fields::at(metadata, "name")).value_or("");
  PodHealth health = pod_health(pod);
  PodResourceFigures figures = pod_resource_figures(pod);

  GraphNode node;
  node.id = node_id(n.in.context, "Pod", n.ns, name);
  node.kind = "Pod";
  node.kind_label = "Pod";
  node.name = std::string(name);
  node.context = std::string(n.in.context);
  node.namespace_ = n.ns;
  node.health = std::string(health.health);
  node.status = std::move(health.detail);
  node.age = age_text(fields::at(metadata, "creationTimestamp"));
  auto warnings = n.warnings_of("Pod", metadata);
  node.warning_reasons = warning_reasons(warnings);
  if (!warnings.empty()) node.warnings = std::move(warnings);
  node.restarts = health.restarts;
  node.ready_containers = health.ready;
  node.containers = health.containers;
  node.cpu_limit_millicores = figures.cpu_limit;
  node.memory_limit_bytes = figures.memory_limit;
  node.cpu_request_millicores = figures.cpu_request;
  node.memory_request_bytes = figures.memory_request;

  const usage::PodUsage* reading = n.usage_of(name);
  auto metrics = objects.pod_metrics.find(std::string(name));
  if (metrics != objects.pod_metrics.end()) {
    node.cpu_millicores = metrics->second.first;
    node.memory_bytes = metrics->second.second;
  } else if (reading) {
    node.cpu_millicores = reading->cpu_millicores;
    node.memory_bytes = reading->memory_bytes;
  }
  if (reading && reading->network) {
    node.net_rx_bps = reading->network->rx_bytes_per_second;
    node.net_tx_bps = reading->network->tx_bytes_per_second;
    node.net_errors = double(reading->network->rx_errors) + double(reading->network->tx_errors);
  }
  node.size = 24;
  const std::string id = node.id;
  n.builder.add_node(std::move(node));

  n.pods.push_back(PodEntry{id, fields::at(metadata, "labels")});

  std::optional<std::string> owner;
  if (auto owner_uid = controller_owner_uid(metadata))
    owner = resolve_owner(*owner_uid, n.uids, n.in.collapse_replicasets);
  if (owner)
    n.builder.add_edge(*owner, id, kOwns);
  else
    n.builder.add_edge(n.namespace_id, id, kContains);

  if (auto host = fields::text(fields::at(pod, "spec", "nodeName"))) {
    std::string host_name(*host);
    if (n.in.node_names.contains(host_name))
      n.builder.add_edge(id, node_id(n.in.context, "Node", std::nullopt, host_name), kSchedules);
  }

  PodReferences refs = pod_volumes(pod);
  for (const auto& claim : refs.claims) {
    auto it = n.claims.find(claim);
    std::string target = it != n.claims.end() ? it->second
                                              : n.referenced("PersistentVolumeClaim", claim,
                                                             objects.claims_listed, false, 26);
    n.builder.add_edge(id, target, kMounts);
  }
  for (const auto& cm : refs.config_maps)
    n.builder.add_edge(id,
                       n.referenced("ConfigMap", cm, objects.config_maps_listed,
                                    objects.config_map_names.contains(cm), 18),
                       kMounts);
  for (const auto& secret : refs.secrets)
    n.builder.add_edge(id,
                       n.referenced("Secret", secret, objects.secrets_listed,
                                    objects.secret_names.contains(secret), 18),
                       kMounts);
}

}  // namespace

std::string add_cluster_node(GraphBuilder& builder, std::string_view context, const json& node) {
  const json& metadata = Namespace::metadata_of(node);
  std::string name = fields::text_or(fields::at(metadata, "name"), "");
  std::string_view health = kUnknown;
  std::string status = "Unknown";
  if (const json* conditions = fields::at(node, "status", "conditions");
      conditions && conditions->is_array()) {
    for (const auto& c : *conditions) {
      if (fields::text(fields::at(c, "type")) != "Ready") continue;
      const bool ready = fields::text(fields::at(c, "status")) == "True";
      health = ready ? kReady : kFailed;
      status = ready ? "Ready" : "NotReady";
      break;
    }
  }
  builder.add_node(new_node(context, "Node", std::nullopt, name, health, std::move(status),
                            age_text(fields::at(metadata, "creationTimestamp")), {}, 46));
  return name;
}

void add_namespace_objects(GraphBuilder& builder, const NamespaceInput& input,
                           const NamespaceObjects& objects) {
  Namespace n{builder, input, input.ns, attach_warning_events(objects.events), {}, {}, {}, {},
              {},      {},    {},      {}};
  n.index_usage();
  n.namespace_id = node_id(input.context, "Namespace", std::nullopt, input.ns);
  builder.add_node(new_node(input.context, "Namespace", std::nullopt, input.ns, kReady,
                            std::nullopt, std::nullopt, {}, 40));

  for (const auto& d : objects.deployments) {
    n.workload(d, "Deployment", fields::count(fields::at(d, "status", "readyReplicas")).value_or(0),
               fields::count(fields::at(d, "spec", "replicas")).value_or(1));
  }
  for (const auto& s : objects.stateful_sets) {
    n.workload(s, "StatefulSet",
               fields::count(fields::at(s, "status", "readyReplicas")).value_or(0),
               fields::count(fields::at(s, "spec", "replicas")).value_or(1));
  }
  for (const auto& d : objects.daemon_sets) {
    n.workload(d, "DaemonSet", fields::count(fields::at(d, "status", "numberReady")).value_or(0),
               fields::count(fields::at(d, "status", "desiredNumberScheduled")).value_or(0));
  }
  for (const auto& c : objects.cron_jobs) {
    const json& metadata = Namespace::metadata_of(c);
    const bool suspended = fields::is_true(fields::at(c, "spec", "suspend"));
    n.top_level.push_back(add_object_node(builder, n.uids, input.context, "CronJob", input.ns,
                                          metadata, suspended ? kWarning : kReady,
                                          suspended ? "Suspended" : "Scheduled",
                                          n.warnings_of("CronJob", metadata)));
  }
  for (const auto& j : objects.jobs) {
    const json& metadata = Namespace::metadata_of(j);
    JobHealth health = job_health(fields::at(j, "status"));
    std::string id =
        add_object_node(builder, n.uids, input.context, "Job", input.ns, metadata, health.health,
                        std::move(health.summary), n.warnings_of("Job", metadata));
    // A Job of a CronJob hangs off that CronJob even before it has pods; one
    // whose owner was not read is contained by the namespace like a bare Job.
    std::optional<std::string> owner;
    if (auto owner_uid = controller_owner_uid(metadata))
      owner = resolve_owner(*owner_uid, n.uids, input.collapse_replicasets);
    if (owner)
      builder.add_edge(*owner, id, kOwns);
    else
      n.top_level.push_back(std::move(id));
  }

  // ReplicaSets are registered first, so that collapsing can tell which
  // ones have their owner in the graph.
  for (const auto& r : objects.replica_sets) {
    const json& metadata = Namespace::metadata_of(r);
    auto uid = fields::text(fields::at(metadata, "uid"));
    if (!uid) continue;
    n.uids.insert_or_assign(
        std::string(*uid),
        UidEntry{node_id(input.context, "ReplicaSet", n.ns,
                         fields::text(fields::at(metadata, "name")).value_or("")),
                 "ReplicaSet", controller_owner_uid(metadata)});
  }
  const auto hidden = hidden_replica_sets(n.uids, input.collapse_replicasets);
  for (const auto& r : objects.replica_sets) {
    const json& metadata = Namespace::metadata_of(r);
    auto uid = fields::text(fields::at(metadata, "uid"));
    if (uid && hidden.contains(std::string(*uid))) continue;
    const std::int32_t desired = fields::count(fields::at(r, "spec", "replicas")).value_or(0);
    const std::int32_t ready = fields::count(fields::at(r, "status", "readyReplicas")).value_or(0);
    std::optional<std::string> owner;
    const json* refs = fields::at(metadata, "ownerReferences");
    if (fields::non_empty_array(refs) && !n.uids.empty()) {
      if (auto owner_uid = fields::text(fields::at(refs->front(), "uid"))) {
        if (auto it = n.uids.find(std::string(*owner_uid)); it != n.uids.end())
          owner = it->second.id;
      }
    }
    // The id made when the ReplicaSet was registered above; the node takes
    // it over and registers it again.
    std::string registered;
    if (uid)
      if (auto it = n.uids.find(std::string(*uid)); it != n.uids.end() && it->second.kind == "ReplicaSet")
        registered = std::move(it->second.id);
    if (registered.empty())
      registered = node_id(input.context, "ReplicaSet", n.ns, fields::text(fields::at(metadata, "name")).value_or(""));
    std::string id =
        add_object_node(builder, n.uids, std::move(registered), input.context, "ReplicaSet", input.ns,
                        metadata, replica_health(ready, desired), fmt::format("{}/{}", ready, desired),
                        n.warnings_of("ReplicaSet", metadata));
    if (owner)
      builder.add_edge(*owner, id, kOwns);
    else
      n.top_level.push_back(std::move(id));
  }

  for (const auto& c : objects.persistent_volume_claims) {
    const json& metadata = Namespace::metadata_of(c);
    std::string phase = fields::text_or(fields::at(c, "status", "phase"), "Unknown");
    std::string_view health = phase == "Bound"     ? kReady
                              : phase == "Pending" ? kWarning
                              : phase == "Lost"    ? kFailed
                                                   : kUnknown;
    std::string name = fields::text_or(fields::at(metadata, "name"), "");
    GraphNode node = new_node(input.context, "PersistentVolumeClaim", n.ns, name, health,
                              std::move(phase), age_text(fields::at(metadata, "creationTimestamp")),
                              n.warnings_of("PersistentVolumeClaim", metadata), 26);
    n.claims.insert_or_assign(std::move(name), node.id);
    builder.add_node(std::move(node));
  }

  n.pods.reserve(objects.pods.size());
  for (const auto& pod : objects.pods) add_pod(n, pod, objects);

  for (const auto& s : objects.services) {
    const json& metadata = Namespace::metadata_of(s);
    const json* selector = fields::at(s, "spec", "selector");
    const bool has_selector = selector && selector->is_object() && !selector->empty();
    auto matching = pods_for_selector(n.pods, selector);
    std::string_view health = !has_selector ? kUnknown : matching.empty() ? kFailed : kReady;
    std::string name = fields::text_or(fields::at(metadata, "name"), "");
    GraphNode node = new_node(input.context, "Service", n.ns, name, health,
                              fmt::format("{} endpoint(s)", matching.size()),
                              age_text(fields::at(metadata, "creationTimestamp")),
                              n.warnings_of("Service", metadata), 30);
    std::string id = node.id;
    builder.add_node(std::move(node));
    for (const PodEntry* pod : matching) builder.add_edge(id, pod->id, kRoutes);
    if (n.services.insert_or_assign(std::move(name), id).second) n.service_ids.push_back(id);
  }

  for (const auto& i : objects.ingresses) {
    const json& metadata = Namespace::metadata_of(i);
    auto backends = ingress_backend_services(i);
    auto known = known_service_ids(backends, n.services);
    std::string_view health = backends.empty()                 ? kUnknown
                              : known.size() < backends.size() ? kWarning
                                                               : kReady;
    GraphNode node = new_node(input.context, "Ingress", n.ns,
                              fields::text(fields::at(metadata, "name")).value_or(""), health,
                              fmt::format("{} backend(s)", backends.size()),
                              age_text(fields::at(metadata, "creationTimestamp")),
                              n.warnings_of("Ingress", metadata), 32);
    std::string id = node.id;
    builder.add_node(std::move(node));
    for (const std::string* service : known) builder.add_edge(id, *service, kRoutes);
    builder.add_edge(n.namespace_id, id, kContains);
  }

  for (const auto& id : n.top_level) builder.add_edge(n.namespace_id, id, kContains);
  for (const auto& id : n.service_ids) builder.add_edge(n.namespace_id, id, kContains);
}

}  // namespace quillfen::core_graph
