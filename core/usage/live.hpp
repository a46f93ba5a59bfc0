#pragma once
// Live CPU and memory usage of one context's nodes and pods, read from the
// metrics API (metrics.k8s.io/v1beta1) with the Node objects' capacity and
// allocatable amounts; each node's kubelet stats summary fills in where the
// metrics API fails and adds filesystem, ephemeral-storage and network
// figures. The read never fails: what could not be read shows as absent
// figures, node failures, the kubelet state and `metrics_api_answered`.
//
// Light header: no Asio (the read is declared in core/usage/live_read.hpp).
//
// `usage` (live): `ClusterUsage` of one context from the metrics API, the Node objects and the
// kubelets (`fetch_usage`: after the Node list, the kubelets are read beside the two metrics
// lists whenever they are read whatever the metrics API answers, i.e. for node figures or the
// pods' kubelet figures; a pods-only read waits for the PodMetrics answer first; that list's
// text is read an item at a time, core/usage/metrics_text.cpp, each item straight from the text
// when it is of the plain form metrics-server writes, else a simdjson document of its own, the
// whole list as one only for texts of another shape), with each node's
// `KubeletFailure` and the `KubeletSourceStatus`.
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/usage/types.hpp"

namespace quillfen::usage {

// "usage" lists of metrics objects and Node status lists: a missing "cpu"
// or "memory" counts as 0 in a metrics row, one that does not read is NaN,
// so a pod with one unreadable container figure has an unknown sum.
std::pair<double, double> resource_list_amounts(const nlohmann::json& list);
// A row's figure as usage: NaN (it did not read) is absent.
std::optional<double> read_figure(double figure);
ResourceAmounts resource_amounts(const nlohmann::json& list);
std::map<std::string, std::pair<double, double>> node_metrics_rows(
    const std::vector<nlohmann::json>& items);
std::map<PodKey, std::pair<double, double>> pod_metrics_rows(
    const std::vector<nlohmann::json>& items);
// The same rows from a PodMetrics list's text; none when the text is no list.
std::optional<std::map<PodKey, std::pair<double, double>>> pod_metrics_rows_of_text(
    std::string body);
// The rows as the usage's pods, from the metrics API; each row goes as it
// joins (its key moved, not copied).
void add_pod_metrics(ClusterUsage& usage, std::map<PodKey, std::pair<double, double>> rows);
// The names of the listed Node objects, in list order.
std::vector<std::string> node_names_of(const std::vector<nlohmann::json>& nodes);
// The capacity and allocatable amounts of the listed Node objects, by name.
std::map<std::string, NodeUsage> node_amounts(const std::vector<nlohmann::json>& nodes);

}  // namespace quillfen::usage
