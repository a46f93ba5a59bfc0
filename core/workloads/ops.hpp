#pragma once
// The operations that change objects in a cluster on the user's request:
// delete any object, scale a Deployment, restart a Deployment, StatefulSet
// or DaemonSet. Each takes the context's client from the cache, makes at
// most one request and returns success or one sentence to show as it is.
//
// `workloads`: `delete_object`, `scale_deployment`, `restart_workload`.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/api_client/client.hpp"
#include "core/workloads/patches.hpp"

namespace quillfen::workloads {

kube::Task<std::expected<void, std::string>> delete_object(std::string context, std::string kind,
                                                           std::string name, std::string group,
                                                           std::string version, std::string plural,
                                                           std::optional<std::string> ns);

kube::Task<std::expected<void, std::string>> scale_deployment(std::string context, std::string ns,
                                                              std::string name,
                                                              std::int32_t replicas);

kube::Task<std::expected<void, std::string>> restart_workload(std::string context, std::string ns,
                                                              std::string kind, std::string name);

}  // namespace quillfen::workloads
