#pragma once
// The records of one context's usage, shared by the live read (live.hpp)
// and the kubelet reads (stats.hpp): per-node and per-pod figures, each
// node's kubelet failure and the state of the kubelet source.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillfen::usage {

enum class UsageSource : std::uint8_t { MetricsServer, Kubelet };

// Amounts of a Node's capacity or allocatable list; absent when missing or
// unreadable.
struct ResourceAmounts {
  std::optional<double> cpu_millicores;
  std::optional<double> memory_bytes;
  std::optional<double> ephemeral_storage_bytes;
  std::optional<double> pods;
  bool operator==(const ResourceAmounts&) const = default;
};

struct NodeUsage {
  std::optional<double> cpu_millicores;
  std::optional<double> memory_bytes;
  std::optional<double> fs_used_bytes;
  std::optional<double> fs_capacity_bytes;
  ResourceAmounts capacity;
  ResourceAmounts allocatable;
  std::optional<UsageSource> source;
  bool operator==(const NodeUsage&) const = default;
};

struct PodNetworkUsage {
  std::optional<double> rx_bytes_per_second;
  std::optional<double> tx_bytes_per_second;
  std::uint64_t rx_errors = 0;
  std::uint64_t tx_errors = 0;
  bool operator==(const PodNetworkUsage&) const = default;
};

struct PodUsage {
  std::optional<double> cpu_millicores;
  std::optional<double> memory_bytes;
  std::optional<double> ephemeral_used_bytes;
  std::optional<PodNetworkUsage> network;
  UsageSource source = UsageSource::MetricsServer;
  bool operator==(const PodUsage&) const = default;
};

using PodKey = std::pair<std::string, std::string>;  // namespace ("" when none), name

// Why a node has no kubelet reading.
struct KubeletFailure {
  enum class Kind : std::uint8_t { Forbidden, TimedOut, Failed, Skipped };
  Kind kind = Kind::Failed;
  std::string text;  // Forbidden: the API's message; Failed: what went wrong
  bool operator==(const KubeletFailure&) const = default;
};

// The kubelet source after one usage read.
struct KubeletSourceStatus {
  enum class Kind : std::uint8_t { NoNodes, Available, Forbidden, Unreachable };
  Kind kind = Kind::NoNodes;
  std::string text;  // Forbidden: the message; Unreachable: the first failure's text
  bool operator==(const KubeletSourceStatus&) const = default;
};

struct ClusterUsage {
  KubeletSourceStatus kubelet;
  std::map<std::string, NodeUsage> nodes;
  std::map<PodKey, PodUsage> pods;
  std::map<std::string, KubeletFailure> node_failures;
  bool metrics_api_answered = false;
  // The metrics API refused this account (403): it is there, and installing
  // metrics-server is no remedy.
  bool metrics_api_forbidden = false;
  bool operator==(const ClusterUsage&) const = default;
};

struct UsageOptions {
  std::vector<std::string> node_names;
  bool nodes = false;
  bool pods = false;
  bool pod_kubelet = false;
};

}  // namespace quillfen::usage
