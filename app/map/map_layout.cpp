/*
 * Turns a graph model and a visibility mask into positions on the map, then derives from them what
 * the panel draws and picks with. compute_layout sorts the visible nodes into columns, orders each
 * column's layers by their neighbours, wraps the columns into bands and scales to coordinates at
 * the very end; until then it counts in slots across and rows down. assemble_layout takes that
 * result and adds pod bundles, merged edge segments, column health and the picking grid. Node
 * indexes tie it all together and hold for one model only, so remap_layout carries a layout to
 * another model by node id.
 */
#include "app/map/map_layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_set>

#include "core/siphash.hpp"

namespace quillfen::graph_layout {

using graph_model::EdgeKind;
using graph_model::GraphNode;

namespace {

// Start value for minima and, negated, for maxima: the first real coordinate replaces it.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint8_t kNodeLayer = 7;
// Sizes the per-layer arrays in compute_layout, so each value kind_layer returns must stay below
// it; kNodeLayer is the last.
constexpr std::size_t kLayers = 8;

// An index past the end of the mask counts as hidden, so an empty mask hides the whole graph.
bool is_on(std::span<const std::uint8_t> visible, std::size_t i) {
  return i < visible.size() && visible[i] != 0;
}

// Feeds the bytes lowest first by shifting, so the hash does not depend on the machine's byte
// order.
void add_u64(siphash::SipHash13& h, std::uint64_t v) {
  for (int b = 0; b < 8; ++b) h.add_byte(std::uint8_t(v >> (8 * b)));
}

// Name, then kind, in byte order.
bool tie_before(const GraphNode& a, const GraphNode& b) {
  if (a.name != b.name) return a.name < b.name;
  return a.kind < b.kind;
}

// Smaller first; values that do not compare tie.
bool float_before(float a, float b) {
  return a < b;
}
bool float_tie(float a, float b) {
  return !(a < b) && !(b < a);
}

// Converting a float that does not fit an int32 is undefined in C++, so the ends are cut off
// first. 2147483647.0f rounds up to 2^31; the next float below it, 2147483520, still fits.
std::int32_t saturating_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return std::int32_t(v);
}

void widen(Rect& r, float x0, float y0, float x1, float y1) {
  r.min_x = std::min(r.min_x, x0);
  r.min_y = std::min(r.min_y, y0);
  r.max_x = std::max(r.max_x, x1);
  r.max_y = std::max(r.max_y, y1);
}

// One column while it is being laid out. `members` and `layers` hold the same nodes: the first in
// model order, the second split by layer and reordered by the sweeps. `height` and `top` count
// rows, not coordinates.
struct ColumnWork {
  ColumnKind kind = ColumnKind::Namespace;
  std::string label;
  std::vector<NodeIndex> members;
  LayerLists layers;
  std::uint32_t height = 1;  // rows
  float top = 0;             // top row, after banding
  std::uint32_t band = 0;
};

}  // namespace

// Inverted on purpose: widening it by a first rectangle gives exactly that rectangle, which a zero
// rectangle would stretch to the origin.
Rect empty_rect() {
  return {kInf, kInf, -kInf, -kInf};
}

// Layers run left to right within a column, from the namespace to what it runs and uses. A kind
// not named here, Pod among them, lands in layer 5.
std::uint8_t kind_layer(std::string_view kind) {
  if (kind == "Namespace") return 0;
  if (kind == "Ingress") return 1;
  if (kind == "Service") return 2;
  if (kind == "Deployment" || kind == "StatefulSet" || kind == "DaemonSet" || kind == "CronJob" ||
      kind == "Job") {
    return 3;
  }
  if (kind == "ReplicaSet") return 4;
  if (kind == "ConfigMap" || kind == "Secret" || kind == "PersistentVolumeClaim") return 6;
  if (kind == "Node") return kNodeLayer;
  return 5;
}

// The key groups nodes and, through the sorted map in compute_layout, also orders the columns. A
// Namespace object gets the key of the objects inside it, so it stands in their column: namespace
// "web" in context "dev" gives dev, NUL, n, NUL, web for both.
ColumnKey column_key(const GraphNode& node) {
  ColumnKey k;
  k.key = node.context;
  if (node.namespace_) {
    // The length is spelled out because the literal starts with a NUL, where a plain C string
    // would end.
    k.key += std::string_view("\0n\0", 3);
    k.key += *node.namespace_;
    k.kind = ColumnKind::Namespace;
    k.label = *node.namespace_;
  } else if (node.kind == "Namespace") {
    k.key += std::string_view("\0n\0", 3);
    k.key += node.name;
    k.kind = ColumnKind::Namespace;
    k.label = node.name;
  } else {
    k.key += std::string_view("\0c", 2);
    k.kind = ColumnKind::Cluster;
  }
  return k;
}

// Ids in model order, unsorted, unlike the ones layout_signature hashes.
std::vector<std::string> signature_ids(const GraphViewModel& model,
                                       std::span<const std::uint8_t> visible) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < model.size(); ++i) {
    if (is_on(visible, i)) out.push_back(model.nodes[i].id);
  }
  return out;
}

// Contains edges are left out here, in the signature and in the adjacency alike: they do not
// influence the placing. An edge counts only with both ends visible.
std::vector<SignatureEdge> signature_edges(const GraphViewModel& model,
                                           std::span<const std::uint8_t> visible) {
  std::vector<SignatureEdge> out;
  for (const auto& e : model.edges) {
    if (e.kind == EdgeKind::Contains || !is_on(visible, e.from) || !is_on(visible, e.to)) continue;
    out.push_back({model.nodes[e.from].id, model.nodes[e.to].id, e.kind});
  }
  return out;
}

// Hashes the visible ids, the edges between them and the view. Both lists are sorted first, so a
// read that returns the same objects in another order keeps its signature; a change of health
// alone keeps it too.
std::uint64_t layout_signature(const GraphViewModel& model, std::span<const std::uint8_t> visible,
                               bool placement) {
  // Views into the model: the signature runs on every filter change.
  std::vector<std::string_view> ids;
  for (std::size_t i = 0; i < model.size(); ++i) {
    if (is_on(visible, i)) ids.push_back(model.nodes[i].id);
  }
  std::sort(ids.begin(), ids.end());
  struct EdgeView {
    std::string_view from, to;
    std::uint8_t kind;
    auto operator<=>(const EdgeView&) const = default;
  };
  std::vector<EdgeView> edges;
  for (const auto& e : model.edges) {
    if (e.kind == EdgeKind::Contains || !is_on(visible, e.from) || !is_on(visible, e.to)) continue;
    edges.push_back({model.nodes[e.from].id, model.nodes[e.to].id, std::uint8_t(e.kind)});
  }
  std::sort(edges.begin(), edges.end());

  siphash::SipHash13 h;
  h.add_byte(placement ? 1 : 0);
  add_u64(h, ids.size());
  for (auto id : ids) {
    h.add(id);
    // Valid UTF-8 never contains 0xFF, so it marks where an id ends: "ab","c" and "a","bc" feed
    // different bytes.
    h.add_byte(0xFF);
  }
  add_u64(h, edges.size());
  for (const auto& e : edges) {
    h.add(e.from);
    h.add_byte(0xFF);
    h.add(e.to);
    h.add_byte(0xFF);
    add_u64(h, e.kind);
  }
  return h.finish();
}

// The result is never below `start`, also when there are no maps or they are all empty.
std::uint64_t largest_group_len(std::span<const LayerLists* const> maps, std::uint64_t start) {
  std::uint64_t longest = start;
  for (const LayerLists* map : maps) {
    for (const auto& [layer, list] : *map) longest = std::max<std::uint64_t>(longest, list.size());
  }
  return longest;
}

LayoutResult compute_layout(const GraphViewModel& model, std::span<const std::uint8_t> visible,
                            bool placement) {
  const std::atomic<bool> never{false};
  // A flag that stays false rules out the one path that returns nullopt, so the dereference always
  // finds a value.
  return *compute_layout(model, visible, placement, never);
}

// Returns nullopt only when `cancel` is seen set. The steps depend on their order: rows are
// relative to the column during the sweeps, relative to the band once bands are dealt out, and
// cluster nodes come last because they need their neighbours' final rows.
std::optional<LayoutResult> compute_layout(const GraphViewModel& model,
                                           std::span<const std::uint8_t> visible, bool placement,
                                           const std::atomic<bool>& cancel) {
  const std::size_t n = model.size();
  LayoutResult out;
  // One entry per model node, so node indexes work directly; hidden nodes stay without a position.
  out.positions.assign(n, std::nullopt);
  out.signature = layout_signature(model, visible, placement);

  std::vector<NodeIndex> shown;
  for (std::size_t i = 0; i < n; ++i) {
    if (is_on(visible, i)) shown.push_back(NodeIndex(i));
  }
  // The signature is already set, so an empty layout can still be told apart by it.
  if (shown.empty()) return out;

  // Both directions are stored, and parallel edges are stored twice, so a neighbour joined by two
  // edges weighs double in the averages below.
  std::vector<std::vector<NodeIndex>> adjacency(n);
  for (const auto& e : model.edges) {
    if (e.kind == EdgeKind::Contains || !is_on(visible, e.from) || !is_on(visible, e.to)) continue;
    adjacency[e.from].push_back(e.to);
    adjacency[e.to].push_back(e.from);
  }

  // Columns by key.
  std::map<std::string, ColumnWork> by_key;
  std::vector<NodeIndex> set_aside;
  for (NodeIndex i : shown) {
    const GraphNode& node = model.nodes[i];
    std::string key;
    ColumnKind kind = ColumnKind::Namespace;
    std::string label;
    if (node.kind == "Node") {
      // Outside the placement view a cluster node belongs to no column; it is kept back until the
      // bands are known.
      if (!placement) {
        set_aside.push_back(i);
        continue;
      }
      key = node.context + std::string("\0a\0", 3) + node.name;
      kind = ColumnKind::Node;
      label = node.name;
    } else if (placement && node.kind == "Pod") {
      const auto host = model.host[i];
      // The host only has to exist in the model, not be visible: its name alone opens the column.
      // A visible host makes the same key from its own name, so node and pods meet there when
      // their contexts agree.
      if (host && *host < n) {
        const std::string& host_name = model.nodes[*host].name;
        key = node.context + std::string("\0a\0", 3) + host_name;
        kind = ColumnKind::Node;
        label = host_name;
      } else {
        // Within a context the keys sort a, c, n, z: machines first, then cluster-wide objects,
        // then namespaces, with unscheduled pods at the end.
        key = node.context + std::string("\0z", 2);
        kind = ColumnKind::Unscheduled;
      }
    } else {
      ColumnKey k = column_key(node);
      key = std::move(k.key);
      kind = k.kind;
      label = std::move(k.label);
    }
    auto [it, fresh] = by_key.try_emplace(std::move(key));
    // The first member fixes the column's kind and label; later ones with the same key only join.
    if (fresh) {
      it->second.kind = kind;
      it->second.label = std::move(label);
    }
    it->second.members.push_back(i);
  }

  // Pointers to map entries stay valid as long as the entries exist, so by_key must outlive this
  // list. Its key order is the order of the columns on the map.
  std::vector<ColumnWork*> columns;
  columns.reserve(by_key.size());
  for (auto& [key, col] : by_key) columns.push_back(&col);

  std::vector<std::uint8_t> layer_of(n, 0);
  for (NodeIndex i : shown) layer_of[i] = kind_layer(model.nodes[i].kind);
  constexpr std::uint32_t kNoColumn = std::numeric_limits<std::uint32_t>::max();
  // Hidden and set-aside nodes keep kNoColumn, so the sweeps below pass over them as neighbours.
  std::vector<std::uint32_t> column_of(n, kNoColumn);
  auto tie = [&](NodeIndex a, NodeIndex b) { return tie_before(model.nodes[a], model.nodes[b]); };

  for (std::uint32_t c = 0; c < columns.size(); ++c) {
    ColumnWork& col = *columns[c];
    for (NodeIndex m : col.members) {
      col.layers[layer_of[m]].push_back(m);
      column_of[m] = c;
    }
    // Gives the sweeps a start order by name instead of by the order the model happens to list
    // things.
    for (auto& [layer, list] : col.layers) std::stable_sort(list.begin(), list.end(), tie);
  }
  // The largest group: the first column with layers gives the start, the
  // others can only raise it; one slot's worth when there is none.
  std::size_t longest = 1;
  const auto first = std::find_if(columns.begin(), columns.end(),
                                  [](const ColumnWork* col) { return !col->layers.empty(); });
  if (first != columns.end()) {
    std::uint64_t start = 0;
    for (const auto& [layer, list] : (*first)->layers) start = std::max<std::uint64_t>(start, list.size());
    std::vector<const LayerLists*> rest;
    for (auto it = first + 1; it != columns.end(); ++it) rest.push_back(&(*it)->layers);
    longest = std::size_t(largest_group_len(rest, start));
  }
  // A group of N entries cut into slots of r rows is about N / r * 210 wide and r * 40 tall; the
  // two match at r = sqrt(N * 210 / 40). For 100 entries that is 22.9, so 23 rows in 5 slots. Up
  // to 61 entries the floor of 18 decides.
  const std::uint32_t rows_per_slot = std::max<std::uint32_t>(
      18, std::uint32_t(std::ceil(std::sqrt(float(longest) * 210.0f / 40.0f))));

  // A layer is as wide as its widest group in any column, so it starts at the same x in each
  // column of a band. The division rounds up: 19 entries at 18 rows per slot need 2 slots.
  std::array<std::uint32_t, kLayers> width{};
  for (ColumnWork* col : columns) {
    for (auto& [layer, list] : col->layers) {
      const std::uint32_t need = std::max<std::uint32_t>(
          1, std::uint32_t((list.size() + rows_per_slot - 1) / rows_per_slot));
      width[layer] = std::max(width[layer], need);
    }
  }
  // With the cluster nodes set aside no column fills this layer, so it would have no width and
  // they would lie past the band's slots.
  if (!set_aside.empty() && width[kNodeLayer] == 0) width[kNodeLayer] = 1;
  std::array<std::uint32_t, kLayers> offset{};
  std::uint32_t total_width = 0;
  for (std::size_t l = 0; l < kLayers; ++l) {
    // Running sum of the widths; a layer nobody uses takes no room.
    offset[l] = total_width;
    total_width += width[l];
  }

  std::vector<std::uint32_t> slot(n, 0);
  std::vector<float> row(n, 0.0f);
  // Fills slots from top to bottom and centres the group on a column of `h` rows: 2 entries in 5
  // rows get rows 1.5 and 2.5. `h` must be at least the group's fullest slot, or the unsigned
  // difference wraps round.
  auto place = [&](std::uint8_t layer, const std::vector<NodeIndex>& list, std::uint32_t h) {
    const std::uint32_t len = std::uint32_t(std::min<std::size_t>(list.size(), rows_per_slot));
    const float shift = float(h - len) / 2.0f;
    for (std::size_t k = 0; k < list.size(); ++k) {
      slot[list[k]] = offset[layer] + std::uint32_t(k / rows_per_slot);
      row[list[k]] = float(k % rows_per_slot) + shift;
    }
  };

  std::vector<float> bary(n, 0.0f);
  for (std::uint32_t c = 0; c < columns.size(); ++c) {
    // The flag is looked at once per column, so a stop waits for the column under way. Relaxed
    // order is enough, as no other data is read on the strength of it.
    if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
    ColumnWork& col = *columns[c];
    std::uint32_t h = 1;
    for (auto& [layer, list] : col.layers) {
      h = std::max(h, std::uint32_t(std::min<std::size_t>(list.size(), rows_per_slot)));
    }
    // All layers need rows before the first sweep, since the averages read the rows of neighbours
    // in layers not yet swept.
    for (auto& [layer, list] : col.layers) place(layer, list, h);

    std::vector<std::uint8_t> s;
    for (auto& [layer, list] : col.layers) s.push_back(layer);
    // Three sweeps: forward, back, forward again, without repeating the layer at each turn. Layers
    // 2, 3, 5 give 2, 3, 5, 3, 2, 3, 5.
    std::vector<std::uint8_t> sequence = s;
    if (s.size() > 1) {
      sequence.insert(sequence.end(), s.rbegin() + 1, s.rend());
      sequence.insert(sequence.end(), s.begin() + 1, s.end());
    }
    for (std::uint8_t layer : sequence) {
      auto& list = col.layers[layer];
      for (NodeIndex m : list) {
        float sum = -0.0f;
        std::uint32_t count = 0;
        for (NodeIndex nb : adjacency[m]) {
          // Rows still count from each column's own top here, so those of another column mean
          // nothing to this one.
          if (column_of[nb] != c || layer_of[nb] == layer) continue;
          sum += row[nb];
          ++count;
        }
        // A node wants the mean row of its neighbours: rows 2 and 5 give 3.5. One without
        // neighbours in the column's other layers uses its present row, and so tends to stay where
        // it is.
        bary[m] = count > 0 ? sum / float(count) : row[m];
      }
      std::stable_sort(list.begin(), list.end(), [&](NodeIndex a, NodeIndex b) {
        if (!float_tie(bary[a], bary[b])) return float_before(bary[a], bary[b]);
        return tie(a, b);
      });
      // Placed at once, so that the next layer in the sequence averages over the new rows.
      place(layer, list, h);
    }
    col.height = h;
  }

  // Bands.
  float total_rows = 0;
  // Each column takes 2.2 rows beyond its height: one above it, from `top`, and 1.2 below.
  for (ColumnWork* col : columns) total_rows += float(col->height) + 2.2f;
  std::uint32_t bands = 1;
  if (!columns.empty()) {
    const float wide = std::max(float(total_width) * 210.0f, 210.0f);
    // Cutting a strip of height H and width W into b bands side by side gives H / b by b * W,
    // which has the shape 16:9 at b = sqrt(H * 16/9 / W). With 200 rows and 4 slots that is
    // sqrt(8000 * 1.78 / 840) = 4.1, so 4 bands.
    const float b = std::round(std::sqrt(40.0f * total_rows * (16.0f / 9.0f) / wide));
    bands = b < 1.0f ? 1u : std::uint32_t(b);
    bands = std::min<std::uint32_t>(bands, std::uint32_t(columns.size()));
  }
  // The average height of a band plus 5 percent, so a slight overrun does not push a column on to
  // the next band.
  const float limit = total_rows / float(bands) * 1.05f;
  std::vector<float> fill(bands, 0.0f);
  std::vector<std::uint32_t> band_of(n, 0);
  {
    std::uint32_t band = 0;
    for (ColumnWork* col : columns) {
      const float tall = float(col->height) + 2.2f;
      // Columns keep their order. An empty band accepts a column taller than the limit, and the
      // last band takes whatever is left, so `band` stays in range.
      if (fill[band] > 0 && fill[band] + tall > limit && band + 1 < bands) ++band;
      col->band = band;
      col->top = fill[band] + 1.0f;
      fill[band] += tall;
      for (NodeIndex m : col->members) {
        // From here on the row counts from the top of the band.
        row[m] += col->top;
        band_of[m] = band;
      }
    }
  }

  // Cluster nodes outside the placement view: the band of most neighbours.
  if (!set_aside.empty()) {
    // Set-aside nodes have no rows or bands yet, so edges among them must not vote.
    std::vector<std::uint8_t> aside(n, 0);
    for (NodeIndex i : set_aside) aside[i] = 1;
    struct Entry {
      NodeIndex node;
      float wanted;
    };
    std::vector<std::vector<Entry>> per_band(bands);
    std::vector<std::uint32_t> count(bands);
    std::vector<float> sum(bands);
    for (NodeIndex i : set_aside) {
      std::fill(count.begin(), count.end(), 0);
      std::fill(sum.begin(), sum.end(), 0.0f);
      for (NodeIndex nb : adjacency[i]) {
        if (aside[nb]) continue;
        ++count[band_of[nb]];
        sum[band_of[nb]] += row[nb];
      }
      std::uint32_t best = 0;
      for (std::uint32_t b = 1; b < bands; ++b) {
        // Strictly more is needed, so a tie goes to the earlier band. A node without placed
        // neighbours ends in band 0, at half its height.
        if (count[b] > count[best]) best = b;
      }
      const float wanted = count[best] > 0 ? sum[best] / float(count[best]) : fill[best] / 2.0f;
      per_band[best].push_back({i, wanted});
    }
    for (std::uint32_t b = 0; b < bands; ++b) {
      auto& entries = per_band[b];
      if (entries.empty()) continue;
      std::stable_sort(entries.begin(), entries.end(), [&](const Entry& x, const Entry& y) {
        if (!float_tie(x.wanted, y.wanted)) return float_before(x.wanted, y.wanted);
        return tie(x.node, y.node);
      });
      const float tall = std::max(fill[b], 1.0f);
      // Spreads the nodes over the band's height, but with 1.4 to 4 rows between them: 11 nodes in
      // 20 rows get 2, 5 nodes get 4 instead of 5. The inner max keeps a single node from dividing
      // by zero.
      const float spacing =
          std::clamp(tall / float(std::max<std::size_t>(entries.size() - 1, 1)), 1.4f, 4.0f);
      std::vector<float> rows(entries.size());
      for (std::size_t k = 0; k < entries.size(); ++k) {
        // Nodes are only pushed down, so the sorted order holds: wanted rows 3, 3, 10 at spacing 2
        // become 3, 5, 10.
        rows[k] = k == 0 ? entries[k].wanted : std::max(entries[k].wanted, rows[k - 1] + spacing);
      }
      // Moves the whole stack up by what sticks out below, but not past row 0: rows 6, 10, 14 in a
      // band of 12 become 4, 8, 12. A stack too long for the band still sticks out at the bottom.
      const float shift =
          std::min(std::max(rows.back() - tall, 0.0f), std::max(rows.front(), 0.0f));
      for (std::size_t k = 0; k < entries.size(); ++k) {
        const NodeIndex node = entries[k].node;
        row[node] = rows[k] - shift;
        band_of[node] = b;
        slot[node] = offset[kNodeLayer];
      }
    }
  }

  const float band_width = float(total_width) * 210.0f + 210.0f;
  // Each shown node gets a position here, which the dereference in the column loop below relies
  // on.
  for (NodeIndex i : shown) {
    out.positions[i] =
        Point{float(band_of[i]) * band_width + float(slot[i]) * kSlotWidth, row[i] * kRowHeight};
  }

  out.columns.reserve(columns.size());
  for (ColumnWork* col : columns) {
    // A column exists only because a member opened it, so these infinities are always replaced.
    float min_x = kInf, max_x = -kInf, max_y = -kInf;
    for (NodeIndex m : col->members) {
      const Point& p = *out.positions[m];
      min_x = std::min(min_x, p.x);
      max_x = std::max(max_x, p.x);
      max_y = std::max(max_y, p.y);
    }
    LayoutColumn lc;
    lc.rect = {min_x - 28.0f, col->top * kRowHeight - 44.0f, max_x + 178.5f, max_y + 24.0f};
    lc.label = std::move(col->label);
    // Empties the working column; nothing below may read its members again.
    lc.members = std::move(col->members);
    lc.kind = col->kind;
    widen(out.extent, lc.rect.min_x, lc.rect.min_y, lc.rect.max_x, lc.rect.max_y);
    out.columns.push_back(std::move(lc));
  }
  // Set-aside cluster nodes are in no column, so the rectangles alone would leave them outside the
  // extent.
  for (const auto& p : out.positions) {
    if (p) widen(out.extent, p->x, p->y, p->x, p->y);
  }
  out.extent.min_x -= 28.0f;
  out.extent.min_y -= 28.0f;
  out.extent.max_x += 28.0f;
  out.extent.max_y += 28.0f;
  return out;
}

// Groups the placed pods by column and owner. Pods of one owner that stand in two columns form two
// bundles, and a column's pods without an owner share one. The sorted map fixes the bundles'
// numbering: by column, then ownerless first, then by owner index.
Bundles layout_pass(const GraphViewModel& model, const LayoutResult& layout) {
  const std::size_t n = model.size();
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> column_of(n, kNone);
  for (std::size_t c = 0; c < layout.columns.size(); ++c) {
    for (NodeIndex m : layout.columns[c].members) {
      if (m < n) column_of[m] = c;
    }
  }
  // (column, owner + 1; 0 = no owner) to the group's members.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<NodeIndex>> groups;
  for (std::size_t i = 0; i < n && i < layout.positions.size(); ++i) {
    if (!layout.positions[i] || model.nodes[i].kind != "Pod") continue;
    const std::uint64_t owner = model.owner[i] ? std::uint64_t(*model.owner[i]) + 1 : 0;
    groups[{column_of[i], owner}].push_back(NodeIndex(i));
  }
  Bundles out;
  out.pod_bundle.assign(n, std::nullopt);
  out.bundles.reserve(groups.size());
  for (auto& [key, members] : groups) {
    PodBundle b;
    if (key.second > 0) b.owner = NodeIndex(key.second - 1);
    // Summed in double, so that many large coordinates do not lose precision before the division.
    double sx = 0, sy = 0;
    for (NodeIndex m : members) {
      sx += layout.positions[m]->x;
      sy += layout.positions[m]->y;
      const std::uint8_t h = model.health[m];
      if (h == graph_model::kRankFailed) ++b.failed;
      if (h == graph_model::kRankWarning) ++b.warning;
      // A lower rank is worse, so the minimum is the worst.
      b.worst = std::min(b.worst, h);
      // The bundle is appended after this loop, so the present size is the index it will get.
      out.pod_bundle[m] = std::uint32_t(out.bundles.size());
    }
    b.centre = {float(sx / double(members.size())), float(sy / double(members.size()))};
    b.members = std::move(members);
    out.bundles.push_back(std::move(b));
  }
  return out;
}

std::size_t CellHash::operator()(const Cell& c) const noexcept {
  // Going through uint32 keeps a negative row from extending its sign over the column's half of
  // the key.
  const std::uint64_t k = (std::uint64_t(std::uint32_t(c.column)) << 32) | std::uint32_t(c.row);
  return std::hash<std::uint64_t>{}(k * 0x9E3779B97F4A7C15ULL);
}

// Floor, not truncation: -0.5 belongs to cell -1, while truncation would merge the cells on both
// sides of zero.
Cell cell_of(float x, float y, float cell_size) {
  return {saturating_i32(std::floor(x / cell_size)), saturating_i32(std::floor(y / cell_size))};
}

// Indexes enter each cell in ascending order, which decides between equally near nodes in
// pick_node.
Grid grid_cells(std::span<const std::optional<Point>> points) {
  Grid g;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!points[i]) continue;
    g.cells[cell_of(points[i]->x, points[i]->y, g.cell_size)].push_back(NodeIndex(i));
  }
  return g;
}

// Finds the nearest point within `radius`, the rim included. Rounding the reach up to whole cells
// covers points near the far edge. Between equal distances the first one considered wins, so both
// ways of walking the grid go by column, then row, then index.
std::optional<NodeIndex> pick_node(const Grid& grid, std::span<const std::optional<Point>> points,
                                   float x, float y, float radius) {
  const std::int32_t r = saturating_i32(std::ceil(radius / grid.cell_size));
  if (r < 0 || grid.cells.empty() || std::isnan(radius)) return std::nullopt;
  const Cell centre = cell_of(x, y, grid.cell_size);

  std::optional<NodeIndex> best;
  float best_d = kInf;
  auto consider = [&](const std::vector<NodeIndex>& list) {
    for (NodeIndex i : list) {
      if (i >= points.size() || !points[i]) continue;
      const float d = std::hypot(points[i]->x - x, points[i]->y - y);
      if (d <= radius && d < best_d) {
        best_d = d;
        best = i;
      }
    }
  };
  const std::int64_t span = 2 * std::int64_t(r) + 1;
  // Probing the square costs one lookup per cell, filled or not, so it is used only up to four
  // times the number of filled cells: a reach of 2 means 25 lookups and needs at least 7 filled
  // cells.
  if (span * span <= std::int64_t(grid.cells.size()) * 4) {
    for (std::int64_t dc = -std::int64_t(r); dc <= r; ++dc) {
      for (std::int64_t dr = -std::int64_t(r); dr <= r; ++dr) {
        const std::int64_t cc = std::int64_t(centre.column) + dc;
        const std::int64_t cr = std::int64_t(centre.row) + dr;
        // Near the ends of the int32 range the sum leaves it, and the cast below would then name a
        // wrong cell.
        if (cc < INT32_MIN || cc > INT32_MAX || cr < INT32_MIN || cr > INT32_MAX) continue;
        const auto it = grid.cells.find({std::int32_t(cc), std::int32_t(cr)});
        if (it != grid.cells.end()) consider(it->second);
      }
    }
    return best;
  }
  // A radius wider than the grid: walk the cells in range in the same order
  // (column, then row) instead of probing every empty cell of the square.
  std::vector<const std::pair<const Cell, std::vector<NodeIndex>>*> in_range;
  for (const auto& entry : grid.cells) {
    const std::int64_t dc = std::int64_t(entry.first.column) - centre.column;
    const std::int64_t dr = std::int64_t(entry.first.row) - centre.row;
    if (dc >= -r && dc <= r && dr >= -r && dr <= r) in_range.push_back(&entry);
  }
  // An unordered map has no fixed order; without the sort, ties could go to another node than in
  // the probing loop.
  std::sort(in_range.begin(), in_range.end(), [](auto* a, auto* b) {
    if (a->first.column != b->first.column) return a->first.column < b->first.column;
    return a->first.row < b->first.row;
  });
  for (auto* entry : in_range) consider(entry->second);
  return best;
}

// Indexes mean nothing across models, so the id is the link; nullopt when the new model no longer
// has the node.
std::optional<NodeIndex> remap_node_index(const GraphViewModel& old_model,
                                          const GraphViewModel& new_model, NodeIndex old_index) {
  if (old_index >= old_model.size()) return std::nullopt;
  const auto it = new_model.index_by_id.find(old_model.nodes[old_index].id);
  if (it == new_model.index_by_id.end()) return std::nullopt;
  return it->second;
}

// Moves a finished layout to another model without placing anything anew. Nodes only the new model
// has stay without a position, vanished ones drop out of their columns, and rectangles, extent and
// signature stay those of the old layout.
LayoutResult remap_layout(const LayoutResult& layout, const GraphViewModel& old_model,
                          const GraphViewModel& new_model) {
  LayoutResult out;
  out.positions.assign(new_model.size(), std::nullopt);
  for (std::size_t i = 0; i < layout.positions.size(); ++i) {
    if (!layout.positions[i]) continue;
    if (const auto j = remap_node_index(old_model, new_model, NodeIndex(i))) {
      out.positions[*j] = layout.positions[i];
    }
  }
  out.columns.reserve(layout.columns.size());
  for (const auto& col : layout.columns) {
    LayoutColumn c;
    c.label = col.label;
    c.rect = col.rect;
    c.kind = col.kind;
    for (NodeIndex m : col.members) {
      if (const auto j = remap_node_index(old_model, new_model, m)) c.members.push_back(*j);
    }
    out.columns.push_back(std::move(c));
  }
  out.extent = layout.extent;
  out.signature = layout.signature;
  return out;
}

// The result runs parallel to `columns`: the same index means the same column.
std::vector<graph_model::GroupHealth> column_health(std::span<const LayoutColumn> columns,
                                                    const GraphViewModel& model) {
  std::vector<graph_model::GroupHealth> out;
  out.reserve(columns.size());
  for (const auto& c : columns) out.push_back(graph_model::group_health(model, c.members));
  return out;
}

// Reduces the edges to one segment per pair of ends and kind, where a bundled pod's end is its
// bundle's centre. Ten pods of one bundle with an edge of one kind to the same service give one
// segment, standing for the first of those edges. Opposite directions stay apart.
std::vector<BundleSegment> bundle_segments(const GraphViewModel& model,
                                           std::span<const std::optional<Point>> positions,
                                           std::span<const PodBundle> bundles,
                                           std::span<const std::optional<std::uint32_t>> pod_bundle) {
  const std::uint64_t n = model.size();
  struct KeyHash {
    std::size_t operator()(const std::tuple<std::uint64_t, std::uint64_t, std::uint8_t>& k) const {
      const auto [a, b, c] = k;
      return std::hash<std::uint64_t>{}((a * 0x9E3779B97F4A7C15ULL) ^ (b << 3) ^ c);
    }
  };
  std::unordered_set<std::tuple<std::uint64_t, std::uint64_t, std::uint8_t>, KeyHash> seen;
  auto end_of = [&](NodeIndex i, Point& p, std::uint64_t& key) {
    if (i < pod_bundle.size() && pod_bundle[i] && *pod_bundle[i] < bundles.size()) {
      p = bundles[*pod_bundle[i]].centre;
      // Bundle keys start at the node count, so they never meet a node's: with 10 nodes, bundle 2
      // has key 12.
      key = *pod_bundle[i] + n;
      return true;
    }
    if (i >= positions.size() || !positions[i]) return false;
    p = *positions[i];
    key = i;
    return true;
  };
  std::vector<BundleSegment> out;
  for (const auto& edge : model.edges) {
    if (edge.kind == graph_model::EdgeKind::Contains) continue;
    BundleSegment s;
    if (!end_of(edge.from, s.a, s.key_a) || !end_of(edge.to, s.b, s.key_b)) continue;
    // Equal keys mean both ends fall on one point, such as two pods of the same bundle, and there
    // is no line to draw.
    if (s.key_a == s.key_b || !seen.insert({s.key_a, s.key_b, std::uint8_t(edge.kind)}).second)
      continue;
    s.from = edge.from;
    s.to = edge.to;
    s.kind = edge.kind;
    out.push_back(s);
  }
  return out;
}

// Everything derived must be computed before the moves at the end, which empty `result` and
// `model`. Without a model only the geometry and the grid are filled in.
GraphLayout assemble_layout(LayoutResult result, graph_model::ModelHandle model, bool partial) {
  GraphLayout g;
  g.grid = grid_cells(result.positions);
  if (model) {
    Bundles b = layout_pass(*model, result);
    g.bundles = std::move(b.bundles);
    g.pod_bundle = std::move(b.pod_bundle);
    g.column_health = column_health(result.columns, *model);
    g.edge_traffic = graph_model::edge_traffic(*model, graph_model::route_targets(*model));
  }
  if (model)
    g.bundle_segments = bundle_segments(*model, result.positions, g.bundles, g.pod_bundle);
  g.positions = std::move(result.positions);
  g.columns = std::move(result.columns);
  g.extent = result.extent;
  g.signature = result.signature;
  g.model = std::move(model);
  g.run_flag = partial ? 1 : 0;
  return g;
}

// Takes the references in order and returns the id of the first node that matches one and has a
// position; an earlier reference wins over a later one. Kinds compare without regard to ASCII
// case, names exactly.
std::optional<std::string> find_laid_out_node(const GraphLayout* layout,
                                              std::span<const graph_model::ObjectRef> refs,
                                              std::string_view default_kind,
                                              const std::optional<std::string>& namespace_) {
  if (!layout || !layout->model) return std::nullopt;
  const GraphViewModel& model = *layout->model;
  auto lower = [](std::string_view s) {
    std::string o(s);
    for (char& c : o) c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    return o;
  };
  for (const auto& ref : refs) {
    const std::string kind = lower(ref.kind.empty() ? default_kind : std::string_view(ref.kind));
    const bool scoped = kind != "namespace" && kind != "node";
    // The namespace narrows only kinds that live in one. Without it, or for a namespace or node,
    // only objects that carry no namespace match, so a pod "api" in "web" is not found unless
    // "web" is given.
    const bool want_ns = scoped && namespace_ && !namespace_->empty();
    for (std::size_t i = 0; i < model.size(); ++i) {
      const GraphNode& node = model.nodes[i];
      if (node.name != ref.name || lower(node.kind) != kind) continue;
      if (want_ns) {
        if (!node.namespace_ || *node.namespace_ != *namespace_) continue;
      } else if (node.namespace_ && !node.namespace_->empty()) {
        continue;
      }
      // A match that is not on the map does not end the search; a later node or reference may
      // still be placed.
      if (i >= layout->positions.size() || !layout->positions[i]) continue;
      return node.id;
    }
  }
  return std::nullopt;
}

}  // namespace quillfen::graph_layout
