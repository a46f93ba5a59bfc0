#pragma once
// What the graph reads of a cluster: the Node list with the context's live
// usage, and the object lists of its namespaces (each across the cluster or
// in one namespace, a page of 500 at a time), every request with a time
// limit. A list read with the digests of its pages in the last pass keeps
// the pages that answer as then unread (as the bytes they came packed in),
// so that a pass whose every list did so reads nothing into records at all.
// Asio: include from .cpp files only.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/graph/namespace_objects.hpp"
#include "core/usage/types.hpp"

namespace quillfen::core_graph {

// Objects a page of a list asks for.
inline constexpr std::int64_t kListPage = 500;

// One list answer of a kind in a namespace, given up after `limit`: its
// text, or the error text (the client's, or the time-out's).
kube::Task<std::expected<std::string, std::string>> list_text_in_namespace(
    kube::Client client, kube::Resource resource, std::string ns, std::chrono::milliseconds limit,
    kube::ListParams params);

// Pod name to summed usage of the namespace's PodMetrics; empty when the
// metrics API did not answer.
kube::Task<PodMetricsMap> read_pod_metrics(kube::Client client, std::string ns,
                                           std::chrono::milliseconds limit);

// Every read of the namespace at once, each answer read straight into the
// graph's records as it comes. The pod metrics are read only when
// `with_pod_metrics` is set: the context's usage read has them otherwise.
kube::Task<NamespaceObjects> read_namespace_objects(kube::Client client, std::string ns,
                                                    std::chrono::milliseconds limit,
                                                    bool with_pod_metrics);

// The resource a list reads ("pods", "secrets", ...).
std::string_view list_plural(ObjectList list);

// A page kept unread: the bytes the server packed it in, else its text.
struct HeldPage {
  std::string bytes;
  bool packed = false;
};

// One list of a pass: a digest for each of its pages (or one for its
// failure, the hash of its text), the failure's text, and the pages held
// unread because they answered as in the last pass.
struct ListPass {
  std::vector<std::uint64_t> digests;
  std::optional<std::string> error;
  bool refused = false;  // the failure is the API's refusal (403)
  std::vector<HeldPage> held;
  std::size_t max_bytes = 0;  // what a held page may unpack to (the client's cap)
  // A page's digest could not be made: this pass is no ground for the next.
  bool undigested = false;
};

// Reads one list (in namespace `ns`, or across the cluster) page by page.
// While `last` (the list's digests in the last pass; may be null) matches
// and `changed` is clear, pages are held; at the first page that differs
// (or once `changed` is set by another list of the pass) the held pages and
// every later one are read into `into` as they come, and `changed` is set.
// A failure ends the list: pages already read stay in `into` (the caller
// empties the member) and the failure is `error`.
kube::Task<ListPass> read_list(kube::Client client, ObjectList list, std::optional<std::string> ns,
                               std::chrono::milliseconds limit,
                               const std::vector<std::uint64_t>* last, std::atomic<bool>& changed,
                               NamespaceTarget into);

// Reads the held pages of a list into `into`; the error text of one that no
// longer reads (the pass then stands as failed for that list).
std::optional<std::string> read_held(ListPass& pass, ObjectList list, const NamespaceTarget& into);

// The log line and the member flags of a list that failed in a namespace.
void note_list_failure(NamespaceObjects& objects, ObjectList list, const std::string& ns,
                       const std::string& error);

struct NodesAndUsage {
  std::expected<std::vector<nlohmann::json>, std::string> nodes;
  usage::ClusterUsage usage;
};
// The cluster's Node list (read once) and the context's pod usage, whose
// kubelet reads take the listed names. The kubelets are read for the pods'
// network rates only with `pod_network`; without it only when the metrics
// API gives no pod figures.
kube::Task<NodesAndUsage> read_nodes_and_usage(kube::Client client, std::chrono::milliseconds limit,
                                               bool pod_network);

}  // namespace quillfen::core_graph
