// The map's model of a cluster graph: conversion, the view and search masks,
// the panel's filters, walks, orders, lookups and the short texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/map/map_model.hpp"
#include "tests/graph_view_fixture.hpp"

using namespace quillfen;
using namespace quillfen::graph_model;
using graph_view_fixture::GraphMaker;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Builds small graphs with GraphMaker, converts them through make() or from_cluster_graph and
// checks what the model functions return, mostly by node name. Results come as index lists, whose
// order matters and which names_of reads back, or as masks with one flag per node, which names_set
// reads back. Nodes are numbered in the order of the add calls and edges in the order of the link
// calls that are kept, and many expectations use those numbers directly. An add or link put in the
// middle of a test therefore shifts the later indices.
std::vector<std::string> names_of(const GraphViewModel& m, const std::vector<NodeIndex>& list) {
  std::vector<std::string> out;
  for (auto i : list) out.push_back(m.nodes[i].name);
  return out;
}

// Names come out in node order, not sorted, and repeats stay: with all of Shop visible, "web"
// appears twice, once for the service and once for the deployment. The mask's length drives the
// loop, so a mask must not be longer than the model's node list.
std::vector<std::string> names_set(const GraphViewModel& m, const Mask& mask) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i]) out.push_back(m.nodes[i].name);
  }
  return out;
}

// A namespace "shop" with an ingress, a service, a deployment -> replica set
// -> two pods, a config map and a claim mounted by pod "web-1", a cluster node
// running both pods, and an unmounted claim.
struct Shop {
  // Left open to the tests, which may change nodes or add more before they call make(). The
  // strings below are node ids, the keys of index_by_id.
  GraphMaker g;
  std::string ns, ing, svc, dep, rs, web1, web2, cm, pvc, lone_pvc, node;
  explicit Shop(const std::string& web1_health = "Ready") {
    ns = g.add("Namespace", "shop");
    ing = g.add("Ingress", "front", "shop");
    svc = g.add("Service", "web", "shop");
    dep = g.add("Deployment", "web", "shop");
    rs = g.add("ReplicaSet", "web-5d9", "shop");
    // Just this pod's health varies. web-2 stays Ready, so a view of failures must leave it out
    // although it shares the owner, service and node of web-1.
    web1 = g.add("Pod", "web-1", "shop", web1_health);
    web2 = g.add("Pod", "web-2", "shop");
    cm = g.add("ConfigMap", "web-conf", "shop");
    pvc = g.add("PersistentVolumeClaim", "data", "shop");
    lone_pvc = g.add("PersistentVolumeClaim", "spare", "shop");
    node = g.add("Node", "node-a");
    // The cluster node is not in this list: it has no namespace, so nothing contains it.
    for (const auto& id : {ing, svc, dep, rs, web1, web2, cm, pvc, lone_pvc}) {
      g.link(ns, id, "contains");
    }
    g.link(ing, svc, "routes");
    g.link(svc, web1, "routes");
    g.link(svc, web2, "routes");
    g.link(dep, rs, "owns");
    g.link(rs, web1, "owns");
    g.link(rs, web2, "owns");
    g.link(web1, node, "schedules");
    g.link(web2, node, "schedules");
    // Both mounts belong to web-1. web-2 mounts nothing and "spare" is mounted by no pod, which is
    // what the ConfigStorage case relies on.
    g.link(web1, cm, "mounts");
    g.link(web1, pvc, "mounts");
  }
};

// Nodes are numbered a=0, b=1, p=2, n1=3, n2=4. Eight links go in and five come out.
TEST(GraphViewModel, ConversionKeepsKnownEdgesAndFirstOwnerAndHost) {
  GraphMaker g;
  const auto a = g.add("Deployment", "a", "ns");
  const auto b = g.add("Deployment", "b", "ns");
  const auto p = g.add("Pod", "p", "ns", "ready");  // not the exact word: unknown
  const auto n1 = g.add("Node", "n1", "", "Failed");
  const auto n2 = g.add("Node", "n2", "", "Warning");
  g.link(a, p, "owns");
  g.link(b, p, "owns");
  g.link(p, n1, "schedules");
  g.link(p, n2, "schedules");
  g.link(a, p, "Owns");                  // letter case differs: dropped
  g.link(a, p, "selects");               // unknown relation: dropped
  g.link(a, "ctx/Pod/ns/gone", "owns");  // unknown end: dropped, owner untouched
  g.link(a, b, "contains");
  const auto h = g.make();
  const auto& m = *h.model;

  ASSERT_EQ(m.edges.size(), 5u);
  // The last link lands at index 4, right after the four owner and host edges, because the three
  // dropped links take up no index.
  EXPECT_EQ(m.edges[4], (ViewEdge{0, 1, EdgeKind::Contains}));
  // a and b both own p, and n1 and n2 both host it. The link added first wins in each case, giving
  // 0 and 3, while all four edges stay in the edge list.
  EXPECT_EQ(m.owner[2], 0u);
  EXPECT_EQ(m.host[2], 3u);
  // The one edge into b is a "contains" edge, which does not make a its owner.
  EXPECT_FALSE(m.owner[1]);
  EXPECT_THAT(m.health,
              ElementsAre(kRankReady, kRankReady, kRankUnknown, kRankFailed, kRankWarning));
  // Contains takes no part in the neighbour lists; duplicates stay.
  EXPECT_THAT(h.adjacency->outgoing[0], ElementsAre(2));
  // Both hosts are listed here although host[2] names one: the neighbour lists hold the edges, the
  // host field just the first of them.
  EXPECT_THAT(h.adjacency->outgoing[2], ElementsAre(3, 4));
  EXPECT_THAT(h.adjacency->incoming[2], ElementsAre(0, 1));
  EXPECT_THAT(h.adjacency->incoming[1], IsEmpty());
}

TEST(GraphViewModel, RepeatedIdAndEmptyGraph) {
  GraphMaker g;
  g.add("Pod", "p", "ns");
  g.add("Pod", "p", "ns");
  // Two nodes share this id, and the lookup gives the later one, index 1.
  EXPECT_EQ(g.make().model->index_by_id.at("ctx/Pod/ns/p"), 1u);

  // A graph with no nodes must convert to usable empty tables, not to null handles, since the
  // lines below dereference both.
  const auto empty = from_cluster_graph({});
  EXPECT_TRUE(empty.model->nodes.empty());
  EXPECT_TRUE(empty.model->index_by_id.empty());
  EXPECT_TRUE(empty.adjacency->outgoing.empty());
  EXPECT_THAT(attention_nodes(*empty.model), IsEmpty());
}

TEST(GraphViewModel, ViewModes) {
  struct Case {
    GraphViewMode mode;
    std::string web1_health;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {GraphViewMode::Topology,
       "Ready",
       {"shop", "front", "web", "web", "web-5d9", "web-1", "web-2", "web-conf", "data", "spare",
        "node-a"}},
      {GraphViewMode::Failures, "Ready", {}},
      // The failing pod, its owner, the service routing to it, its node and
      // what it mounts; never the namespace.
      {GraphViewMode::Failures,
       "Failed",
       {"web", "web-5d9", "web-1", "web-conf", "data", "node-a"}},
      {GraphViewMode::TrafficPath, "Ready", {"front", "web", "web-1", "web-2"}},
      {GraphViewMode::Placement, "Ready", {"web-1", "web-2", "node-a"}},
      // The workload shows only as owner of a mounting pod (its replica set);
      // an unmounted claim still shows.
      {GraphViewMode::ConfigStorage, "Ready", {"web-5d9", "web-1", "web-conf", "data", "spare"}},
  };
  // Each case needs its own Shop, because the health of web-1 is fixed when the graph is built,
  // before make() converts it.
  for (const auto& c : cases) {
    Shop shop(c.web1_health);
    const auto h = shop.g.make();
    GraphFilters f;
    // The other filters keep their defaults, so the mode alone decides what is shown.
    f.view_mode = c.mode;
    // The comparison is exact and in node order, so a node too many fails as well as a missing
    // one. Service and deployment are both called "web", so a single "web" does not tell which of
    // them was kept.
    EXPECT_EQ(names_set(*h.model, view_mask(*h.model, *h.adjacency, f)), c.shown)
        << int(c.mode) << " " << c.web1_health;
  }
}

// The links form a chain, Front-WEB to backend-1 to n1, with two pods standing apart. Searching
// for "web" matches the service alone; what else shows is reached by hops.
TEST(GraphViewModel, SearchTrimsLowersAndWidensByHops) {
  GraphMaker g;
  const auto a = g.add("Service", "Front-WEB", "ns");
  const auto b = g.add("Pod", "backend-1", "ns");
  const auto c = g.add("Node", "n1");
  const auto d = g.add("Pod", "ÄRGER", "ns");
  g.add("Pod", "other", "ns");
  g.link(a, b, "routes");
  g.link(b, c, "schedules");
  (void)d;
  const auto h = g.make();
  struct Case {
    std::string text;
    std::uint8_t hops;
    std::vector<std::string> shown;
  };
  // Zero hops still brings in the direct neighbour, the same as one hop: "backend-1" does not
  // contain "web". Two hops reach n1. Text that is blank after trimming means no search, so all
  // five nodes show, while "zzz" matches nothing and leaves no start for its three hops. The "ärg"
  // case needs lowering that goes beyond ASCII.
  const std::vector<Case> cases = {
      {"  Web\t", 0, {"Front-WEB", "backend-1"}},
      {"web", 1, {"Front-WEB", "backend-1"}},
      {"web", 2, {"Front-WEB", "backend-1", "n1"}},
      {"ärg", 1, {"ÄRGER"}},
      {"   ", 1, {"Front-WEB", "backend-1", "n1", "ÄRGER", "other"}},
      {"zzz", 3, {}},
  };
  for (const auto& c : cases) {
    GraphFilters f;
    f.search_text = c.text;
    f.search_hops = c.hops;
    EXPECT_EQ(names_set(*h.model, view_mask(*h.model, *h.adjacency, f)), c.shown) << c.text;
  }
}

// Namespaces are nodes here too, and have no namespace of their own, so the filters must treat
// them apart from other cluster-wide objects such as n1.
TEST(GraphViewModel, PanelFilters) {
  GraphMaker g;
  g.add("Namespace", "default");
  g.add("Namespace", "kube-system");
  g.add("Pod", "ready-pod", "default");
  g.add("Pod", "sick-pod", "kube-system", "Failed");
  g.add("Node", "n1");
  g.add("Secret", "s", "default");
  g.add("Namespace", "unread", "", "Failed");  // a read of it failed
  const auto h = g.make();
  struct Case {
    std::string what;
    GraphFilters filters;
    std::vector<std::string> shown;
  };
  std::vector<Case> cases(5);
  // "default" keeps nothing but itself: no empty frame is left of it.
  cases[0] = {"hide healthy keeps the namespaces of what is left", {}, {"kube-system", "sick-pod", "unread"}};
  // kube-system is Ready itself and stays because sick-pod lies in it. "unread" holds nothing and
  // stays for its own Failed state.
  cases[0].filters.hide_healthy = true;
  cases[1] = {"one namespace", {}, {"default", "ready-pod", "n1", "s"}};
  // n1 belongs to no namespace and passes this filter, but the namespace nodes are matched by
  // their own name, so kube-system and "unread" go.
  cases[1].filters.namespaces = {"default"};
  cases[2] = {"only pods hides namespaces too", {}, {"ready-pod", "sick-pod"}};
  cases[2].filters.kinds = {"Pod"};
  cases[3] = {
      "hide config and storage",
      {},
      {"default", "kube-system", "ready-pod", "sick-pod", "n1", "unread"}};
  // Compared with the last case, where nothing is set, the secret is the one node that disappears.
  cases[3].filters.hide_config_storage = true;
  cases[4] = {
      "nothing set", {}, {"default", "kube-system", "ready-pod", "sick-pod", "n1", "s", "unread"}};
  for (const auto& c : cases) {
    EXPECT_EQ(names_set(*h.model, view_mask(*h.model, *h.adjacency, c.filters)), c.shown) << c.what;
  }
}

TEST(GraphViewModel, PodsUnderAndHighlight) {
  Shop shop;
  // Index 6 follows from the order of the add calls in Shop. The change has to come before make(),
  // which converts the graph as it is at that moment.
  shop.g.graph.nodes[6].health = "Warning";  // web-2
  // This pod is tied to the rest by its node alone, so it may turn up under the node but not under
  // the deployment.
  const auto extra = shop.g.add("Pod", "aaa", "shop", "Ready");
  shop.g.link(extra, shop.node, "schedules");
  const auto h = shop.g.make();
  const auto& m = *h.model;
  auto idx = [&](const std::string& id) { return m.index_by_id.at(id); };

  // The walk goes through the replica set to the pods. web-2 is in Warning and so comes before
  // web-1, against both name and insertion order.
  EXPECT_EQ(names_of(m, pods_under(m, *h.adjacency, idx(shop.dep))),
            (std::vector<std::string>{"web-2", "web-1"}));
  // Worse health comes first, then the name: "aaa" was added last but precedes web-1, as both are
  // Ready.
  EXPECT_EQ(names_of(m, pods_under(m, *h.adjacency, idx(shop.node))),
            (std::vector<std::string>{"web-2", "aaa", "web-1"}));
  // The mount edge runs from pod to config map, so here the pod is found against the edge's
  // direction.
  EXPECT_EQ(names_of(m, pods_under(m, *h.adjacency, idx(shop.cm))),
            (std::vector<std::string>{"web-1"}));
  EXPECT_EQ(names_of(m, pods_under(m, *h.adjacency, idx(extra))),
            (std::vector<std::string>{"aaa"}));
  // Namespaces connect through "contains" edges alone, and those are not in the neighbour lists
  // the walk uses.
  EXPECT_THAT(pods_under(m, *h.adjacency, idx(shop.ns)), IsEmpty());
  // An index outside the model gives an empty list instead of a read out of range.
  EXPECT_THAT(pods_under(m, *h.adjacency, 999), IsEmpty());

  // With true, the walk follows edges forward alone: replica set to pods, then to their mounts and
  // node. With false, the "web" that owns the set joins in. The ingress and "aaa" stay out in both
  // cases, so the walk does not turn round at a node it has reached.
  EXPECT_EQ(names_set(m, highlight_set(*h.adjacency, idx(shop.rs), true)),
            (std::vector<std::string>{"web-5d9", "web-1", "web-2", "web-conf", "data", "node-a"}));
  EXPECT_EQ(
      names_set(m, highlight_set(*h.adjacency, idx(shop.rs), false)),
      (std::vector<std::string>{"web", "web-5d9", "web-1", "web-2", "web-conf", "data", "node-a"}));
  EXPECT_EQ(count_set(highlight_set(*h.adjacency, 999, false)), 0u);
}

// Health decides first, then the higher restart count, then the name. failed-none therefore beats
// warn-many with its 40 restarts, and b-warn-0 follows a-warn-0 although it was added earlier.
// Ready nodes are left out.
TEST(GraphViewModel, AttentionOrder) {
  GraphMaker g;
  g.add("Pod", "warn-many", "ns", "Warning");
  // last() is the node added most recently, so such a line must directly follow the add it belongs
  // to.
  g.last().restarts = 40;
  g.add("Pod", "failed-none", "ns", "Failed");
  g.add("Pod", "warn-7", "ns", "Warning");
  g.last().restarts = 7;
  g.add("Pod", "warn-2", "ns", "Warning");
  g.last().restarts = 2;
  g.add("Pod", "b-warn-0", "ns", "Warning");
  g.add("Pod", "a-warn-0", "ns", "Warning");
  g.last().restarts = 0;
  g.add("Namespace", "ns", "", "Failed");
  g.add("Pod", "fine", "ns", "Ready");
  const auto h = g.make();
  EXPECT_EQ(names_of(*h.model, attention_nodes(*h.model)),
            (std::vector<std::string>{"failed-none", "ns", "warn-many", "warn-7", "warn-2",
                                      "a-warn-0", "b-warn-0"}));
}

TEST(GraphViewModel, FindNodeByRef) {
  GraphMaker g;
  g.add("Pod", "web-1", "a");
  g.add("Pod", "web-1", "b");
  g.add("Node", "web-1");
  const auto h = g.make();
  // A reference is kind/name or namespace/kind/name. The kind ignores letter case, the name does
  // not. Without a namespace the first match wins, so "pod/web-1" gives 0 although index 1 fits
  // too. A bare name or a fourth part finds nothing.
  const std::vector<std::pair<std::string, std::optional<NodeIndex>>> cases = {
      {"pod/web-1", 0},
      {"b/POD/web-1", 1},
      {"c/Pod/web-1", std::nullopt},
      {"node/web-1", 2},
      {"x/y/Pod/web-1", std::nullopt},
      {"web-1", std::nullopt},
      {"pod/Web-1", std::nullopt},
  };
  for (const auto& [ref, want] : cases) EXPECT_EQ(find_node_by_ref(*h.model, ref), want) << ref;
}

TEST(GraphViewModel, RouteTrafficAndGroupHealth) {
  GraphMaker g;
  const auto ing = g.add("Ingress", "i", "ns");
  const auto svc = g.add("Service", "s", "ns");
  const auto svc2 = g.add("Service", "s2", "ns");
  const auto p1 = g.add("Pod", "p1", "ns", "Failed");
  g.last().net_rx_bps = 100;
  g.last().net_tx_bps = 50;
  g.last().net_errors = 2;
  const auto p2 = g.add("Pod", "p2", "ns");
  g.last().net_errors = 9;  // no rates: does not count
  const auto quiet = g.add("Service", "quiet", "ns");
  const auto ns = g.add("Namespace", "ns");
  g.link(ing, svc, "routes");
  g.link(ing, svc2, "routes");
  g.link(svc, p1, "routes");
  g.link(svc2, p1, "routes");  // p1 reached twice from the ingress: counted once
  g.link(svc, p2, "routes");
  g.link(quiet, p2, "routes");
  g.link(ing, svc, "owns");
  const auto top = g.add("Ingress", "top", "ns");
  g.link(top, ing, "routes");
  const auto h = g.make();
  const auto& m = *h.model;
  // The result runs parallel to m.edges, so the indices below are the positions of the link calls
  // above, from 0 for ing to svc up to 7 for top to ing.
  const auto traffic = edge_traffic(m, route_targets(m));
  ASSERT_EQ(traffic.size(), m.edges.size());
  // The service leads to p1 and p2. p1 gives 100 + 50 = 150 and 2 errors; p2 has no rates, so its
  // 9 errors are not added.
  EXPECT_EQ(traffic[0], (EdgeTraffic{150, 2}));
  EXPECT_EQ(traffic[2], (EdgeTraffic{150, 2}));
  EXPECT_EQ(traffic[7], (EdgeTraffic{150, 2}));  // p1 behind two services: counted once
  EXPECT_FALSE(traffic[4]);                      // pod without figures, errors or not
  // p2 is the sole pod behind "quiet", so this edge has no figures at all, which is different from
  // a traffic of zero.
  EXPECT_FALSE(traffic[5]);
  EXPECT_FALSE(traffic[6]);  // not a route

  const NodeIndex ns_i = m.index_by_id.at(ns), p1_i = m.index_by_id.at(p1);
  EXPECT_EQ(group_health(m, std::vector<NodeIndex>{ns_i}), (GroupHealth{kRankReady, 0}));
  // The worst health in the group wins: p1 is Failed, and the Ready namespace beside it does not
  // soften that. An empty group counts as Ready.
  EXPECT_EQ(group_health(m, std::vector<NodeIndex>{ns_i, p1_i}), (GroupHealth{kRankFailed, 1}));
  EXPECT_EQ(group_health(m, std::vector<NodeIndex>{}), (GroupHealth{kRankReady, 0}));
}

TEST(GraphViewModel, NamespaceAndKindCounts) {
  GraphMaker g;
  g.add("Pod", "a", "b-ns");
  g.add("Pod", "b", "a-ns");
  g.add("Service", "c", "c-ns");
  g.add("Service", "d", "c-ns");
  g.add("Node", "n");
  const auto c = namespace_kind_counts(*g.make().model);
  // The larger count comes first and equal counts go by name, so a-ns precedes b-ns although it
  // was added later. The node has no namespace and gets no entry here, but is counted among the
  // kinds.
  EXPECT_EQ(c.namespaces, (CountList{{"c-ns", 2}, {"a-ns", 1}, {"b-ns", 1}}));
  EXPECT_EQ(c.kinds, (CountList{{"Pod", 2}, {"Service", 2}, {"Node", 1}}));
}

TEST(GraphViewModel, ShortTexts) {
  // 255 is the answer for a word that is not known. Letter case is ignored, but a space does not
  // stand in for the hyphen, and several words may share a number.
  const std::vector<std::pair<std::string, std::uint8_t>> views = {
      {"topology", 0},       {"FAILURES", 1}, {"traffic", 2}, {"Traffic-Path", 2},
      {"placement", 3},      {"config", 4},   {"storage", 4}, {"config-storage", 4},
      {"traffic path", 255}, {"", 255},
  };
  for (const auto& [word, want] : views) EXPECT_EQ(graph::parse_graph_view(word), want) << word;

  // Units change at 1024, not 1000, so 1023 is still plain bytes. KiB and MiB get one decimal and
  // GiB two: 1536 / 1024 = 1.5, and 3221225472 is 3 * 1024^3.
  const std::vector<std::pair<double, std::string>> bytes = {
      {0, "0 B"},        {1000, "1000 B"},     {1023, "1023 B"},           {1024, "1.0 KiB"},
      {1536, "1.5 KiB"}, {1048576, "1.0 MiB"}, {3221225472.0, "3.00 GiB"},
  };
  for (const auto& [v, want] : bytes) EXPECT_EQ(graph::format_bytes_short(v), want) << v;

  // The limit counts characters, not bytes, and includes the ellipsis: "äöüßé" at 3 keeps two
  // letters plus "…". Text that fits is returned unchanged. A limit of 0 still yields "…" unless
  // the text is empty.
  const std::vector<std::tuple<std::string, long, std::string>> labels = {
      {"abcdef", 6, "abcdef"},
      {"abcdef", 5, "abcd…"},
      {"abcdef", 1, "…"},
      {"abcdef", 0, "…"},
      {"", 0, ""},
      {"äöüßé", 3, "äö…"},
      {"日本語テキスト", 4, "日本語…"},
  };
  for (const auto& [text, n, want] : labels) {
    EXPECT_EQ(graph::truncate_label(text, n), want) << text << " " << n;
  }
}

}  // namespace
