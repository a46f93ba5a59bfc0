#pragma once
// The records of one diagnostics collection and of the live timeline: the
// report's pod, node and event rows and usage states, the cause material
// the cause analysis explains failing objects with, the log tail of one
// container, and the timeline's entries.
//
// Light header: no JSON, no Asio.
//
// `diagnostics`, `diag_causes`, `timeline`: the diagnostics engine. Pure parts (tested from
// recorded objects): types.hpp (the report, cause material, timeline records), sections.*
// (`pod_rows` with `pod_status_text`, `node_rows`, `event_rows`, `usage_state`), causes.*
// (rollout, service, claim and config findings, `job_summary`, `pod_cause_data`), timeline.*
// (restart, rollout and event entries, one context's order and 2000 cap, `sort_entries` by
// parsed instant, stored entries), assemble.* (`ContextLists`: one context's lists read once;
// `context_diagnostics`, `cause_data_from`, `add_outcome`), log_tail.* (`tail_lines`),
// object_read.* (field readers, time texts), event_records.* (`diag_records::EventRecord`: the
// few fields of an event the report, the timeline and the history collector read, from parsed
// values or straight from a list text through `resources::ListText` and the text node of
// core/resources/text_node.hpp; 100,000 events are ~50 MiB of records where their parsed values
// took ~440 MiB). pod_records.* (`diag_records::PodRecord`: what the pod rows, the node load,
// the pod cause data and the restarts of the timeline read of a pod, by the same one rule for
// list texts and parsed values; its `bounds` are the pod totals' rule, computed once per pod, so
// the node rows add up the totals the pod rows show; for the collector's sampling pass it also
// holds `ready` and the pod's `moments`, the pod timeline's rule). The value-taking builders
// (`pod_rows`, `node_rows`, `pod_cause_data`, `restart_entries`, `context_timeline` of parsed
// pods) read each pod into a record first: one rule. The reads (reads.*, the only coroutine
// file): `collect_diagnostics`, `build_timeline`, `collect_with_timeline` (both from one set of
// reads: each kind listed once per context), `gather_config_and_services` (ten cause lists, 4 in
// flight), `list_metadata_of_kind` (ConfigMaps and Secrets: the server is asked for metadata
// alone, `kube::kMetadataListAccept`, and only each item's metadata is kept),
// `gather_for_object` (log tail, 4096 bytes, 3 lines, 3 s), `diag_records::list_events` and
// `list_pods` (the events' and pods' list texts into records in pages of 5,000, cluster-wide or
// a few namespaces at a time; the next page is asked for as soon as its token is read from the
// page's first bytes (`resources::leading_continue_token`) and the page is read meanwhile; a
// lost later page fails the read as "page N: ..."; the collector reads its events through it
// too, and its pods through `fold_pods`, which hands each page over as it is read, in pages of
// 1,000), `read_cluster_pods` (with namespaces asked for, the cluster-wide pods for the
// node load only, as `PodLoadRecord`s: phase, node and totals by the PodRecord's rule). A
// context gets 30 s (`RunLimits`), then fails alone; a failed Node, Event or cause read is a
// line "{context}: {read} unavailable ({message})" in `errors`.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/object_summary.hpp"
#include "core/usage/types.hpp"
#include "core/usage/unavailable.hpp"

namespace quillfen::diag_causes {

// One terminated container state.
struct TerminationInfo {
  std::optional<std::string> reason;  // absent when missing or empty
  std::optional<std::string> finished_at;
  std::int32_t exit_code = 0;
  bool operator==(const TerminationInfo&) const = default;
};

// What a readiness probe checks.
struct ProbeExec {
  std::string command;  // the command's words joined with one space
  bool operator==(const ProbeExec&) const = default;
};
struct ProbeHttp {
  std::string path;  // "/" when the probe names none
  std::string port;  // a number in decimal, or the port's name
  bool operator==(const ProbeHttp&) const = default;
};
struct ProbeTcp {
  std::string port;
  bool operator==(const ProbeTcp&) const = default;
};
struct ProbeGrpc {
  std::string port;
  bool operator==(const ProbeGrpc&) const = default;
};
using ProbeSpec = std::variant<ProbeExec, ProbeHttp, ProbeTcp, ProbeGrpc>;

// One container of a pod's spec joined with its status.
struct ContainerCauseData {
  std::string name;
  std::string image;
  std::optional<std::string> waiting_reason;
  std::optional<std::string> waiting_message;
  std::optional<std::string> memory_limit;  // the quantity as written
  std::optional<TerminationInfo> last_termination;
  std::optional<TerminationInfo> termination;
  std::optional<ProbeSpec> readiness_probe;
  std::int32_t restart_count = 0;
  bool ready = false;
  bool running = false;
  bool operator==(const ContainerCauseData&) const = default;
};

using ConfigRef = std::pair<std::string, std::string>;  // kind ("ConfigMap"/"Secret"), name

// What the cause analysis needs of one pod beyond its report row.
struct PodCauseData {
  std::string context;
  std::string namespace_;
  std::string name;
  std::string phase;
  std::vector<ContainerCauseData> containers;
  std::vector<std::string> node_selector;  // "key=value" in key order
  std::vector<std::string> claims;         // in volume order, repeats kept
  std::vector<ConfigRef> config_refs;      // sorted, no repeats
  std::optional<std::string> created;
  std::optional<std::string> owner_name;  // first ReplicaSet owner
  std::optional<std::string> job_name;    // first Job owner
  std::map<std::string, std::string> labels;
  bool has_node_affinity = false;
  bool operator==(const PodCauseData&) const = default;
};

struct ReplicaSetSummary {
  std::string name;
  std::vector<std::string> images;  // "container=image" in template order
  std::optional<std::string> created;
  std::int64_t revision = 0;
  std::map<std::string, std::string> template_labels;  // without pod-template-hash
  std::int32_t replicas = 0;
  std::int32_t ready = 0;
  bool operator==(const ReplicaSetSummary&) const = default;
};

// One Deployment with the ReplicaSets it owns, highest revision first.
struct RolloutSummary {
  std::string context;
  std::string namespace_;
  std::string name;
  std::vector<ReplicaSetSummary> replica_sets;
  std::int32_t desired = 1;
  bool paused = false;
  bool deadline_exceeded = false;
  bool operator==(const RolloutSummary&) const = default;
};

using IngressRoute = std::pair<std::string, std::string>;  // ingress name, host ("" for none)

// One Service that selects pods.
struct ServiceCauseData {
  std::string context;
  std::string namespace_;
  std::string name;
  std::vector<IngressRoute> routes;
  std::map<std::string, std::string> selector;
  std::int32_t ready_endpoints = 0;
  bool operator==(const ServiceCauseData&) const = default;
};

// One PersistentVolumeClaim with what its StorageClass says.
struct ClaimCauseData {
  std::string context;
  std::string namespace_;
  std::string name;
  std::string phase;
  std::optional<std::string> created;
  std::optional<std::string> storage_class;  // as written; may be present and empty
  std::optional<std::string> provisioner;    // of the class found
  bool waits_for_first_consumer = false;
  // 1: the named class exists; 0: it does not; 2: not decided.
  std::uint8_t class_state = 2;
  // 0: no class named, a default exists; 1: no class named, no default; 2: not decided.
  std::uint8_t default_state = 2;
  bool operator==(const ClaimCauseData&) const = default;
};

// A ConfigMap or Secret changed after it was created.
struct ConfigChange {
  std::string context;
  std::string namespace_;
  std::string kind;
  std::string name;
  std::string changed_at;
  bool operator==(const ConfigChange&) const = default;
};

struct JobSummary {
  std::string context;
  std::string namespace_;
  std::string name;
  std::optional<std::string> cron_job;
  std::optional<std::string> created;
  std::optional<std::string> failed_reason;
  std::optional<std::string> failed_message;
  std::optional<std::string> failed_at;
  std::int32_t failed_pods = 0;
  bool failed = false;
  bool complete = false;
  bool operator==(const JobSummary&) const = default;
};

// The cause material of one context, or of several merged list by list.
struct CauseData {
  std::vector<PodCauseData> pod_causes;
  std::vector<RolloutSummary> rollouts;
  std::vector<JobSummary> jobs;
  std::vector<ServiceCauseData> services;
  std::vector<ClaimCauseData> claims;
  std::vector<ConfigChange> config_changes;
  bool operator==(const CauseData&) const = default;
};

// Appends every list of `more` to the same list of `into`, in order.
void merge(CauseData& into, CauseData&& more);

// One container whose log tail is wanted.
struct LogTarget {
  std::string context;
  std::string namespace_;
  std::string pod;
  std::string container;
  bool previous = false;
  bool operator==(const LogTarget&) const = default;
};

struct LogTailResult {
  std::string context;
  std::string namespace_;
  std::string pod;
  // At most three non-blank lines, oldest first; or the failure text.
  std::expected<std::vector<std::string>, std::string> lines;
  bool operator==(const LogTailResult&) const = default;
};

}  // namespace quillfen::diag_causes

namespace quillfen::diagnostics {

struct DiagPodRow {
  ResourceBounds bounds;
  std::optional<double> cpu_used_millicores;
  std::optional<double> memory_used_bytes;
  std::string context;
  std::string namespace_;
  std::string name;
  std::string phase;   // "Unknown" without status or phase
  std::string status;  // as the STATUS column of kubectl get pods
  std::optional<std::string> node;
  std::optional<std::string> last_terminated_reason;
  std::optional<std::int32_t> last_exit_code;
  std::optional<std::string> qos_class;
  std::optional<std::string> scheduling_message;
  std::optional<std::string> owner;  // "Kind/name" of the first owner
  // Seconds since creation, never below 0; absent when the pod carries no
  // creation time (an age made up from the clock would read as decades).
  std::optional<std::int64_t> age_seconds;
  // READY and RESTARTS as kubectl prints them (core/resources/pod_state.hpp).
  std::uint32_t ready_containers = 0;
  std::uint32_t containers = 0;
  // 64-bit: restart counts of many crash-looping containers summed in 32
  // bits would wrap to a negative figure.
  std::int64_t restarts = 0;
  bool operator==(const DiagPodRow&) const = default;
};

struct DiagNodeRow {
  std::optional<double> cpu_used_millicores;
  std::optional<double> memory_used_bytes;
  std::string context;
  std::string name;
  std::vector<std::string> pressure;
  std::string kubelet_version;
  double allocatable_cpu_millicores = 0;
  double allocatable_memory_bytes = 0;
  double requested_cpu_millicores = 0;
  double cpu_limits_millicores = 0;
  double requested_memory_bytes = 0;
  double memory_limits_bytes = 0;
  std::uint32_t pods = 0;
  std::uint32_t pods_allocatable = 0;
  bool ready = false;
  bool cordoned = false;
  bool operator==(const DiagNodeRow&) const = default;
};

struct DiagEventRow {
  std::string context;
  std::string namespace_;
  std::string object;  // "Kind/name"
  std::string reason;
  std::string message;
  std::string type;  // "Normal" when absent
  std::optional<std::string> first_seen;
  std::optional<std::string> last_seen;
  std::int32_t count = 1;
  bool operator==(const DiagEventRow&) const = default;
};

using UsageFailureKind = usage::UsageFailureKind;

struct DiagUsageState {
  std::optional<std::pair<UsageFailureKind, std::string>> failure;
  std::string context;
  std::vector<std::string> unanswered_nodes;  // ascending
  std::optional<usage::UsageSource> node_source;
  std::optional<usage::UsageSource> pod_source;
  bool operator==(const DiagUsageState&) const = default;
};

// A context whose lists across the cluster its user may not read: the
// namespaces read in their place (the user's readable ones, else the
// kubeconfig's), as the object list and the map read them.
struct ReadInstead {
  std::string context;
  std::vector<std::string> namespaces;
  bool operator==(const ReadInstead&) const = default;
};

struct DiagnosticsReport {
  std::vector<DiagNodeRow> nodes;
  std::vector<DiagPodRow> pods;
  std::vector<DiagEventRow> events;
  std::string generated_at;  // RFC 3339, "+00:00"
  // "{context}: {message}" for a context that failed, and
  // "{context}: {read} unavailable ({message})" for a read of an answering
  // context that failed, so that a missing section never reads as healthy.
  std::vector<std::string> errors;
  diag_causes::CauseData cause_data;
  std::vector<DiagUsageState> usage_states;
  std::vector<ReadInstead> read_instead;  // in request order
  bool operator==(const DiagnosticsReport&) const = default;
};

// What one answering context contributes.
struct ContextDiagnostics {
  DiagUsageState usage_state;
  std::vector<DiagNodeRow> nodes;
  std::vector<DiagPodRow> pods;
  std::vector<DiagEventRow> events;
  diag_causes::CauseData cause_data;
  std::vector<std::string> read_errors;  // already "{context}: ..." lines
  std::optional<ReadInstead> read_instead;
};

}  // namespace quillfen::diagnostics

namespace quillfen::timeline {

struct TimelineEntry {
  std::string context;
  std::string namespace_;
  std::string at;        // RFC 3339 UTC ending in "Z"
  std::string lane;      // "restart", "rollout", "event"
  std::string severity;  // "info", "warning", "critical"
  std::string object;    // "Kind/name"
  std::string title;
  std::optional<std::string> detail;
  std::uint64_t count = 1;
  bool operator==(const TimelineEntry&) const = default;
};

// A revision the API keeps of a Deployment (its ReplicaSet), StatefulSet
// or DaemonSet (its ControllerRevision) that was made before the window.
// The timeline shows none of these; the last one is what the workload ran
// as the window began, which a pass inside the window may have recorded.
struct EarlierRevision {
  std::string context;
  std::string namespace_;
  std::string workload;       // "Deployment/web", "StatefulSet/db", "DaemonSet/agent"
  std::string made;           // its creation, RFC 3339 UTC ending in "Z"
  std::int64_t revision = 0;  // the number it carries; 0 when none
  bool operator==(const EarlierRevision&) const = default;
};

// When a pod that has a restart entry was made. Its containers' restart
// counts count what happened since then: the restarts no record holds the
// time of happened between this and the last termination.
struct RestartedPod {
  std::string context;
  std::string namespace_;
  std::string object;   // "Pod/name"
  std::string created;  // RFC 3339 UTC ending in "Z"
  bool operator==(const RestartedPod&) const = default;
};

struct TimelineReport {
  std::vector<TimelineEntry> entries;  // newest first
  std::string generated_at;            // RFC 3339, "+00:00"
  std::vector<std::string> errors;
  std::int64_t window_seconds = 0;
  std::vector<EarlierRevision> earlier;  // not shown
  std::vector<RestartedPod> restarted_pods;  // not shown
  bool operator==(const TimelineReport&) const = default;
};

}  // namespace quillfen::timeline
