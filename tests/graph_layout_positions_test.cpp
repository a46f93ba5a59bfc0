// The layered layout on small graphs: exact points, column frames, bands,
// sweeps, the placement view, cluster nodes beside their pods, and the
// structure signature.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "app/map/map_layout.hpp"
#include "tests/graph_view_fixture.hpp"

using namespace quillfen;
using namespace quillfen::graph_layout;
using LayoutPoint = quillfen::graph_layout::Point;
using graph_model::ModelHandles;
using graph_view_fixture::all_visible;
using graph_view_fixture::GraphMaker;

namespace {

// Start values of a running minimum and maximum: an extent that took in no point stays inverted,
// with its minimum at plus infinity and its maximum at minus infinity.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Goes from id to node index to position, since results are indexed like the model's nodes. An
// unknown id throws from at(). A node without a position records a failure and yields NaN, which
// equals nothing, so the caller's own comparison fails too and no empty optional is read.
LayoutPoint at(const LayoutResult& r, const ModelHandles& h, const std::string& id) {
  const auto& p = r.positions.at(h.model->index_by_id.at(id));
  EXPECT_TRUE(p.has_value()) << id;
  return p.value_or(LayoutPoint{NAN, NAN});
}

// Lays out with each node visible; placement picks columns per cluster node over columns per
// namespace.
LayoutResult run(const ModelHandles& h, bool placement = false) {
  return compute_layout(*h.model, all_visible(*h.model), placement);
}

// A hidden node keeps its entry in positions as an empty optional, so node indexes stay valid
// whatever is filtered out. The signature is filled in even when there is nothing to place.
TEST(GraphLayout, NothingVisible) {
  GraphMaker g;
  g.add("Pod", "p", "ns");
  const auto h = g.make();
  const std::vector<std::uint8_t> none(1, 0);
  const auto r = compute_layout(*h.model, none, false);
  EXPECT_EQ(r.positions, std::vector<std::optional<LayoutPoint>>(1));
  EXPECT_TRUE(r.columns.empty());
  EXPECT_EQ(r.extent, (Rect{kInf, kInf, -kInf, -kInf}));
  EXPECT_EQ(r.signature, layout_signature(*h.model, none, false));
}

// Rows are 40 units apart and a framed column starts at row 1, hence y = 40. The frame reaches 44
// above the first row and 24 below the last (-4 and 64), and the extent adds 28 on each side of
// the frame: -28 - 28 = -56, 64 + 28 = 92.
TEST(GraphLayout, OnePodInOneNamespace) {
  GraphMaker g;
  const auto p = g.add("Pod", "p", "ns");
  const auto h = g.make();
  const auto r = run(h);
  EXPECT_EQ(at(r, h, p), (LayoutPoint{0, 40}));
  ASSERT_EQ(r.columns.size(), 1u);
  EXPECT_EQ(r.columns[0].rect, (Rect{-28, -4, 178.5, 64}));
  EXPECT_EQ(r.columns[0].label, "ns");
  EXPECT_EQ(r.columns[0].kind, ColumnKind::Namespace);
  EXPECT_EQ(r.extent, (Rect{-56, -32, 206.5, 92}));
}

// With no pods to stand beside, cluster nodes start at y = 0 and step by 1.4 rows, 56 units, in
// name order and not in the order added. They get no frame, so the extent's margin of 28 is
// measured from the node points themselves.
TEST(GraphLayout, OnlyClusterNodesStackInTheNodeLayer) {
  GraphMaker g;
  const auto c = g.add("Node", "n-c");
  const auto a = g.add("Node", "n-a");
  const auto b = g.add("Node", "n-b");
  const auto h = g.make();
  const auto r = run(h);
  EXPECT_TRUE(r.columns.empty());
  EXPECT_EQ(at(r, h, a), (LayoutPoint{0, 0}));
  EXPECT_FLOAT_EQ(at(r, h, b).y, 1.4f * 40);
  EXPECT_FLOAT_EQ(at(r, h, c).y, 2.8f * 40);
  EXPECT_EQ(at(r, h, c).x, 0);
  EXPECT_FLOAT_EQ(r.extent.max_y, 2.8f * 40 + 28);
  EXPECT_EQ(r.extent.min_x, -28);
}

TEST(GraphLayout, RowsPerSlotGrowWithTheLongestLayer) {
  // 61 members still fit 18 rows (4 slots); 100 need 23 rows (5 slots).
  for (const auto& [count, rows, slots] :
       std::vector<std::tuple<int, int, int>>{{61, 18, 4}, {100, 23, 5}, {18, 18, 1}}) {
    // Members fill a slot downwards before the next slot begins 210 units to the right. 61 members
    // at 18 rows need 4 slots, so the largest x is 3 * 210 = 630; 100 would need 6 slots at 18
    // rows, but 23 rows bring that down to 5.
    GraphMaker g;
    for (int i = 0; i < count; ++i) g.add("Pod", fmt::format("p{:03}", i), "ns");
    const auto h = g.make();
    const auto r = run(h);
    float max_x = 0, max_y = 0;
    for (const auto& p : r.positions) {
      max_x = std::max(max_x, p->x);
      max_y = std::max(max_y, p->y);
    }
    EXPECT_EQ(max_x, float(slots - 1) * 210) << count;
    EXPECT_EQ(max_y, float(rows) * 40) << count;  // last row rows - 1, top row 1
  }
}

TEST(GraphLayout, TheLargestGroupOfAnyColumnSetsTheRows) {
  // Builds layers 0, 1, ... with the given lengths. The node indexes inside are all zero, as only
  // the sizes count here.
  auto lists = [](std::initializer_list<std::size_t> lengths) {
    LayerLists m;
    std::uint8_t layer = 0;
    for (auto n : lengths) m[layer++] = std::vector<NodeIndex>(n);
    return m;
  };
  const LayerLists a = lists({2, 5}), b = lists({3}), none;
  using Case = std::tuple<std::vector<const LayerLists*>, std::uint64_t, std::uint64_t>;
  // The start value acts as a floor: 7 wins over a longest list of 3, and with no maps at all the
  // result is the start itself.
  for (const auto& [maps, start, longest] :
       std::vector<Case>{{{&a, &b}, 4, 5}, {{}, 4, 4}, {{&none, &b}, 1, 3}, {{&b, &none}, 7, 7}})
    EXPECT_EQ(largest_group_len(maps, start), longest) << start;

  // The second namespace's 100 pods make 23 rows a slot, so the first one's
  // 20 stand in one slot (18 rows would need two).
  GraphMaker g;
  std::vector<std::string> first;
  for (int i = 0; i < 20; ++i) first.push_back(g.add("Pod", fmt::format("a{:03}", i), "ns-a"));
  for (int i = 0; i < 100; ++i) g.add("Pod", fmt::format("b{:03}", i), "ns-b");
  const auto h = g.make();
  const auto r = run(h);
  EXPECT_EQ(at(r, h, first.front()).x, at(r, h, first.back()).x);
}

TEST(GraphLayout, ColumnsShareABandAndShortLayersAreCentred) {
  GraphMaker g;
  const auto svc = g.add("Service", "s", "a");
  for (int i = 0; i < 5; ++i) g.add("Pod", fmt::format("p{}", i), "a");
  const auto other = g.add("Pod", "q", "b");
  const auto h = g.make();
  const auto r = run(h);
  // Column "a" is 5 rows high; the lone service sits (5 - 1) / 2 rows down.
  EXPECT_EQ(at(r, h, svc), (LayoutPoint{0, (2 + 1) * 40}));
  EXPECT_EQ(at(r, h, "ctx/Pod/a/p4"), (LayoutPoint{210, 5 * 40}));
  // Column "b" below it: top row 5 + 2.2 + 1.
  EXPECT_FLOAT_EQ(at(r, h, other).y, (5 + 2.2f + 1) * 40);
  // Column "b" has no service, yet its pod stands at 210: the x of a layer is shared by the
  // columns of a band. Layers that nobody in the band uses take no width, so services and pods are
  // one step apart.
  EXPECT_EQ(at(r, h, other).x, 210);
  ASSERT_EQ(r.columns.size(), 2u);
  EXPECT_FLOAT_EQ(r.columns[1].rect.min_y, (5 + 2.2f + 1) * 40 - 44);
}

TEST(GraphLayout, ManyColumnsSpreadOverBands) {
  GraphMaker g;
  for (char ns = 'a'; ns <= 'f'; ++ns) {
    // 20 pods at 18 rows a slot spill two into a second slot. That makes a column 2 * 210 wide,
    // and one further step of 210 separates the bands: 630.
    for (int i = 0; i < 20; ++i) g.add("Pod", fmt::format("p{:02}", i), std::string(1, ns));
  }
  const auto h = g.make();
  const auto r = run(h);
  // 6 columns of 18 rows, 2 slots wide: 5 bands of 630 units; the sixth column
  // joins the fifth band below its first column.
  EXPECT_EQ(at(r, h, "ctx/Pod/b/p00").x, 630);
  EXPECT_EQ(at(r, h, "ctx/Pod/e/p00").x, 4 * 630);
  EXPECT_EQ(at(r, h, "ctx/Pod/f/p00").x, 4 * 630);
  EXPECT_FLOAT_EQ(at(r, h, "ctx/Pod/f/p00").y, (18 + 2.2f + 1) * 40);
}

// In name order the links b to p1 and a to p2 would cross. The expected result settles which side
// gives way: the services swap and the pods keep their order.
TEST(GraphLayout, SweepsPutConnectedObjectsFaceToFace) {
  GraphMaker g;
  const auto a = g.add("Service", "a-svc", "ns");
  const auto b = g.add("Service", "b-svc", "ns");
  const auto p1 = g.add("Pod", "p1", "ns");
  const auto p2 = g.add("Pod", "p2", "ns");
  const auto far = g.add("Service", "x", "other");
  g.link(b, p1, "routes");
  g.link(a, p2, "routes");
  g.link(far, p1, "routes");  // another column: no pull
  const auto h = g.make();
  const auto r = run(h);
  EXPECT_EQ(at(r, h, b), (LayoutPoint{0, 40}));
  EXPECT_EQ(at(r, h, a), (LayoutPoint{0, 80}));
  EXPECT_EQ(at(r, h, p1), (LayoutPoint{210, 40}));
  EXPECT_EQ(at(r, h, p2), (LayoutPoint{210, 80}));
}

// The cluster node takes the row of its pod and the next x step, and it adds no column frame of
// its own.
TEST(GraphLayout, ClusterNodeJoinsTheBandOfItsPods) {
  GraphMaker g;
  const auto p = g.add("Pod", "p", "ns");
  const auto n = g.add("Node", "n");
  g.link(p, n, "schedules");
  const auto h = g.make();
  const auto r = run(h);
  EXPECT_EQ(at(r, h, n), (LayoutPoint{210, 40}));
  EXPECT_EQ(r.columns.size(), 1u);
}

TEST(GraphLayout, PlacementViewColumnsPerClusterNode) {
  GraphMaker g;
  const auto na = g.add("Node", "node-a");
  const auto nb = g.add("Node", "node-b");
  const auto p1 = g.add("Pod", "p1", "ns");
  const auto p2 = g.add("Pod", "p2", "ns");
  const auto p3 = g.add("Pod", "p3", "ns");
  const auto p4 = g.add("Pod", "p4", "ns");
  // The schedules links alone decide the column. p3 has none, so it lands in the unlabelled
  // unscheduled column, which comes last.
  g.link(p1, na, "schedules");
  g.link(p2, na, "schedules");
  g.link(p4, nb, "schedules");
  const auto h = g.make();
  std::vector<std::uint8_t> visible = all_visible(*h.model);
  visible[h.model->index_by_id.at(nb)] = 0;  // a hidden host still names the column
  const auto r = compute_layout(*h.model, visible, true);
  ASSERT_EQ(r.columns.size(), 3u);
  const auto& m = *h.model;
  auto idx = [&](const std::string& id) { return m.index_by_id.at(id); };
  EXPECT_EQ(r.columns[0].label, "node-a");
  EXPECT_EQ(r.columns[0].kind, ColumnKind::Node);
  // The host leads the member list although it is drawn to the right of its pods. The hidden
  // node-b is missing from its own column's members.
  EXPECT_THAT(r.columns[0].members, ::testing::ElementsAre(idx(na), idx(p1), idx(p2)));
  EXPECT_EQ(r.columns[1].label, "node-b");
  EXPECT_THAT(r.columns[1].members, ::testing::ElementsAre(idx(p4)));
  EXPECT_EQ(r.columns[2].kind, ColumnKind::Unscheduled);
  EXPECT_EQ(r.columns[2].label, "");
  EXPECT_THAT(r.columns[2].members, ::testing::ElementsAre(idx(p3)));
  // Pods in layer 5, their node to the right of them.
  EXPECT_EQ(at(r, h, p1).x, 0);
  EXPECT_EQ(at(r, h, na).x, 210);
}

// Equal signatures are expected across a different node order, other health values and added
// contains links. The view mode, the set of visible nodes and the other links must change it.
TEST(GraphLayout, SignatureFollowsTheVisibleStructureOnly) {
  auto make = [](bool reversed, const std::string& health, bool contains) {
    GraphMaker g;
    std::vector<std::pair<std::string, std::string>> objs = {
        {"Pod", "p"}, {"Service", "s"}, {"Namespace", "ns"}};
    if (reversed) std::reverse(objs.begin(), objs.end());
    for (const auto& [k, n] : objs) g.add(k, n, k == "Namespace" ? "" : "ns", health);
    // Ids read context/kind/namespace/name; an object without a namespace leaves that part empty,
    // which gives the double slash in the Namespace id.
    g.link("ctx/Service/ns/s", "ctx/Pod/ns/p", "routes");
    if (contains) g.link("ctx/Namespace//ns", "ctx/Pod/ns/p", "contains");
    return g.make();
  };
  auto sig = [](const ModelHandles& h, bool placement, const std::string& hide = "") {
    auto v = all_visible(*h.model);
    if (!hide.empty()) v[h.model->index_by_id.at(hide)] = 0;
    return layout_signature(*h.model, v, placement);
  };
  const auto base = sig(make(false, "Ready", false), false);
  EXPECT_EQ(sig(make(true, "Ready", false), false), base);
  EXPECT_EQ(sig(make(false, "Failed", false), false), base);
  EXPECT_EQ(sig(make(false, "Ready", true), false), base);
  EXPECT_NE(sig(make(false, "Ready", false), true), base);
  EXPECT_NE(sig(make(false, "Ready", false), false, "ctx/Namespace//ns"), base);
  // Both sides hide exactly one node, so the signature has to depend on which nodes are visible
  // and not just on how many.
  EXPECT_NE(sig(make(false, "Ready", false), false, "ctx/Service/ns/s"),
            sig(make(false, "Ready", false), false, "ctx/Pod/ns/p"));
  // Same ids, one routes edge more: another signature.
  auto more = make(false, "Ready", false);
  GraphMaker g2;
  // Only the nodes are copied, so the routes link has to be made again to match the base graph.
  // The link that differs is the owns link back from the pod.
  for (const auto& n : more.model->nodes) g2.graph.nodes.push_back(n);
  g2.link("ctx/Service/ns/s", "ctx/Pod/ns/p", "routes");
  g2.link("ctx/Pod/ns/p", "ctx/Service/ns/s", "owns");
  EXPECT_NE(sig(g2.make(), false), base);
}

TEST(GraphLayout, KindLayersAndColumnKeys) {
  const std::vector<std::pair<std::string, int>> layers = {
      {"Namespace", 0},
      {"Ingress", 1},
      {"Service", 2},
      {"Deployment", 3},
      {"CronJob", 3},
      {"ReplicaSet", 4},
      {"Pod", 5},
      {"Widget", 5},
      {"pod", 5},
      {"Secret", 6},
      {"PersistentVolumeClaim", 6},
      {"Node", 7},
  };
  // Kind names are case sensitive, and an unknown kind falls into the pods' layer 5, as "Widget"
  // and "pod" show.
  for (const auto& [kind, layer] : layers) EXPECT_EQ(kind_layer(kind), layer) << kind;

  graph_model::GraphNode n;
  n.context = "c";
  n.kind = "Pod";
  n.name = "p";
  n.namespace_ = "ns";
  // Keys hold NUL bytes between their parts. The explicit length is needed because a string built
  // from the bare literal would end at the first NUL, after "c".
  EXPECT_EQ(column_key(n).key, std::string("c\0n\0ns", 6));
  n.namespace_.reset();
  // A Namespace object has no namespace of its own, so its name fills that place in the key and it
  // shares a column with the objects inside it.
  n.kind = "Namespace";
  EXPECT_EQ(column_key(n).key, std::string("c\0n\0p", 5));
  EXPECT_EQ(column_key(n).label, "p");
  // Other kinds without a namespace share one cluster column per context: the object's name is not
  // part of the key.
  n.kind = "StorageClass";
  EXPECT_EQ(column_key(n).key, std::string("c\0c", 3));
  EXPECT_EQ(column_key(n).kind, ColumnKind::Cluster);
}

TEST(GraphLayout, CancelledRunGivesNothing) {
  GraphMaker g;
  g.add("Pod", "p", "ns");
  const auto h = g.make();
  // The flag is set before the call, so the run must come back empty and not with a partial
  // layout.
  const std::atomic<bool> cancel{true};
  EXPECT_FALSE(compute_layout(*h.model, all_visible(*h.model), false, cancel));
}

}  // namespace
