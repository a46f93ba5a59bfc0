/*
 * Builds one namespace's part of the graph from records already read, passing nodes and edges to
 * the shared GraphBuilder. A working struct carries what later steps need from earlier ones: owner
 * uids, claim ids, pod entries and service ids. The order therefore matters: possible owners and
 * claims come before pods, pods before Services, and Services before Ingresses. Containment edges
 * for top-level objects and Services are added at the end. Separate entry points add a cluster
 * Node and bring the usage figures of finished pod nodes up to date.
 */
#include "core/graph/namespace_objects.hpp"

#include <fmt/format.h>

#include "core/graph/health.hpp"
#include "core/graph/object_rules.hpp"
#include "core/graph/relations.hpp"
#include "core/graph/warnings.hpp"
#include "core/resources/json_node.hpp"

namespace quillfen::core_graph {

namespace {

using nlohmann::json;

// The order of the tests decides: nothing desired is Unknown even while some replicas are still
// ready, and ready 0 of 3 is Failed, 1 of 3 Warning, 3 of 3 Ready.
std::string_view replica_health(std::int32_t ready, std::int32_t desired) {
  if (desired == 0) return kUnknown;
  if (ready >= desired) return kReady;
  if (ready == 0) return kFailed;
  return kWarning;
}

// One namespace's part of the usage read, by pod name: the read's map is
// ordered by namespace, so the part is one range, indexed once instead of
// searched (with a key made) for every pod.
struct NamespaceUsage {
  // Keys and values point into the ClusterUsage given to index(), which must outlive this map and
  // stay unchanged while it is used.
  std::unordered_map<std::string_view, const usage::PodUsage*> by_name;

  void index(const usage::ClusterUsage& usage, const std::string& ns) {
    by_name.clear();
    const auto& pods = usage.pods;
    if (pods.empty()) return;
    // The empty pod name sorts before any other, so lower_bound lands on the namespace's first
    // pod; the loop ends at the first key of another namespace.
    for (auto it = pods.lower_bound(usage::PodKey{ns, std::string()});
         it != pods.end() && it->first.first == ns; ++it)
      by_name.emplace(it->first.second, &it->second);
  }
  const usage::PodUsage* of(std::string_view name) const {
    // Without any usage for the namespace the name is not even hashed.
    if (by_name.empty()) return nullptr;
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
  }
};

// A pod's usage figures: CPU and memory from its namespace's PodMetrics
// when they were listed, else from the usage read; the network from the
// usage read. Every figure is set, so a pod whose reading went has none.
void set_usage_figures(GraphNode& node, const usage::PodUsage* reading,
                       const std::pair<double, double>* listed) {
  // A listed value wins even when the usage read has one too: listed 120 against a reading of 90
  // gives 120. A listed zero is a figure as well and does not fall back to the reading.
  node.cpu_millicores = listed    ? std::optional(listed->first)
                        : reading ? reading->cpu_millicores
                                  : std::nullopt;
  node.memory_bytes = listed    ? std::optional(listed->second)
                      : reading ? reading->memory_bytes
                                : std::nullopt;
  // Null both when the pod has no reading and when its reading has no network part; the three
  // network figures are then cleared.
  const usage::PodNetworkUsage* net = reading && reading->network ? &*reading->network : nullptr;
  node.net_rx_bps = net ? net->rx_bytes_per_second : std::nullopt;
  node.net_tx_bps = net ? net->tx_bytes_per_second : std::nullopt;
  // Both counters are converted before they are added, so the sum is made in double and cannot
  // wrap as an integer.
  node.net_errors =
      net ? std::optional(double(net->rx_errors) + double(net->tx_errors)) : std::nullopt;
}

// Working state of one namespace.
struct Namespace {
  GraphBuilder& builder;
  const NamespaceInput& in;
  std::optional<std::string> ns;  // the namespace, as nodes carry it
  // Built once from the namespace's Warning events and searched for each object by kind,
  // namespace, name and uid.
  WarningIndex warnings;
  std::string namespace_id;
  // Owner lookup table by uid. It is handed to add_object_node for workloads, CronJobs, Jobs and
  // ReplicaSets, and must be filled before a Job, ReplicaSet or pod looks for its owner.
  UidIndex uids;
  // Ids of objects without an owner in the graph; each gets a "contains" edge from the namespace
  // at the end.
  std::vector<std::string> top_level;
  // Claim name to node id, complete before the first pod looks up its mounts.
  std::unordered_map<std::string, std::string> claims;
  // Each entry points at the labels inside its PodRecord, so the records must outlive this struct.
  // Services match their selectors against these entries.
  std::vector<PodEntry> pods;
  std::unordered_map<std::string, std::string> services;
  // Keeps Services in the order they were read, which the unordered map above would lose.
  std::vector<std::string> service_ids;
  NamespaceUsage usage;

  // Dereferences `ns` without a test: add_namespace_objects sets it when it makes the struct.
  std::vector<NodeWarning> warnings_of(std::string_view kind, const ObjectMeta& meta) const {
    return warnings_for(warnings, kind, *ns, meta.name, meta.uid);
  }

  void workload(const WorkloadRecord& w, std::string_view kind) {
    top_level.push_back(add_object_node(
        builder, uids, in.context, kind, in.ns, w.meta, replica_health(w.ready, w.desired),
        fmt::format("{}/{}", w.ready, w.desired), warnings_of(kind, w.meta)));
  }

  // A node for an object a pod refers to: Ready when the namespace has it,
  // Failed ("Missing") when the namespace answered without it, Unknown when
  // the namespace's list could not be read.
  std::string referenced(std::string_view kind, const std::string& name, bool listed, bool exists,
                         std::int32_t size) {
    // Many pods mount the same ConfigMap or Secret: its node is made once.
    std::string id = node_id(in.context, kind, ns, name);
    // The node made by the first reference stands. Later calls would judge it alike, since
    // `listed` and `exists` come from the same namespace lists throughout.
    if (builder.has_node(id)) return id;
    // An unread list outranks `exists`: its set of names is empty, so a name not found in it
    // proves nothing.
    std::string_view health = !listed ? kUnknown : exists ? kReady : kFailed;
    std::optional<std::string> status;
    if (listed && !exists) status = std::string(kMissing);
    builder.add_node(
        new_node(in.context, kind, ns, name, health, std::move(status), std::nullopt, {}, size));
    return id;
  }
};

// Adds the pod's node, then its edges: from its owner or the namespace, to its cluster Node, and
// to whatever it mounts. It relies on `uids`, `claims` and the usage index being complete.
void add_pod(Namespace& n, const PodRecord& pod, const NamespaceObjects& objects) {
  const std::string& name = pod.meta.name;
  const PodHealth& health = pod.health;
  const PodResourceFigures& figures = pod.figures;

  GraphNode node;
  node.id = node_id(n.in.context, "Pod", n.in.ns, name);
  node.kind = "Pod";
  node.kind_label = "Pod";
  node.name = name;
  node.context = std::string(n.in.context);
  node.namespace_ = n.ns;
  node.health = std::string(health.health);
  node.status = health.detail;
  node.age = age_text(pod.meta.created);
  node.created = pod.meta.created;
  auto warnings = n.warnings_of("Pod", pod.meta);
  node.warning_reasons = warning_reasons(warnings);
  if (!warnings.empty()) node.warnings = std::move(warnings);
  node.restarts = health.restarts;
  node.ready_containers = health.ready;
  node.containers = health.containers;
  node.cpu_limit_millicores = figures.cpu_limit;
  node.memory_limit_bytes = figures.memory_limit;
  node.cpu_request_millicores = figures.cpu_request;
  node.memory_request_bytes = figures.memory_request;

  auto metrics = objects.pod_metrics.find(std::string_view(name));
  // Null for `listed` when the namespace's PodMetrics have no item of this name; the usage read
  // then supplies CPU and memory.
  set_usage_figures(node, n.usage.of(name),
                    metrics != objects.pod_metrics.end() ? &metrics->second : nullptr);
  node.size = 24;
  // Copied before the node is moved into the builder, because the edges below need it.
  const std::string id = node.id;
  n.builder.add_node(std::move(node));

  n.pods.push_back(PodEntry{id, &pod.labels});

  // Stays absent both when the pod names no owner and when its owner cannot be resolved in the
  // graph. The namespace then contains the pod directly, so that it never hangs loose.
  std::optional<std::string> owner;
  if (pod.meta.owner_uid)
    owner = resolve_owner(*pod.meta.owner_uid, n.uids, n.in.collapse_replicasets);
  if (owner)
    n.builder.add_edge(*owner, id, kOwns);
  else
    n.builder.add_edge(n.namespace_id, id, kContains);

  // The target Node is made elsewhere, so the edge is drawn only for a listed Node; otherwise it
  // could point at an id without a node.
  if (pod.node_name && n.in.node_names.contains(*pod.node_name))
    n.builder.add_edge(id, node_id(n.in.context, "Node", std::nullopt, *pod.node_name), kSchedules);

  const PodReferences& refs = pod.references;
  for (const auto& claim : refs.claims) {
    // A claim found here already has its node with its own phase. For one not found, `exists` is
    // passed as false: Missing if the claims were listed, Unknown if that read failed.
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
  // An optional reference to an object the namespace does not have is no
  // mount at all: the pod runs without it, and nothing is missing.
  for (const auto& cm : refs.optional_config_maps) {
    const bool exists = objects.config_map_names.contains(cm);
    // Only a list that was read can prove the object absent. If the read failed, the edge stays
    // and leads to an Unknown node.
    if (objects.config_maps_listed && !exists) continue;
    n.builder.add_edge(id, n.referenced("ConfigMap", cm, objects.config_maps_listed, exists, 18),
                       kMounts);
  }
  for (const auto& secret : refs.optional_secrets) {
    const bool exists = objects.secret_names.contains(secret);
    if (objects.secrets_listed && !exists) continue;
    n.builder.add_edge(id, n.referenced("Secret", secret, objects.secrets_listed, exists, 18),
                       kMounts);
  }
}

}  // namespace

// Without a Ready condition the Node stays Unknown; any condition status other than "True", also
// the API's own "Unknown", makes it Failed and "NotReady".
std::string add_cluster_node(GraphBuilder& builder, std::string_view context, const json& node) {
  const resources::rules::JsonNode n(&node);
  const ObjectMeta meta = rules::object_meta(n);
  std::string_view health = kUnknown;
  std::string status = "Unknown";
  // The first Ready condition decides.
  bool decided = false;
  rules::for_each_element(n["status"]["conditions"], [&](resources::rules::JsonNode c) {
    // The walk has no early exit, so the flag makes later Ready conditions pass without effect.
    if (decided || rules::text(c["type"]) != "Ready") return;
    decided = true;
    const bool ready = rules::text(c["status"]) == "True";
    health = ready ? kReady : kFailed;
    status = ready ? "Ready" : "NotReady";
  });
  GraphNode added = new_node(context, "Node", std::nullopt, meta.name, health, std::move(status),
                             age_text(meta.created), {}, 46);
  added.created = meta.created;
  builder.add_node(std::move(added));
  return meta.name;
}

// Runs the steps in dependency order. Moving a block can silently lose edges: a Job handled before
// the CronJobs, for example, would not find its owner and would be attached to the namespace
// instead.
void add_namespace_objects(GraphBuilder& builder, const NamespaceInput& input,
                           const NamespaceObjects& objects) {
  // The initialisers are matched to the fields by position, so a field added in the middle of the
  // struct needs its place here too.
  Namespace n{builder, input, input.ns, attach_warning_events(objects.events), {}, {}, {}, {}, {},
              {},      {},    {}};
  n.usage.index(input.usage, input.ns);
  n.namespace_id = node_id(input.context, "Namespace", std::nullopt, input.ns);
  // A namespace of which a read failed or ran out of time is Failed, with
  // the read's error: its part of the map may lack objects and must not
  // look complete.
  if (objects.failure)
    builder.add_node(new_node(input.context, "Namespace", std::nullopt, input.ns, kFailed,
                              std::string(kReadFailed), std::nullopt,
                              {NodeWarning{std::string(kReadFailed), *objects.failure}}, 40));
  else
    builder.add_node(new_node(input.context, "Namespace", std::nullopt, input.ns, kReady,
                              std::nullopt, std::nullopt, {}, 40));

  for (const auto& d : objects.deployments) n.workload(d, "Deployment");
  for (const auto& s : objects.stateful_sets) n.workload(s, "StatefulSet");
  for (const auto& d : objects.daemon_sets) n.workload(d, "DaemonSet");
  // CronJobs have to precede Jobs, whose owner lookup goes through the same uid table.
  for (const auto& c : objects.cron_jobs) {
    n.top_level.push_back(add_object_node(builder, n.uids, input.context, "CronJob", input.ns,
                                          c.meta, c.suspended ? kWarning : kReady,
                                          c.suspended ? "Suspended" : "Scheduled",
                                          n.warnings_of("CronJob", c.meta)));
  }
  for (const auto& j : objects.jobs) {
    std::string id =
        add_object_node(builder, n.uids, input.context, "Job", input.ns, j.meta, j.health.health,
                        j.health.summary, n.warnings_of("Job", j.meta));
    // A Job of a CronJob hangs off that CronJob even before it has pods; one
    // whose owner was not read is contained by the namespace like a bare Job.
    std::optional<std::string> owner;
    // An owner found gives an "owns" edge at once; otherwise the id joins `top_level`. A Job thus
    // gets one parent here, never both.
    if (j.meta.owner_uid)
      owner = resolve_owner(*j.meta.owner_uid, n.uids, input.collapse_replicasets);
    if (owner)
      builder.add_edge(*owner, id, kOwns);
    else
      n.top_level.push_back(std::move(id));
  }

  // ReplicaSets are registered first, so that collapsing can tell which
  // ones have their owner in the graph. Their ids are made once, here.
  std::vector<std::string> replica_set_ids;
  // Runs parallel to objects.replica_sets: index i in both belongs to the same ReplicaSet.
  replica_set_ids.reserve(objects.replica_sets.size());
  for (const auto& r : objects.replica_sets) {
    replica_set_ids.push_back(node_id(input.context, "ReplicaSet", input.ns, r.meta.name));
    // A ReplicaSet without a uid is not registered, so nothing can resolve to it and it cannot be
    // hidden below.
    if (r.meta.uid)
      n.uids.insert_or_assign(*r.meta.uid,
                              UidEntry{replica_set_ids.back(), "ReplicaSet", r.meta.owner_uid});
  }
  const auto hidden = hidden_replica_sets(n.uids, input.collapse_replicasets);
  for (std::size_t i = 0; i < objects.replica_sets.size(); ++i) {
    const ReplicaSetRecord& r = objects.replica_sets[i];
    // A hidden ReplicaSet gets no node, but its entry in `uids` remains, with its owner's uid, for
    // resolve_owner to use when its pods come up.
    if (r.meta.uid && hidden.contains(*r.meta.uid)) continue;
    std::optional<std::string> owner;
    // The parent is the first owner reference's, looked up directly, unlike Jobs and pods, which
    // go through resolve_owner with `meta.owner_uid`. If no object with that uid is registered,
    // the namespace contains the ReplicaSet.
    if (r.first_owner_uid && !n.uids.empty()) {
      if (auto it = n.uids.find(*r.first_owner_uid); it != n.uids.end()) owner = it->second.id;
    }
    // The prepared id is moved out of the list; each index is visited once, so no later step reads
    // the emptied string.
    std::string id = add_object_node(
        builder, n.uids, std::move(replica_set_ids[i]), input.context, "ReplicaSet", input.ns,
        r.meta, replica_health(r.ready, r.desired), fmt::format("{}/{}", r.ready, r.desired),
        n.warnings_of("ReplicaSet", r.meta));
    if (owner)
      builder.add_edge(*owner, id, kOwns);
    else
      n.top_level.push_back(std::move(id));
  }

  for (const auto& c : objects.persistent_volume_claims) {
    const std::string& phase = c.phase;
    // The phase itself becomes the node's status; a phase outside these three, including the
    // "Unknown" put in for a missing one, gives Unknown health.
    std::string_view health = phase == "Bound"     ? kReady
                              : phase == "Pending" ? kWarning
                              : phase == "Lost"    ? kFailed
                                                   : kUnknown;
    GraphNode node =
        new_node(input.context, "PersistentVolumeClaim", n.ns, c.meta.name, health, phase,
                 age_text(c.meta.created), n.warnings_of("PersistentVolumeClaim", c.meta), 26);
    node.created = c.meta.created;
    // Must happen before the node is moved away on the next statement, which takes its id along.
    n.claims.insert_or_assign(c.meta.name, node.id);
    builder.add_node(std::move(node));
  }

  n.pods.reserve(objects.pods.size());
  // All possible owners and claims are in place by now, and the Services below need the full list
  // of pods.
  for (const auto& pod : objects.pods) add_pod(n, pod, objects);

  for (const auto& s : objects.services) {
    auto matching = pods_for_selector(n.pods, s.selector);
    // A Service without a selector chooses no pods by label, so finding none says nothing about
    // it. With a selector, no match is Failed and one match is enough for Ready; the pods' own
    // health is not looked at.
    std::string_view health = s.selector.empty() ? kUnknown : matching.empty() ? kFailed : kReady;
    GraphNode node = new_node(input.context, "Service", n.ns, s.meta.name, health,
                              fmt::format("{} endpoint(s)", matching.size()),
                              age_text(s.meta.created), n.warnings_of("Service", s.meta), 30);
    node.created = s.meta.created;
    std::string id = node.id;
    builder.add_node(std::move(node));
    for (const PodEntry* pod : matching) builder.add_edge(id, pod->id, kRoutes);
    // A Service name seen twice is noted once, so the loop at the end adds one containment edge
    // for it.
    if (n.services.insert_or_assign(s.meta.name, id).second) n.service_ids.push_back(id);
  }

  for (const auto& i : objects.ingresses) {
    const auto& backends = i.backends;
    // Only backends that are Services of this namespace come back. With backends "api" and "web"
    // and no Service "web", the Ingress is a Warning, says "2 backend(s)" and gets one "routes"
    // edge.
    auto known = known_service_ids(backends, n.services);
    std::string_view health = backends.empty()                 ? kUnknown
                              : known.size() < backends.size() ? kWarning
                                                               : kReady;
    GraphNode node = new_node(input.context, "Ingress", n.ns, i.meta.name, health,
                              fmt::format("{} backend(s)", backends.size()),
                              age_text(i.meta.created), n.warnings_of("Ingress", i.meta), 32);
    node.created = i.meta.created;
    std::string id = node.id;
    builder.add_node(std::move(node));
    for (const std::string* service : known) builder.add_edge(id, *service, kRoutes);
    builder.add_edge(n.namespace_id, id, kContains);
  }

  // These edges wait until the whole namespace has been walked, so their targets already have
  // nodes.
  for (const auto& id : n.top_level) builder.add_edge(n.namespace_id, id, kContains);
  for (const auto& id : n.service_ids) builder.add_edge(n.namespace_id, id, kContains);
}

// Goes through the nodes in place and rewrites the five usage figures of each pod; other kinds,
// and pods without a namespace, are left alone.
bool refresh_usage_figures(std::vector<GraphNode>& nodes, const usage::ClusterUsage& usage) {
  bool changed = false;
  NamespaceUsage part;
  // Points into a node of `nodes`, which holds because the loop neither resizes the vector nor
  // touches a namespace text.
  const std::string* indexed = nullptr;  // the namespace `part` holds
  for (GraphNode& node : nodes) {
    if (node.kind != "Pod" || !node.namespace_) continue;
    // A build adds a namespace's pods one after another: its part of the
    // read is indexed once for them.
    if (!indexed || *indexed != *node.namespace_) {
      part.index(usage, *node.namespace_);
      indexed = &*node.namespace_;
    }
    // The old figures are kept for the comparison because set_usage_figures overwrites all five. A
    // figure that appears or disappears counts as a change too, so absent and 0 differ.
    const auto cpu = node.cpu_millicores, memory = node.memory_bytes, rx = node.net_rx_bps,
               tx = node.net_tx_bps, errors = node.net_errors;
    set_usage_figures(node, part.of(node.name), nullptr);
    changed |= cpu != node.cpu_millicores || memory != node.memory_bytes || rx != node.net_rx_bps ||
               tx != node.net_tx_bps || errors != node.net_errors;
  }
  return changed;
}

}  // namespace quillfen::core_graph
