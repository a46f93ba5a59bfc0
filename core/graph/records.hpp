#pragma once
// The objects of a namespace as the graph uses them: a small record per
// object holding only what becomes its node and its edges, read once from
// the list answer's text (or from a parsed value, by the same rules). Held
// as parsed values, a generated cluster's lists took hundreds of MiB, and a
// third of the build went to finding members in them.
//
// Light header: no JSON library, no simdjson, no Asio.
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/health.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::core_graph {

// What every namespaced object gives its node.
struct ObjectMeta {
  std::string name;                          // "" when absent
  std::optional<std::string> uid;            // a text member, the empty text included
  std::optional<std::string> owner_uid;      // the controlling owner reference's, else the first's
  std::optional<k8s_time::Instant> created;  // a creation time stamp that reads
  bool operator==(const ObjectMeta&) const = default;
};

// Text labels of an object, sorted by key; a key given twice keeps its last
// value. Members whose value is not a text are left out.
using Labels = std::vector<std::pair<std::string, std::string>>;

// A Service's selector, sorted by key; a value that is not a text is absent
// and matches no label.
using Selector = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Deployments, StatefulSets and DaemonSets.
struct WorkloadRecord {
  ObjectMeta meta;
  std::int32_t ready = 0;
  std::int32_t desired = 0;
  bool operator==(const WorkloadRecord&) const = default;
};

struct ReplicaSetRecord {
  ObjectMeta meta;
  std::int32_t ready = 0;
  std::int32_t desired = 0;                    // 0 without `replicas`
  std::optional<std::string> first_owner_uid;  // the first owner reference's, controlling or not
  bool operator==(const ReplicaSetRecord&) const = default;
};

struct CronJobRecord {
  ObjectMeta meta;
  bool suspended = false;
  bool operator==(const CronJobRecord&) const = default;
};

struct JobRecord {
  ObjectMeta meta;
  JobHealth health;
  bool operator==(const JobRecord&) const = default;
};

struct ClaimRecord {
  ObjectMeta meta;
  std::string phase;  // "Unknown" when absent
  bool operator==(const ClaimRecord&) const = default;
};

// The claims, ConfigMaps and Secrets a pod refers to, each sorted and
// without repeats. A ConfigMap or Secret that the pod names only with
// `optional: true` is kept apart: the pod starts without it, so its absence
// is no fault of the pod's.
struct PodReferences {
  std::vector<std::string> claims;
  std::vector<std::string> config_maps;
  std::vector<std::string> secrets;
  std::vector<std::string> optional_config_maps;
  std::vector<std::string> optional_secrets;
  bool operator==(const PodReferences&) const = default;
};

struct PodRecord {
  ObjectMeta meta;
  Labels labels;
  std::optional<std::string> node_name;
  PodHealth health;
  PodResourceFigures figures;
  PodReferences references;
  bool operator==(const PodRecord&) const = default;
};

struct ServiceRecord {
  ObjectMeta meta;
  Selector selector;  // empty without one
  bool operator==(const ServiceRecord&) const = default;
};

struct IngressRecord {
  ObjectMeta meta;
  std::vector<std::string> backends;  // Service names, sorted, without repeats
  bool operator==(const IngressRecord&) const = default;
};

// A Warning event (type exactly "Warning") whose involved object has a kind
// and a name; other events make no record.
struct WarningRecord {
  std::string kind;
  std::string ns;  // the involved object's, "" when absent
  std::string name;
  std::string uid;      // the involved object's, "" when absent
  std::string reason;   // "Unknown" when absent
  std::string message;  // "" when absent
  // When it last happened (its last time stamp, series' last observation,
  // event time, first time stamp or creation, the first that reads); 0 when
  // none reads.
  std::int64_t time_ns = 0;
  bool operator==(const WarningRecord&) const = default;
};

// From parsed values (objects as tests and fixtures hold them).
ObjectMeta object_meta(const nlohmann::json& object);
WorkloadRecord deployment_record(const nlohmann::json& object);
WorkloadRecord stateful_set_record(const nlohmann::json& object);
WorkloadRecord daemon_set_record(const nlohmann::json& object);
ReplicaSetRecord replica_set_record(const nlohmann::json& object);
CronJobRecord cron_job_record(const nlohmann::json& object);
JobRecord job_record(const nlohmann::json& object);
ClaimRecord claim_record(const nlohmann::json& object);
PodRecord pod_record(const nlohmann::json& object);
ServiceRecord service_record(const nlohmann::json& object);
IngressRecord ingress_record(const nlohmann::json& object);
// Only the events that make a record.
std::vector<WarningRecord> warning_records(const std::vector<nlohmann::json>& events);
Labels labels_of(const nlohmann::json* labels);
Selector selector_of(const nlohmann::json* selector);

// Hashes texts and views alike, so a map of texts is searched by a view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// Pod name to (CPU in millicores, memory in bytes), summed over containers.
using PodMetricsMap =
    std::unordered_map<std::string, std::pair<double, double>, TextHash, std::equal_to<>>;
// The usage of PodMetrics items (items without a name or a container list
// are left out; a later item of the same name replaces an earlier).
PodMetricsMap pod_metrics_map(const std::vector<nlohmann::json>& items);

// From list answers' texts: checked as list answers (the error texts of
// decoding them), the items read one by one, the text freed.
enum class WorkloadKind : std::uint8_t { Deployment, StatefulSet, DaemonSet };
std::expected<std::vector<WorkloadRecord>, std::string> workload_records_from_text(
    std::string body, WorkloadKind kind);
std::expected<std::vector<ReplicaSetRecord>, std::string> replica_set_records_from_text(
    std::string body);
std::expected<std::vector<CronJobRecord>, std::string> cron_job_records_from_text(std::string body);
std::expected<std::vector<JobRecord>, std::string> job_records_from_text(std::string body);
std::expected<std::vector<ClaimRecord>, std::string> claim_records_from_text(std::string body);
std::expected<std::vector<PodRecord>, std::string> pod_records_from_text(std::string body);
std::expected<std::vector<ServiceRecord>, std::string> service_records_from_text(std::string body);
std::expected<std::vector<IngressRecord>, std::string> ingress_records_from_text(std::string body);
std::expected<std::vector<WarningRecord>, std::string> warning_records_from_text(std::string body);
// The items' names (items without a text name are left out).
std::expected<std::vector<std::string>, std::string> names_from_text(std::string body);
std::expected<PodMetricsMap, std::string> pod_metrics_from_text(std::string body);

// The lists the graph reads of a namespace, in the order of its reads.
enum class ObjectList : std::uint8_t {
  Pods,
  Services,
  Ingresses,
  Deployments,
  StatefulSets,
  DaemonSets,
  ReplicaSets,
  CronJobs,
  Jobs,
  Claims,
  Warnings,
  ConfigMapNames,
  SecretNames,
  PodMetrics,
};
inline constexpr std::size_t kObjectLists = 14;

struct NamespaceObjects;
// Where the items of one namespace go: given an item's own namespace (its
// metadata's, "" when it names none), the objects it joins, or null to
// leave it out.
using NamespaceTarget = std::function<NamespaceObjects*(std::string_view ns)>;

// A list answer (a whole list, or one page of it) read item by item into
// the objects of the items' namespaces, by the same rules as the readers
// above; returns the answer's continue token (empty on a last page), or
// the error text of a text that is no list answer (nothing is added then).
std::expected<std::string, std::string> add_list_items(std::string body, ObjectList list,
                                                       const NamespaceTarget& into);
// Empties one list's member of the objects (a read of it that failed midway).
void clear_list(NamespaceObjects& objects, ObjectList list);

}  // namespace quillfen::core_graph
