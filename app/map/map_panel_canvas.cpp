// The panel's own plain 2D drawing of the installed layout: links as lines,
// objects as health-coloured dots with their names when there is room, the
// fit, pan and zoom, hover, selection, double click to open, and the node
// menu whose entries open the object views.
#include "app/map/map_panel_canvas.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/map/map_density.hpp"
#include "app/map/map_panel.hpp"
#include "app/map/map_panel_actions.hpp"
#include "app/map/map_panel_card.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"

namespace quillfen::graph {

namespace {

constexpr float kNodeSize = 40.0f;  // a node's standard size in layout units

// A rank outside the three named cases falls through to green, so a new rank would look healthy
// until it gets its own case.
palette::Color health_colour(const palette::Palette& p, std::uint8_t rank) {
  switch (rank) {
    case graph_model::kRankFailed: return p.red;
    case graph_model::kRankWarning: return p.amber;
    case graph_model::kRankUnknown: return p.muted;
    default: return p.green;
  }
}

void node_menu(GraphPanel& panel, i18n::Language language, NodeIndex index) {
  auto ref = node_object_ref(panel, index);
  // An index with no object behind it leaves the popup without entries.
  if (!ref) return;
  auto post = [&](GraphAction a) {
    post_map_action({a, ref->context, ref->kind, ref->name, ref->namespace_});
  };
  // The label is copied into a std::string because MenuItem needs a null-terminated string; the
  // temporary lives until the whole condition has been evaluated.
  if (ImGui::MenuItem(std::string(i18n::tr(language, "graphOpen")).c_str())) post(GraphAction::Open);
  if (ImGui::MenuItem(std::string(i18n::tr(language, "yaml")).c_str())) post(GraphAction::Yaml);
  if (ImGui::MenuItem(std::string(i18n::tr(language, "viewEvents")).c_str())) post(GraphAction::Events);
  if (ref->kind == "Deployment" || ref->kind == "StatefulSet")
    if (ImGui::MenuItem(std::string(i18n::tr(language, "scale")).c_str())) post(GraphAction::Scale);
  if (ref->kind == "Pod")
    if (ImGui::MenuItem(std::string(i18n::tr(language, "panelLogs")).c_str())) post(GraphAction::Logs);
  if (ImGui::MenuItem(std::string(i18n::tr(language, "graphDiagnose")).c_str()))
    post(GraphAction::Diagnose);
}

}  // namespace

void paint_preview_canvas(GraphPanel& panel, i18n::Language language, ImVec2 min, ImVec2 max) {
  // Both early returns leave canvas_rect and the pending fit untouched, so the first frame that
  // has a model and a real area still does the fitting.
  if (!panel.layout || !panel.layout->model) return;
  const auto& layout = *panel.layout;
  const auto& model = *layout.model;
  const auto& p = palette::current_palette();
  const float vw = max.x - min.x, vh = max.y - min.y;
  if (vw <= 0 || vh <= 0) return;
  // Compared with the rectangle of the previous frame, so this must run before canvas_rect is
  // overwritten. A resize refits the view unless the user has already moved it.
  const bool resized = panel.canvas_rect.width() != vw || panel.canvas_rect.height() != vh;
  panel.canvas_rect = {min.x, min.y, max.x, max.y};
  const auto& e = layout.extent;
  const float ew = e.max_x - e.min_x, eh = e.max_y - e.min_y;
  // An extent that is flat in either direction, such as a single node, has no usable ratio and is
  // shown at scale 1.
  const float fit = ew > 0 && eh > 0 ? fitted_scale(vw, vh, ew, eh) : 1.0f;
  if (panel.fit_pending || (resized && !panel.view_adjusted)) {
    panel.pan_x = ew > 0 ? (e.min_x + e.max_x) / 2 : 0;
    panel.pan_y = eh > 0 ? (e.min_y + e.max_y) / 2 : 0;
    panel.zoom = fit;
    // The requested zoom is a factor on the fit: with a fit of 0.5 and a request of 2 the zoom
    // becomes 1. While a selection is still pending the request is kept.
    if (panel.pending_zoom && !panel.pending_select) {
      panel.zoom = std::clamp(fit * *panel.pending_zoom, 0.01f, 6.0f);
      panel.pending_zoom.reset();
    }
    panel.fit_pending = false;
  }

  // One invisible item covers the canvas, and the IsItem calls below all refer to it. Submitting
  // another ImGui item before the click test further down would make that test ask about the wrong
  // item.
  ImGui::SetCursorScreenPos(min);
  ImGui::InvisibleButton("graph-canvas", ImVec2(vw, vh),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  const bool hovered = ImGui::IsItemHovered();
  const bool dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2);
  const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
  if (dragging) {
    const ImVec2 d = ImGui::GetIO().MouseDelta;
    // The pan is the layout point shown at the canvas centre, so it moves against the mouse and in
    // layout units: 10 pixels to the right at zoom 2 lower pan_x by 5.
    panel.pan_x -= d.x / panel.zoom;
    panel.pan_y -= d.y / panel.zoom;
    panel.view_adjusted = true;
    panel.sweep_started.reset();
  }
  if (hovered && ImGui::GetIO().MouseWheel != 0) {
    const ImVec2 mouse = ImGui::GetMousePos();
    const float old = panel.zoom;
    const float z = std::clamp(old * (ImGui::GetIO().MouseWheel > 0 ? 1.25f : 0.8f), 0.01f, 6.0f);
    // Keeps the layout point under the mouse in place. With the mouse 100 pixels right of the
    // centre and the zoom going from 1 to 1.25, the offset shrinks from 100 to 80 units, so the
    // pan gains 20.
    panel.pan_x += (mouse.x - centre.x) / old - (mouse.x - centre.x) / z;
    panel.pan_y += (mouse.y - centre.y) / old - (mouse.y - centre.y) / z;
    panel.zoom = z;
    panel.view_adjusted = true;
    // The wheel is used up here, so code that reads it later in the frame does not act on it
    // again.
    ImGui::GetIO().MouseWheel = 0;
  }
  // Taken after the fit, drag and wheel steps, so the drawing and the hit test below use this
  // frame's view.
  const float zoom = panel.zoom;
  auto to_screen = [&](graph_layout::Point q) {
    return ImVec2(centre.x + (q.x - panel.pan_x) * zoom, centre.y + (q.y - panel.pan_y) * zoom);
  };

  auto* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(min, max, true);
  dl->AddRectFilled(min, max, p.bg0.u32());
  const auto* highlight = focus_highlight(panel);
  const auto selected = node_match_index(panel);
  // Without a highlight every node is lit; with one, an index past its end counts as dimmed.
  auto lit = [&](NodeIndex i) { return !highlight || (i < highlight->size() && (*highlight)[i]); };
  for (const auto& edge : model.edges) {
    if (edge.kind == graph_model::EdgeKind::Contains) continue;
    // Positions can be fewer than the nodes, and a node may have none, so both ends are checked
    // before the line is drawn.
    if (edge.from >= layout.positions.size() || edge.to >= layout.positions.size()) continue;
    const auto& a = layout.positions[edge.from];
    const auto& b = layout.positions[edge.to];
    if (!a || !b) continue;
    const bool on = lit(edge.from) && lit(edge.to);
    dl->AddLine(to_screen(*a), to_screen(*b),
                on ? p.muted.with_alpha(150).u32() : p.border.with_alpha(80).u32(), 1.0f);
  }
  // 12 layout units scaled by the zoom, but at least 2 pixels: zoom 0.5 gives 6, while zoom 0.1
  // would give 1.2 and is raised to 2.
  const float radius = std::max(kNodeSize * 0.3f * zoom, 2.0f);
  std::optional<NodeIndex> hover;
  const ImVec2 mouse = ImGui::GetMousePos();
  for (NodeIndex i = 0; i < layout.positions.size() && i < model.nodes.size(); ++i) {
    const auto& pos = layout.positions[i];
    if (!pos) continue;
    const ImVec2 s = to_screen(*pos);
    // Nodes wholly outside the canvas are skipped together with their label and hit test; the
    // margin of one radius keeps dots that are cut by the edge.
    if (s.x < min.x - radius || s.x > max.x + radius || s.y < min.y - radius || s.y > max.y + radius)
      continue;
    const auto colour = health_colour(p, i < model.health.size() ? model.health[i] : 2);
    dl->AddCircleFilled(s, radius, (lit(i) ? colour : colour.with_alpha(70)).u32());
    if (selected && *selected == i) dl->AddCircle(s, radius + 3, p.text.u32(), 0, 1.5f);
    if (hovered && !dragging) {
      const float dx = mouse.x - s.x, dy = mouse.y - s.y;
      // A later node overwrites an earlier hit, which matches the drawing order: where dots
      // overlap, the one on top wins.
      if (dx * dx + dy * dy <= radius * radius) hover = i;
    }
    if (zoom >= 0.6f) {
      const std::string label = truncate_label(model.nodes[i].name, 24);
      dl->AddText(fonts::small(), 11, ImVec2(s.x + radius + 4, s.y - 6), p.text.u32(), label.c_str());
    }
  }
  dl->PopClipRect();

  panel.hovered_node = hover;
  // A release counts as a click when the left button stayed within ImGui's drag threshold. The
  // distances are squared, hence the squared threshold. On empty canvas `hover` is empty and is
  // passed on like that.
  if (ImGui::IsItemDeactivated() && ImGui::GetIO().MouseDragMaxDistanceSqr[0] <= ImGui::GetIO().MouseDragThreshold * ImGui::GetIO().MouseDragThreshold && hovered)
    select_node(panel, hover);
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && hover)
    if (auto ref = node_object_ref(panel, *hover))
      post_map_action({GraphAction::Open, ref->context, ref->kind, ref->name, ref->namespace_});
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
    // The target is stored because the mouse moves off the node and onto the menu while the popup
    // is open, so `hover` cannot serve as the target then.
    panel.menu_node = hover;
    if (hover) ImGui::OpenPopup("graph-node-menu");
  }
  if (ImGui::BeginPopup("graph-node-menu")) {
    if (panel.menu_node) node_menu(panel, language, *panel.menu_node);
    ImGui::EndPopup();
  } else {
    panel.menu_node.reset();
  }
  // The tooltip stays away while the menu is open so that it does not cover the entries.
  if (hover && !ImGui::IsPopupOpen("graph-node-menu")) {
    ImGui::BeginTooltip();
    node_card_summary(language, model, *hover);
    ImGui::EndTooltip();
  }
}

}  // namespace quillfen::graph
