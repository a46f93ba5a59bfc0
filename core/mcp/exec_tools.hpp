#pragma once
// The fifteen cluster tools, each one asynchronous step that the frame
// (exec.hpp) runs after the context check with the checked arguments, and
// the pure row builders the tests reach. One source file per family:
// exec_context.cpp (contexts, namespaces, API resources), exec_objects.cpp
// (listing and reading objects), exec_events.cpp, exec_pods.cpp (logs and
// metrics), exec_diagnostics.cpp (diagnostics and timeline),
// exec_topology.cpp, exec_history.cpp, exec_actions.cpp.
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/cluster/events.hpp"
#include "core/diag/types.hpp"
#include "core/graph/graph_types.hpp"
#include "core/mcp/exec.hpp"
#include "core/mcp/tools.hpp"
#include "core/usage/pod_reading.hpp"

namespace quillfen::mcp_exec {

// Every JSON answer is sized to fit this.
inline constexpr std::size_t kAnswerChars = 60'000;

// ---- Contexts, namespaces, API resources ----
kube::Task<ToolOutcome> list_contexts(McpToolSettings settings);
kube::Task<ToolOutcome> list_namespaces(std::string context, McpToolSettings settings);
kube::Task<ToolOutcome> list_api_resources(mcp_tools::ListApiResources args, std::string context);
// The answer text of list_api_resources over the served kinds.
std::string api_resources_text(std::vector<mcp_resolve::KindInfo> kinds,
                               const std::optional<std::string>& search, std::string_view context);

// ---- Objects ----
kube::Task<ToolOutcome> list_objects(mcp_tools::ListObjects args, std::string context,
                                     McpToolSettings settings);
kube::Task<ToolOutcome> get_object(mcp_tools::GetObject args, std::string context,
                                   McpToolSettings settings);
// managedFields and the last-applied annotation go; unless Secret values are
// exposed, the copilot's redaction follows. Returns how many values it masked.
std::size_t strip_object_noise(std::string_view kind, nlohmann::json& object,
                               bool expose_secret_values);

// ---- Events ----
kube::Task<ToolOutcome> get_events(mcp_tools::GetEvents args, std::string context,
                                   McpToolSettings settings);
// A row and the instant it sorts by (absent: no time, sorted last).
struct EventRow {
  nlohmann::json row;
  std::optional<std::int64_t> sort_ns;
};
EventRow event_listing_row(const nlohmann::json& event);
EventRow event_record_row(const k8s_events::EventSummary& record);
void keep_warning_rows(std::vector<EventRow>& rows);
// Newest first, rows without a time last; equal instants keep their order.
void sort_event_rows(std::vector<EventRow>& rows);

// ---- Pods ----
kube::Task<ToolOutcome> get_pod_logs(mcp_tools::GetPodLogs args, std::string context,
                                     McpToolSettings settings);
kube::Task<ToolOutcome> get_pod_metrics(mcp_tools::GetPodMetrics args, std::string context,
                                        McpToolSettings settings);
std::vector<std::string> other_containers(const std::vector<std::string>& names,
                                          std::string_view chosen);
struct ContainerUsage {
  std::optional<double> cpu_millicores;
  std::optional<double> memory_bytes;
};
std::map<std::string, ContainerUsage> usage_by_container(
    const std::vector<usage::ContainerReading>& containers);
nlohmann::json pod_usage_rows(const std::vector<usage::ContainerResources>& declared,
                              const std::map<std::string, ContainerUsage>& usage);
// The log body within `max_chars`: the newest whole lines, or the end of a
// last line longer than that after "…"; with the number of lines dropped.
struct LogTail {
  std::string text;
  std::size_t dropped = 0;
};
LogTail log_tail(std::string_view text, std::size_t max_bytes, std::size_t max_chars);

// ---- Diagnostics and timeline ----
kube::Task<ToolOutcome> get_cluster_diagnostics(mcp_tools::GetClusterDiagnostics args,
                                                std::string context, McpToolSettings settings);
kube::Task<ToolOutcome> get_timeline(mcp_tools::GetTimeline args, std::string context,
                                     McpToolSettings settings);
enum class Severity { Critical, Warning };
std::optional<Severity> problem_severity(const diagnostics::DiagPodRow& pod);
std::vector<nlohmann::json> node_rows(const std::vector<diagnostics::DiagNodeRow>& nodes);
std::vector<nlohmann::json> problem_pod_rows(
    const std::vector<std::pair<Severity, const diagnostics::DiagPodRow*>>& pods, std::size_t cap);
std::vector<nlohmann::json> warning_event_rows(
    const std::vector<const diagnostics::DiagEventRow*>& events, std::size_t cap, bool scrub);
// The diagnostics answer of a report (sized to fit).
std::expected<std::string, std::string> diagnostics_answer(
    const diagnostics::DiagnosticsReport& report, std::string_view context, bool scrub);
std::vector<nlohmann::json> timeline_rows(const std::vector<timeline::TimelineEntry>& entries,
                                          std::size_t limit, bool scrub);

// ---- Topology ----
kube::Task<ToolOutcome> get_topology(mcp_tools::GetTopology args, std::string context,
                                     McpToolSettings settings);
nlohmann::json topology_node_json(const core_graph::GraphNode& node);
// The answer of a graph (sized to fit); `errors` as the tool gathered them.
std::expected<std::string, std::string> topology_answer(const core_graph::ClusterGraph& graph,
                                                        std::string_view context, std::size_t limit,
                                                        std::vector<std::string> errors,
                                                        bool scrub);

// ---- History ----
kube::Task<ToolOutcome> get_history(mcp_tools::GetHistory args, std::string context,
                                    McpToolSettings settings);

// ---- Actions ----
kube::Task<ToolOutcome> delete_object(mcp_tools::DeleteObject args, std::string context);
kube::Task<ToolOutcome> scale_deployment(mcp_tools::ScaleDeployment args, std::string context);
kube::Task<ToolOutcome> restart_workload(mcp_tools::RestartWorkload args, std::string context);
// The namespace to use for the kind: the given one for a namespaced kind
// (an error without one), none for a cluster-scoped kind.
std::expected<std::optional<std::string>, std::string> namespace_for_kind(
    const mcp_resolve::KindInfo& kind, const std::optional<std::string>& ns);
std::string namespaced_name_text(const std::optional<std::string>& ns, std::string_view name);

}  // namespace quillfen::mcp_exec
