#include "core/graph/build.hpp"

#include <fmt/format.h>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <mutex>

#include "core/api_client/detail/await_on.hpp"
#include "core/cluster/client.hpp"
#include "core/cluster/join.hpp"
#include "core/graph/namespace_objects.hpp"
#include "core/graph/reads.hpp"
#include "core/log.hpp"

namespace quillfen::core_graph {

namespace {

namespace asio = boost::asio;
constexpr std::string_view kTarget = "quillfen_core::graph";

// Everything the namespace readers of one context share. Namespaces are
// read in any order but added to the graph in the order given, under the
// lock, as soon as all before them are in.
struct FanOut {
  GraphBuilder& builder;
  ProgressThrottle& throttle;
  const GraphProgress* progress;
  std::vector<FailedNamespace>& failed;
  const NamespaceInput& base;  // all but the namespace
  const std::vector<std::string>& names;
  kube::Client client;
  std::chrono::milliseconds limit;
  bool with_pod_metrics;

  std::mutex mutex;
  std::size_t next_read = 0;
  std::size_t next_commit = 0;
  std::vector<std::optional<NamespaceObjects>> ready;

  // Under the lock; hands back the lists added, for the caller to free
  // after it let go of the lock.
  std::vector<NamespaceObjects> commit_ready() {
    std::vector<NamespaceObjects> added;
    while (next_commit < names.size() && ready[next_commit]) {
      added.push_back(std::move(*ready[next_commit]));
      ready[next_commit].reset();
      const NamespaceObjects& objects = added.back();
      const std::string& ns = names[next_commit++];
      if (objects.failure)
        failed.push_back(FailedNamespace{std::string(base.context), ns, *objects.failure});
      NamespaceInput input{base.context, ns, base.node_names, base.usage,
                           base.collapse_replicasets};
      add_namespace_objects(builder, input, objects);
      report_progress(progress, throttle, builder);
    }
    return added;
  }
};

kube::Task<int> read_namespaces(FanOut& fan) {
  for (;;) {
    std::size_t i = 0;
    {
      std::lock_guard lock(fan.mutex);
      if (fan.next_read == fan.names.size()) co_return 0;
      i = fan.next_read++;
    }
    auto reading =
        read_namespace_objects(fan.client, fan.names[i], fan.limit, fan.with_pod_metrics);
    NamespaceObjects objects = co_await std::move(reading);
    std::vector<NamespaceObjects> added;
    {
      std::lock_guard lock(fan.mutex);
      fan.ready[i] = std::move(objects);
      added = fan.commit_ready();
    }
  }
}

// Each reader on a strand of its own: the reads of one namespace are joined
// there, and readers decode their answers on different threads.
kube::Task<int> on_own_strand(asio::any_io_executor pool, FanOut& fan) {
  auto spawned = kube::detail::await_on(asio::make_strand(pool), read_namespaces(fan));
  co_return co_await std::move(spawned);
}

// ["a", "b"]
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i)
    out += fmt::format("{}\"{}\"", i ? ", " : "", names[i]);
  return out + "]";
}

std::vector<std::string> unique_names(const std::vector<std::string>& namespaces) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& ns : namespaces)
    if (seen.insert(ns).second) out.push_back(ns);
  return out;
}

kube::Task<std::expected<ClusterGraph, std::string>> build_on_strand(
    asio::any_io_executor pool, std::vector<std::string> contexts,
    std::vector<std::string> namespaces, const GraphProgress* progress, bool collapse,
    BuildLimits limits) {
  log::info(kTarget,
            "Fetching topology graph for {} contexts, namespaces {} (collapse_replicasets={})",
            contexts.size(), quoted_list(namespaces), collapse);
  if (contexts.empty()) co_return std::unexpected(std::string("No contexts provided"));

  GraphBuilder builder;
  ProgressThrottle throttle;
  std::vector<FailedNamespace> failed;
  const std::vector<std::string> names = unique_names(namespaces);

  for (const auto& context : contexts) {
    auto client_op = k8s_client::client_for_context(context);
    auto client = co_await std::move(client_op);
    if (!client) {
      log::error(kTarget, "{}", client.error());
      continue;
    }
    const auto limit = limits.read_limit.value_or(client->config().request_timeout);
    auto nodes_op = read_nodes_and_usage(*client, limit);
    NodesAndUsage read = co_await std::move(nodes_op);
    std::unordered_set<std::string> node_names;
    if (read.nodes)
      node_names = add_context_nodes(builder, context, *read.nodes);
    else
      log::info(kTarget, "Could not list cluster nodes for {}: {}", context, read.nodes.error());
    read.nodes = {};
    report_progress(progress, throttle, builder);

    if (names.empty()) continue;
    NamespaceInput base{context, names.front(), node_names, read.usage, collapse};
    FanOut fan{builder,
               throttle,
               progress,
               failed,
               base,
               names,
               *client,
               limit,
               // The usage read has the pod metrics of the whole cluster; only
               // when it got none are they read namespace by namespace.
               !read.usage.metrics_api_answered,
               {},
               0,
               0,
               {}};
    fan.ready.resize(names.size());
    const std::size_t readers =
        std::max<std::size_t>(1, std::min(limits.namespaces_in_flight, names.size()));
    std::vector<kube::Task<int>> tasks;
    for (std::size_t i = 0; i < readers; ++i) tasks.push_back(on_own_strand(pool, fan));
    auto joined = k8s_join::join_all(std::move(tasks));
    co_await std::move(joined);
  }

  ClusterGraph graph = builder.finish();
  graph.failed_namespaces = std::move(failed);
  log::info(kTarget, "Topology graph built: {} nodes, {} links", graph.nodes.size(),
            graph.edges.size());
  co_return graph;
}

}  // namespace

std::unordered_set<std::string> add_context_nodes(GraphBuilder& builder, std::string_view context,
                                                  const std::vector<nlohmann::json>& nodes) {
  std::unordered_set<std::string> names;
  names.reserve(nodes.size());
  for (const auto& node : nodes) names.insert(add_cluster_node(builder, context, node));
  return names;
}

kube::Task<std::expected<ClusterGraph, std::string>> build_cluster_graph(
    std::vector<std::string> contexts, std::vector<std::string> namespaces,
    const GraphProgress* progress, bool collapse_replicasets, BuildLimits limits) {
  // The build's own steps run one at a time on a strand, whatever runtime
  // the caller has; the namespace readers each get a strand of their own.
  auto ex = co_await asio::this_coro::executor;
  auto spawned = kube::detail::await_on(
      asio::make_strand(ex), build_on_strand(ex, std::move(contexts), std::move(namespaces),
                                             progress, collapse_replicasets, limits));
  co_return co_await std::move(spawned);
}

}  // namespace quillfen::core_graph
