#pragma once
// The report's sections built from the lists one context answered: a row
// per pod (with kubectl's STATUS text), a row per node with the load of
// the pods placed on it, the newest events, and the state of the usage
// reading. Pure: the lists are only read.
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/diag/event_records.hpp"
#include "core/diag/pod_records.hpp"
#include "core/diag/types.hpp"

namespace quillfen::diagnostics {

// Events kept per context, newest first.
inline constexpr std::size_t kEventRowCap = 500;

// The STATUS column of `kubectl get pods`: the pod's one state text
// (core/resources/pod_state.hpp), which every view shows.
std::string pod_status_text(const diag_records::PodRecord& pod);
std::string pod_status_text(const nlohmann::json& pod);

// A container's own requests and limits.
ResourceBounds container_resources(const nlohmann::json& container);
// A pod's effective requests and limits, by the one rule of the pod totals
// (core/resources/pod_totals.hpp): a limit exists only when every long-running
// container sets one. Four absent amounts without a spec.
ResourceBounds pod_resources(const nlohmann::json& pod);

// The time text of an RFC 3339 field (absent when missing or unreadable).
std::optional<std::string> timestamp_text(const nlohmann::json* timestamp);
// An event's "last seen" text: last timestamp, else event time, else first.
std::optional<std::string> rfc3339_text(const nlohmann::json* last, const nlohmann::json* first,
                                        const nlohmann::json* event_time);
// An event's "first seen" text: first timestamp, else event time, else last.
std::optional<std::string> rfc3339_text_micro(const nlohmann::json* last,
                                              const nlohmann::json* first,
                                              const nlohmann::json* event_time);

using PodUsageMap = std::map<usage::PodKey, usage::PodUsage>;
using NodeUsageMap = std::map<std::string, usage::NodeUsage>;

// One row per pod, in list order; ages counted from `now_unix`.
std::vector<DiagPodRow> pod_rows(const std::string& context, diag_records::PodView pods,
                                 const PodUsageMap& usage, std::int64_t now_unix);
std::vector<DiagPodRow> pod_rows(const std::string& context, diag_records::PodView pods,
                                 const PodUsageMap& usage);
// The same of the pods' parsed values.
std::vector<DiagPodRow> pod_rows(const std::string& context,
                                 const std::vector<nlohmann::json>& pods, const PodUsageMap& usage,
                                 std::int64_t now_unix);
std::vector<DiagPodRow> pod_rows(const std::string& context,
                                 const std::vector<nlohmann::json>& pods, const PodUsageMap& usage);

// One row per node, in list order; the load from `pods` (the cluster-wide
// list when it could be read), each pod counted by the totals its record
// holds.
std::vector<DiagNodeRow> node_rows(const std::string& context,
                                   const std::vector<nlohmann::json>& nodes,
                                   diag_records::PodView pods, const NodeUsageMap& usage);
std::vector<DiagNodeRow> node_rows(const std::string& context,
                                   const std::vector<nlohmann::json>& nodes,
                                   std::span<const diag_records::PodLoadRecord> pods,
                                   const NodeUsageMap& usage);
std::vector<DiagNodeRow> node_rows(const std::string& context,
                                   const std::vector<nlohmann::json>& nodes,
                                   const std::vector<nlohmann::json>& pods,
                                   const NodeUsageMap& usage);

// Warnings and a few routine events, newest first, at most kEventRowCap.
std::vector<DiagEventRow> event_rows(const std::string& context,
                                     const diag_records::EventRecords& events);
// The same of the events' parsed values.
std::vector<DiagEventRow> event_rows(const std::string& context,
                                     const std::vector<nlohmann::json>& events);

DiagUsageState usage_state(const std::string& context, const usage::ClusterUsage& usage);

}  // namespace quillfen::diagnostics
