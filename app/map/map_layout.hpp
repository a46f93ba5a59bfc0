#pragma once
// The map's layered layout: visible objects in framed columns (one per context
// and namespace, or per cluster node in the placement view), kinds in layers
// from left to right inside a column, rows ordered by barycentre sweeps so
// that connected objects face each other, columns stacked in bands so that the
// picture comes close to 16:9. Plus what the views add to a result before
// drawing from it: pod bundles, a spatial grid for picking, column health and
// route traffic, and the carry-over of a layout to a newer model of the same
// structure. Pure computation, no GUI; any thread.
//
// Units: layout units, one point at zoom 1; a slot is 210 units wide, a row
// 40 high.
//
// `graph_layout`: the layered layout (`compute_layout`, with a cancel flag for the worker;
// `layout_signature` over the visible ids and links): columns per context and namespace (per
// cluster node in the placement view), kinds in layers, barycentre sweeps, bands near 16:9,
// cluster nodes beside their pods; then `GraphLayout` (`assemble_layout`: grid of 80-unit cells,
// pod bundles per column and owner, column health, edge traffic), `pick_node` (a radius wider
// than the grid walks the grid's cells instead of every cell of the square), `remap_layout` to a
// newer model, `find_laid_out_node`.
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/map/map_model.hpp"

namespace quillfen::graph_layout {

using graph_model::GraphViewModel;
using graph_model::NodeIndex;

inline constexpr float kSlotWidth = 210.0f;
inline constexpr float kRowHeight = 40.0f;
inline constexpr float kGridCell = 80.0f;

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  float min_x = 0;
  float min_y = 0;
  float max_x = 0;
  float max_y = 0;
  bool operator==(const Rect&) const = default;
};
// (+inf, +inf, -inf, -inf): nothing laid out.
Rect empty_rect();

enum class ColumnKind : std::uint8_t { Namespace = 0, Node = 1, Unscheduled = 2, Cluster = 3 };

struct LayoutColumn {
  std::string label;               // namespace, cluster node name, or empty
  std::vector<NodeIndex> members;  // in model order of the visible nodes
  Rect rect;
  ColumnKind kind = ColumnKind::Namespace;
  bool operator==(const LayoutColumn&) const = default;
};

struct LayoutResult {
  std::vector<std::optional<Point>> positions;  // one per model node; visible ones only
  std::vector<LayoutColumn> columns;            // in column-key order
  Rect extent = empty_rect();
  std::uint64_t signature = 0;
};

// Layer of a kind, compared exactly: Namespace 0, Ingress 1, Service 2,
// workload controllers 3, ReplicaSet 4, Pod and unknown kinds 5, ConfigMap,
// Secret and PersistentVolumeClaim 6, Node 7.
std::uint8_t kind_layer(std::string_view kind);

struct ColumnKey {
  std::string key;  // byte string; columns walk in byte order of their keys
  ColumnKind kind = ColumnKind::Namespace;
  std::string label;
};
// The view-independent rows of the key table (namespaced objects, Namespace
// objects, other cluster-scoped objects).
ColumnKey column_key(const graph_model::GraphNode& node);

// SipHash-1-3 of the visible ids and their visible non-Contains links: it
// changes only when what is laid out changes, never with health or figures.
std::uint64_t layout_signature(const GraphViewModel& model, std::span<const std::uint8_t> visible,
                               bool placement);
std::vector<std::string> signature_ids(const GraphViewModel& model,
                                       std::span<const std::uint8_t> visible);
struct SignatureEdge {
  std::string from;
  std::string to;
  graph_model::EdgeKind kind;
  auto operator<=>(const SignatureEdge&) const = default;
};
std::vector<SignatureEdge> signature_edges(const GraphViewModel& model,
                                           std::span<const std::uint8_t> visible);

// One column's kind layers: layer -> its nodes.
using LayerLists = std::map<std::uint8_t, std::vector<NodeIndex>>;
// The longest list over every entry of the maps, at least `start` (the
// layout's largest group of nodes, which sets how many rows a slot holds).
std::uint64_t largest_group_len(std::span<const LayerLists* const> maps, std::uint64_t start);

// The layout of the visible nodes (`visible` has one byte per model node; a
// shorter list hides the rest).
LayoutResult compute_layout(const GraphViewModel& model, std::span<const std::uint8_t> visible,
                            bool placement);
// The same, giving up (none) soon after `cancel` becomes true.
std::optional<LayoutResult> compute_layout(const GraphViewModel& model,
                                           std::span<const std::uint8_t> visible, bool placement,
                                           const std::atomic<bool>& cancel);

// --- what the views add -----------------------------------------------------

struct PodBundle {
  std::optional<NodeIndex> owner;
  std::vector<NodeIndex> members;  // ascending
  Point centre;                    // mean of the members' points
  std::uint64_t failed = 0;
  std::uint64_t warning = 0;
  std::uint8_t worst = graph_model::kRankReady;
};

struct Bundles {
  std::vector<PodBundle> bundles;
  std::vector<std::optional<std::uint32_t>> pod_bundle;  // per model node
};
// All laid-out pods of one column and one owner form a bundle; ordered by
// column, then no owner first, then owner index.
Bundles layout_pass(const GraphViewModel& model, const LayoutResult& layout);

struct Cell {
  std::int32_t column = 0;
  std::int32_t row = 0;
  bool operator==(const Cell&) const = default;
};
struct CellHash {
  std::size_t operator()(const Cell& c) const noexcept;
};
struct Grid {
  std::unordered_map<Cell, std::vector<NodeIndex>, CellHash> cells;  // ascending node lists
  float cell_size = kGridCell;
};
Grid grid_cells(std::span<const std::optional<Point>> points);
Cell cell_of(float x, float y, float cell_size);

// The nearest node within `radius` of (x, y) (layout units); on equal
// distances the smaller cell column, then row, then list order wins.
std::optional<NodeIndex> pick_node(const Grid& grid, std::span<const std::optional<Point>> points,
                                   float x, float y, float radius);

// A result carried over to a newer model: points and members by id.
LayoutResult remap_layout(const LayoutResult& layout, const GraphViewModel& old_model,
                          const GraphViewModel& new_model);
std::optional<NodeIndex> remap_node_index(const GraphViewModel& old_model,
                                          const GraphViewModel& new_model, NodeIndex old_index);

// The layout a panel installs.
// One line of the bundle level of detail: the edges between the same two
// ends (a node, or the bundle that holds a pod) of one kind drawn once, the
// first of them in model order standing for all.
struct BundleSegment {
  Point a, b;
  std::uint64_t key_a = 0, key_b = 0;  // node index, or bundle index + node count
  NodeIndex from = 0, to = 0;          // the first edge's ends
  graph_model::EdgeKind kind = graph_model::EdgeKind::Routes;
};
// Every edge but Contains between two laid-out ends that differ, once.
std::vector<BundleSegment> bundle_segments(const GraphViewModel& model,
                                           std::span<const std::optional<Point>> positions,
                                           std::span<const PodBundle> bundles,
                                           std::span<const std::optional<std::uint32_t>> pod_bundle);

struct GraphLayout {
  std::vector<std::optional<Point>> positions;
  std::vector<LayoutColumn> columns;
  Rect extent = empty_rect();
  std::uint64_t signature = 0;
  std::vector<PodBundle> bundles;
  std::vector<std::optional<std::uint32_t>> pod_bundle;
  std::vector<graph_model::GroupHealth> column_health;                // per column
  std::vector<std::optional<graph_model::EdgeTraffic>> edge_traffic;  // per model edge
  std::vector<BundleSegment> bundle_segments;  // made once: the frames only cull and stroke them
  graph_model::ModelHandle model;
  Grid grid;
  std::uint8_t run_flag = 0;  // 1: made from a model still being read
};

// Grid, bundles, column health and edge traffic added to a result.
GraphLayout assemble_layout(LayoutResult result, graph_model::ModelHandle model, bool partial);
std::vector<graph_model::GroupHealth> column_health(std::span<const LayoutColumn> columns,
                                                    const GraphViewModel& model);

// The id of the first laid-out node that one of the references names, the
// first reference that names one winning; none without a layout. Namespace
// and Node references ignore `namespace_`.
std::optional<std::string> find_laid_out_node(const GraphLayout* layout,
                                              std::span<const graph_model::ObjectRef> refs,
                                              std::string_view default_kind,
                                              const std::optional<std::string>& namespace_);

}  // namespace quillfen::graph_layout
