#pragma once
// Reading metrics-server's state in one context (the APIService, the
// Deployment, its pods and, when it is not ready, their log tails and
// warning events), the switch that stops it from verifying kubelet
// certificates, and the wait until it is ready. Every call reads anew.
//
// Asio: include from .cpp files only (core/metrics_server/types.hpp holds
// the records).
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "core/api_client/client.hpp"
#include "core/metrics_server/types.hpp"

namespace quillfen::metrics_server {

inline constexpr std::chrono::seconds kStatusLimit{15};
inline constexpr int kLogTailLines = 200;

// The APIService kind for the client's generic access.
kube::Resource apiservice_resource();

// The reading itself; the error text is meant for the user as it stands.
kube::Task<std::expected<MetricsServerFacts, std::string>> metrics_server_status(std::string context);

// The reading under its 15-second budget, explained. Never fails: a failed
// read or the budget running out is Unknown with the reason.
kube::Task<MetricsServerStatus> status_with_timeout(std::string context);
// The same with another budget (tests).
kube::Task<MetricsServerStatus> status_within(std::string context, std::chrono::milliseconds limit);

// A metrics-server Deployment in any namespace the account may list, by the
// match rule without a wanted name: namespace and name, or none. An error
// only when the cluster-wide list and the one of kube-system both fail.
kube::Task<std::expected<std::optional<std::pair<std::string, std::string>>, std::string>>
find_existing_deployment(std::string context);

// Adds --kubelet-insecure-tls to the metrics-server container's args.
kube::Task<std::expected<void, std::string>> add_insecure_tls(std::string context, std::string ns,
                                                              std::string name);

// Reads the status until it is Ready, cannot become ready by waiting (the
// kubelet certificate cause), or the limit is near; the last status read.
kube::Task<MetricsServerStatus> wait_until_ready(std::string context,
                                                 std::chrono::milliseconds limit,
                                                 std::chrono::milliseconds interval);
// The same, each read with its own budget (tests).
kube::Task<MetricsServerStatus> wait_until_ready_within(std::string context,
                                                        std::chrono::milliseconds limit,
                                                        std::chrono::milliseconds interval,
                                                        std::chrono::milliseconds read_limit);

}  // namespace quillfen::metrics_server
