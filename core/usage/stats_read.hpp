#pragma once
// The kubelet reads of one context (Asio: include from .cpp files only).
#include "core/api_client/client.hpp"
#include "core/usage/stats.hpp"

namespace quillfen::usage {

// One node's summary through the node proxy, within 5 s.
kube::Task<NodeOutcome> fetch_node_summary(kube::Client client, std::string node);
// The summaries of the named nodes: sorted, duplicates dropped, the first
// 150 read at most 6 at a time, the rest Skipped. Results in arrival order
// (Skipped ones last).
kube::Task<std::vector<std::pair<std::string, NodeOutcome>>> collect_node_stats(
    kube::Client client, std::vector<std::string> node_names);

}  // namespace quillfen::usage
