#include "app/map/map_model.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <deque>

#include "core/graph/health.hpp"
#include "core/graph/namespace_objects.hpp"
#include "core/text.hpp"

namespace quillfen::graph_model {

namespace {

std::optional<EdgeKind> relation_kind(std::string_view relation) {
  if (relation == core_graph::kContains) return EdgeKind::Contains;
  if (relation == core_graph::kRoutes) return EdgeKind::Routes;
  if (relation == core_graph::kOwns) return EdgeKind::Owns;
  if (relation == core_graph::kSchedules) return EdgeKind::Schedules;
  if (relation == core_graph::kMounts) return EdgeKind::Mounts;
  return std::nullopt;
}

bool is_config_storage(std::string_view kind) {
  return kind == "ConfigMap" || kind == "Secret" || kind == "PersistentVolumeClaim";
}

// Byte order of two texts: std::string_view's compare is exactly that
// (char_traits<char> compares as unsigned char).
bool name_before(const GraphNode& a, const GraphNode& b) {
  return a.name < b.name;
}

// A UTF-8 decoder that never fails: a broken byte is taken as it stands.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0 && b0 >= 0xC2) {
    const int c1 = cont(1);
    if (c1 >= 0) {
      i += 2;
      return char32_t(((b0 & 0x1F) << 6) | c1);
    }
  } else if ((b0 & 0xF0) == 0xE0) {
    const int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1;
    if (c2 >= 0) {
      const char32_t cp = char32_t(((b0 & 0x0F) << 12) | (c1 << 6) | c2);
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
        i += 3;
        return cp;
      }
    }
  } else if ((b0 & 0xF8) == 0xF0) {
    const int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1, c3 = c2 >= 0 ? cont(3) : -1;
    if (c3 >= 0) {
      const char32_t cp = char32_t(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        i += 4;
        return cp;
      }
    }
  }
  i += 1;
  return 0xFFFFFFFF;  // a stray byte: copied unchanged by the caller
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// C.UTF-8 carries the whole Unicode case table and, unlike the user's
// locale, is the same on every machine.
locale_t unicode_ctype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return loc;
}

}  // namespace

std::string_view view_title_key(GraphViewMode mode) {
  switch (mode) {
    case GraphViewMode::Topology:
      return "graphViewTopology";
    case GraphViewMode::Failures:
      return "graphViewFailures";
    case GraphViewMode::TrafficPath:
      return "graphViewTraffic";
    case GraphViewMode::Placement:
      return "graphViewPlacement";
    case GraphViewMode::ConfigStorage:
      return "graphViewConfig";
  }
  return "graphViewTopology";
}

std::optional<std::string> age_at(const GraphNode& node,
                                  std::chrono::system_clock::time_point now) {
  if (node.created) return core_graph::age_text(node.created, now);
  return node.age;
}

std::uint8_t health_rank(const GraphNode& node) {
  if (node.health == core_graph::kFailed) return kRankFailed;
  if (node.health == core_graph::kWarning) return kRankWarning;
  if (node.health == core_graph::kReady) return kRankReady;
  return kRankUnknown;
}

GraphViewModel build_view_model(core_graph::ClusterGraph graph) {
  static std::atomic<std::uint64_t> structures{0};
  GraphViewModel m;
  m.structure = ++structures;
  const std::size_t n = graph.nodes.size();
  m.index_by_id.reserve(n);
  for (std::size_t i = 0; i < n; ++i) m.index_by_id[graph.nodes[i].id] = NodeIndex(i);
  m.health.resize(n);
  for (std::size_t i = 0; i < n; ++i) m.health[i] = health_rank(graph.nodes[i]);
  m.owner.assign(n, std::nullopt);
  m.host.assign(n, std::nullopt);
  m.edges.reserve(graph.edges.size());
  for (const auto& e : graph.edges) {
    const auto kind = relation_kind(e.relation);
    if (!kind) continue;
    const auto from = m.index_by_id.find(e.from);
    const auto to = m.index_by_id.find(e.to);
    if (from == m.index_by_id.end() || to == m.index_by_id.end()) continue;
    const ViewEdge edge{from->second, to->second, *kind};
    if (edge.kind == EdgeKind::Owns && !m.owner[edge.to]) m.owner[edge.to] = edge.from;
    if (edge.kind == EdgeKind::Schedules && !m.host[edge.from]) m.host[edge.from] = edge.to;
    m.edges.push_back(edge);
  }
  std::vector<core_graph::GraphEdge>().swap(graph.edges);
  std::vector<std::string>().swap(graph.kind_order);
  m.nodes = std::move(graph.nodes);
  return m;
}

GraphAdjacency build_adjacency(const GraphViewModel& model) {
  GraphAdjacency a;
  const std::size_t n = model.size();
  std::vector<std::uint32_t> out_degree(n, 0), in_degree(n, 0);
  for (const auto& e : model.edges) {
    if (e.kind == EdgeKind::Contains) continue;
    ++out_degree[e.from];
    ++in_degree[e.to];
  }
  a.outgoing.resize(n);
  a.incoming.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    a.outgoing[i].reserve(out_degree[i]);
    a.incoming[i].reserve(in_degree[i]);
  }
  for (const auto& e : model.edges) {
    if (e.kind == EdgeKind::Contains) continue;
    a.outgoing[e.from].push_back(e.to);
    a.incoming[e.to].push_back(e.from);
  }
  return a;
}

ModelHandles from_cluster_graph(core_graph::ClusterGraph graph) {
  auto model = std::make_shared<const GraphViewModel>(build_view_model(std::move(graph)));
  auto adjacency = std::make_shared<const GraphAdjacency>(build_adjacency(*model));
  return {std::move(model), std::move(adjacency)};
}

std::optional<ModelHandles> with_usage(const ModelHandles& handles,
                                       const usage::ClusterUsage& usage) {
  if (!handles.model) return std::nullopt;
  auto model = std::make_shared<GraphViewModel>(*handles.model);
  if (!core_graph::refresh_usage_figures(model->nodes, usage)) return std::nullopt;
  return ModelHandles{std::move(model), handles.adjacency};
}

Mask expand_hops(const GraphAdjacency& adjacency, std::span<const NodeIndex> seeds, unsigned hops) {
  const std::size_t n = adjacency.outgoing.size();
  Mask marks(n, 0);
  std::vector<NodeIndex> frontier, next;
  for (NodeIndex s : seeds) {
    if (s >= n || marks[s]) continue;
    marks[s] = 1;
    frontier.push_back(s);
  }
  for (unsigned h = 0; h < hops && !frontier.empty(); ++h) {
    next.clear();
    for (NodeIndex f : frontier) {
      for (const auto* list : {&adjacency.outgoing[f], &adjacency.incoming[f]}) {
        for (NodeIndex t : *list) {
          if (t < n && !marks[t]) {
            marks[t] = 1;
            next.push_back(t);
          }
        }
      }
    }
    frontier.swap(next);
  }
  return marks;
}

std::string lower_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const locale_t loc = unicode_ctype();
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(text, i);
    if (cp == 0xFFFFFFFF) {
      out.append(text.substr(start, i - start));
    } else if (cp < 0x80) {
      out.push_back(char(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    } else if (loc != locale_t(0)) {
      append_utf8(out, char32_t(towlower_l(wint_t(cp), loc)));
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

bool name_matches(const GraphViewModel& model, NodeIndex node, std::string_view lower_query) {
  if (node >= model.size()) return false;
  return lower_text(model.nodes[node].name).find(lower_query) != std::string::npos;
}

std::vector<NodeIndex> search_matches(const GraphViewModel& model, std::string_view query) {
  std::vector<NodeIndex> out;
  for (std::size_t i = 0; i < model.size(); ++i) {
    if (lower_text(model.nodes[i].name).find(query) != std::string::npos) {
      out.push_back(NodeIndex(i));
    }
  }
  return out;
}

std::vector<NodeIndex> failure_seeds(const GraphViewModel& model) {
  std::vector<NodeIndex> out;
  for (std::size_t i = 0; i < model.size(); ++i) {
    if (model.health[i] < kRankUnknown && model.nodes[i].kind != "Namespace") {
      out.push_back(NodeIndex(i));
    }
  }
  return out;
}

Mask placement_mask(const GraphViewModel& model) {
  Mask m(model.size(), 0);
  for (std::size_t i = 0; i < model.size(); ++i) {
    const auto& k = model.nodes[i].kind;
    m[i] = (k == "Pod" || k == "Node") ? 1 : 0;
  }
  return m;
}

Mask mode_mask(const GraphViewModel& model, const GraphAdjacency& adjacency, GraphViewMode mode) {
  const std::size_t n = model.size();
  switch (mode) {
    case GraphViewMode::Failures: {
      const auto seeds = failure_seeds(model);
      Mask m = expand_hops(adjacency, seeds, 1);
      for (std::size_t i = 0; i < n; ++i) {
        if (model.nodes[i].kind == "Namespace") m[i] = 0;
      }
      return m;
    }
    case GraphViewMode::TrafficPath: {
      Mask m(n, 0);
      for (std::size_t i = 0; i < n; ++i) {
        const auto& k = model.nodes[i].kind;
        if (k == "Ingress" || k == "Service") m[i] = 1;
      }
      for (const auto& e : model.edges) {
        if (e.kind == EdgeKind::Routes) m[e.to] = 1;
      }
      return m;
    }
    case GraphViewMode::Placement:
      return placement_mask(model);
    case GraphViewMode::ConfigStorage: {
      Mask m(n, 0);
      for (const auto& e : model.edges) {
        if (e.kind == EdgeKind::Mounts) m[e.from] = m[e.to] = 1;
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (m[i] && model.nodes[i].kind == "Pod" && model.owner[i]) m[*model.owner[i]] = 1;
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (model.nodes[i].kind == "PersistentVolumeClaim") m[i] = 1;
      }
      return m;
    }
    case GraphViewMode::Topology:
      break;
  }
  return Mask(n, 1);
}

std::optional<Mask> search_mask(const GraphViewModel& model, const GraphAdjacency& adjacency,
                                std::string_view search_text, std::uint8_t hops) {
  const std::string query = lower_text(text::trim(search_text));
  if (query.empty()) return std::nullopt;
  const auto seeds = search_matches(model, query);
  return expand_hops(adjacency, seeds, hops == 0 ? 1u : unsigned(hops));
}

bool node_visible(const GraphViewModel& model, std::span<const std::uint8_t> view,
                  const Mask* search, const GraphFilters& filters, NodeIndex node) {
  if (node >= model.size() || node >= view.size() || !view[node]) return false;
  if (search && (node >= search->size() || !(*search)[node])) return false;
  const GraphNode& n = model.nodes[node];
  if (filters.hide_config_storage && is_config_storage(n.kind)) return false;
  if (filters.hide_healthy && model.health[node] == kRankReady && n.kind != "Namespace") {
    return false;
  }
  if (!filters.namespaces.empty()) {
    if (n.kind == "Namespace") {
      if (!filters.namespaces.contains(n.name)) return false;
    } else if (n.namespace_ && !filters.namespaces.contains(*n.namespace_)) {
      return false;
    }
  }
  if (!filters.kinds.empty() && !filters.kinds.contains(n.kind)) return false;
  return true;
}

namespace {
// With the healthy hidden, a ready namespace of which nothing else is left
// would stand as an empty frame: it goes too. One that is itself unwell
// (a read of it failed) stays.
void hide_bare_namespaces(const GraphViewModel& model, Mask& visible) {
  std::set<std::pair<std::string_view, std::string_view>> kept;  // (context, namespace)
  for (std::size_t i = 0; i < model.size(); ++i) {
    const GraphNode& n = model.nodes[i];
    if (visible[i] && n.kind != "Namespace" && n.namespace_) kept.emplace(n.context, *n.namespace_);
  }
  for (std::size_t i = 0; i < model.size(); ++i) {
    const GraphNode& n = model.nodes[i];
    if (visible[i] && n.kind == "Namespace" && model.health[i] == kRankReady &&
        !kept.contains({n.context, n.name}))
      visible[i] = 0;
  }
}
}  // namespace

Mask view_mask(const GraphViewModel& model, const GraphAdjacency& adjacency,
               const GraphFilters& filters) {
  const Mask view = mode_mask(model, adjacency, filters.view_mode);
  const auto search = search_mask(model, adjacency, filters.search_text, filters.search_hops);
  Mask out(model.size(), 0);
  for (std::size_t i = 0; i < model.size(); ++i) {
    out[i] = node_visible(model, view, search ? &*search : nullptr, filters, NodeIndex(i)) ? 1 : 0;
  }
  if (filters.hide_healthy) hide_bare_namespaces(model, out);
  return out;
}

std::size_t count_set(std::span<const std::uint8_t> mask) {
  return std::size_t(std::count_if(mask.begin(), mask.end(), [](std::uint8_t b) { return b; }));
}

std::uint8_t severity_rank(std::uint8_t health) {
  return health == kRankFailed ? 0 : health == kRankWarning ? 1 : 2;
}

bool pod_order(const GraphViewModel& model, NodeIndex a, NodeIndex b) {
  const auto ra = severity_rank(model.health[a]), rb = severity_rank(model.health[b]);
  if (ra != rb) return ra < rb;
  return name_before(model.nodes[a], model.nodes[b]);
}

std::vector<NodeIndex> pods_under(const GraphViewModel& model, const GraphAdjacency& adjacency,
                                  NodeIndex node) {
  const std::size_t n = model.size();
  if (node >= n) return {};
  if (model.nodes[node].kind == "Pod") return {node};
  Mask marked(n, 0);
  std::vector<NodeIndex> pods, stack{node};
  marked[node] = 1;
  while (!stack.empty()) {
    const NodeIndex cur = stack.back();
    stack.pop_back();
    for (NodeIndex next : adjacency.outgoing[cur]) {
      if (marked[next]) continue;
      marked[next] = 1;
      if (model.nodes[next].kind == "Pod") {
        pods.push_back(next);
      } else {
        stack.push_back(next);
      }
    }
  }
  for (NodeIndex from : adjacency.incoming[node]) {
    if (!marked[from] && model.nodes[from].kind == "Pod") {
      marked[from] = 1;
      pods.push_back(from);
    }
  }
  std::stable_sort(pods.begin(), pods.end(),
                   [&](NodeIndex a, NodeIndex b) { return pod_order(model, a, b); });
  return pods;
}

void reach(const std::vector<std::vector<NodeIndex>>& lists, NodeIndex start, Mask& marks) {
  if (start >= lists.size() || start >= marks.size()) return;
  std::deque<NodeIndex> queue{start};
  marks[start] = 1;
  while (!queue.empty()) {
    const NodeIndex cur = queue.front();
    queue.pop_front();
    for (NodeIndex next : lists[cur]) {
      if (next < marks.size() && !marks[next]) {
        marks[next] = 1;
        queue.push_back(next);
      }
    }
  }
}

Mask highlight_set(const GraphAdjacency& adjacency, NodeIndex node, bool forward_only) {
  Mask marks(adjacency.outgoing.size(), 0);
  if (node >= marks.size()) return marks;
  reach(adjacency.outgoing, node, marks);
  if (!forward_only) reach(adjacency.incoming, node, marks);
  return marks;
}

std::vector<std::vector<NodeIndex>> route_targets(const GraphViewModel& model) {
  std::vector<std::vector<NodeIndex>> out(model.size());
  for (const auto& e : model.edges) {
    if (e.kind == EdgeKind::Routes) out[e.from].push_back(e.to);
  }
  return out;
}

std::optional<EdgeTraffic> route_traffic(const GraphViewModel& model,
                                         const std::vector<std::vector<NodeIndex>>& routes,
                                         const ViewEdge& edge) {
  if (edge.kind != EdgeKind::Routes || edge.to >= model.size()) return std::nullopt;
  // Visited flags sparse: a route reaches few nodes, and this runs per edge.
  std::vector<NodeIndex> visited_list, stack{edge.to}, pods;
  auto visited = [&](NodeIndex i) {
    return std::find(visited_list.begin(), visited_list.end(), i) != visited_list.end();
  };
  while (!stack.empty()) {
    const NodeIndex cur = stack.back();
    stack.pop_back();
    if (visited(cur)) continue;
    visited_list.push_back(cur);
    if (model.nodes[cur].kind == "Pod") {
      pods.push_back(cur);
      continue;
    }
    if (cur < routes.size()) {
      for (NodeIndex t : routes[cur]) {
        if (t < model.size()) stack.push_back(t);
      }
    }
  }
  bool counted = false;
  EdgeTraffic t;
  for (NodeIndex p : pods) {
    const GraphNode& pod = model.nodes[p];
    if (!pod.net_rx_bps && !pod.net_tx_bps) continue;
    counted = true;
    t.bytes_per_second += pod.net_tx_bps.value_or(0) + pod.net_rx_bps.value_or(0);
    t.errors += pod.net_errors.value_or(0);
  }
  if (!counted) return std::nullopt;
  return t;
}

std::vector<std::optional<EdgeTraffic>> edge_traffic(
    const GraphViewModel& model, const std::vector<std::vector<NodeIndex>>& routes) {
  std::vector<std::optional<EdgeTraffic>> out;
  out.reserve(model.edges.size());
  for (const auto& e : model.edges) out.push_back(route_traffic(model, routes, e));
  return out;
}

GroupHealth group_health(const GraphViewModel& model, std::span<const NodeIndex> members) {
  GroupHealth g;
  for (NodeIndex m : members) {
    if (m >= model.size()) continue;
    const std::uint8_t h = model.health[m];
    if (model.nodes[m].kind != "Namespace") g.worst = std::min(g.worst, h);
    if (h < kRankUnknown) ++g.problems;
  }
  return g;
}

NamespaceKindCounts namespace_kind_counts(const GraphViewModel& model) {
  std::unordered_map<std::string_view, std::uint64_t> ns, kinds;
  for (const auto& node : model.nodes) {
    if (node.namespace_) ++ns[*node.namespace_];
    ++kinds[node.kind];
  }
  auto sorted = [](const std::unordered_map<std::string_view, std::uint64_t>& m) {
    CountList out;
    out.reserve(m.size());
    for (const auto& [name, count] : m) out.emplace_back(std::string(name), count);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      if (a.second != b.second) return a.second > b.second;
      return a.first < b.first;
    });
    return out;
  };
  return {sorted(ns), sorted(kinds)};
}

std::vector<NodeIndex> attention_candidates(const GraphViewModel& model) {
  std::vector<NodeIndex> out;
  for (std::size_t i = 0; i < model.size(); ++i) {
    if (model.health[i] < kRankUnknown) out.push_back(NodeIndex(i));
  }
  return out;
}

bool attention_order(const GraphViewModel& model, NodeIndex a, NodeIndex b) {
  if (model.health[a] != model.health[b]) return model.health[a] < model.health[b];
  const std::int32_t ra = model.nodes[a].restarts.value_or(0);
  const std::int32_t rb = model.nodes[b].restarts.value_or(0);
  if (ra != rb) return ra > rb;
  return name_before(model.nodes[a], model.nodes[b]);
}

std::vector<NodeIndex> attention_nodes(const GraphViewModel& model) {
  auto out = attention_candidates(model);
  std::stable_sort(out.begin(), out.end(),
                   [&](NodeIndex a, NodeIndex b) { return attention_order(model, a, b); });
  return out;
}

namespace {
bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}
}  // namespace

std::optional<NodeIndex> find_node_by_ref(const GraphViewModel& model, std::string_view ref) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto slash = ref.find('/', start);
    parts.push_back(ref.substr(start, slash == std::string_view::npos ? ref.npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::optional<std::string_view> ns;
  std::string_view kind, name;
  if (parts.size() == 3) {
    ns = parts[0];
    kind = parts[1];
    name = parts[2];
  } else if (parts.size() == 2) {
    kind = parts[0];
    name = parts[1];
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < model.size(); ++i) {
    const GraphNode& n = model.nodes[i];
    if (n.name != name || !equal_ascii_nocase(n.kind, kind)) continue;
    if (ns && (!n.namespace_ || *n.namespace_ != *ns)) continue;
    return NodeIndex(i);
  }
  return std::nullopt;
}

}  // namespace quillfen::graph_model

namespace quillfen::graph {

std::uint8_t parse_graph_view(std::string_view word) {
  std::string w(word);
  for (char& c : w) c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
  using graph_model::GraphViewMode;
  if (w == "topology") return std::uint8_t(GraphViewMode::Topology);
  if (w == "failures") return std::uint8_t(GraphViewMode::Failures);
  if (w == "traffic" || w == "traffic-path") return std::uint8_t(GraphViewMode::TrafficPath);
  if (w == "placement") return std::uint8_t(GraphViewMode::Placement);
  if (w == "config" || w == "storage" || w == "config-storage") {
    return std::uint8_t(GraphViewMode::ConfigStorage);
  }
  return graph_model::kNoView;
}

std::string format_bytes_short(double value) {
  if (value >= 1073741824.0) return fmt::format("{:.2f} GiB", value / 1073741824.0);
  if (value >= 1048576.0) return fmt::format("{:.1f} MiB", value / 1048576.0);
  if (value >= 1024.0) return fmt::format("{:.1f} KiB", value / 1024.0);
  return fmt::format("{:.0f} B", value);
}

std::string truncate_label(std::string_view text, long max_chars) {
  // Count code points (lead bytes), remembering where the cut would go.
  long count = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == max_chars - 1) cut = i;
      ++count;
    }
  }
  if (count <= max_chars) return std::string(text);
  if (max_chars <= 1) return "…";
  std::string out(text.substr(0, cut));
  out += "…";
  return out;
}

}  // namespace quillfen::graph
