#pragma once
// The kubelet stats summary of one node, read through the API server's node
// proxy: its wire records, what a summary becomes (one node reading with one
// reading per pod), the failure kinds of a node read, the overall state of
// the kubelet source, and the pods' network rates, which need two readings
// of the same pod and so keep a process-wide memory keyed by pod uid.
//
// Light header: no Asio (the reads are declared in core/usage/stats_read.hpp).
//
// `usage` (kubelet): the kubelet stats summary through the node proxy: strict summary reader,
// node and pod readings, `collect_node_stats` (150 nodes at most, 6 at a time, 5 s each), the
// process-wide network-rate memory (`network_rates`, 900 s), `assemble_usage`,
// `kubelet_source_status`.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/usage/types.hpp"

namespace quillfen::usage {

// --- wire records (only the keys the program reads) -------------------------

struct RawInterface {
  std::optional<std::uint64_t> rx_bytes, tx_bytes, rx_errors, tx_errors;
};
struct RawNetwork {
  std::optional<std::string> time;
  std::vector<RawInterface> interfaces;
  RawInterface default_interface;  // the object's own figures
};
struct RawPod {
  std::string name, namespace_;
  std::optional<std::string> uid;
  std::vector<std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>>
      containers;  // (usageNanoCores, workingSetBytes)
  std::optional<std::uint64_t> cpu_nanocores;
  std::optional<std::uint64_t> working_set_bytes;
  std::optional<std::uint64_t> ephemeral_used_bytes;
  std::optional<RawNetwork> network;
};

// --- readings ---------------------------------------------------------------

struct PodNetworkReading {
  std::uint64_t rx_bytes = 0, tx_bytes = 0, rx_errors = 0, tx_errors = 0;
  std::int64_t time_unix = 0;
  bool operator==(const PodNetworkReading&) const = default;
};

struct KubeletPodReading {
  std::string namespace_, name;
  std::optional<std::string> uid;
  std::optional<double> cpu_millicores;
  std::optional<double> memory_bytes;  // working set
  std::optional<double> ephemeral_used_bytes;
  std::optional<PodNetworkReading> network;
  bool operator==(const KubeletPodReading&) const = default;
};

struct KubeletNodeReading {
  std::optional<double> cpu_millicores;
  std::optional<double> memory_bytes;  // working set
  std::optional<double> fs_used_bytes;
  std::optional<double> fs_capacity_bytes;
  std::vector<KubeletPodReading> pods;
  bool operator==(const KubeletNodeReading&) const = default;
};

using NodeOutcome = std::variant<KubeletNodeReading, KubeletFailure>;

// Nodes beyond this many (in ascending name order) are not read.
inline constexpr std::size_t kKubeletNodeCap = 150;
inline constexpr std::size_t kKubeletParallel = 6;
inline constexpr std::chrono::seconds kKubeletTimeout{5};
// Rate memory entries older than this are dropped.
inline constexpr std::chrono::seconds kRateMemoryTtl{900};

// "/api/v1/nodes/{}/proxy/stats/summary".
std::string node_summary_path(std::string_view node);

// The whole summary, or "unreadable kubelet summary: ..." naming the fault.
// Text of the plain form kubelets write is read by a quick reader of its
// own; any other is read by the strict one, with the same results.
std::expected<KubeletNodeReading, std::string> parse_kubelet_summary(std::string_view text);
// The quick reader alone: nothing for text it does not take (of another
// form, or faulty).
std::optional<KubeletNodeReading> parse_plain_kubelet_summary(std::string_view text);
// The strict reader alone, through a document of the text's tokens.
std::expected<KubeletNodeReading, std::string> parse_kubelet_summary_strict(std::string_view text);
KubeletPodReading pod_reading(const RawPod& raw);
std::optional<PodNetworkReading> pod_network_reading(const RawNetwork& raw);
// 403 gives Forbidden with the message; any other code Failed "{code}: {message}".
KubeletFailure api_failure(std::uint16_t code, std::string message);

// Rates in bytes per second of kubelet time, or none on a pod's first
// reading, after a counter reset, after time went back, or when the last
// reading is 900 s old or more. Remembers the reading either way.
using NetworkRates = std::pair<std::optional<double>, std::optional<double>>;
std::optional<NetworkRates> network_rates(const std::string& uid, const PodNetworkReading& reading);
// The same with the monotonic clock's reading given (tests).
std::optional<NetworkRates> network_rates_at(const std::string& uid,
                                             const PodNetworkReading& reading,
                                             std::chrono::steady_clock::time_point now);

// Merges the nodes' readings of one read into the usage being built, one
// node at a time (`add`): filesystem figures always, CPU and memory when the
// NodeMetrics list failed; pod readings when pods were asked for (PodMetrics
// figures stay where they exist). The pods already there are found through a
// hash of their keys, made on the first look: at 100,000 pods the ordered
// map's search was most of the merge. While it lives, the usage's pods
// change through it alone.
class UsageAssembly {
 public:
  UsageAssembly(ClusterUsage& usage, const UsageOptions& options, bool node_metrics_failed,
                bool pod_metrics_failed);
  ~UsageAssembly();
  UsageAssembly(const UsageAssembly&) = delete;
  UsageAssembly& operator=(const UsageAssembly&) = delete;

  void add(const std::string& node, const KubeletNodeReading& reading);

 private:
  struct PodIndex;
  PodIndex& index();

  ClusterUsage& usage_;
  const UsageOptions& options_;
  bool node_metrics_failed_, pod_metrics_failed_;
  std::unique_ptr<PodIndex> index_;
  std::vector<std::optional<PodNetworkUsage>> networks_;  // a node's, kept for its room
};

// One node's reading merged alone, as UsageAssembly does.
void assemble_usage(ClusterUsage& usage, const std::string& node, const KubeletNodeReading& reading,
                    const UsageOptions& options, bool node_metrics_failed, bool pod_metrics_failed);

// The state after a read, from the outcomes of the nodes read (no Skipped),
// in arrival order.
KubeletSourceStatus kubelet_source_status(const std::vector<const NodeOutcome*>& outcomes);

}  // namespace quillfen::usage
