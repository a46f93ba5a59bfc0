#pragma once
// The collector's reads of Deployments, StatefulSets and DaemonSets: only
// what a rollout row takes (collector::Workload), read from the list's text
// (core/collector/workload_text.hpp). Asio: include from .cpp files only.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/collector/collector_rules.hpp"
#include "core/collector/workload_text.hpp"

namespace quillfen::collector {

// Every object of `resource`: one list across the cluster when `namespaces`
// is empty, else one per namespace (a name given twice is read once, at
// most 4 in flight), in namespace order. While one namespace answered, the
// others' failures are logged at Warn; when every one failed, the error
// text of the last one. k8s_read::list_kind's reading, into Workloads.
kube::Task<std::expected<std::vector<Workload>, std::string>> read_workloads(
    kube::Client client, kube::Resource resource, std::vector<std::string> namespaces);

}  // namespace quillfen::collector
