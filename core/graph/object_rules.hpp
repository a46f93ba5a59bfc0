/*
 * Reads Kubernetes objects through a generic JSON node and turns them into the records the graph
 * is built from. Small readers at the top give a typed value or nothing; the rules for metadata,
 * health, figures and references are made of them, and the record functions near the end combine
 * those rules for each kind. Nothing here throws on odd input by design of its own: each rule
 * picks a default or leaves the value out. No state is shared, so the functions can be called in
 * any order.
 */
#pragma once
// The graph's reading rules, written once over a JSON node type (parsed
// values or list texts; core/resources/summary_rules.hpp describes the
// interface), so that a record read from a list answer's text holds what
// the same object held as a parsed value gives. A missing member, a member
// of another type, or a step into something that is not an object is
// simply absent. Included only by the graph's own sources.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/graph/graph_types.hpp"
#include "core/graph/records.hpp"
#include "core/quantity.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::core_graph::rules {

// Gives a view and makes no copy; text_or and owned_text are the forms for values a record keeps.
template <class N>
std::optional<std::string_view> text(N v) {
  if (!v || !v.is_string()) return std::nullopt;
  return v.str();
}

template <class N>
std::string text_or(N v, std::string_view fallback) {
  return std::string(text(v).value_or(fallback));
}

template <class N>
std::optional<std::string> owned_text(N v) {
  if (auto t = text(v)) return std::string(*t);
  return std::nullopt;
}

// A whole number that fits a signed 32-bit count; absent otherwise.
template <class N>
std::optional<std::int32_t> count(N v) {
  if (!v || !v.is_integer()) return std::nullopt;
  // The 64-bit read can itself come back empty, so it is tested before the range. A count of
  // 3000000000 is absent rather than wrapped to a negative number, and callers then use their
  // default.
  const auto i = v.int64();
  if (!i || *i < std::numeric_limits<std::int32_t>::min() ||
      *i > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*i);
}

// Only a JSON true counts; the text "true" or the number 1 does not.
template <class N>
bool is_true(N v) {
  return v && v.is_bool() && v.boolean();
}

// Anything but an array is treated as an empty one, so callers can pass a path whose steps may be
// missing.
template <class N, class F>
void for_each_element(N v, F&& f) {
  if (v.is_array()) v.for_each(f);
}

inline std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  // The sum is made in 64 bits, where two 32-bit values cannot overflow, and then clamped:
  // 2147483647 plus 1 stays 2147483647.
  const std::int64_t sum = std::int64_t(a) + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Absent for a missing text and for one that does not parse as RFC 3339 alike.
inline std::optional<k8s_time::Instant> instant(std::optional<std::string_view> t) {
  if (!t) return std::nullopt;
  return k8s_time::parse_rfc3339(*t);
}

// ---- metadata --------------------------------------------------------------

struct OwnerRefs {
  std::optional<std::string> controller_uid;  // the controlling reference's, else the first's
  std::optional<std::string> first_uid;
  // Set by any reference of kind Job, whether or not it is the controlling one.
  bool owned_by_job = false;
};

// Collects all three answers in one pass. With references A and then B, where only B has
// `controller: true`, first_uid is A's and controller_uid is B's; without a controller both are
// A's.
template <class N>
OwnerRefs owner_refs(N metadata) {
  OwnerRefs out;
  const N refs = metadata["ownerReferences"];
  if (!refs.is_array()) return out;
  bool first = true, chosen = false;
  refs.for_each([&](N ref) {
    if (text(ref["kind"]) == "Job") out.owned_by_job = true;
    if (first) {
      first = false;
      out.first_uid = owned_text(ref["uid"]);
      out.controller_uid = out.first_uid;
    }
    // The first controlling reference wins. If it has no readable uid, controller_uid becomes
    // absent instead of staying at the first reference's.
    if (!chosen && is_true(ref["controller"])) {
      chosen = true;
      out.controller_uid = owned_text(ref["uid"]);
    }
  });
  return out;
}

// A missing name becomes an empty text, while a missing uid, owner or creation time stays absent.
template <class N>
ObjectMeta object_meta(N object) {
  const N metadata = object["metadata"];
  ObjectMeta out;
  out.name = text_or(metadata["name"], "");
  out.uid = owned_text(metadata["uid"]);
  out.owner_uid = owner_refs(metadata).controller_uid;
  out.created = instant(text(metadata["creationTimestamp"]));
  return out;
}

// Members of an object by key, sorted; a key given twice keeps its last
// value, as a parsed value keeps it. `value` reads a member's value, or
// nothing to leave the member out.
template <class V, class N, class Value>
std::vector<std::pair<std::string, V>> members_by_key(N map, Value value) {
  std::vector<std::pair<std::string, V>> out;
  if (!map.is_object()) return out;
  map.for_each_member([&](std::string_view key, N member) {
    // Searched linearly, since the list is sorted only after the walk.
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& m) { return m.first == key; });
    std::optional<V> v = value(member);
    // The last value also decides whether a key stays: for labels, "a" given first as "x" and then
    // as 5 ends up left out, because 5 is no text.
    if (it != out.end() && v)
      it->second = std::move(*v);
    else if (it != out.end())
      out.erase(it);
    else if (v)
      out.emplace_back(std::string(key), std::move(*v));
  });
  // Keys are unique by now, so the order depends on them alone and the values never break a tie.
  std::sort(out.begin(), out.end());
  return out;
}

// The members whose value is a text.
template <class N>
Labels labels(N map) {
  return members_by_key<std::string>(map, [](N v) { return owned_text(v); });
}

// Every member, its value absent when it is not a text.
template <class N>
Selector selector(N map) {
  // The outer optional is always set, which keeps the member; the inner one is empty for a value
  // that is not a text. Dropping such a member would widen the selector, or make it look empty.
  return members_by_key<std::optional<std::string>>(
      map, [](N v) { return std::optional<std::optional<std::string>>(owned_text(v)); });
}

// ---- single objects --------------------------------------------------------

inline bool failing_reason(std::string_view reason) {
  constexpr std::array<std::string_view, 6> kFailingReasons = {
      "ErrImagePull",     "CrashLoopBackOff",     "ImagePullBackOff",
      "InvalidImageName", "CreateContainerError", "CreateContainerConfigError"};
  return std::find(kFailingReasons.begin(), kFailingReasons.end(), reason) != kFailingReasons.end();
}

// Reads counts and waiting reasons from the container statuses, then lets the phase and those
// reasons decide. A failing reason gives Failed whatever the phase, so a Running pod in
// CrashLoopBackOff is not shown as a mere Warning. A Running pod without one is Ready only when
// all its containers are: 2 of 2 is Ready, 1 of 2 a Warning.
template <class N>
PodHealth pod_health(N pod, bool owned_by_job) {
  PodHealth out;
  const N status = pod["status"];
  std::string phase = text_or(status["phase"], "Unknown");
  bool failing = false;
  std::optional<std::string_view> first_waiting;
  for_each_element(status["containerStatuses"], [&](N cs) {
    if (is_true(cs["ready"])) out.ready = saturating_add(out.ready, 1);
    // A missing or unreadable restart count adds 0, and the sum stops at the 32-bit maximum.
    out.restarts = saturating_add(out.restarts, count(cs["restartCount"]).value_or(0));
    if (auto reason = text(cs["state"]["waiting"]["reason"])) {
      if (!first_waiting) first_waiting = reason;
      if (failing_reason(*reason)) failing = true;
    }
  });
  // Counted from the spec, so containers that have no status yet are included and keep the pod
  // from looking complete.
  if (const N containers = pod["spec"]["containers"]; containers.is_array())
    out.containers = static_cast<std::int32_t>(
        std::min<std::size_t>(containers.size(), std::numeric_limits<std::int32_t>::max()));

  // Dereferencing is sound because `failing` is set only where a waiting reason was read, after
  // first_waiting got its value.
  out.detail = failing ? std::string(*first_waiting) : phase;
  // A Job can replace a failed pod with a new one, so such a pod alone is a Warning; the Job's own
  // node tells how the work ended.
  if (phase == "Failed")
    out.health = owned_by_job && !failing ? kWarning : kFailed;
  else if (failing)
    out.health = kFailed;
  else if (phase == "Running")
    out.health = out.containers > 0 && out.ready == out.containers ? kReady : kWarning;
  else if (phase == "Pending")
    out.health = kWarning;
  else if (phase == "Succeeded")
    out.health = kReady;
  else
    out.health = kUnknown;
  return out;
}

// Conditions outrank counts, and Complete outranks Failed. With Complete, 1 succeeded and 2 failed
// the result is Ready, "1 succeeded after 2 failed".
template <class N>
JobHealth job_health(N status) {
  if (!status.is_object()) return {kUnknown, "Unknown"};
  const std::int32_t succeeded = count(status["succeeded"]).value_or(0);
  const std::int32_t failed = count(status["failed"]).value_or(0);
  const std::int32_t active = count(status["active"]).value_or(0);
  auto success = [&] {
    return failed > 0 ? fmt::format("{} succeeded after {} failed", succeeded, failed)
                      : fmt::format("{} succeeded", succeeded);
  };
  // The first condition of each type that holds.
  bool complete = false;
  std::optional<std::string> failed_reason;
  for_each_element(status["conditions"], [&](N c) {
    // A condition can be present with status "False"; only "True" means it holds.
    if (text(c["status"]) != "True") return;
    const auto type = text(c["type"]);
    if (type == "Complete") complete = true;
    if (type == "Failed" && !failed_reason) failed_reason = text_or(c["reason"], "Failed");
  });
  if (complete) return {kReady, success()};
  if (failed_reason) return {kWarning, fmt::format("{}: {} failed", *failed_reason, failed)};
  // From here on no deciding condition was found and the counts speak. Successes make the Job
  // Ready only once nothing runs: 2 succeeded with 1 active is a Warning, "1 active".
  if (succeeded > 0 && active == 0) return {kReady, success()};
  if (active > 0) return {kWarning, fmt::format("{} active", active)};
  if (failed > 0) return {kWarning, fmt::format("{} failed", failed)};
  return {kUnknown, "Unknown"};
}

template <class N>
void add_quantity(std::optional<double>& figure, N list, std::string_view key, bool cpu) {
  auto value = text(list[key]);
  if (!value) return;
  auto amount = cpu ? usage::cpu_millicores_of(*value) : usage::memory_bytes_of(*value);
  if (!amount) return;
  // The figure comes into being with the first readable amount. A container without a limit adds
  // nothing, so 250 and none give 250, while none at all leaves it absent rather than 0.
  figure = figure.value_or(0.0) + *amount;
}

template <class N>
PodResourceFigures pod_resource_figures(N pod) {
  PodResourceFigures out;
  for_each_element(pod["spec"]["containers"], [&](N c) {
    const N resources = c["resources"];
    // A container without resources is skipped; the return leaves this one call of the lambda, not
    // the walk.
    if (!resources) return;
    const N limits = resources["limits"];
    add_quantity(out.cpu_limit, limits, "cpu", true);
    add_quantity(out.memory_limit, limits, "memory", false);
    const N requests = resources["requests"];
    add_quantity(out.cpu_request, requests, "cpu", true);
    add_quantity(out.memory_request, requests, "memory", false);
  });
  return out;
}

// ---- relations -------------------------------------------------------------

inline void sort_unique(std::vector<std::string>& names) {
  // std::unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

template <class N>
void push_text(std::vector<std::string>& out, N v) {
  if (auto t = text(v)) out.emplace_back(*t);
}

// Gives each Service name once, sorted. A default backend "web" with paths to "web" and "api"
// yields "api" and "web", so the Ingress counts two backends. Backends that name no Service are
// left out.
template <class N>
std::vector<std::string> ingress_backend_services(N ingress) {
  std::vector<std::string> names;
  const N spec = ingress["spec"];
  if (!spec) return names;
  push_text(names, spec["defaultBackend"]["service"]["name"]);
  for_each_element(spec["rules"], [&](N rule) {
    for_each_element(rule["http"]["paths"],
                     [&](N path) { push_text(names, path["backend"]["service"]["name"]); });
  });
  sort_unique(names);
  return names;
}

// Keeps the name of a reference in `required` or, when the reference says
// `optional: true`, in `optional`.
template <class N>
void push_reference(std::vector<std::string>& required, std::vector<std::string>& optional,
                    N ref, const char* name_field) {
  // A missing or non-boolean `optional` means the reference is required.
  push_text(is_true(ref["optional"]) ? optional : required, ref[name_field]);
}

// Leaves in `optional` only the names that `required` does not hold; both
// must be sorted.
inline void drop_required(std::vector<std::string>& optional,
                          const std::vector<std::string>& required) {
  std::erase_if(optional, [&](const std::string& name) {
    return std::binary_search(required.begin(), required.end(), name);
  });
}

// Gathers claims, ConfigMaps and Secrets from volumes, `envFrom` and single variables, for init
// containers too. The names are collected with repeats and tidied once at the end.
template <class N>
PodReferences pod_volumes(N pod) {
  PodReferences refs;
  const N spec = pod["spec"];
  if (!spec) return refs;
  auto config_map = [&](N ref, const char* field) {
    push_reference(refs.config_maps, refs.optional_config_maps, ref, field);
  };
  auto secret = [&](N ref, const char* field) {
    push_reference(refs.secrets, refs.optional_secrets, ref, field);
  };
  for_each_element(spec["volumes"], [&](N v) {
    push_text(refs.claims, v["persistentVolumeClaim"]["claimName"]);
    config_map(v["configMap"], "name");
    // A Secret volume names its object in `secretName`, whereas the projected sources and
    // environment references below use `name`.
    secret(v["secret"], "secretName");
    // Kubernetes adds this projected volume to pods by itself for access to its API. Following it
    // would tie nearly every pod to the same ConfigMap.
    if (text(v["name"]).value_or("").starts_with("kube-api-access-")) return;
    for_each_element(v["projected"]["sources"], [&](N s) {
      config_map(s["configMap"], "name");
      secret(s["secret"], "name");
    });
  });
  for (const char* list : {"containers", "initContainers"}) {
    for_each_element(spec[list], [&](N c) {
      for_each_element(c["envFrom"], [&](N f) {
        config_map(f["configMapRef"], "name");
        secret(f["secretRef"], "name");
      });
      for_each_element(c["env"], [&](N e) {
        const N from = e["valueFrom"];
        // A variable with a literal value has no `valueFrom` and refers to nothing.
        if (!from) return;
        config_map(from["configMapKeyRef"], "name");
        secret(from["secretKeyRef"], "name");
      });
    });
  }
  sort_unique(refs.claims);
  sort_unique(refs.config_maps);
  sort_unique(refs.secrets);
  sort_unique(refs.optional_config_maps);
  sort_unique(refs.optional_secrets);
  // Runs after the sorting, which the binary search needs. A ConfigMap that is optional in a
  // volume but required by a variable stays only among the required ones, so its absence is still
  // shown.
  drop_required(refs.optional_config_maps, refs.config_maps);
  drop_required(refs.optional_secrets, refs.secrets);
  return refs;
}

// ---- records ---------------------------------------------------------------

template <class N>
WorkloadRecord workload(N object, WorkloadKind kind) {
  WorkloadRecord r;
  r.meta = object_meta(object);
  const N status = object["status"];
  if (kind == WorkloadKind::DaemonSet) {
    // A DaemonSet has no replica count in its spec; the number of Nodes it should run on is found
    // in its status.
    r.ready = count(status["numberReady"]).value_or(0);
    r.desired = count(status["desiredNumberScheduled"]).value_or(0);
  } else {
    r.ready = count(status["readyReplicas"]).value_or(0);
    // Kubernetes takes a missing `replicas` as 1, and so does this. An explicit 0 is kept and
    // makes the workload's health Unknown.
    r.desired = count(object["spec"]["replicas"]).value_or(1);
  }
  return r;
}

template <class N>
ReplicaSetRecord replica_set(N object) {
  ReplicaSetRecord r;
  r.meta = object_meta(object);
  r.ready = count(object["status"]["readyReplicas"]).value_or(0);
  r.desired = count(object["spec"]["replicas"]).value_or(0);
  // Kept beside meta.owner_uid, which prefers the controlling reference; the two differ when the
  // controller is not listed first.
  r.first_owner_uid = owner_refs(object["metadata"]).first_uid;
  return r;
}

template <class N>
CronJobRecord cron_job(N object) {
  return CronJobRecord{object_meta(object), is_true(object["spec"]["suspend"])};
}

template <class N>
JobRecord job(N object) {
  return JobRecord{object_meta(object), job_health(object["status"])};
}

template <class N>
ClaimRecord claim(N object) {
  // The fallback "Unknown" is shown as the claim's status and matches none of the phases with a
  // health of their own.
  return ClaimRecord{object_meta(object), text_or(object["status"]["phase"], "Unknown")};
}

template <class N>
PodRecord pod(N object) {
  PodRecord r;
  r.meta = object_meta(object);
  r.labels = labels(object["metadata"]["labels"]);
  r.node_name = owned_text(object["spec"]["nodeName"]);
  // The Job test looks at all owner references, not only at the one whose uid is kept in `meta`.
  r.health = pod_health(object, owner_refs(object["metadata"]).owned_by_job);
  r.figures = pod_resource_figures(object);
  r.references = pod_volumes(object);
  return r;
}

template <class N>
ServiceRecord service(N object) {
  return ServiceRecord{object_meta(object), selector(object["spec"]["selector"])};
}

template <class N>
IngressRecord ingress(N object) {
  return IngressRecord{object_meta(object), ingress_backend_services(object)};
}

// Gives nothing for events of another type and for those without the kind or name of their object,
// since these could not be matched to a node.
template <class N>
std::optional<WarningRecord> warning(N event) {
  if (text(event["type"]) != "Warning") return std::nullopt;
  const N involved = event["involvedObject"];
  auto kind = text(involved["kind"]);
  auto name = text(involved["name"]);
  if (!kind || !name) return std::nullopt;
  WarningRecord r;
  r.kind = std::string(*kind);
  r.name = std::string(*name);
  r.ns = text_or(involved["namespace"], "");
  r.uid = text_or(involved["uid"], "");
  r.reason = text_or(event["reason"], "Unknown");
  r.message = text_or(event["message"], "");
  // The candidates are tried in this order and the first that parses wins. An event whose
  // `lastTimestamp` is null but whose `eventTime` is set therefore takes its time from
  // `eventTime`.
  for (const N t : {event["lastTimestamp"], event["series"]["lastObservedTime"], event["eventTime"],
                    event["firstTimestamp"], event["metadata"]["creationTimestamp"]}) {
    if (auto at = instant(text(t))) {
      r.time_ns = at->time_since_epoch().count();
      break;
    }
  }
  return r;
}

// One PodMetrics item into the map: the usage summed over its containers.
template <class N>
void add_pod_metrics(PodMetricsMap& map, N item) {
  auto name = text(item["metadata"]["name"]);
  const N containers = item["containers"];
  // An item with an empty container list passes and is stored with zeros; one without the list is
  // left out, so its pod can fall back to the usage read.
  if (!name || !containers.is_array()) return;
  double cpu = 0.0, memory = 0.0;
  containers.for_each([&](N c) {
    const N usage = c["usage"];
    if (!usage) return;
    // CPU and memory are read independently: an unreadable CPU amount adds nothing but does not
    // cost the container its memory.
    if (auto t = text(usage["cpu"]))
      if (auto v = usage::cpu_millicores_of(*t)) cpu += *v;
    if (auto t = text(usage["memory"]))
      if (auto v = usage::memory_bytes_of(*t)) memory += *v;
  });
  // The key is the pod's name alone, so a map may hold one namespace only; a name that comes twice
  // keeps the last item.
  map.insert_or_assign(std::string(*name), std::pair{cpu, memory});
}

}  // namespace quillfen::core_graph::rules
