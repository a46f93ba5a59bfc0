#pragma once
// The docking area's state: surfaces (the main area and floating windows),
// each a split tree whose leaves hold ordered tab lists with an active tab.
// Pure data and tree operations; drawing is in dock_view.hpp.
//
// `dock`: the docking area's state: surfaces, split trees, leaves with tabs; its saved JSON
// form.
#include <cstddef>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/dock_tab.hpp"

namespace quillfen::dock {

using dock_tab::DockTab;

inline constexpr float kUnset = std::numeric_limits<float>::quiet_NaN();

struct Rect {
  float min_x = kUnset, min_y = kUnset, max_x = kUnset, max_y = kUnset;
  float width() const { return max_x - min_x; }
  float height() const { return max_y - min_y; }
  bool contains(float x, float y) const {
    return x >= min_x && x < max_x && y >= min_y && y < max_y;
  }
};

// Where the new part of a split goes, relative to the old part.
enum class Split : unsigned char { Left, Right, Above, Below };

enum class NodeKind : unsigned char { Empty, Leaf, Horizontal, Vertical };

struct Node {
  NodeKind kind = NodeKind::Empty;
  // Horizontal: children side by side; Vertical: one above the other.
  float fraction = 0.5f;  // share of the first (left or upper) child
  int first = -1, second = -1, parent = -1;
  std::vector<DockTab> tabs;
  std::size_t active = 0;
  Rect rect;  // last drawn rectangle; unset until drawn
};

struct Surface {
  std::vector<Node> nodes;
  int root = -1;
  Rect area;  // floating windows: their rectangle on screen
  bool empty() const { return root < 0; }
};

struct LeafPath {
  std::size_t surface = 0;
  int node = -1;
  friend bool operator==(const LeafPath&, const LeafPath&) = default;
};

struct TabPath {
  std::size_t surface = 0;
  int node = -1;
  std::size_t tab = 0;
  friend bool operator==(const TabPath&, const TabPath&) = default;
};

class DockState {
 public:
  DockState();  // one empty main surface
  // A main surface whose tree is one leaf with these tabs, the first shown.
  static DockState from_tabs(std::vector<DockTab> tabs);

  std::vector<Surface>& surfaces() { return surfaces_; }
  const std::vector<Surface>& surfaces() const { return surfaces_; }
  Node& node(const LeafPath& p) { return surfaces_[p.surface].nodes[p.node]; }
  const Node& node(const LeafPath& p) const { return surfaces_[p.surface].nodes[p.node]; }

  // Splits a leaf; the old part keeps `old_fraction` of the space. Returns
  // the old part and the new leaf (holding `tabs`, the first shown).
  std::pair<LeafPath, LeafPath> split(LeafPath leaf, Split where, float old_fraction,
                                      std::vector<DockTab> tabs);

  // Leaves in node order: surfaces in order, each tree depth first.
  std::vector<LeafPath> leaves() const;
  std::vector<DockTab> all_tabs() const;
  std::optional<TabPath> find_tab(const DockTab& tab) const;
  bool contains(const DockTab& tab) const { return find_tab(tab).has_value(); }
  bool has_tabs() const;

  // Appends a tab to the focused leaf (or the first leaf of the main
  // surface, or a new root leaf) and shows it there.
  void push_to_focused_leaf(DockTab tab);
  bool set_active(const TabPath& path);
  // Removes a tab; a leaf left empty disappears and its sibling takes the
  // parent's place. Returns the tab removed.
  std::optional<DockTab> remove_tab(const TabPath& path);
  // Moves a tab into another leaf (at `index`, clamped) or, with a split
  // side, into a new leaf beside the target.
  void move_tab(const TabPath& from, LeafPath to, std::optional<Split> side,
                std::size_t index = static_cast<std::size_t>(-1));

  std::optional<LeafPath> focused_leaf() const;
  void set_focused_leaf(std::optional<LeafPath> leaf) { focused_ = leaf; }

  // Drops empty leaves and unused nodes, collapsing splits that lost a side.
  void prune();

 private:
  void collapse_after_removal(std::size_t surface, int leaf);
  std::vector<Surface> surfaces_;
  std::optional<LeafPath> focused_;
};

// The dock's saved form: a JSON value of nested nodes with each tab written
// by `dock_tab::tab_id` (tabs without one are left out). Rectangles never drawn
// are null here; the layout file rewrites them as 0.0.
nlohmann::json to_json(const DockState& dock);
// Reads the saved form; unknown tab ids are dropped, empty leaves pruned.
std::expected<DockState, std::string> from_json(const nlohmann::json& value);

}  // namespace quillfen::dock
