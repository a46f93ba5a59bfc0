// Live usage from the metrics API and the kubelets: the read (the rows of the
// objects it lists are core/usage/metrics_rows.cpp).
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

#include "core/usage/live_read.hpp"
#include "core/usage/stats_read.hpp"

namespace quillfen::usage {

namespace {

kube::Resource metrics_api_resource(std::string kind, std::string plural) {
  return kube::Resource{"metrics.k8s.io", "v1beta1", std::move(plural), std::move(kind), false};
}

using Items = std::optional<std::vector<nlohmann::json>>;

kube::Task<Items> list_items(kube::Client client, kube::Resource resource) {
  auto op = client.list(std::move(resource), std::nullopt);
  auto list = co_await std::move(op);
  if (!list) co_return std::nullopt;
  co_return std::move(list->items);
}

using PodRows = std::optional<std::map<PodKey, std::pair<double, double>>>;

// A read of the metrics API, and whether it was refused rather than missing.
template <class Rows>
struct MetricsRead {
  Rows rows;
  bool forbidden = false;
};

bool refused(const kube::Error& e) {
  return e.code() == 403;
}

kube::Task<MetricsRead<Items>> read_node_metrics(kube::Client client) {
  auto op = client.list(metrics_api_resource("NodeMetrics", "nodes"), std::nullopt);
  auto list = co_await std::move(op);
  if (!list) co_return MetricsRead<Items>{std::nullopt, refused(list.error())};
  co_return MetricsRead<Items>{std::move(list->items)};
}

kube::Task<MetricsRead<PodRows>> read_pod_metrics(kube::Client client) {
  auto op = client.list_text(metrics_api_resource("PodMetrics", "pods"), std::nullopt, {});
  auto text = co_await std::move(op);
  if (!text) co_return MetricsRead<PodRows>{std::nullopt, refused(text.error())};
  co_return MetricsRead<PodRows>{pod_metrics_rows_of_text(std::move(*text))};
}

}  // namespace

namespace {

// The two metrics lists, side by side when both are asked for.
struct MetricsLists {
  Items nodes;
  PodRows pods;
  bool forbidden = false;  // a list of the two was refused
};

kube::Task<MetricsLists> read_metrics(kube::Client client, bool nodes, bool pods) {
  using namespace boost::asio::experimental::awaitable_operators;
  MetricsLists out;
  if (nodes && pods) {
    auto both_op = read_node_metrics(client) && read_pod_metrics(client);
    auto both = co_await std::move(both_op);
    out.nodes = std::move(std::get<0>(both).rows);
    out.pods = std::move(std::get<1>(both).rows);
    out.forbidden = std::get<0>(both).forbidden || std::get<1>(both).forbidden;
  } else if (nodes) {
    auto op = read_node_metrics(client);
    auto read = co_await std::move(op);
    out.nodes = std::move(read.rows);
    out.forbidden = read.forbidden;
  } else {
    auto op = read_pod_metrics(client);
    auto read = co_await std::move(op);
    out.pods = std::move(read.rows);
    out.forbidden = read.forbidden;
  }
  co_return out;
}

using NodeResults = std::vector<std::pair<std::string, NodeOutcome>>;

kube::Task<ClusterUsage> usage_with_nodes(kube::Client client, UsageOptions options, Items nodes) {
  using namespace boost::asio::experimental::awaitable_operators;
  ClusterUsage usage;
  if (options.nodes && nodes) {
    usage.nodes = node_amounts(*nodes);
  }
  std::vector<std::string> names = options.node_names;
  if (names.empty() && nodes) names = node_names_of(*nodes);
  // The kubelets: for node figures always, for pods when the metrics API
  // had none or when only the kubelet's network and storage figures will do.
  // When they are read whatever the metrics API answers, they are read
  // beside it: a cluster's 50 summaries took as long as the rest of the read.
  const bool kubelets_regardless = options.nodes || (options.pods && options.pod_kubelet);
  MetricsLists metrics;
  std::optional<NodeResults> results;
  if (kubelets_regardless) {
    auto both_op = read_metrics(client, options.nodes, options.pods) &&
                   collect_node_stats(client, std::move(names));
    auto both = co_await std::move(both_op);
    metrics = std::move(std::get<0>(both));
    results = std::move(std::get<1>(both));
  } else {
    auto metrics_op = read_metrics(client, options.nodes, options.pods);
    metrics = co_await std::move(metrics_op);
    if (options.pods && !metrics.pods) {
      auto stats_op = collect_node_stats(client, std::move(names));
      results = co_await std::move(stats_op);
    }
  }
  const Items& node_metrics = metrics.nodes;
  PodRows& pod_metrics = metrics.pods;
  const bool pod_metrics_failed = !pod_metrics;
  usage.metrics_api_answered =
      (node_metrics.has_value() || !options.nodes) && (pod_metrics.has_value() || !options.pods);
  usage.metrics_api_forbidden = !usage.metrics_api_answered && metrics.forbidden;
  if (node_metrics) {
    for (auto& [name, figures] : node_metrics_rows(*node_metrics)) {
      auto& entry = usage.nodes[name];
      entry.cpu_millicores = read_figure(figures.first);
      entry.memory_bytes = read_figure(figures.second);
      entry.source = UsageSource::MetricsServer;
    }
  }
  if (pod_metrics) {
    add_pod_metrics(usage, std::move(*pod_metrics));
    // Each row is in the usage now: at 100,000 pods the rows held beside it
    // (and beside the kubelets' readings) were some 13 MiB at the read's peak.
    pod_metrics.reset();
  }
  if (!results) co_return usage;
  std::vector<const NodeOutcome*> read;
  UsageAssembly assembly(usage, options, !node_metrics, pod_metrics_failed);
  for (auto& [name, outcome] : *results) {
    if (const auto* failure = std::get_if<KubeletFailure>(&outcome)) {
      usage.node_failures.insert_or_assign(name, *failure);
      if (failure->kind == KubeletFailure::Kind::Skipped) continue;
    } else {
      auto& reading = std::get<KubeletNodeReading>(outcome);
      assembly.add(name, reading);
      // Its pods are in the usage now; the state of the source needs only
      // that the node was read.
      std::vector<KubeletPodReading>().swap(reading.pods);
    }
    read.push_back(&outcome);
  }
  usage.kubelet = kubelet_source_status(read);
  co_return usage;
}

}  // namespace

kube::Task<ClusterUsage> fetch_usage(kube::Client client, UsageOptions options) {
  if (!options.nodes && !options.pods) co_return ClusterUsage{};
  // The Node list: capacities, and the names of the kubelets to read when
  // the caller named none.
  Items nodes;
  if (options.nodes || options.node_names.empty()) {
    auto nodes_op = list_items(client, kube::Resource{"", "v1", "nodes", "Node", false});
    nodes = co_await std::move(nodes_op);
  }
  auto op = usage_with_nodes(std::move(client), std::move(options), std::move(nodes));
  co_return co_await std::move(op);
}

kube::Task<ClusterUsage> fetch_usage(kube::Client client, UsageOptions options,
                                     std::vector<nlohmann::json> nodes) {
  if (!options.nodes && !options.pods) co_return ClusterUsage{};
  auto op = usage_with_nodes(std::move(client), std::move(options), Items(std::move(nodes)));
  co_return co_await std::move(op);
}

}  // namespace quillfen::usage
