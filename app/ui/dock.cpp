/*
 * Edits split trees kept as nodes in a flat vector per surface, linked by index, and converts them
 * to and from JSON. Splitting, moving and removing tabs rewrite slots in place, so the slot a
 * parent points at keeps its index while its content changes. Removal leaves Empty slots behind,
 * and pruning rebuilds each vector from the nodes still in use. The focused leaf is stored as a
 * path into the same vectors, so each operation that relocates a leaf has to carry that path along
 * or drop it. Loading builds the raw tree first and relies on pruning to turn it into a
 * well-formed one.
 */
#include "app/ui/dock.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace quillfen::dock {
namespace {

// Appends the leaves below node `i`, first child before second, which fixes the order that
// leaves(), all_tabs() and find_tab() report. An index outside the vector, such as -1 for an empty
// surface, adds nothing.
void walk_leaves(const Surface& s, int i, std::size_t surface, std::vector<LeafPath>& out) {
  if (i < 0 || i >= static_cast<int>(s.nodes.size())) return;
  const Node& n = s.nodes[i];
  switch (n.kind) {
    case NodeKind::Leaf:
      out.push_back({surface, i});
      break;
    case NodeKind::Horizontal:
    case NodeKind::Vertical:
      walk_leaves(s, n.first, surface, out);
      walk_leaves(s, n.second, surface, out);
      break;
    case NodeKind::Empty:
      break;
  }
}

// Follows first children only, so it counts on a split having a first side; -1 means no leaf was
// reached.
int first_leaf_of(const Surface& s, int i) {
  while (i >= 0) {
    const Node& n = s.nodes[i];
    if (n.kind == NodeKind::Leaf) return i;
    if (n.kind == NodeKind::Empty) return -1;
    i = n.first;
  }
  return -1;
}

// The bounds are tested before the slot is read, so a path left over from an earlier layout can be
// passed in. A slot emptied by a collapse is no longer a Leaf and fails here.
bool is_leaf(const std::vector<Surface>& surfaces, const LeafPath& p) {
  return p.surface < surfaces.size() && p.node >= 0 &&
         p.node < static_cast<int>(surfaces[p.surface].nodes.size()) &&
         surfaces[p.surface].nodes[p.node].kind == NodeKind::Leaf;
}

// JSON has no NaN or infinity, so an unset coordinate is written as null, which read_coord turns
// back into kUnset.
nlohmann::json coord(float v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

nlohmann::json rect_json(const Rect& r) {
  return {{"min", {{"x", coord(r.min_x)}, {"y", coord(r.min_y)}}},
          {"max", {{"x", coord(r.max_x)}, {"y", coord(r.max_y)}}}};
}

float read_coord(const nlohmann::json& v) {
  return v.is_number() ? v.get<float>() : kUnset;
}

// Missing or malformed parts stay unset instead of failing the load. The is_object checks matter
// because nlohmann's value() throws on anything but an object.
Rect read_rect(const nlohmann::json& j) {
  Rect r;
  if (!j.is_object()) return r;
  if (auto mn = j.find("min"); mn != j.end() && mn->is_object()) {
    r.min_x = read_coord(mn->value("x", nlohmann::json()));
    r.min_y = read_coord(mn->value("y", nlohmann::json()));
  }
  if (auto mx = j.find("max"); mx != j.end() && mx->is_object()) {
    r.max_x = read_coord(mx->value("x", nlohmann::json()));
    r.max_y = read_coord(mx->value("y", nlohmann::json()));
  }
  return r;
}

nlohmann::json node_json(const Surface& s, int i) {
  if (i < 0) return nullptr;
  const Node& n = s.nodes[i];
  if (n.kind == NodeKind::Leaf) {
    nlohmann::json tabs = nlohmann::json::array();
    // `active` is rewritten as a position among the tabs actually written. With three tabs, the
    // first without an id and the third active, the list holds two tabs and `active` becomes 1. If
    // the active tab itself has no id, 0 is written.
    std::size_t active = 0, kept = 0;
    for (std::size_t t = 0; t < n.tabs.size(); ++t) {
      auto id = dock_tab::tab_id(n.tabs[t]);
      if (!id) continue;
      if (t == n.active) active = kept;
      tabs.push_back(*id);
      ++kept;
    }
    return {{"tabs", std::move(tabs)}, {"active", active}, {"rect", rect_json(n.rect)}};
  }
  if (n.kind == NodeKind::Empty) return nullptr;
  return {{"split", n.kind == NodeKind::Horizontal ? "horizontal" : "vertical"},
          {"fraction", n.fraction},
          {"first", node_json(s, n.first)},
          {"second", node_json(s, n.second)},
          {"rect", rect_json(n.rect)}};
}

// Appends the node and its subtree to `s` and returns its index, or -1 for null, which is an
// absent child and not an error. The first error ends the whole read.
std::expected<int, std::string> read_node(const nlohmann::json& j, Surface& s, int parent,
                                          int depth) {
  if (j.is_null()) return -1;
  if (!j.is_object()) return std::unexpected("a node is not an object");
  // Bounds the recursion, so a deeply nested file yields an error rather than exhausting the
  // stack.
  if (depth > 64) return std::unexpected("the tree is nested too deeply");
  // The slot is taken before the children are read, so they can record this index as their parent.
  // It is reached by index because reading them grows the vector and may move its elements.
  int index = static_cast<int>(s.nodes.size());
  s.nodes.emplace_back();
  s.nodes[index].parent = parent;
  s.nodes[index].rect = read_rect(j.value("rect", nlohmann::json()));
  if (auto tabs = j.find("tabs"); tabs != j.end()) {
    if (!tabs->is_array()) return std::unexpected("\"tabs\" is not a list");
    Node& n = s.nodes[index];
    n.kind = NodeKind::Leaf;
    std::size_t active = 0;
    if (auto a = j.find("active"); a != j.end() && a->is_number_unsigned())
      active = a->get<std::size_t>();
    std::size_t pos = 0;
    for (const auto& t : *tabs) {
      if (!t.is_string()) return std::unexpected("a tab is not a text");
      if (auto tab = dock_tab::parse_tab_id(t.get<std::string>())) {
        n.tabs.push_back(*tab);
      } else if (pos < active && active > 0) {
        --active;  // keep the same tab shown when an earlier one is dropped
      }
      ++pos;
    }
    // The empty case is handled apart because size() - 1 would wrap around on an unsigned zero.
    n.active = n.tabs.empty() ? 0 : std::min(active, n.tabs.size() - 1);
    return index;
  }
  auto split = j.find("split");
  if (split == j.end() || !split->is_string())
    return std::unexpected("a node is neither a leaf nor a split");
  std::string dir = split->get<std::string>();
  if (dir != "horizontal" && dir != "vertical")
    return std::unexpected("unknown split direction \"" + dir + "\"");
  float fraction = 0.5f;
  if (auto f = j.find("fraction"); f != j.end() && f->is_number()) fraction = f->get<float>();
  // std::clamp would let a NaN through, so a non-finite share falls back to an even split first.
  if (!std::isfinite(fraction)) fraction = 0.5f;
  auto first = read_node(j.value("first", nlohmann::json()), s, index, depth + 1);
  if (!first) return first;
  auto second = read_node(j.value("second", nlohmann::json()), s, index, depth + 1);
  if (!second) return second;
  Node& n = s.nodes[index];
  n.kind = dir == "horizontal" ? NodeKind::Horizontal : NodeKind::Vertical;
  n.fraction = std::clamp(fraction, 0.0f, 1.0f);
  n.first = *first;
  n.second = *second;
  return index;
}

}  // namespace

DockState::DockState() {
  surfaces_.emplace_back();
}

DockState DockState::from_tabs(std::vector<DockTab> tabs) {
  DockState d;
  Surface& s = d.surfaces_[0];
  Node leaf;
  leaf.kind = NodeKind::Leaf;
  leaf.tabs = std::move(tabs);
  s.nodes.push_back(std::move(leaf));
  s.root = 0;
  return d;
}

// Turns the leaf's own slot into the split node and appends the two parts behind it, so the link
// from the grandparent or root stays valid. The path passed in then names a split, and callers
// must go on with the returned paths. `leaf` must name an existing leaf; it is not checked here.
std::pair<LeafPath, LeafPath> DockState::split(LeafPath leaf, Split where, float old_fraction,
                                               std::vector<DockTab> tabs) {
  Surface& s = surfaces_[leaf.surface];
  const int l = leaf.node;
  const int old_index = static_cast<int>(s.nodes.size());
  const int new_index = old_index + 1;
  Node old_part = s.nodes[l];
  old_part.parent = l;
  Node new_part;
  new_part.kind = NodeKind::Leaf;
  new_part.tabs = std::move(tabs);
  new_part.parent = l;
  s.nodes.push_back(std::move(old_part));
  s.nodes.push_back(std::move(new_part));
  // Looked up only after both push_backs, which may reallocate the vector and invalidate earlier
  // references.
  Node& n = s.nodes[l];
  n.tabs.clear();
  n.active = 0;
  n.kind =
      (where == Split::Left || where == Split::Right) ? NodeKind::Horizontal : NodeKind::Vertical;
  old_fraction = std::clamp(old_fraction, 0.0f, 1.0f);
  if (where == Split::Right || where == Split::Below) {
    n.first = old_index;
    n.second = new_index;
    n.fraction = old_fraction;
  } else {
    n.first = new_index;
    n.second = old_index;
    // `fraction` is the share of the first child, which here is the new part: an old part keeping
    // 0.7 gives 0.3.
    n.fraction = 1.0f - old_fraction;
  }
  LeafPath old_path{leaf.surface, old_index};
  if (focused_ && *focused_ == leaf) focused_ = old_path;
  return {old_path, LeafPath{leaf.surface, new_index}};
}

std::vector<LeafPath> DockState::leaves() const {
  std::vector<LeafPath> out;
  for (std::size_t i = 0; i < surfaces_.size(); ++i)
    walk_leaves(surfaces_[i], surfaces_[i].root, i, out);
  return out;
}

std::vector<DockTab> DockState::all_tabs() const {
  std::vector<DockTab> out;
  for (const auto& leaf : leaves())
    for (const auto& t : node(leaf).tabs) out.push_back(t);
  return out;
}

// Returns the first match in leaf order if a tab is present more than once.
std::optional<TabPath> DockState::find_tab(const DockTab& tab) const {
  for (const auto& leaf : leaves()) {
    const auto& tabs = node(leaf).tabs;
    for (std::size_t i = 0; i < tabs.size(); ++i)
      if (tabs[i] == tab) return TabPath{leaf.surface, leaf.node, i};
  }
  return std::nullopt;
}

bool DockState::has_tabs() const {
  for (const auto& leaf : leaves())
    if (!node(leaf).tabs.empty()) return true;
  return false;
}

// The stored path may have gone stale, so it is checked on each read; a path that no longer names
// a leaf counts as no focus.
std::optional<LeafPath> DockState::focused_leaf() const {
  if (focused_ && is_leaf(surfaces_, *focused_)) return focused_;
  return std::nullopt;
}

void DockState::push_to_focused_leaf(DockTab tab) {
  std::optional<LeafPath> target = focused_leaf();
  if (!target) {
    int first = first_leaf_of(surfaces_[0], surfaces_[0].root);
    if (first >= 0) target = LeafPath{0, first};
  }
  // The main surface has no leaf, so its slots are discarded and a fresh root leaf is made.
  if (!target) {
    Surface& s = surfaces_[0];
    s.nodes.clear();
    Node leaf;
    leaf.kind = NodeKind::Leaf;
    s.nodes.push_back(std::move(leaf));
    s.root = 0;
    target = LeafPath{0, 0};
  }
  Node& n = node(*target);
  n.tabs.push_back(tab);
  n.active = n.tabs.size() - 1;
}

bool DockState::set_active(const TabPath& path) {
  LeafPath leaf{path.surface, path.node};
  if (!is_leaf(surfaces_, leaf)) return false;
  Node& n = node(leaf);
  if (path.tab >= n.tabs.size()) return false;
  n.active = path.tab;
  return true;
}

// Paths held by the caller may be invalid afterwards: emptying a leaf moves its sibling to another
// slot, and emptying a floating surface shifts the indexes of the surfaces behind it.
std::optional<DockTab> DockState::remove_tab(const TabPath& path) {
  LeafPath leaf{path.surface, path.node};
  if (!is_leaf(surfaces_, leaf)) return std::nullopt;
  Node& n = node(leaf);
  if (path.tab >= n.tabs.size()) return std::nullopt;
  DockTab removed = n.tabs[path.tab];
  n.tabs.erase(n.tabs.begin() + static_cast<std::ptrdiff_t>(path.tab));
  // Keeps the same tab shown when an earlier one goes: active 2 with tab 0 removed becomes 1. When
  // the active tab itself goes, its successor takes its index, or the new last tab if there is
  // none.
  if (n.active > path.tab) --n.active;
  if (!n.tabs.empty() && n.active >= n.tabs.size()) n.active = n.tabs.size() - 1;
  if (n.tabs.empty()) collapse_after_removal(path.surface, path.node);
  return removed;
}

// Lifts the sibling into the parent's slot, so the grandparent's link needs no change. If split 0
// has children 1 and 2 and leaf 1 empties, node 2 moves into slot 0, and slots 1 and 2 are left
// Empty.
void DockState::collapse_after_removal(std::size_t surface, int leaf) {
  Surface& s = surfaces_[surface];
  Node& n = s.nodes[leaf];
  const int parent = n.parent;
  n = Node{};
  // The leaf was the root. A floating surface disappears with it, while the main surface stays,
  // without a tree.
  if (parent < 0) {
    s.root = -1;
    s.nodes.clear();
    if (surface > 0) {
      surfaces_.erase(surfaces_.begin() + static_cast<std::ptrdiff_t>(surface));
      if (focused_ && focused_->surface == surface)
        focused_.reset();
      else if (focused_ && focused_->surface > surface)
        --focused_->surface;
    } else if (focused_ && focused_->surface == 0) {
      focused_.reset();
    }
    return;
  }
  Node& p = s.nodes[parent];
  const int sibling = p.first == leaf ? p.second : p.first;
  const int grand = p.parent;
  Node moved = std::move(s.nodes[sibling]);
  s.nodes[sibling] = Node{};
  moved.parent = grand;
  // The sibling now fills the space of the whole split.
  moved.rect = p.rect;
  p = std::move(moved);
  // A lifted split changed its index, so its children must point at the new one.
  if (p.kind == NodeKind::Horizontal || p.kind == NodeKind::Vertical) {
    if (p.first >= 0) s.nodes[p.first].parent = parent;
    if (p.second >= 0) s.nodes[p.second].parent = parent;
  }
  // Focus follows the sibling to its new slot; if the emptied leaf had it, it goes to the first
  // leaf of what was lifted.
  if (focused_ && focused_->surface == surface) {
    if (focused_->node == sibling)
      focused_->node = parent;
    else if (focused_->node == leaf)
      focused_ = LeafPath{surface, first_leaf_of(s, parent)};
  }
}

void DockState::move_tab(const TabPath& from, LeafPath to, std::optional<Split> side,
                         std::size_t index) {
  LeafPath src{from.surface, from.node};
  if (!is_leaf(surfaces_, src) || !is_leaf(surfaces_, to)) return;
  if (from.tab >= node(src).tabs.size()) return;
  const DockTab tab = node(src).tabs[from.tab];
  if (!side && src == to) {  // reorder within the leaf
    auto& tabs = node(src).tabs;
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(from.tab));
    // `index` counts positions after the tab was taken out: moving A to 2 in A, B, C gives B, C,
    // A. The default index is clamped to the end.
    std::size_t at = std::min(index, tabs.size());
    tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(at), tab);
    node(src).active = at;
    return;
  }
  TabPath source = from;
  if (side) {
    auto [old_part, new_leaf] = split(to, *side, 0.5f, {tab});
    // Splitting the source leaf moved its tabs to a new slot, so the removal below must look
    // there.
    if (src == to) source.node = old_part.node;
    focused_ = new_leaf;
  } else {
    auto& tabs = node(to).tabs;
    std::size_t at = std::min(index, tabs.size());
    tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(at), tab);
    node(to).active = at;
    focused_ = to;
  }
  // The source leaf keeps its position: remove the moved tab from it.
  remove_tab(source);
}

// Copies each tree depth first into a new vector. Node indexes change, so paths obtained earlier
// must not be used afterwards, and the focus is cleared.
void DockState::prune() {
  for (std::size_t si = 0; si < surfaces_.size(); ++si) {
    Surface& s = surfaces_[si];
    Surface out;
    out.area = s.area;
    std::function<int(int, int)> copy = [&](int i, int parent) -> int {
      if (i < 0 || i >= static_cast<int>(s.nodes.size())) return -1;
      const Node& n = s.nodes[i];
      if (n.kind == NodeKind::Empty) return -1;
      if (n.kind == NodeKind::Leaf) {
        if (n.tabs.empty()) return -1;
        int idx = static_cast<int>(out.nodes.size());
        out.nodes.push_back(n);
        out.nodes[idx].parent = parent;
        out.nodes[idx].first = out.nodes[idx].second = -1;
        if (out.nodes[idx].active >= n.tabs.size()) out.nodes[idx].active = n.tabs.size() - 1;
        return idx;
      }
      // The slot is reserved before the children are copied so they can name it as parent. If
      // neither child survives, both have already removed their own slots, and this one is last
      // again and can be popped.
      int idx = static_cast<int>(out.nodes.size());
      out.nodes.push_back(n);
      out.nodes[idx].parent = parent;
      int a = copy(n.first, idx);
      int b = copy(n.second, idx);
      if (a >= 0 && b >= 0) {
        out.nodes[idx].first = a;
        out.nodes[idx].second = b;
        return idx;
      }
      int keep = a >= 0 ? a : b;
      if (keep < 0) {
        out.nodes.pop_back();
        return -1;
      }
      // Lift the surviving child into this slot.
      Node lifted = out.nodes[keep];
      lifted.parent = parent;
      lifted.rect = n.rect;
      out.nodes[idx] = lifted;
      if (lifted.kind == NodeKind::Horizontal || lifted.kind == NodeKind::Vertical) {
        out.nodes[lifted.first].parent = idx;
        out.nodes[lifted.second].parent = idx;
      }
      // The vacated slot stays as an Empty node, since erasing it would shift the indexes of nodes
      // behind it.
      out.nodes[keep] = Node{};
      return idx;
    };
    out.root = copy(s.root, -1);
    if (out.root < 0) out.nodes.clear();
    s = std::move(out);
  }
  // Floating surfaces left empty go; the main surface always stays.
  for (std::size_t si = surfaces_.size(); si-- > 1;)
    if (surfaces_[si].empty()) surfaces_.erase(surfaces_.begin() + static_cast<std::ptrdiff_t>(si));
  focused_.reset();
}

// The focused leaf is not part of the saved form. A surface without a tree is written with a null
// one.
nlohmann::json to_json(const DockState& dock) {
  nlohmann::json surfaces = nlohmann::json::array();
  for (const auto& s : dock.surfaces())
    surfaces.push_back({{"area", rect_json(s.area)}, {"tree", node_json(s, s.root)}});
  return {{"surfaces", std::move(surfaces)}};
}

std::expected<DockState, std::string> from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected("the layout is not an object");
  auto surfaces = value.find("surfaces");
  if (surfaces == value.end() || !surfaces->is_array() || surfaces->empty())
    return std::unexpected("the layout has no surfaces");
  DockState dock;
  // Removes the surface the constructor made, so the first saved surface becomes the main one.
  dock.surfaces().clear();
  for (const auto& sj : *surfaces) {
    if (!sj.is_object()) return std::unexpected("a surface is not an object");
    Surface s;
    s.area = read_rect(sj.value("area", nlohmann::json()));
    auto root = read_node(sj.value("tree", nlohmann::json()), s, -1, 0);
    if (!root) return std::unexpected(root.error());
    s.root = *root;
    dock.surfaces().push_back(std::move(s));
  }
  // Read trees may still hold empty leaves and splits with a -1 child; the other operations expect
  // both sides of a split to exist.
  dock.prune();
  return dock;
}

}  // namespace quillfen::dock
