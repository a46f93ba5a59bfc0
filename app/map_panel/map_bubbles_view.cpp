// The bubble view: pan, zoom, sweep, hover, select and open over the
// cached nested layout; a frame only maps, culls and paints.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/map_panel/map_bubbles_view.hpp"
#include "app/map_panel/map_card.hpp"
#include "app/map_panel/map_panel.hpp"
#include "app/map_panel/map_panel_actions.hpp"
#include "app/map_panel/map_panel_card.hpp"
#include "app/map_panel/map_panel_look.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"

namespace quillfen::graph {

namespace {

using graph_bubbles::BubbleLevel;

// Scales all four channels, alpha included, so a factor below 1 both darkens a colour and lets
// more show through. Adding 0.5 rounds to the nearest value (200 at 0.85 gives 170), and the clamp
// keeps each one within the byte that IM_COL32 packs.
ImU32 scaled(palette::Color c, float f) {
  auto ch = [&](std::uint8_t v) {
    return static_cast<int>(std::clamp(v * f + 0.5f, 0.0f, 255.0f));
  };
  return IM_COL32(ch(c.r), ch(c.g), ch(c.b), ch(c.a));
}

}  // namespace

// Pan is the layout point shown at the rectangle's centre, zoom the pixels per layout unit. Within
// a frame the fit, the sweep, the drag and the wheel write them in that order, each replacing or
// building on the one before, and only then are circles mapped, painted and hit-tested. Nothing is
// drawn while the panel has no model.
void graph_bubbles_ui(GraphPanel& panel, i18n::Language language, ImVec2 min, ImVec2 max) {
  const auto* handles = panel.handles();
  if (!handles || !handles->model) return;
  const auto& model = *handles->model;
  if (graph_bubbles::refresh_bubbles(panel.bubbles, handles->model, panel.visible,
                                     std::string(i18n::tr(language, "graphUnscheduled"))))
    panel.bubbles_fit_pending = true;
  const auto layout = panel.bubbles.layout;
  const auto& p = palette::current_palette();
  const float vw = max.x - min.x, vh = max.y - min.y;
  // InvisibleButton asserts on a zero size, and a fit needs a real area. A pending fit stays
  // pending until a frame has room.
  if (vw <= 0 || vh <= 0) return;
  const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);

  ImGui::SetCursorScreenPos(min);
  // This must stay the last ImGui item until the click handling below is done, because
  // IsItemActive, IsItemClicked and IsItemDeactivated all refer to it. Everything in between
  // paints through the draw list, which adds no items.
  ImGui::InvisibleButton("graph-bubbles", ImVec2(vw, vh));
  const bool hovered = ImGui::IsItemHovered();
  const bool dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2);
  auto* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(min, max, true);
  dl->AddRectFilled(min, max, p.bg0.u32());

  auto fit = [&](const graph_bubbles::BubbleBounds& b) {
    auto v = graph_bubbles::fit_box(b, vw, vh);
    panel.bubble_pan_x = v.pan.x;
    panel.bubble_pan_y = v.pan.y;
    panel.bubble_zoom = v.zoom;
  };
  // A view that changed size refits until the user moves it.
  if ((panel.bubble_view_w != vw || panel.bubble_view_h != vh) && !panel.bubble_view_adjusted)
    panel.bubbles_fit_pending = true;
  panel.bubble_view_w = vw;
  panel.bubble_view_h = vh;
  // A pending fit wins over a view the user moved, so a refreshed layout is refitted too. Clearing
  // the adjusted flag lets size changes refit again until the next drag or wheel turn.
  if (panel.bubbles_fit_pending) {
    auto b = layout->bounds;
    b.min_x -= 20;
    b.min_y -= 20;
    b.max_x += 20;
    b.max_y += 20;
    fit(b);
    panel.bubbles_fit_pending = false;
    panel.bubble_view_adjusted = false;
  }
  // A press or a drag ends the sweep, leaving pan and zoom where it had got to.
  if (dragging || (ImGui::IsItemClicked(ImGuiMouseButton_Left))) panel.canvas.sweep_started.reset();

  const auto nodes = graph_bubbles::cluster_bubbles(*layout);
  if (panel.canvas.sweep_started && !nodes.empty()) {
    const auto at = graph_bubbles::sweep_at(
        static_cast<float>(ImGui::GetTime() - *panel.canvas.sweep_started), nodes.size());
    auto target = [&](std::size_t k) {
      const auto& c = layout->circles[nodes[k]];
      // Radius plus a margin of 20 units on each side: a circle of radius 80 is framed by a box
      // 200 wide.
      const float half = (c.radius * 2 + 40) / 2;
      return graph_bubbles::fit_box({c.center.x - half, c.center.y - half, c.center.x + half,
                                     c.center.y + half},
                                    vw, vh);
    };
    const auto v = graph_bubbles::blend_views(target(at.from), target(at.to), at.blend);
    panel.bubble_pan_x = v.pan.x;
    panel.bubble_pan_y = v.pan.y;
    panel.bubble_zoom = v.zoom;
    // The sweep moves by the clock and not by input, so each of its frames has to ask for the
    // next.
    ui::request_repaint("bubble sweep");
  }
  if (dragging) {
    panel.bubble_view_adjusted = true;
    const ImVec2 d = ImGui::GetIO().MouseDelta;
    // Mouse pixels become layout units through the zoom: 30 pixels at zoom 2 move pan by 15.
    // Subtracting makes the picture follow the pointer.
    panel.bubble_pan_x -= d.x / panel.bubble_zoom;
    panel.bubble_pan_y -= d.y / panel.bubble_zoom;
  }
  if (hovered) {
    const float w = ImGui::GetIO().MouseWheel * 100.0f;  // one notch as a smoothed delta of 100
    if (w != 0) {
      panel.canvas.sweep_started.reset();
      panel.bubble_view_adjusted = true;
      const ImVec2 mouse = ImGui::IsMousePosValid() ? ImGui::GetMousePos() : centre;
      const float old_zoom = panel.bubble_zoom;
      const float z = std::clamp(old_zoom * graph_bubbles::wheel_factor(w), 0.01f, 6.0f);
      // Keeps the layout point under the pointer in place. With the pointer 200 pixels right of
      // the centre and zoom going from 1 to 2, pan grows by 200 - 100 = 100, and the point still
      // lands at (200 - 100) * 2 = 200 pixels. Where the clamp leaves the zoom as it was, the two
      // terms cancel out.
      panel.bubble_pan_x += (mouse.x - centre.x) / old_zoom - (mouse.x - centre.x) / z;
      panel.bubble_pan_y += (mouse.y - centre.y) / old_zoom - (mouse.y - centre.y) / z;
      panel.bubble_zoom = z;
      ImGui::GetIO().MouseWheel = 0;
    }
  }

  const float zoom = panel.bubble_zoom;
  auto to_screen = [&](graph_bubbles::Point q) {
    return ImVec2(centre.x + (q.x - panel.bubble_pan_x) * zoom,
                  centre.y + (q.y - panel.bubble_pan_y) * zoom);
  };
  const auto selected = node_match_index(panel);
  const bool hit_test = hovered && ImGui::IsMousePosValid() && !dragging;
  const ImVec2 mouse = ImGui::GetMousePos();
  std::optional<NodeIndex> hover;
  bool hover_is_pod = false;
  for (const auto& c : layout->circles) {
    const ImVec2 sc = to_screen(c.center);
    const float sr = c.radius * zoom;
    if (sc.x < min.x - sr || sc.x > max.x + sr || sc.y < min.y - sr || sc.y > max.y + sr) continue;
    const auto hc = health_colour(c.health);
    switch (c.level) {
      case BubbleLevel::Pod:
        dl->AddCircleFilled(sc, sr, scaled(hc, c.health <= graph_model::kRankWarning ? 0.85f : 0.55f));
        dl->AddCircle(sc, sr, hc.u32(), 0, 1.0f);
        if (selected && c.node == selected) dl->AddCircle(sc, sr + 3, p.text.u32(), 0, 1.5f);
        break;
      case BubbleLevel::Namespace:
        dl->AddCircleFilled(sc, sr, p.bg2.u32());
        dl->AddCircle(sc, sr,
                      scaled(c.health == graph_model::kRankFailed    ? p.red
                             : c.health == graph_model::kRankWarning ? p.amber
                                                                     : p.border,
                             0.8f),
                      0, 1.0f);
        break;
      case BubbleLevel::ClusterNode:
        dl->AddCircleFilled(sc, sr, p.bg1.u32());
        dl->AddCircle(sc, sr,
                      (c.health == graph_model::kRankFailed    ? p.red
                       : c.health == graph_model::kRankWarning ? p.amber
                                                               : p.border)
                          .u32(),
                      0, 1.5f);
        break;
    }
    if (hit_test && c.node && c.level != BubbleLevel::Namespace) {
      const float dx = mouse.x - sc.x, dy = mouse.y - sc.y;
      if (std::sqrt(dx * dx + dy * dy) <= sr) {
        // Circles nest, so a pod under the pointer replaces a cluster node already found, while a
        // cluster node counts only if nothing was hit before it. The pod therefore wins whichever
        // of the two comes first in the list.
        if (c.level == BubbleLevel::Pod) {
          hover = c.node;
          hover_is_pod = true;
        } else if (!hover) {
          hover = c.node;
        }
      }
    }
  }
  (void)hover_is_pod;
  ImFont* mono = fonts::mono();
  // Labels get a pass of their own so that no later circle paints over them.
  for (const auto& c : layout->circles) {
    const ImVec2 sc = to_screen(c.center);
    const float sr = c.radius * zoom;
    if (sc.x < min.x || sc.x > max.x || sc.y < min.y || sc.y > max.y) continue;
    float size = 0, dy = 0;
    ImU32 colour = p.text.u32();
    bool middle = false;
    switch (c.level) {
      case BubbleLevel::Pod:
        if (sr < 20) continue;
        size = 10, middle = true, colour = IM_COL32(255, 255, 255, 255);
        break;
      case BubbleLevel::Namespace:
        if (sr < 26) continue;
        size = 11, dy = -sr + 4;
        break;
      case BubbleLevel::ClusterNode:
        if (sr < 40) continue;
        size = 13, dy = -sr + 6;
        break;
    }
    // The number of characters that fit in 80% of the diameter, taking each as 0.62 of the font
    // size wide: radius 20 at size 10 gives 32 / 6.2, so 5. Smaller results are raised to 3.
    const long m = std::max(static_cast<long>(2 * sr * 0.8f / (size * 0.62f)), 3L);
    const std::string text = truncate_label(c.label, m);
    const ImVec2 ts = mono->CalcTextSizeA(size, 1e9f, 0, text.c_str());
    const ImVec2 at(sc.x - ts.x / 2, middle ? sc.y - ts.y / 2 : sc.y + dy);
    dl->AddText(mono, size, at, colour, text.c_str());
  }
  {
    const std::string legend(i18n::tr(language, "graphBubblesLegend"));
    ImFont* font = fonts::small();
    const ImVec2 ts = font->CalcTextSizeA(11, 1e9f, 0, legend.c_str());
    const ImVec2 at(max.x - ts.x - 10, max.y - ts.y - 10);
    dl->AddRectFilled(ImVec2(at.x - 4, at.y - 4), ImVec2(at.x + ts.x + 4, at.y + ts.y + 4),
                      scaled(p.bg0, 0.85f), 3);
    dl->AddText(font, 11, at, p.muted.u32(), legend.c_str());
  }
  dl->PopClipRect();

  panel.canvas.hover = hover;
  // A click counts on release, and only if the pointer never strayed past ImGui's drag threshold,
  // so a longer drag leaves the selection alone. Released over empty ground, hover is empty and is
  // passed on as such.
  if (ImGui::IsItemDeactivated() && ImGui::GetIO().MouseDragMaxDistanceSqr[0] <= ImGui::GetIO().MouseDragThreshold * ImGui::GetIO().MouseDragThreshold &&
      hovered) {
    select_node(panel, hover);
  }
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && hover)
    if (auto ref = node_object_ref(panel, *hover))
      post_map_action(map_action(GraphAction::Open, *ref));
  if (hover && hovered && !dragging) {
    ImGui::BeginTooltip();
    graph_card::node_card_summary(language, model, *hover);
    ImGui::EndTooltip();
  }
}

}  // namespace quillfen::graph
