/*
 * Draws the docking area anew each frame and turns mouse input into layout changes. show_dock
 * creates a Painter that walks the node tree of surface 0, divides the rectangle among the visible
 * children and draws each leaf's tab bar and body. During the walk, tab clicks, closes and the
 * hovered drop target are only recorded, as the Painter holds references into the tree; show_dock
 * acts on them afterwards. Splitter fractions are written on the spot. A drag outlives the frame
 * in g_drag, and while it lasts recorded clicks are dropped.
 */
#include "app/ui/dock_view.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::dock {
namespace {

// The tab being dragged, kept across frames. The path is the one at the start of the drag and the
// tab is a copy, so that on release show_dock can tell whether the path still leads to that tab.
struct Drag {
  bool active = false;
  TabPath from;
  DockTab tab;
  std::string title;
};
Drag g_drag;

struct Drop {
  LeafPath leaf;
  std::optional<Split> side;
  std::size_t index = static_cast<std::size_t>(-1);
  ImRect preview;
};

struct Pending {
  std::optional<TabPath> activate;
  std::optional<TabPath> close;
  DockTab close_tab;
  std::optional<LeafPath> focus;
};

// Narrows the widest of `widths` (0 for a tab not drawn) to one shared cap
// so that they and a gap after each fit in `room`, none below a width
// whose title still reads.
void fit_tab_widths(std::vector<float>& widths, float room, float gap) {
  constexpr float kNarrowest = 64;
  std::vector<float> sorted;
  for (float w : widths)
    if (w > 0) sorted.push_back(w);
  const float total = std::accumulate(sorted.begin(), sorted.end(), 0.0f);
  room -= gap * static_cast<float>(sorted.size());
  if (sorted.empty() || total <= room) return;
  std::sort(sorted.begin(), sorted.end());
  // Goes from the narrowest up: a tab below the equal share keeps its width, and what it leaves
  // over raises the share of the rest. Widths 50, 100 and 300 in 306 with a gap of 2 leave 300:
  // the shares are 100, 125, then 150, so the cap is 150.
  float below = 0, cap = kNarrowest;
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    const float share = (room - below) / static_cast<float>(sorted.size() - k);
    if (sorted[k] > share) {
      cap = share;
      break;
    }
    below += sorted[k];
  }
  // The floor may make the tabs wider than the room again; leaf then skips tabs at the start.
  // Being above 0, the cap leaves the zeros of undrawn tabs alone.
  cap = std::max(cap, kNarrowest);
  for (float& w : widths)
    if (w > cap) w = cap;
}

bool visible(const DockState& d, TabViewer& v, std::size_t s, int i) {
  if (i < 0) return false;
  const Node& n = d.surfaces()[s].nodes[i];
  if (n.kind == NodeKind::Leaf)
    return std::any_of(n.tabs.begin(), n.tabs.end(), [&](const DockTab& t) { return v.shown(t); });
  if (n.kind == NodeKind::Empty) return false;
  return visible(d, v, s, n.first) || visible(d, v, s, n.second);
}

class Painter {
 public:
  Painter(DockState& d, TabViewer& v, const DockViewStyle& st) : d_(d), v_(v), st_(st) {}

  // Expects a subtree with something visible: show_dock checks the root, and each step down goes
  // only to a visible child.
  void node(int i, ImRect r) {
    Node& n = d_.surfaces()[0].nodes[i];
    n.rect = {r.Min.x, r.Min.y, r.Max.x, r.Max.y};
    if (n.kind == NodeKind::Leaf) return leaf(i, r);
    const bool a = visible(d_, v_, 0, n.first), b = visible(d_, v_, 0, n.second);
    if (!a || !b) return node(a ? n.first : n.second, r);
    const bool horizontal = n.kind == NodeKind::Horizontal;
    const float total = horizontal ? r.GetWidth() : r.GetHeight();
    const float g = st_.gap;
    // The gap is taken out before the split: 1006 wide with gap 6 and fraction 0.5 gives 0 to 500,
    // a bar of 6, and 506 to 1006.
    float at = (horizontal ? r.Min.x : r.Min.y) + (total - g) * n.fraction;
    ImRect first = r, second = r, bar = r;
    if (horizontal) {
      first.Max.x = at, second.Min.x = at + g, bar.Min.x = at, bar.Max.x = at + g;
    } else {
      first.Max.y = at, second.Min.y = at + g, bar.Min.y = at, bar.Max.y = at + g;
    }
    // A drag here changes the fraction after the rectangles were computed, so the panes follow in
    // the next frame.
    splitter(i, bar, r, horizontal);
    node(n.first, first);
    node(n.second, second);
  }

  std::optional<Drop> drop;
  Pending pending;

 private:
  void splitter(int i, const ImRect& bar, const ImRect& whole, bool horizontal) {
    ImGui::SetCursorScreenPos(bar.Min);
    ImGui::PushID(i);
    ImGui::InvisibleButton("splitter",
                           ImVec2(std::max(1.0f, bar.GetWidth()), std::max(1.0f, bar.GetHeight())));
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
    if (hot)
      ImGui::SetMouseCursor(horizontal ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
    if (ImGui::IsItemActive()) {
      const ImVec2 m = ImGui::GetIO().MousePos;
      const float total = (horizontal ? whole.GetWidth() : whole.GetHeight()) - st_.gap;
      if (total > 0) {
        // Inverse of the split in node, less half the gap so that the bar's centre follows the
        // pointer: at 303 of 1006 with gap 6, (303 - 3) / 1000 is 0.3 and the bar spans 300 to
        // 306.
        float f = ((horizontal ? m.x - whole.Min.x : m.y - whole.Min.y) - st_.gap * 0.5f) / total;
        d_.surfaces()[0].nodes[i].fraction = std::clamp(f, 0.08f, 0.92f);
      }
    }
    if (hot) {
      const auto& p = palette::current_palette();
      ImVec2 c = bar.GetCenter();
      auto* dl = ImGui::GetWindowDrawList();
      if (horizontal)
        dl->AddLine(ImVec2(c.x, bar.Min.y + 8), ImVec2(c.x, bar.Max.y - 8), p.accent.u32(), 2);
      else
        dl->AddLine(ImVec2(bar.Min.x + 8, c.y), ImVec2(bar.Max.x - 8, c.y), p.accent.u32(), 2);
    }
    ImGui::PopID();
  }

  void leaf(int i, const ImRect& r) {
    const auto& p = palette::current_palette();
    Node& n = d_.surfaces()[0].nodes[i];
    auto* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(r.Min, r.Max, p.bg1.u32(), st_.rounding);
    dl->AddRect(r.Min, r.Max, p.border.u32(), st_.rounding, 0, 1);

    // The tab shown: the active one, or the first one this build can draw.
    std::size_t shown = n.active;
    // n.active is not rewritten, so a tab that cannot be drawn now remains the stored choice.
    if (shown >= n.tabs.size() || !v_.shown(n.tabs[shown])) {
      shown = 0;
      while (shown < n.tabs.size() && !v_.shown(n.tabs[shown])) ++shown;
    }

    const ImRect bar(r.Min, ImVec2(r.Max.x, r.Min.y + st_.tab_height));
    ImGui::PushID(i);
    ImGui::PushFont(fonts::body());
    // Each tab as wide as its title; when they do not all fit, the widest
    // give way first (their titles cut), down to a width that still reads;
    // past that the strip starts late enough for the shown tab to be seen.
    std::vector<float> widths(n.tabs.size(), 0.0f);
    for (std::size_t t = 0; t < n.tabs.size(); ++t)
      if (v_.shown(n.tabs[t]))
        widths[t] = ImGui::CalcTextSize(v_.title(n.tabs[t]).c_str()).x + 24 +
                    (v_.closeable(n.tabs[t]) ? 18 : 0);
    fit_tab_widths(widths, bar.GetWidth() - 12, 2);
    std::size_t first = 0;
    {
      // With five tabs of 64 in a pane 200 wide and the last one shown, end is 330; dropping three
      // tabs brings it to 132, under the limit of 189, so first is 3.
      float end = 0;
      for (std::size_t t = 0; t <= shown && t < widths.size(); ++t)
        if (widths[t] > 0) end += widths[t] + 2;
      // A point to spare: narrowed widths fill the strip exactly, give or
      // take the rounding of their sum.
      while (first < shown && end > bar.GetWidth() - 12 + 1) {
        if (widths[first] > 0) end -= widths[first] + 2;
        ++first;
      }
    }
    float x = bar.Min.x + 6;
    std::vector<std::pair<float, float>> spans(n.tabs.size(), {0.0f, 0.0f});
    for (std::size_t t = first; t < n.tabs.size(); ++t) {
      const DockTab& tab = n.tabs[t];
      if (!v_.shown(tab)) continue;
      const std::string title = v_.title(tab);
      const bool closeable = v_.closeable(tab);
      const ImVec2 ts = ImGui::CalcTextSize(title.c_str());
      const float w = widths[t];
      const ImRect tr(ImVec2(x, bar.Min.y + 4), ImVec2(x + w, bar.Max.y - 2));
      spans[t] = {tr.Min.x, tr.Max.x};
      if (tr.Min.x > bar.Max.x - 8) break;  // no room left in this pane
      ImGui::SetCursorScreenPos(tr.Min);
      ImGui::PushID(static_cast<int>(t));
      ImGui::InvisibleButton("tab", tr.GetSize());
      const bool hovered = ImGui::IsItemHovered();
      const bool active_item = ImGui::IsItemActive();
      // Acts on the press, so a tab is already active and its pane focused before a drag of it can
      // start.
      if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        pending.activate = TabPath{0, i, t};
        pending.focus = LeafPath{0, i};
      }
      if (ImGui::IsItemClicked(ImGuiMouseButton_Middle) && closeable) {
        pending.close = TabPath{0, i, t};
        pending.close_tab = tab;
      }
      // The pressed tab stays the active item while the button is down, so the drag starts even
      // after the pointer has left it; 6 points of travel separate it from a click.
      if (active_item && !g_drag.active && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 6)) {
        g_drag = {true, TabPath{0, i, t}, tab, title};
      }
      const bool is_shown = t == shown;
      if (is_shown) {
        dl->AddRectFilled(tr.Min, tr.Max, p.bg2.u32(), 4, ImDrawFlags_RoundCornersTop);
        dl->AddLine(ImVec2(tr.Min.x + 2, tr.Max.y - 1), ImVec2(tr.Max.x - 2, tr.Max.y - 1),
                    p.accent.u32(), 2);
      } else if (hovered) {
        dl->AddRectFilled(tr.Min, tr.Max, p.bg2.u32(), 4, ImDrawFlags_RoundCornersTop);
      }
      const ImU32 tc = is_shown ? p.text.u32() : p.muted.u32();
      dl->PushClipRect(tr.Min, ImVec2(tr.Max.x - (closeable ? 26 : 8), tr.Max.y), true);
      dl->AddText(ImVec2(tr.Min.x + 12, tr.GetCenter().y - ts.y * 0.5f), tc, title.c_str());
      dl->PopClipRect();
      if (closeable) {
        const ImVec2 c(tr.Max.x - 15, tr.GetCenter().y);
        const ImRect cr(ImVec2(c.x - 7, c.y - 7), ImVec2(c.x + 7, c.y + 7));
        const bool over_close = cr.Contains(ImGui::GetIO().MousePos) && hovered;
        if (over_close) dl->AddRectFilled(cr.Min, cr.Max, p.border.u32(), 3);
        if (is_shown || hovered) {
          const ImU32 xc = over_close ? p.text.u32() : p.muted.u32();
          dl->AddLine(ImVec2(c.x - 3.5f, c.y - 3.5f), ImVec2(c.x + 3.5f, c.y + 3.5f), xc, 1.4f);
          dl->AddLine(ImVec2(c.x + 3.5f, c.y - 3.5f), ImVec2(c.x - 3.5f, c.y + 3.5f), xc, 1.4f);
        }
        // Closing waits for the release. g_drag is cleared only after the walk, so the release
        // that ends a drag does not close a tab here.
        if (over_close && ImGui::IsMouseReleased(ImGuiMouseButton_Left) && !g_drag.active) {
          pending.close = TabPath{0, i, t};
          pending.close_tab = tab;
        }
      }
      ImGui::PopID();
      x = tr.Max.x + 2;
    }
    ImGui::PopFont();
    dl->AddLine(ImVec2(r.Min.x + 1, bar.Max.y), ImVec2(r.Max.x - 1, bar.Max.y), p.border.u32());

    // Drop target while a tab is dragged over this pane.
    const ImVec2 m = ImGui::GetIO().MousePos;
    if (g_drag.active && r.Contains(m)) {
      Drop target{LeafPath{0, i}, std::nullopt, n.tabs.size(), r};
      if (bar.Contains(m)) {
        std::size_t index = n.tabs.size();
        // The dragged tab goes before the first tab whose middle is right of the pointer: with
        // spans 6 to 106 and 108 to 208, a pointer at 90 is past 56 but not 158, so index is 1.
        for (std::size_t t = 0; t < spans.size(); ++t)
          if (spans[t].second > spans[t].first && m.x < (spans[t].first + spans[t].second) * 0.5f) {
            index = t;
            break;
          }
        target.index = index;
        float at = index < spans.size() && spans[index].second > 0 ? spans[index].first : x;
        target.preview = ImRect(ImVec2(at - 1, bar.Min.y + 4), ImVec2(at + 2, bar.Max.y - 2));
      } else {
        const float fx = (m.x - r.Min.x) / r.GetWidth(), fy = (m.y - r.Min.y) / r.GetHeight();
        // The nearest edge wins, and == can find it because min returns one of the four values
        // unchanged. At fx 0.1 and fy 0.2 the result is 0.1, a split on the left; a tie goes to
        // the first match below.
        const float edge = std::min({fx, 1 - fx, fy, 1 - fy});
        if (edge < 0.25f) {
          ImRect pr = r;
          if (edge == fx)
            target.side = Split::Left, pr.Max.x = r.GetCenter().x;
          else if (edge == 1 - fx)
            target.side = Split::Right, pr.Min.x = r.GetCenter().x;
          else if (edge == fy)
            target.side = Split::Above, pr.Max.y = r.GetCenter().y;
          else
            target.side = Split::Below, pr.Min.y = r.GetCenter().y;
          target.preview = pr;
        }
      }
      drop = target;
    }

    // The body of the shown tab.
    if (shown < n.tabs.size()) {
      const DockTab& tab = n.tabs[shown];
      const ImVec2 bmin(r.Min.x + 1, bar.Max.y + 1), bmax(r.Max.x - 1, r.Max.y - 1);
      // BeginChild reads a size of zero or less as filling the space left, so a pane too small for
      // a body gets none.
      if (bmax.x > bmin.x + 4 && bmax.y > bmin.y + 4) {
        ImGui::SetCursorScreenPos(bmin);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 10));
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        const bool open = ImGui::BeginChild(dock_tab::tab_gui_id(tab).c_str(),
                                            ImVec2(bmax.x - bmin.x, bmax.y - bmin.y), false,
                                            ImGuiWindowFlags_AlwaysUseWindowPadding);
        // The child took its padding and background at BeginChild; popping now keeps them from the
        // tab's own child windows.
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
        if (open) {
          if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
              ImGui::IsMouseClicked(ImGuiMouseButton_Left))
            pending.focus = LeafPath{0, i};
          v_.ui(tab);
        }
        ImGui::EndChild();
      }
    }
    ImGui::PopID();
  }

  DockState& d_;
  TabViewer& v_;
  const DockViewStyle& st_;
};

}  // namespace

bool dragging_tab() {
  return g_drag.active;
}

void show_dock(DockState& dock, TabViewer& viewer, ImVec2 min, ImVec2 max,
               const DockViewStyle& style) {
  Surface& main = dock.surfaces()[0];
  Painter painter(dock, viewer, style);
  if (main.root >= 0 && visible(dock, viewer, 0, main.root))
    painter.node(main.root, ImRect(min, max));

  if (g_drag.active) {
    const auto& p = palette::current_palette();
    auto* fg = ImGui::GetForegroundDrawList();
    if (painter.drop) {
      const ImRect& pr = painter.drop->preview;
      fg->AddRectFilled(pr.Min, pr.Max, p.accent.with_alpha(60).u32(), style.rounding);
      fg->AddRect(pr.Min, pr.Max, p.accent.u32(), style.rounding, 0, 1.5f);
    }
    widgets::tooltip(g_drag.title);
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      // The layout may have changed since the drag began; a path that no longer leads to the tab
      // could move another one, so the drop is then ignored.
      if (painter.drop && dock.find_tab(g_drag.tab) == std::optional<TabPath>(g_drag.from)) {
        const Drop& d = *painter.drop;
        // Counted with the dragged tab still in place: with tabs A, B, C and A dropped before C,
        // leaf gives 2 and move_tab gets 1.
        std::size_t index = d.index;
        // Along the same tab bar, positions after the dragged tab shift by one.
        if (!d.side && d.leaf == LeafPath{g_drag.from.surface, g_drag.from.node} &&
            index != static_cast<std::size_t>(-1) && index > g_drag.from.tab)
          --index;
        dock.move_tab(g_drag.from, d.leaf, d.side, index);
      }
      g_drag = {};
    }
    return;
  }
  // All three were recorded against the same tree, so closing comes last: it can shift the tab
  // positions that the other paths rely on.
  if (painter.pending.focus) dock.set_focused_leaf(painter.pending.focus);
  if (painter.pending.activate) dock.set_active(*painter.pending.activate);
  if (painter.pending.close && viewer.may_close(painter.pending.close_tab))
    dock.remove_tab(*painter.pending.close);
}

}  // namespace quillfen::dock
