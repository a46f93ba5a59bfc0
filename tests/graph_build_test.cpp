// The cluster graph built against the fake API server's demo cluster: every
// kind with its relations, health of the unhealthy pods, failures of
// contexts, nodes and namespaces, time limits, the pod metrics read and the
// progress copies.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "core/graph/build.hpp"
#include "core/graph/namespace_objects.hpp"
#include "tests/demo_cluster.hpp"

using namespace quillfen;
using namespace quillfen::core_graph;
using nlohmann::json;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

const std::vector<std::string> kDemoNamespaces = {"default", "kube-system", "shop", "monitoring",
                                                  "batch"};

class GraphBuildTest : public catalogue_test::DemoClusterTest {
 protected:
  std::expected<ClusterGraph, std::string> build(std::vector<std::string> contexts,
                                                 std::vector<std::string> namespaces,
                                                 bool collapse = false, BuildOptions limits = {},
                                                 const GraphProgress* progress = nullptr) {
    return run(build_cluster_graph(std::move(contexts), std::move(namespaces), progress, collapse,
                                   limits));
  }
};

struct GraphView {
  const ClusterGraph& g;
  const GraphNode* node(const std::string& id) const {
    for (const auto& n : g.nodes)
      if (n.id == id) return &n;
    return nullptr;
  }
  std::vector<const GraphNode*> kind(std::string_view kind, std::string_view name_prefix = "",
                                     std::string_view ns = "") const {
    std::vector<const GraphNode*> out;
    for (const auto& n : g.nodes)
      if (n.kind == kind && n.name.starts_with(name_prefix) &&
          (ns.empty() || n.namespace_ == std::string(ns)))
        out.push_back(&n);
    return out;
  }
  bool edge(const std::string& from, const std::string& to, std::string_view rel) const {
    for (const auto& e : g.edges)
      if (e.from == from && e.to == to && e.relation == rel) return true;
    return false;
  }
  std::vector<std::string> targets(const std::string& from, std::string_view rel) const {
    std::vector<std::string> out;
    for (const auto& e : g.edges)
      if (e.from == from && e.relation == rel) out.push_back(e.to);
    return out;
  }
};

void expect_built_invariants(const ClusterGraph& g) {
  std::set<std::string> ids, edges;
  std::map<std::string, std::string> context_of;
  for (const auto& n : g.nodes) {
    EXPECT_TRUE(ids.insert(n.id).second) << n.id;
    context_of[n.id] = n.context;
  }
  for (const auto& e : g.edges) {
    EXPECT_TRUE(edges.insert(e.from + "|" + e.to + "|" + e.relation).second);
    ASSERT_TRUE(ids.contains(e.from) && ids.contains(e.to)) << e.from << " -> " << e.to;
    EXPECT_EQ(context_of[e.from], context_of[e.to]);
  }
  EXPECT_EQ(g.kind_order, graph_kinds());
}

json object(const std::string& text) {
  return json::parse(text);
}

}  // namespace

TEST_F(GraphBuildTest, TheDemoClusterWithEveryKindAndRelation) {
  // What the demo lacks for a full map: an Ingress with Service backends and
  // a pod that mounts a ConfigMap, a Secret and a claim that all exist.
  ASSERT_TRUE(cluster_->put_object(object(R"({"apiVersion":"networking.k8s.io/v1","kind":"Ingress",
    "metadata":{"name":"shop","namespace":"shop"},"spec":{"rules":[{"http":{"paths":[
    {"path":"/","pathType":"Prefix","backend":{"service":{"name":"frontend","port":{"number":80}}}},
    {"path":"/cart","pathType":"Prefix","backend":{"service":{"name":"cart","port":{"number":8080}}}}]}}]}})")));
  ASSERT_TRUE(cluster_->put_object(object(R"({"apiVersion":"v1","kind":"Secret",
    "metadata":{"name":"shop-tls","namespace":"shop"},"type":"Opaque","data":{"k":"dg=="}})")));
  ASSERT_TRUE(cluster_->put_object(object(R"({"apiVersion":"v1","kind":"PersistentVolumeClaim",
    "metadata":{"name":"shop-data","namespace":"shop"},
    "spec":{"accessModes":["ReadWriteOnce"],"resources":{"requests":{"storage":"1Gi"}}},
    "status":{"phase":"Bound"}})")));
  ASSERT_TRUE(cluster_->put_object(object(R"({"apiVersion":"v1","kind":"Pod",
    "metadata":{"name":"toolbox","namespace":"shop","labels":{"app":"toolbox"}},
    "spec":{"nodeName":"demo-worker-1","containers":[{"name":"sh","image":"busybox",
      "envFrom":[{"secretRef":{"name":"shop-tls"}}]}],
      "volumes":[{"name":"cfg","configMap":{"name":"frontend-config"}},
                 {"name":"data","persistentVolumeClaim":{"claimName":"shop-data"}}]},
    "status":{"phase":"Running","containerStatuses":[{"name":"sh","ready":true,"restartCount":0,
      "state":{"running":{}}}]}})")));
  cluster_->clear_requests();

  auto built = build({"fake"}, kDemoNamespaces);
  ASSERT_TRUE(built) << built.error();
  const ClusterGraph& g = *built;
  GraphView v{g};
  expect_built_invariants(g);
  EXPECT_TRUE(g.failed_namespaces.empty());
  std::set<std::string> kinds;
  for (const auto& n : g.nodes) kinds.insert(n.kind);
  for (const auto& k : graph_kinds()) EXPECT_TRUE(kinds.contains(k)) << k;

  // Deployment owns its ReplicaSet, which owns its pods.
  const std::string frontend = "fake/Deployment/shop/frontend";
  auto replica_sets = v.targets(frontend, "owns");
  ASSERT_EQ(replica_sets.size(), 1u);
  EXPECT_THAT(replica_sets[0], HasSubstr("fake/ReplicaSet/shop/frontend-"));
  auto frontend_pods = v.kind("Pod", "frontend-", "shop");
  ASSERT_EQ(frontend_pods.size(), 3u);
  for (const auto* p : frontend_pods) {
    EXPECT_TRUE(v.edge(replica_sets[0], p->id, "owns")) << p->id;
    EXPECT_EQ(p->health, "Ready");
    EXPECT_EQ(p->memory_limit_bytes, 128.0 * 1024 * 1024);
    EXPECT_EQ(p->cpu_request_millicores, 100.0);
    EXPECT_TRUE(p->cpu_millicores && *p->cpu_millicores > 0) << p->id;
    EXPECT_TRUE(p->memory_bytes && *p->memory_bytes > 0) << p->id;
  }
  EXPECT_TRUE(v.edge("fake/Namespace//shop", frontend, "contains"));
  EXPECT_EQ(v.node(frontend)->health, "Ready");
  EXPECT_EQ(v.node(frontend)->status, "3/3");

  // A Service routes to the pods its selector matches, and only to those.
  auto routed = v.targets("fake/Service/shop/frontend", "routes");
  EXPECT_EQ(routed.size(), 3u);
  for (const auto& to : routed) EXPECT_THAT(to, HasSubstr("/Pod/shop/frontend-"));
  EXPECT_EQ(v.node("fake/Service/shop/frontend")->status, "3 endpoint(s)");
  EXPECT_EQ(v.targets("fake/Service/shop/cart", "routes").size(), 2u);

  // The Ingress routes to its Services.
  EXPECT_THAT(v.targets("fake/Ingress/shop/shop", "routes"),
              ::testing::ElementsAre("fake/Service/shop/cart", "fake/Service/shop/frontend"));
  EXPECT_EQ(v.node("fake/Ingress/shop/shop")->health, "Ready");

  // Each placed pod is scheduled on its Node.
  std::size_t placed = 0;
  for (const auto* p : v.kind("Pod")) {
    auto hosts = v.targets(p->id, "schedules");
    if (hosts.empty()) continue;
    ++placed;
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_TRUE(v.node(hosts[0]) && v.node(hosts[0])->kind == "Node") << hosts[0];
  }
  EXPECT_GE(placed, 15u);
  EXPECT_TRUE(v.edge("fake/Pod/shop/toolbox", "fake/Node//demo-worker-1", "schedules"));
  EXPECT_EQ(v.node("fake/Node//demo-worker-1")->health, "Ready");

  // Mounts of what exists are Ready; what the cluster lacks is Missing.
  for (const char* target : {"fake/ConfigMap/shop/frontend-config", "fake/Secret/shop/shop-tls",
                             "fake/PersistentVolumeClaim/shop/shop-data"}) {
    EXPECT_TRUE(v.edge("fake/Pod/shop/toolbox", target, "mounts")) << target;
    EXPECT_EQ(v.node(target)->health, "Ready") << target;
  }
  for (const char* target :
       {"fake/PersistentVolumeClaim/default/web", "fake/Secret/default/default-token-9ph8s"}) {
    EXPECT_TRUE(v.edge("fake/Pod/default/nginx", target, "mounts")) << target;
    EXPECT_EQ(v.node(target)->health, "Failed") << target;
    EXPECT_EQ(v.node(target)->status, "Missing") << target;
  }

  // The CronJob owns its Job, which has no pods.
  EXPECT_TRUE(v.edge("fake/CronJob/default/hello", "fake/Job/default/hello-1567179180", "owns"));
  EXPECT_TRUE(v.edge("fake/Namespace//kube-system", "fake/DaemonSet/kube-system/fluentd-gcp-v3.2.0",
                     "contains"));
  EXPECT_TRUE(v.edge("fake/Namespace//default", "fake/StatefulSet/default/nginx-sts", "contains"));

  // The demo's unhealthy pods.
  struct Sick {
    const char* prefix;
    const char* health;
    const char* status;
    const char* warning;
  };
  for (const auto& s :
       std::vector<Sick>{{"payments-", "Failed", "CrashLoopBackOff", "BackOff"},
                         {"recommender-", "Failed", "CrashLoopBackOff", "BackOff"},
                         {"legacy-admin-", "Failed", "ImagePullBackOff", "Failed"}}) {
    auto pods = v.kind("Pod", s.prefix, "shop");
    ASSERT_FALSE(pods.empty()) << s.prefix;
    for (const auto* p : pods) {
      EXPECT_EQ(p->health, s.health) << p->id;
      EXPECT_EQ(p->status, s.status) << p->id;
      EXPECT_EQ(p->ready_containers, 0) << p->id;
      EXPECT_EQ(p->containers, 1) << p->id;
      ASSERT_TRUE(p->warnings) << p->id;
      EXPECT_LE(p->warnings->size(), 3u);
      EXPECT_THAT(p->warning_reasons, Contains(s.warning)) << p->id;
    }
  }
  for (const auto* p : v.kind("Pod", "payments-", "shop")) EXPECT_GE(*p->restarts, 1) << p->id;
  EXPECT_EQ(v.node("fake/Pod/batch/crunch-numbers")->health, "Warning");
  EXPECT_EQ(v.node("fake/Pod/batch/crunch-numbers")->status, "Pending");
  EXPECT_EQ(v.node("fake/Deployment/shop/payments")->health, "Failed");
  EXPECT_EQ(v.node("fake/Deployment/shop/payments")->status, "0/2");
  EXPECT_FALSE(v.node("fake/Pod/shop/toolbox")->warnings);

  // The pod metrics were read once, across the cluster.
  std::size_t metrics_reads = 0;
  for (const auto& r : requests("/apis/metrics.k8s.io/v1beta1/"))
    metrics_reads += r.path.ends_with("/pods");
  EXPECT_EQ(metrics_reads, 1u);
  EXPECT_EQ(requests("/apis/metrics.k8s.io/v1beta1/pods").size(), 1u);
  // The Node list once, and only the Warning events of each namespace.
  std::size_t node_lists = 0, event_lists = 0;
  for (const auto& r : requests()) {
    node_lists += r.path == "/api/v1/nodes";
    if (!r.path.ends_with("/events")) continue;
    ++event_lists;
    EXPECT_THAT(r.query, AnyOf(HasSubstr("fieldSelector=type%3DWarning"),
                               HasSubstr("fieldSelector=type=Warning")))
        << r.path;
  }
  EXPECT_EQ(node_lists, 1u);
  EXPECT_EQ(event_lists, kDemoNamespaces.size());

  // Collapsed, the ReplicaSets owned by Deployments are gone and their pods
  // hang off the Deployment.
  auto collapsed = build({"fake"}, {"shop"}, true);
  ASSERT_TRUE(collapsed);
  GraphView c{*collapsed};
  expect_built_invariants(*collapsed);
  EXPECT_TRUE(c.kind("ReplicaSet").empty());
  EXPECT_EQ(c.targets(frontend, "owns").size(), 3u);
}

TEST_F(GraphBuildTest, LogsTheStartAndTheEnd) {
  auto built = build({"fake"}, {"shop", "batch"}, true);
  ASSERT_TRUE(built);
  EXPECT_EQ(sink_.count("Fetching topology graph for 1 contexts, namespaces [\"shop\", \"batch\"] "
                        "(collapse_replicasets=true)"),
            1u);
  EXPECT_EQ(sink_.count(fmt::format("Topology graph built: {} nodes, {} links", built->nodes.size(),
                                    built->edges.size())),
            1u);
}

TEST_F(GraphBuildTest, NoContextsIsTheOneError) {
  cluster_->clear_requests();
  auto built = build({}, {"shop"});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "No contexts provided");
  EXPECT_TRUE(cluster_->requests().empty());
  auto lines = sink_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0].message, HasSubstr("Fetching topology graph for 0 contexts"));
}

TEST_F(GraphBuildTest, AContextWithoutClientIsSkipped) {
  auto built = build({"no-such-context", "fake"}, {"batch"});
  ASSERT_TRUE(built);
  EXPECT_EQ(
      sink_.count_prefix("Failed to load config for context 'no-such-context'", log::Level::Error),
      1u);
  ASSERT_FALSE(built->nodes.empty());
  for (const auto& n : built->nodes) EXPECT_EQ(n.context, "fake");

  auto none = build({"no-such-context"}, {"batch"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->nodes.empty());
  EXPECT_EQ(none->kind_order, graph_kinds());
}

TEST_F(GraphBuildTest, OnlyNodesWithoutNamespacesAndTwoContextsStaySeparate) {
  auto nodes_only = build({"fake"}, {});
  ASSERT_TRUE(nodes_only);
  EXPECT_TRUE(nodes_only->edges.empty());
  for (const auto& n : nodes_only->nodes) EXPECT_EQ(n.kind, "Node");
  const std::size_t machines = nodes_only->nodes.size();
  EXPECT_GE(machines, 3u);

  auto twice = build({"fake", "fake-second"}, {"shop"});
  ASSERT_TRUE(twice);
  expect_built_invariants(*twice);
  GraphView v{*twice};
  EXPECT_EQ(v.kind("Node").size(), 2 * machines);
  EXPECT_TRUE(v.node("fake/Node//demo-worker-1") && v.node("fake-second/Node//demo-worker-1"));
}

TEST_F(GraphBuildTest, RepeatsAndReadingOrderDoNotChangeTheGraph) {
  auto once = build({"fake"}, kDemoNamespaces, false, BuildOptions{1, std::nullopt});
  auto repeated = build({"fake", "fake"}, {"default", "kube-system", "default", "shop",
                                           "kube-system", "monitoring", "batch"});
  ASSERT_TRUE(once && repeated);
  // The demo's controller does not change a settled cluster; compare what
  // the map shows of each object.
  auto shape = [](const ClusterGraph& g) {
    std::vector<std::string> out;
    for (const auto& n : g.nodes) out.push_back(n.id + " " + n.health);
    for (const auto& e : g.edges) out.push_back(e.from + " " + e.relation + " " + e.to);
    return out;
  };
  EXPECT_EQ(shape(*once), shape(*repeated));
}

TEST_F(GraphBuildTest, AViewerOfOneNamespace) {
  auto built = build({"fake-viewer"}, {"default", "shop"});
  ASSERT_TRUE(built);
  GraphView v{*built};
  EXPECT_EQ(sink_.count_prefix("Could not list cluster nodes for fake-viewer: ", log::Level::Info),
            1u);
  EXPECT_TRUE(v.kind("Node").empty());
  for (const auto& e : built->edges) EXPECT_NE(e.relation, "schedules");
  // Namespace and workload nodes of what the viewer may read.
  EXPECT_TRUE(v.node("fake-viewer/StatefulSet/default/nginx-sts"));
  EXPECT_TRUE(v.node("fake-viewer/Namespace//shop"));
  EXPECT_TRUE(v.kind("Pod", "", "shop").empty());
  ASSERT_EQ(built->failed_namespaces.size(), 1u);
  EXPECT_EQ(built->failed_namespaces[0].namespace_, "shop");
  EXPECT_EQ(built->failed_namespaces[0].context, "fake-viewer");
  EXPECT_EQ(sink_.count_prefix("Skipping a resource kind in namespace shop: ", log::Level::Info),
            13u);
  // The metrics across the cluster are refused, so they are read per
  // namespace: the viewer's pods still get their usage.
  EXPECT_EQ(sink_.count("No pod metrics available for namespace shop"), 1u);
  EXPECT_EQ(sink_.count("No pod metrics available for namespace default"), 0u);
  EXPECT_TRUE(v.node("fake-viewer/Pod/default/nginx")->cpu_millicores);
  // The viewer's own namespace answered, so what it lacks is known missing.
  EXPECT_EQ(v.node("fake-viewer/PersistentVolumeClaim/default/web")->status, "Missing");
}

TEST_F(GraphBuildTest, AHangingNamespaceRunsOutOfTimeAndIsNamed) {
  fakecluster::FaultRule hang;
  hang.path_regex = "^/api/v1/namespaces/shop/pods$";
  hang.hang = true;
  cluster_->add_fault(hang);
  // Long enough for every other read on a busy machine: only the hanging one
  // may run out of it.
  auto built = build({"fake"}, {"shop", "batch"}, false,
                     BuildOptions{kNamespacesInFlight, std::chrono::milliseconds(2500)});
  cluster_->clear_faults();
  ASSERT_TRUE(built);
  GraphView v{*built};
  ASSERT_EQ(built->failed_namespaces.size(), 1u);
  EXPECT_EQ(built->failed_namespaces[0].namespace_, "shop");
  EXPECT_EQ(built->failed_namespaces[0].error,
            "Listing pods in namespace shop took longer than 2.5 s");
  // The map says so on the namespace itself: it does not look complete.
  const GraphNode* shop = v.node("fake/Namespace//shop");
  ASSERT_TRUE(shop);
  EXPECT_EQ(shop->health, "Failed");
  EXPECT_EQ(shop->status, "ReadFailed");
  ASSERT_TRUE(shop->warnings);
  EXPECT_EQ(shop->warnings->front().message, built->failed_namespaces[0].error);
  EXPECT_EQ(v.node("fake/Namespace//batch")->health, "Ready");
  // The rest of the namespace, and the other namespace, are there.
  EXPECT_TRUE(v.node("fake/Deployment/shop/frontend"));
  EXPECT_TRUE(v.kind("Pod", "", "shop").empty());
  EXPECT_TRUE(v.node("fake/Pod/batch/crunch-numbers"));
}

TEST_F(GraphBuildTest, WithoutMetricsServerPodMetricsAreTriedPerNamespace) {
  cluster_->set_metrics_available(false);
  cluster_->clear_requests();
  auto built = build({"fake"}, {"shop", "batch"});
  ASSERT_TRUE(built);
  EXPECT_EQ(sink_.count("No pod metrics available for namespace shop"), 1u);
  EXPECT_EQ(sink_.count("No pod metrics available for namespace batch"), 1u);
  EXPECT_EQ(requests("/apis/metrics.k8s.io/v1beta1/namespaces/shop/pods").size(), 1u);
  EXPECT_TRUE(built->failed_namespaces.empty());
  // Their figures come from the kubelets instead, or not at all.
  for (const auto* p : GraphView{*built}.kind("Pod", "frontend-"))
    EXPECT_TRUE(p->memory_limit_bytes) << p->id;
}

// Asked for the pods' network rates, the kubelets are read beside the
// metrics API: their counters are what the traffic view's rates are made of
// (the rates need a second read). Otherwise the metrics API alone answers.
TEST_F(GraphBuildTest, TheKubeletsAreReadOnlyForTheNetwork) {
  for (const bool network : {true, false}) {
    cluster_->clear_requests();
    BuildOptions options;
    options.pod_network = network;
    auto built = build({"fake"}, {"shop"}, false, options);
    ASSERT_TRUE(built);
    const auto pods = GraphView{*built}.kind("Pod", "frontend-");
    ASSERT_FALSE(pods.empty());
    std::size_t summaries = 0;
    for (const auto& r : requests("/api/v1/nodes/"))
      summaries += r.path.ends_with("/stats/summary");
    EXPECT_EQ(summaries > 0, network);
    for (const auto* p : pods) {
      EXPECT_EQ(p->net_errors.has_value(), network) << p->id;
      EXPECT_TRUE(p->cpu_millicores) << p->id;
    }
  }
}

TEST_F(GraphBuildTest, ProgressCopiesStartWithTheNodes) {
  std::mutex mutex;
  std::vector<std::size_t> sizes;
  std::vector<std::set<std::string>> kinds;
  GraphProgress progress = [&](ClusterGraph g) {
    std::lock_guard lock(mutex);
    sizes.push_back(g.nodes.size());
    std::set<std::string> k;
    for (const auto& n : g.nodes) k.insert(n.kind);
    kinds.push_back(k);
  };
  auto built = build({"fake"}, kDemoNamespaces, false, {}, &progress);
  ASSERT_TRUE(built);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(kinds[0], (std::set<std::string>{"Node"}));
  EXPECT_LE(sizes.back(), built->nodes.size());
  EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
}

// ---- lists across the cluster, and refreshes -------------------------------

namespace {

// The fake's bare cluster without its controller or metrics, every object
// made long ago (an age would turn between two reads otherwise), and a
// namespace with more Services than a page holds: nothing changes between
// two reads unless the test changes it.
class GraphRefreshTest : public catalogue_test::ClusterTest {
 protected:
  quillfen::fakecluster::Options options() override {
    auto o = ClusterTest::options();
    o.metrics = false;
    return o;
  }
  void SetUp() override {
    ClusterTest::SetUp();
    make_nodes_old();
    for (const char* ns : {"shop", "many"})
      ASSERT_TRUE(
          cluster_->put_object({{"apiVersion", "v1"},
                                {"kind", "Namespace"},
                                {"metadata", {{"name", ns}, {"creationTimestamp", kLongAgo}}}}));
    put_pod(0);
    ASSERT_TRUE(cluster_->put_object(object(R"({"apiVersion":"v1","kind":"Service",
      "metadata":{"name":"web","namespace":"shop","creationTimestamp":"2020-01-01T00:00:00Z"},
      "spec":{"selector":{"app":"web"}}})")));
    for (int i = 0; i < 501; ++i)
      ASSERT_TRUE(cluster_->put_object({{"apiVersion", "v1"},
                                        {"kind", "Service"},
                                        {"metadata",
                                         {{"name", fmt::format("svc-{:03}", i)},
                                          {"namespace", "many"},
                                          {"creationTimestamp", kLongAgo}}},
                                        {"spec", {{"selector", {{"app", "none"}}}}}}));
    for (const auto& ns : cluster_->list_objects("v1", "Namespace"))
      namespaces_.push_back(ns["metadata"]["name"]);
  }
  void put_pod(int restarts) {
    auto put = cluster_->put_object(object(fmt::format(R"({{"apiVersion":"v1","kind":"Pod",
      "metadata":{{"name":"web","namespace":"shop","labels":{{"app":"web"}},
        "creationTimestamp":"2020-01-01T00:00:00Z"}},
      "spec":{{"containers":[{{"name":"app","image":"nginx"}}]}},
      "status":{{"phase":"Running","containerStatuses":[{{"name":"app","ready":true,
        "restartCount":{},"state":{{"running":{{}}}}}}]}}}})",
                                                       restarts)));
    ASSERT_TRUE(put) << put.error();
  }
  static nlohmann::json object(std::string_view text) { return nlohmann::json::parse(text); }
  std::expected<ClusterGraph, std::string> build(std::string context, std::vector<std::string> ns,
                                                 BuildOptions options) {
    return run(build_cluster_graph({std::move(context)}, std::move(ns), nullptr, false, options));
  }
  // The options of a map's builds, which keep `memory` of the last one.
  static BuildOptions remembering(GraphMemory& memory, bool across) {
    BuildOptions options;
    options.across_namespaces = across;
    options.memory = &memory;
    return options;
  }
  static constexpr const char* kLongAgo = "2020-01-01T00:00:00Z";
  std::vector<std::string> namespaces_;
};

}  // namespace

// Each kind read once across the cluster, page by page, gives the graph that
// reading it in every namespace gives, with a few requests instead of a
// dozen a namespace; a user refused the lists across the cluster gets the
// namespace reads, and so the same graph and failures.
TEST_F(GraphRefreshTest, AcrossTheClusterTheGraphOfEveryNamespace) {
  const auto namespace_reads = [&] {
    std::size_t n = 0;
    for (const auto& r : requests()) n += r.path.find("/namespaces/") != std::string::npos;
    return n;
  };
  for (const std::string context : {"fake", "fake-viewer"}) {
    BuildOptions each, across;
    across.across_namespaces = true;
    cluster_->clear_requests();
    auto by_namespace = build(context, namespaces_, each);
    const std::size_t by_namespace_reads = namespace_reads();
    cluster_->clear_requests();
    auto at_once = build(context, namespaces_, across);
    ASSERT_TRUE(by_namespace && at_once) << context;
    EXPECT_EQ(at_once->nodes, by_namespace->nodes) << context;
    EXPECT_EQ(at_once->edges, by_namespace->edges) << context;
    EXPECT_EQ(at_once->failed_namespaces, by_namespace->failed_namespaces) << context;
    if (context == "fake-viewer") {
      EXPECT_FALSE(at_once->failed_namespaces.empty());
      continue;
    }
    EXPECT_TRUE(at_once->failed_namespaces.empty());
    EXPECT_EQ(GraphView{*at_once}.kind("Service", "svc-", "many").size(), 501u);
    EXPECT_EQ(namespace_reads(), 0u);
    EXPECT_GE(by_namespace_reads, 13 * namespaces_.size());
    // The Services in two pages of 500 and 1.
    const auto services = requests("/api/v1/services");
    ASSERT_EQ(services.size(), 2u);
    EXPECT_THAT(services[0].query, HasSubstr("limit=500"));
    EXPECT_THAT(services[1].query, HasSubstr("continue="));
  }
}

// With the memory of the last build, a build whose every answer reads as
// then makes nothing and says so; a changed object or usage that differs
// makes the graph again. The lists are asked for every
// time: only their pages' digests tell.
TEST_F(GraphRefreshTest, ARefreshThatReadsAsBeforeMakesNothing) {
  for (const bool across : {true, false}) {
    GraphMemory memory;
    BuildOptions options = remembering(memory, across);
    auto first = build("fake", namespaces_, options);
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(first->as_before);
    EXPECT_TRUE(memory.valid);
    ASSERT_TRUE(GraphView{*first}.node("fake/Pod/shop/web"));

    cluster_->clear_requests();
    auto second = build("fake", namespaces_, options);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->as_before) << across;
    EXPECT_TRUE(second->nodes.empty() && second->edges.empty());
    EXPECT_FALSE(requests(across ? "/api/v1/pods" : "/api/v1/namespaces/shop/pods").empty());

    put_pod(across ? 2 : 3);
    auto changed = build("fake", namespaces_, options);
    ASSERT_TRUE(changed);
    ASSERT_FALSE(changed->as_before);
    const GraphNode* web = GraphView{*changed}.node("fake/Pod/shop/web");
    ASSERT_TRUE(web);
    EXPECT_EQ(web->restarts, across ? 2 : 3);
    EXPECT_EQ(GraphView{*changed}.kind("Service", "svc-", "many").size(), 501u);
    EXPECT_EQ(changed->nodes.size(), first->nodes.size());
    EXPECT_TRUE(build("fake", namespaces_, options)->as_before);

    memory.usage.pods[{"shop", "web"}].cpu_millicores = 5;
    EXPECT_FALSE(build("fake", namespaces_, options)->as_before);
    // Other inputs than the memory's: a fresh build.
    EXPECT_FALSE(build("fake", {"shop"}, options)->as_before);
    options.memory = nullptr;
    EXPECT_FALSE(build("fake", namespaces_, options)->as_before);
  }
}

namespace {

// The same cluster with the metrics API: its usage figures can move while
// every list reads as before.
class GraphUsageRefreshTest : public GraphRefreshTest {
 protected:
  quillfen::fakecluster::Options options() override { return ClusterTest::options(); }
};

}  // namespace

// A refresh whose pages read as before but whose usage read differs reads
// no page into records either: it hands the new usage on, and the last
// graph with its pods' figures brought to it is the graph a build of the
// same reads gives.
TEST_F(GraphUsageRefreshTest, ANewUsageAloneHandsOnTheUsage) {
  cluster_->hold_usage_figures(true);
  for (const bool across : {true, false}) {
    GraphMemory memory;
    BuildOptions options = remembering(memory, across);
    auto first = build("fake", namespaces_, options);
    ASSERT_TRUE(first) << first.error();
    ASSERT_FALSE(first->as_before);

    cluster_->next_usage_figures();
    auto second = build("fake", namespaces_, options);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->as_before) << across;
    ASSERT_TRUE(second->usage);
    EXPECT_TRUE(second->nodes.empty() && second->edges.empty());
    EXPECT_EQ(memory.usage, *second->usage);
    BuildOptions fresh_options;
    fresh_options.across_namespaces = across;
    auto fresh = build("fake", namespaces_, fresh_options);
    ASSERT_TRUE(fresh);
    std::vector<GraphNode> nodes = first->nodes;
    EXPECT_TRUE(refresh_usage_figures(nodes, *second->usage));
    EXPECT_EQ(nodes, fresh->nodes) << across;
    EXPECT_EQ(first->edges, fresh->edges);

    auto third = build("fake", namespaces_, options);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->as_before);
    EXPECT_FALSE(third->usage);
  }
  cluster_->hold_usage_figures(false);
}
