#pragma once
// The live usage read of one context (Asio: include from .cpp files only).
#include "core/api_client/client.hpp"
#include "core/usage/live.hpp"

namespace quillfen::usage {

// Node list (for capacities), NodeMetrics and PodMetrics side by side.
kube::Task<ClusterUsage> fetch_usage(kube::Client client, UsageOptions options);
// The same with the Node list the caller has already read: it is not listed
// again.
kube::Task<ClusterUsage> fetch_usage(kube::Client client, UsageOptions options,
                                     std::vector<nlohmann::json> nodes);

}  // namespace quillfen::usage
