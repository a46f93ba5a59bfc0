#pragma once
// The map's own model of a cluster graph: the core's nodes kept as they are,
// and beside them, by node index, what every view of the map needs over and
// over (a health rank, typed edges as index pairs, owner and host, the id
// index, neighbour lists). Made once per graph result on the thread that
// loaded it, then shared read-only by the panel, the layout worker and the
// painters; every question below is a plain function of it.
//
// Conventions: a node index is the node's position in `nodes`; per-node sets
// (visibility, highlight, search) are byte lists of the node count, 1 = in the
// set. Health ranks: 0 failed, 1 warning, 2 unknown, 3 ready; the worst of
// several is the smallest.
//
// `graph_model`, `graph` (texts): the map's model of one cluster graph (`GraphViewModel`: the
// core's nodes moved in, a health rank byte per node, `ViewEdge`s as index pairs, `owner`,
// `host`, `index_by_id`; `GraphAdjacency` without Contains edges), made once by
// `from_cluster_graph` and shared read-only (`ModelHandles`); the view and search masks and the
// panel's filters (`GraphFilters`, `view_mask`, `node_visible`), `pods_under`, `highlight_set`,
// route traffic (`EdgeTraffic`), `group_health`, counts, the attention order,
// `find_node_by_ref`; `graph::parse_graph_view`, `format_bytes_short`, `truncate_label`. One
// name for the model of both halves of the map: `GraphViewModel` with `host` and `index_by_id`.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/graph_types.hpp"
#include "core/usage/types.hpp"

namespace quillfen::graph_model {

using core_graph::EdgeKind;
using core_graph::GraphNode;
using NodeIndex = std::uint32_t;
using Mask = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kRankFailed = 0;
inline constexpr std::uint8_t kRankWarning = 1;
inline constexpr std::uint8_t kRankUnknown = 2;
inline constexpr std::uint8_t kRankReady = 3;

struct ViewEdge {
  NodeIndex from = 0;
  NodeIndex to = 0;
  EdgeKind kind = EdgeKind::Contains;
  bool operator==(const ViewEdge&) const = default;
};

struct GraphViewModel {
  std::vector<GraphNode> nodes;
  std::vector<std::uint8_t> health;             // rank per node
  std::vector<ViewEdge> edges;                  // surviving edges, in the core's order
  std::vector<std::optional<NodeIndex>> owner;  // source of the first "owns" edge into it
  std::vector<std::optional<NodeIndex>> host;   // target of the first "schedules" edge out
  std::unordered_map<std::string, NodeIndex> index_by_id;  // a repeated id: the later wins
  // Models of one structure: the same nodes and edges, differing at most in
  // the pods' usage figures (`with_usage`). Each build makes a new one.
  std::uint64_t structure = 0;

  std::size_t size() const { return nodes.size(); }
};

// Neighbours over every edge but Contains, in edge order, duplicates kept.
struct GraphAdjacency {
  std::vector<std::vector<NodeIndex>> outgoing;
  std::vector<std::vector<NodeIndex>> incoming;
};

using ModelHandle = std::shared_ptr<const GraphViewModel>;
using AdjacencyHandle = std::shared_ptr<const GraphAdjacency>;

struct ModelHandles {
  ModelHandle model;
  AdjacencyHandle adjacency;
};

// The tab's view, one byte; 255 (kNoView) stands for "none given".
enum class GraphViewMode : std::uint8_t {
  Topology = 0,
  Failures = 1,
  TrafficPath = 2,
  Placement = 3,
  ConfigStorage = 4
};
inline constexpr std::uint8_t kNoView = 255;
// The UI text key of a view's title ("graphViewTopology", ...).
std::string_view view_title_key(GraphViewMode mode);

// The panel's filters. Empty `namespaces` / `kinds` let everything through;
// `search_hops` 0 counts as 1.
struct GraphFilters {
  GraphViewMode view_mode = GraphViewMode::Topology;
  std::string search_text;
  std::uint8_t search_hops = 1;
  bool hide_healthy = false;
  bool hide_config_storage = false;
  std::set<std::string> namespaces;
  std::set<std::string> kinds;
  bool operator==(const GraphFilters&) const = default;
};

// Traffic of the pods behind a "routes" edge.
struct EdgeTraffic {
  double bytes_per_second = 0;  // summed receive and send rates
  double errors = 0;            // summed network errors since the pods started
  bool operator==(const EdgeTraffic&) const = default;
};

// Health of a group of nodes (a column frame, a box).
struct GroupHealth {
  std::uint8_t worst = kRankReady;  // smallest rank of the members that are not Namespaces
  std::uint64_t problems = 0;       // members (Namespaces too) of rank 0 or 1
  bool operator==(const GroupHealth&) const = default;
};

// --- building ---------------------------------------------------------------

std::uint8_t health_rank(const GraphNode& node);
// The node's age as of `now`, counted from its creation time (the model's
// text is as of the read that made it, which may be a while ago).
std::optional<std::string> age_at(const GraphNode& node, std::chrono::system_clock::time_point now);
GraphViewModel build_view_model(core_graph::ClusterGraph graph);
GraphAdjacency build_adjacency(const GraphViewModel& model);
// Consumes the graph; cannot fail.
ModelHandles from_cluster_graph(core_graph::ClusterGraph graph);
// A copy of the model with its pods' usage figures brought to `usage`
// (core_graph::refresh_usage_figures), of the same structure and sharing its
// adjacency; none when no figure changed.
std::optional<ModelHandles> with_usage(const ModelHandles& handles,
                                       const usage::ClusterUsage& usage);

// --- visibility -------------------------------------------------------------

// Breadth-first by hops over both directions; 0 hops marks only the seeds.
Mask expand_hops(const GraphAdjacency& adjacency, std::span<const NodeIndex> seeds, unsigned hops);
// Lower-casing of the search: full Unicode simple case mapping over UTF-8.
std::string lower_text(std::string_view text);
// Nodes whose lower-cased name contains the query (already trimmed and lower-cased).
std::vector<NodeIndex> search_matches(const GraphViewModel& model, std::string_view query);
bool name_matches(const GraphViewModel& model, NodeIndex node, std::string_view lower_query);
std::vector<NodeIndex> failure_seeds(const GraphViewModel& model);
Mask placement_mask(const GraphViewModel& model);
// The mask of the view mode alone.
Mask mode_mask(const GraphViewModel& model, const GraphAdjacency& adjacency, GraphViewMode mode);
// The search mask, or none when the trimmed text is empty.
std::optional<Mask> search_mask(const GraphViewModel& model, const GraphAdjacency& adjacency,
                                std::string_view search_text, std::uint8_t hops);
// One node under every filter: view mask, search mask, then the panel's own.
bool node_visible(const GraphViewModel& model, std::span<const std::uint8_t> view,
                  const Mask* search, const GraphFilters& filters, NodeIndex node);
// The visibility list of the panel: mode, search and every filter applied.
Mask view_mask(const GraphViewModel& model, const GraphAdjacency& adjacency,
               const GraphFilters& filters);
std::size_t count_set(std::span<const std::uint8_t> mask);

// --- walks ------------------------------------------------------------------

// Pods behind an object (itself for a pod), failed first, then warning, then
// the rest, by name within a class.
std::vector<NodeIndex> pods_under(const GraphViewModel& model, const GraphAdjacency& adjacency,
                                  NodeIndex node);
// Marks everything reachable from `start` along `lists` (start included).
void reach(const std::vector<std::vector<NodeIndex>>& lists, NodeIndex start, Mask& marks);
Mask highlight_set(const GraphAdjacency& adjacency, NodeIndex node, bool forward_only);
// Per node, the `to` ends of its Routes edges in edge order.
std::vector<std::vector<NodeIndex>> route_targets(const GraphViewModel& model);
// Traffic behind one edge: none unless Routes and a pod behind it has figures.
std::optional<EdgeTraffic> route_traffic(const GraphViewModel& model,
                                         const std::vector<std::vector<NodeIndex>>& routes,
                                         const ViewEdge& edge);
// One entry per model edge.
std::vector<std::optional<EdgeTraffic>> edge_traffic(
    const GraphViewModel& model, const std::vector<std::vector<NodeIndex>>& routes);
GroupHealth group_health(const GraphViewModel& model, std::span<const NodeIndex> members);

// --- lists, orders and lookups ------------------------------------------------

using CountList = std::vector<std::pair<std::string, std::uint64_t>>;
struct NamespaceKindCounts {
  CountList namespaces;  // larger count first, then name
  CountList kinds;
};
NamespaceKindCounts namespace_kind_counts(const GraphViewModel& model);

std::uint8_t severity_rank(std::uint8_t health);  // 0 failed, 1 warning, 2 the rest
bool pod_order(const GraphViewModel& model, NodeIndex a, NodeIndex b);
std::vector<NodeIndex> attention_candidates(const GraphViewModel& model);
bool attention_order(const GraphViewModel& model, NodeIndex a, NodeIndex b);
// Failed and warning nodes of any kind, failed first, most restarts first, by name.
std::vector<NodeIndex> attention_nodes(const GraphViewModel& model);

// "ns/kind/name" or "kind/name"; kind compared ignoring ASCII case.
std::optional<NodeIndex> find_node_by_ref(const GraphViewModel& model, std::string_view ref);

// A short reference to an object; an empty kind stands for the caller's default.
struct ObjectRef {
  std::string kind;
  std::string name;
};

}  // namespace quillfen::graph_model

namespace quillfen::graph {

// "topology", "failures", "traffic", ... to a view byte; 255 for anything else.
std::uint8_t parse_graph_view(std::string_view word);
// Binary steps: "1.5 KiB", "1000 B", "3.00 GiB".
std::string format_bytes_short(double value);
// At most `max_chars` characters (code points): longer texts keep max_chars - 1
// and end in "…"; 1 or less gives "…" alone.
std::string truncate_label(std::string_view text, long max_chars);

}  // namespace quillfen::graph
