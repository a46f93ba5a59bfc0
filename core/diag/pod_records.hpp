#pragma once
// Pods as the diagnostics read them: what the report's pod rows, the node
// load, the pod cause data and the live timeline's restarts use of a pod,
// read once per pod. A list of 10,000 pods is tens of megabytes of text;
// held as parsed values it took hundreds of MiB to read a handful of members
// of each, so the list texts are read straight into these records (as the
// events are, core/diag/event_records.hpp).
//
// One reading rule serves list texts and parsed values alike: a record read
// from a pod's text equals the one read from its parsed value. Members of
// another type read as absent, as the value road always read them; a member
// named twice reads as its last value.
//
// The in-app collector's sampling pass reads its pods through these records
// too; fields its own rules need go here, beside the report's.
//
// Light header: no JSON library, no Asio.
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/api_client/error.hpp"
#include "core/diag/event_records.hpp"
#include "core/diag/types.hpp"
#include "core/object_summary.hpp"
#include "core/resources/pod_state.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::diag_records {

// A container's terminated state (its `state.terminated` or
// `lastState.terminated`).
struct TerminatedRecord {
  std::optional<std::string> reason;             // when a string (the empty one included)
  std::optional<k8s_time::Instant> finished_at;  // when it reads as RFC 3339
  std::int64_t exit_code = 0;                    // 0 when absent or not an integer
  std::int64_t signal = 0;                       // 0 when absent or not an integer
  bool operator==(const TerminatedRecord&) const = default;
};

// One entry of `status.containerStatuses` or `status.initContainerStatuses`
// (an entry that is no object gives an empty record: the entries keep their
// places).
struct ContainerStatusRecord {
  std::optional<std::string> name;  // when a string
  bool ready = false;
  // A JSON integer, 0 otherwise; one beyond the signed 64-bit range is held
  // at its top.
  std::int64_t restart_count = 0;
  // The members `state` holds, whatever their values.
  bool waiting = false;
  bool running = false;
  std::optional<std::string> waiting_reason;
  std::optional<std::string> waiting_message;
  std::optional<TerminatedRecord> terminated;       // state.terminated
  std::optional<TerminatedRecord> last_terminated;  // lastState.terminated
  // An init container's status whose spec restarts Always: a native
  // sidecar, one of the pod's containers once started.
  bool sidecar = false;
  bool operator==(const ContainerStatusRecord&) const = default;
};

// One entry of `spec.containers` or `spec.initContainers`.
struct ContainerSpecRecord {
  std::string name;                         // "" when absent
  std::string image;                        // "" when absent
  std::optional<std::string> memory_limit;  // resources.limits.memory as written
  std::optional<diag_causes::ProbeSpec> readiness_probe;
  bool operator==(const ContainerSpecRecord&) const = default;
};

struct OwnerRecord {
  std::string kind;  // "" when absent
  std::string name;  // "" when absent
  bool operator==(const OwnerRecord&) const = default;
};

struct PodRecord {
  // metadata
  std::string namespace_;                    // "" when absent
  std::string name;                          // "" when absent
  std::optional<k8s_time::Instant> created;  // creationTimestamp, when it reads
  bool deleting = false;                     // a deletionTimestamp member is there
  std::vector<OwnerRecord> owners;           // ownerReferences in order
  std::map<std::string, std::string> labels;

  // spec (all empty without one)
  std::optional<std::string> node_name;
  std::vector<ContainerSpecRecord> containers;
  std::vector<ContainerSpecRecord> init_containers;
  // Requests and limits by the one rule of the pod totals
  // (core/resources/pod_totals.hpp): a limit only when every long-running container
  // sets one.
  ResourceBounds bounds;
  std::vector<diag_causes::ConfigRef> config_refs;  // sorted, no repeats
  std::vector<std::string> claims;                  // in volume order, repeats kept
  std::vector<std::string> node_selector;           // "key=value" in key order
  bool has_node_affinity = false;

  // status
  bool has_status = false;  // status is an object
  std::optional<std::string> phase;
  std::optional<std::string> reason;
  std::optional<std::string> qos_class;
  // The message of the first PodScheduled condition whose status is "False".
  std::optional<std::string> unscheduled_message;
  // A condition of type "Ready" has status "True" (both exact).
  bool ready = false;
  std::vector<ContainerStatusRecord> statuses;       // containerStatuses in order
  std::vector<ContainerStatusRecord> init_statuses;  // initContainerStatuses in order
  // STATUS, READY and RESTARTS as every view shows them.
  resources::PodState state;

  // The pod's moments as its timeline shows them (creation and deletion
  // from the metadata's texts, then the status's), oldest first.
  std::vector<PodMoment> moments;

  // The phase, "Unknown" without status or phase.
  std::string phase_or_unknown() const { return phase.value_or("Unknown"); }
  bool operator==(const PodRecord&) const = default;
};

// What the node rows read of a pod: its node, its phase and its totals, by
// the same rule as a PodRecord's. The cluster-wide pod list, read only for
// the node totals when the report covers a few namespaces, is read into
// these: the whole record of every pod of the cluster was most of that
// list's reading.
struct PodLoadRecord {
  std::optional<std::string> phase;      // status.phase, when a string
  std::optional<std::string> node_name;  // spec.nodeName, when a string
  ResourceBounds bounds;
  bool operator==(const PodLoadRecord&) const = default;
};
using PodLoadRecords = std::vector<PodLoadRecord>;

using PodRecords = std::vector<PodRecord>;
// What the builders read: a list of records (a braced list of parsed values
// never converts to it, so their overloads for parsed values stay apart).
using PodView = std::span<const PodRecord>;
using ListedPods = std::expected<PodRecords, std::string>;

// One pod from its parsed value.
PodRecord pod_record(const nlohmann::json& pod);
PodRecords pod_records(const std::vector<nlohmann::json>& pods);

// A pods list answer's text read straight into records: the same records
// as decoding the list and reading each item, and the same errors for text
// that is no list.
std::expected<PodRecords, kube::Error> pod_records_from_text(std::string body);

using PodPage = RecordPage<PodRecord>;
std::expected<PodPage, kube::Error> pod_page_from_text(std::string body);

// The same for the node rows' few fields.
PodLoadRecord pod_load_record(const nlohmann::json& pod);
using PodLoadPage = RecordPage<PodLoadRecord>;
std::expected<PodLoadPage, kube::Error> pod_load_page_from_text(std::string body);

}  // namespace quillfen::diag_records
