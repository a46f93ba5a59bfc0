#include "core/graph/build.hpp"

#include <fmt/format.h>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <mutex>
#include <unordered_map>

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

// One list read of a context's pass, where its pages went and what of them
// is still held unread.
struct PassRead {
  ObjectList list;
  std::string ns;  // "" for a list across the cluster
  NamespaceTarget into;
  ListPass pass;
  // The namespaces whose objects it adds to (every one, across the cluster).
  std::vector<std::size_t> targets;
};

// The reads of one context: the namespaces' objects, added to the graph in
// the order given as soon as all before them are in, under the lock.
struct ContextPass {
  ContextPass(GraphBuilder& builder_, ProgressThrottle& throttle_, const GraphProgress* progress_,
              std::vector<FailedNamespace>& failed_, const NamespaceInput& base_,
              const std::vector<std::string>& names_, kube::Client client_,
              std::chrono::milliseconds limit_, bool with_pod_metrics_, std::size_t in_flight_,
              const GraphMemory* last_)
      : builder(builder_),
        throttle(throttle_),
        progress(progress_),
        failed(failed_),
        base(base_),
        names(names_),
        client(std::move(client_)),
        limit(limit_),
        with_pod_metrics(with_pod_metrics_),
        in_flight(in_flight_),
        last(last_),
        objects(names_.size()),
        ready(names_.size(), false) {}

  GraphBuilder& builder;
  ProgressThrottle& throttle;
  const GraphProgress* progress;
  std::vector<FailedNamespace>& failed;
  const NamespaceInput& base;  // all but the namespace
  const std::vector<std::string>& names;
  kube::Client client;
  std::chrono::milliseconds limit;
  bool with_pod_metrics;
  std::size_t in_flight;
  const GraphMemory* last;  // the last pass of the same inputs, or null
  // Something differs from the last pass: every page is read into records.
  std::atomic<bool> changed{true};

  std::mutex mutex;
  std::size_t next_read = 0;
  std::size_t next_commit = 0;
  std::vector<NamespaceObjects> objects;
  std::vector<bool> ready;  // read and with nothing held
  std::vector<PassRead> reads;

  const std::vector<std::uint64_t>* digests(ObjectList list, const std::string& ns) const {
    if (!last) return nullptr;
    auto it = last->lists.find({list, ns});
    return it == last->lists.end() ? nullptr : &it->second;
  }

  // Under the lock: adds the ready namespaces that are next in order.
  void commit_ready() {
    while (next_commit < names.size() && ready[next_commit]) {
      NamespaceObjects& done = objects[next_commit];
      const std::string& ns = names[next_commit++];
      if (done.failure)
        failed.push_back(FailedNamespace{std::string(base.context), ns, *done.failure});
      NamespaceInput input{base.context, ns, base.node_names, base.usage,
                           base.collapse_replicasets};
      add_namespace_objects(builder, input, done);
      report_progress(progress, throttle, builder);
      done = NamespaceObjects{};
    }
  }
};

NamespaceTarget only(NamespaceObjects& objects) {
  return [&objects](std::string_view) { return &objects; };
}

// The lists of one namespace, read at once; failures noted in list order.
kube::Task<std::vector<PassRead>> read_namespace(ContextPass& pass, std::size_t i) {
  const std::string& ns = pass.names[i];
  NamespaceObjects& objects = pass.objects[i];
  const std::size_t count = pass.with_pod_metrics ? kObjectLists : kObjectLists - 1;
  std::vector<kube::Task<ListPass>> tasks;
  tasks.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const auto list = static_cast<ObjectList>(k);
    tasks.push_back(read_list(pass.client, list, ns, pass.limit, pass.digests(list, ns),
                              pass.changed, only(objects)));
  }
  auto joined = k8s_join::join_all(std::move(tasks));
  auto lists = co_await std::move(joined);
  std::vector<PassRead> out;
  out.reserve(lists.size());
  for (std::size_t k = 0; k < lists.size(); ++k) {
    const auto list = static_cast<ObjectList>(k);
    if (lists[k].error) note_list_failure(objects, list, ns, *lists[k].error);
    out.push_back(PassRead{list, ns, only(objects), std::move(lists[k]), {i}});
  }
  co_return out;
}

kube::Task<int> read_namespaces(ContextPass& pass) {
  for (;;) {
    std::size_t i = 0;
    {
      std::lock_guard lock(pass.mutex);
      if (pass.next_read == pass.names.size()) co_return 0;
      i = pass.next_read++;
    }
    auto reading = read_namespace(pass, i);
    std::vector<PassRead> done = co_await std::move(reading);
    bool held = false;
    for (const auto& r : done) held |= !r.pass.held.empty();
    std::lock_guard lock(pass.mutex);
    for (auto& r : done) pass.reads.push_back(std::move(r));
    // A namespace whose pages are held waits for the pass to tell whether
    // they are needed; the others join the graph now.
    pass.ready[i] = !held;
    pass.commit_ready();
  }
}

// Each reader on a strand of its own: the reads of one namespace are joined
// there, and readers decode their answers on different threads.
kube::Task<int> on_own_strand(asio::any_io_executor pool, kube::Task<int> task) {
  auto spawned = kube::detail::await_on(asio::make_strand(pool), std::move(task));
  co_return co_await std::move(spawned);
}

kube::Task<int> read_across(ContextPass& pass, ObjectList list, NamespaceTarget into,
                            ListPass& out) {
  auto op = read_list(pass.client, list, std::nullopt, pass.limit, pass.digests(list, ""),
                      pass.changed, std::move(into));
  out = co_await std::move(op);
  co_return 0;
}

kube::Task<int> read_fallback(ContextPass& pass, ObjectList list, std::size_t i, ListPass& out) {
  const std::string& ns = pass.names[i];
  auto op = read_list(pass.client, list, ns, pass.limit, pass.digests(list, ns), pass.changed,
                      only(pass.objects[i]));
  out = co_await std::move(op);
  co_return 0;
}

// Each kind listed once across the cluster, its items sent to their
// namespaces; a kind whose list failed is read again namespace by namespace.
kube::Task<int> read_all_across(asio::any_io_executor pool, ContextPass& pass) {
  auto index = std::make_shared<std::unordered_map<std::string_view, std::size_t>>();
  for (std::size_t i = 0; i < pass.names.size(); ++i) index->emplace(pass.names[i], i);
  // Items of a namespace made after the namespace list are left out, as the
  // namespace itself is.
  NamespaceTarget into = [&pass, index](std::string_view ns) -> NamespaceObjects* {
    auto it = index->find(ns);
    return it == index->end() ? nullptr : &pass.objects[it->second];
  };
  std::vector<std::size_t> every(pass.names.size());
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;

  const std::size_t count = pass.with_pod_metrics ? kObjectLists : kObjectLists - 1;
  std::vector<ListPass> lists(count);
  std::vector<kube::Task<int>> tasks;
  for (std::size_t k = 0; k < count; ++k)
    tasks.push_back(
        on_own_strand(pool, read_across(pass, static_cast<ObjectList>(k), into, lists[k])));
  auto joined = k8s_join::join_all(std::move(tasks));
  co_await std::move(joined);

  for (std::size_t k = 0; k < count; ++k) {
    const auto list = static_cast<ObjectList>(k);
    const std::optional<std::string> error = lists[k].error;
    const bool refused = lists[k].refused;
    pass.reads.push_back(PassRead{list, "", into, std::move(lists[k]), every});
    if (!error) continue;
    if (!refused) {
      // A list the cluster cannot give (a kind it does not serve, a time-out)
      // fails in every namespace alike.
      for (std::size_t i = 0; i < pass.names.size(); ++i)
        note_list_failure(pass.objects[i], list, pass.names[i], *error);
      continue;
    }
    // A user may read in namespaces what they may not read across the
    // cluster.
    log::info(kTarget,
              "Listing {} across the cluster was refused: reading them namespace by namespace",
              list_plural(list));
    for (auto& objects : pass.objects) clear_list(objects, list);
    std::vector<ListPass> per_ns(pass.names.size());
    std::vector<kube::Task<int>> batch;
    for (std::size_t i = 0; i < pass.names.size(); ++i)
      batch.push_back(on_own_strand(pool, read_fallback(pass, list, i, per_ns[i])));
    auto all = k8s_join::join_batches(std::move(batch), std::max<std::size_t>(1, pass.in_flight));
    co_await std::move(all);
    for (std::size_t i = 0; i < pass.names.size(); ++i) {
      if (per_ns[i].error)
        note_list_failure(pass.objects[i], list, pass.names[i], *per_ns[i].error);
      pass.reads.push_back(
          PassRead{list, pass.names[i], only(pass.objects[i]), std::move(per_ns[i]), {i}});
    }
  }
  co_return 0;
}

// The pages held while the pass read as the last one, read now that it
// does not; a page that no longer reads fails its list where it went.
void read_every_held(ContextPass& pass) {
  for (auto& r : pass.reads) {
    if (r.pass.held.empty()) continue;
    if (auto failed = read_held(r.pass, r.list, r.into)) {
      r.pass.error = failed;
      r.pass.undigested = true;
      for (std::size_t i : r.targets)
        note_list_failure(pass.objects[i], r.list, pass.names[i], *failed);
    }
  }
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

// The memory of a build of these very inputs, or null.
const GraphMemory* same_inputs(const GraphMemory* memory, std::string_view context,
                               const std::vector<std::string>& names, bool collapse, bool across) {
  if (!memory || !memory->valid || memory->context != context || memory->namespaces != names ||
      memory->collapse_replicasets != collapse || memory->across_namespaces != across)
    return nullptr;
  return memory;
}

void remember(GraphMemory& memory, std::string_view context, const std::vector<std::string>& names,
              bool collapse, bool across, NodesAndUsage read, ContextPass* pass) {
  memory.valid = true;
  memory.context = std::string(context);
  memory.namespaces = names;
  memory.collapse_replicasets = collapse;
  memory.across_namespaces = across;
  memory.nodes = std::move(read.nodes);
  memory.usage = std::move(read.usage);
  memory.lists.clear();
  if (pass)
    for (auto& r : pass->reads)
      if (!r.pass.undigested) memory.lists[{r.list, r.ns}] = std::move(r.pass.digests);
}

// The graph of a build that read as the last one; a new usage read is
// remembered and handed on.
ClusterGraph as_before(GraphMemory& memory, bool usage_changed, usage::ClusterUsage usage) {
  ClusterGraph same;
  same.as_before = true;
  if (usage_changed) {
    memory.usage = usage;
    same.usage = std::move(usage);
  }
  return same;
}

kube::Task<std::expected<ClusterGraph, std::string>> build_on_strand(
    asio::any_io_executor pool, std::vector<std::string> contexts,
    std::vector<std::string> namespaces, const GraphProgress* progress, bool collapse,
    BuildOptions options) {
  log::info(kTarget,
            "Fetching topology graph for {} contexts, namespaces {} (collapse_replicasets={})",
            contexts.size(), quoted_list(namespaces), collapse);
  if (contexts.empty()) co_return std::unexpected(std::string("No contexts provided"));

  GraphBuilder builder;
  ProgressThrottle throttle;
  std::vector<FailedNamespace> failed;
  const std::vector<std::string> names = unique_names(namespaces);
  GraphMemory* memory = contexts.size() == 1 ? options.memory : nullptr;
  const bool across = options.across_namespaces;

  for (const auto& context : contexts) {
    auto client_op = k8s_client::client_for_context(context);
    auto client = co_await std::move(client_op);
    if (!client) {
      log::error(kTarget, "{}", client.error());
      if (memory) memory->valid = false;
      continue;
    }
    const auto limit = options.read_limit.value_or(client->config().request_timeout);
    auto nodes_op = read_nodes_and_usage(*client, limit, options.pod_network);
    NodesAndUsage read = co_await std::move(nodes_op);
    std::unordered_set<std::string> node_names;
    if (read.nodes)
      node_names = add_context_nodes(builder, context, *read.nodes);
    else
      log::info(kTarget, "Could not list cluster nodes for {}: {}", context, read.nodes.error());
    report_progress(progress, throttle, builder);

    const GraphMemory* last = same_inputs(memory, context, names, collapse, across);
    // A changed Node list: every page is read into records at once. (Ages
    // are no change: a graph keeps its nodes' creation times, and a view
    // tells their age when it draws them.) A changed usage alone leaves the
    // pages as they are while they read as before: the last graph's pods
    // then take the new figures, which a build would take from this read
    // alone when it holds the metrics API's (no PodMetrics are listed).
    const bool usage_changed = last && last->usage != read.usage;
    const bool inputs_changed =
        !last || last->nodes != read.nodes || (usage_changed && !read.usage.metrics_api_answered);

    std::unique_ptr<ContextPass> pass;
    if (!names.empty()) {
      NamespaceInput base{context, names.front(), node_names, read.usage, collapse};
      // The usage read has the pod metrics of the whole cluster; only when
      // it got none are they read with the namespaces' lists.
      pass = std::make_unique<ContextPass>(builder, throttle, progress, failed, base, names,
                                           *client, limit, !read.usage.metrics_api_answered,
                                           std::max<std::size_t>(1, options.namespaces_in_flight),
                                           last);
      pass->changed.store(inputs_changed);
      if (across) {
        auto op = read_all_across(pool, *pass);
        co_await std::move(op);
      } else {
        const std::size_t readers = std::min(pass->in_flight, names.size());
        std::vector<kube::Task<int>> tasks;
        for (std::size_t i = 0; i < readers; ++i)
          tasks.push_back(on_own_strand(pool, read_namespaces(*pass)));
        auto joined = k8s_join::join_all(std::move(tasks));
        co_await std::move(joined);
      }
      if (!pass->changed.load() && memory) {
        // Every page read as in the last build, and so did the rest, but
        // maybe the usage.
        log::info(kTarget, "Topology graph of {} as before{}", context,
                  usage_changed ? ", its usage read again" : "");
        co_return as_before(*memory, usage_changed, std::move(read.usage));
      }
      read_every_held(*pass);
      std::lock_guard lock(pass->mutex);
      pass->ready.assign(names.size(), true);
      pass->commit_ready();
    } else if (!inputs_changed && memory) {
      co_return as_before(*memory, usage_changed, std::move(read.usage));
    }
    if (memory) remember(*memory, context, names, collapse, across, std::move(read), pass.get());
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
    const GraphProgress* progress, bool collapse_replicasets, BuildOptions options) {
  // The build's own steps run one at a time on a strand, whatever runtime
  // the caller has; the namespace readers each get a strand of their own.
  auto ex = co_await asio::this_coro::executor;
  auto spawned = kube::detail::await_on(
      asio::make_strand(ex), build_on_strand(ex, std::move(contexts), std::move(namespaces),
                                             progress, collapse_replicasets, options));
  co_return co_await std::move(spawned);
}

}  // namespace quillfen::core_graph
