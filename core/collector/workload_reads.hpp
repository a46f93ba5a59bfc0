#pragma once
// The collector's reads of Deployments, StatefulSets and DaemonSets: only
// what a rollout row takes (collector::Workload), read from the list's text
// without building its objects (a pass over 10,000 pods spent 8 % of its
// time parsing the workloads whole). Asio: include from .cpp files only.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/collector/collector_rules.hpp"

namespace quillfen::collector {

// The items of a list answer's text, each as workload_of reads the object;
// an error where the text is no JSON object with an array (or null) of
// items.
std::expected<std::vector<Workload>, std::string> workloads_of_list(std::string_view text);

// Every object of `resource`: one list across the cluster when `namespaces`
// is empty, else one per namespace (a name given twice is read once, at
// most 4 in flight), in namespace order. While one namespace answered, the
// others' failures are logged at Warn; when every one failed, the error
// text of the last one. k8s_read::list_kind's reading, into Workloads.
kube::Task<std::expected<std::vector<Workload>, std::string>> read_workloads(
    kube::Client client, kube::Resource resource, std::vector<std::string> namespaces);

}  // namespace quillfen::collector
