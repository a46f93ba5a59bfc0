#pragma once
// The cluster graph: the objects of one or more contexts and namespaces as
// nodes with their health and figures, and the relations between them as
// typed edges. Plain values, made once by the build and then only read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time_stamps.hpp"
#include "core/usage/types.hpp"

namespace quillfen::core_graph {

// Health texts, worst first.
inline constexpr std::string_view kFailed = "Failed";
inline constexpr std::string_view kWarning = "Warning";
inline constexpr std::string_view kUnknown = "Unknown";
inline constexpr std::string_view kReady = "Ready";

// Relation texts.
inline constexpr std::string_view kContains = "contains";
inline constexpr std::string_view kRoutes = "routes";
inline constexpr std::string_view kOwns = "owns";
inline constexpr std::string_view kSchedules = "schedules";
inline constexpr std::string_view kMounts = "mounts";

enum class EdgeKind : std::uint8_t {
  Contains = 0,
  Routes = 1,
  Owns = 2,
  Schedules = 3,
  Mounts = 4
};
enum class GraphNodeHealth : std::uint8_t { Failed = 0, Warning = 1, Unknown = 2, Ready = 3 };

// One kept Warning event of an object.
struct NodeWarning {
  std::string reason;   // "Unknown" when the event has none
  std::string message;  // empty when the event has none
  std::string event_type = "Warning";
  bool operator==(const NodeWarning&) const = default;
};

struct GraphNode {
  std::string id;  // "{context}/{kind}/{namespace}/{name}", namespace empty when cluster-scoped
  std::string kind;
  std::string kind_label;
  std::string name;
  std::optional<std::string> namespace_;
  std::string context;
  std::string health;
  std::optional<std::string> status;
  std::optional<std::string> age;  // as of the build
  // The creation time the age is counted from, for a view that tells it
  // when it draws (a graph a refresh found unchanged is kept for a while).
  std::optional<k8s_time::Instant> created;
  std::optional<std::vector<NodeWarning>> warnings;  // absent when there are none
  std::vector<std::string> warning_reasons;
  // Pods only.
  std::optional<std::int32_t> restarts;
  std::optional<std::int32_t> ready_containers;
  std::optional<std::int32_t> containers;
  std::optional<double> cpu_millicores;
  std::optional<double> memory_bytes;
  std::optional<double> cpu_request_millicores;
  std::optional<double> memory_request_bytes;
  std::optional<double> cpu_limit_millicores;
  std::optional<double> memory_limit_bytes;
  std::optional<double> net_rx_bps;
  std::optional<double> net_tx_bps;
  std::optional<double> net_errors;
  std::int32_t size = 0;
  bool operator==(const GraphNode&) const = default;
};

struct GraphEdge {
  std::string from;
  std::string to;
  std::string relation;
  std::string label;
  bool operator==(const GraphEdge&) const = default;
};

// A namespace of which some read failed or ran out of time: its part of the
// graph may lack objects.
struct FailedNamespace {
  std::string context;
  std::string namespace_;
  std::string error;  // the first failure's text
  bool operator==(const FailedNamespace&) const = default;
};

struct ClusterGraph {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  std::vector<std::string> kind_order;
  std::vector<FailedNamespace> failed_namespaces;
  // Set only by a build with a memory of the last one whose every read
  // answered as then: nothing was made (the lists above are empty), and the
  // graph of that build stands.
  bool as_before = false;
  // With `as_before`, when only the usage read differs from the last
  // build's: that build's graph stands with its pods' usage figures brought
  // to this read's (refresh_usage_figures).
  std::optional<usage::ClusterUsage> usage;
};

}  // namespace quillfen::core_graph
