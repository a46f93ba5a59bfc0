/*
 * Draws the laid-out graph inside a rectangle and turns mouse, wheel and key input into changes of
 * the view and the selection. Each call of paint_graph first settles the view, from refit through
 * sweep and drag to keys, then copies it into a CanvasFrame that hit testing and the painters
 * share. Clicks, menus and the zoom row are handled after painting, so a view they change shows in
 * the next frame. CanvasState carries view, sweep and menu target from frame to frame, while
 * CanvasInput brings the data and the callbacks for cards and menus.
 */
#include "app/map/map_canvas.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/map/map_canvas_frame.hpp"
#include "app/map/map_card_place.hpp"
#include "app/map/map_view_controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/input.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/textures.hpp"

namespace quillfen::graph_canvas {

namespace {

// Native key codes of the window (GLFW's).
constexpr int kKeyF = 70;
constexpr int kKeyEqual = 61;
constexpr int kKeyMinus = 45;
constexpr int kKeyPadAdd = 334;
constexpr int kKeyPadSubtract = 333;
// One notch of a wheel, in the points of a smooth scroll.
constexpr float kWheelPoints = 50.0f;

Point pt(ImVec2 v) {
  return {v.x, v.y};
}
Rect grown(const Rect& r, float by) {
  return {r.min_x - by, r.min_y - by, r.max_x + by, r.max_y + by};
}

// The short card of a node when no card is given: name, kind and place,
// health, status, restarts.
void short_node_card(const CanvasFrame& f, NodeIndex i) {
  const auto& node = f.model->nodes[i];
  const auto& pal = *f.pal;
  ImGui::PushFont(fonts::strong());
  ImGui::TextUnformatted(node.name.c_str());
  ImGui::PopFont();
  std::string place = node.kind;
  if (node.namespace_) place += " · " + *node.namespace_;
  place += " · " + node.context;
  ImGui::PushStyleColor(ImGuiCol_Text, pal.muted.vec4());
  ImGui::TextUnformatted(place.c_str());
  ImGui::PopStyleColor();
  // Indexed by health rank, worst first, so the order of the keys must follow the ranks 0 to 3.
  static constexpr std::string_view kRankKeys[] = {"graphStatusFailed", "graphStatusWarning",
                                                   "graphStatusUnknown", "graphStatusReady"};
  const std::uint8_t rank = std::min<std::uint8_t>(f.model->health[i], 3);
  ImGui::PushStyleColor(ImGuiCol_Text, rank_colour(pal, rank).vec4());
  const std::string_view word = i18n::tr(f.language, kRankKeys[rank]);
  ImGui::TextUnformatted(word.data(), word.data() + word.size());
  ImGui::PopStyleColor();
  if (node.status && !node.status->empty()) {
    ImGui::SameLine();
    ImGui::TextUnformatted(node.status->c_str());
  }
  if (node.restarts && *node.restarts > 0) {
    const std::string line =
        std::string(i18n::tr(f.language, "graphRestarts")) + ": " + std::to_string(*node.restarts);
    ImGui::PushStyleColor(ImGuiCol_Text, pal.amber.vec4());
    ImGui::TextUnformatted(line.c_str());
    ImGui::PopStyleColor();
  }
}

void short_bundle_card(const CanvasFrame& f, std::uint32_t b) {
  const auto& bundle = f.layout->bundles[b];
  const auto& pal = *f.pal;
  const auto& model = *f.model;
  // A bundle without an owner takes its first member's name, so it needs at least one member.
  const std::string title =
      bundle.owner ? model.nodes[*bundle.owner].name : model.nodes[bundle.members[0]].name;
  ImGui::PushFont(fonts::strong());
  ImGui::TextUnformatted(title.c_str());
  ImGui::PopFont();
  const std::string count =
      i18n::tr_plural(f.language, "graphPodCount", std::int64_t(bundle.members.size()));
  ImGui::TextUnformatted(count.c_str());
  auto count_line = [&](std::uint64_t n, const Color& colour, std::string_view key) {
    if (n == 0) return;
    ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
    const std::string t = std::string(i18n::tr(f.language, key)) + ": " + std::to_string(n);
    ImGui::TextUnformatted(t.c_str());
    ImGui::PopStyleColor();
  };
  count_line(bundle.failed, pal.red, "graphStatusFailed");
  count_line(bundle.warning, pal.amber, "graphStatusWarning");
}

void card_for(const CanvasInput& in, const CanvasFrame& f, NodeIndex i) {
  if (in.node_card) {
    in.node_card(i);
  } else {
    short_node_card(f, i);
  }
}

}  // namespace

ImU32 u32(Color c) {
  return c.u32();
}

// Picks the smallest listed size that covers the wanted pixels, so icons are scaled down rather
// than up: 20 points at 1.5 pixels per point want 30 and get 32. Beyond 384 the largest size is
// used.
int icon_pixel_size(float size_points, float pixels_per_point) {
  const float want = size_points * pixels_per_point;
  for (int px : {16, 24, 32, 48, 96, 192, 384}) {
    if (float(px) >= want) return px;
  }
  return 384;
}

std::optional<ImTextureID> kind_icon_texture(std::string_view kind, float size_points) {
  if (!ui::gl_ready()) return std::nullopt;
  const ImGuiIO& io = ImGui::GetIO();
  // Falls back to 1 when the display reports no scale, as zero would always pick the smallest
  // icon.
  const float ppp = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1.0f;
  const int px = icon_pixel_size(size_points, ppp);
  const widgets::ImageSource src = widgets::kind_icon(kind);
  return ui::texture(src.uri, src.bytes, px, px, false);
}

void paint_graph(CanvasState& s, const CanvasInput& in, const Rect& rect) {
  const graph_layout::GraphLayout* layout = in.layout;
  if (!layout || !layout->model) return;
  const graph_model::GraphViewModel& model = *layout->model;
  ImGuiIO& io = ImGui::GetIO();

  std::optional<NodeIndex> selected_index;
  // The key is a pointer to an optional, so both levels are tested. A key that the model doesn't
  // hold leaves the index empty but isn't cleared here.
  if (in.model_ready && in.selected_key && *in.selected_key) {
    const auto it = model.index_by_id.find(**in.selected_key);
    if (it != model.index_by_id.end()) selected_index = it->second;
  }

  // Interaction area and background.
  const ImVec2 rmin(rect.min_x, rect.min_y);
  // ImGui asserts on an invisible button of zero size, hence at least one point each way.
  const ImVec2 size(std::max(rect.max_x - rect.min_x, 1.0f),
                    std::max(rect.max_y - rect.min_y, 1.0f));
  ImGui::SetCursorScreenPos(rmin);
  ImGui::InvisibleButton("graph-canvas", size,
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  // Claims the wheel for the canvas, so that zooming doesn't scroll the window around it as well.
  if (hovered) ImGui::SetItemUsingMouseWheel();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(rmin, ImVec2(rect.max_x, rect.max_y), true);
  const palette::Palette& pal = palette::current_palette();
  draw->AddRectFilled(rmin, ImVec2(rect.max_x, rect.max_y), u32(pal.bg0));

  const Point rect_centre{(rect.min_x + rect.max_x) * 0.5f, (rect.min_y + rect.max_y) * 0.5f};
  const View fit = fit_view(layout->extent, rect);

  // Refit rule.
  const float w = rect.max_x - rect.min_x, h = rect.max_y - rect.min_y;
  const float lw = s.last_canvas_rect.max_x - s.last_canvas_rect.min_x;
  const float lh = s.last_canvas_rect.max_y - s.last_canvas_rect.min_y;
  // A pending fit is applied once, whatever the user did. A change of size refits only until the
  // user moves the view, and a mere shift of the rectangle does not refit.
  if (s.fit_pending) {
    s.view = fit;
    s.fit_pending = false;
  } else if (!s.user_moved && (w != lw || h != lh)) {
    s.view = fit;
  }
  s.last_canvas_rect = rect;

  // Capture zoom.
  if (!in.pending_select && s.zoom_request) {
    // The request is held back while a selection is pending, so that the view can centre on the
    // node once it is selected. The factor is relative to the fit: 2 with a fit zoom of 0.4 gives
    // 0.8 before clamping.
    const float factor = *s.zoom_request;
    s.zoom_request.reset();
    s.view.pan = fit.pan;
    if (selected_index && *selected_index < layout->positions.size() &&
        layout->positions[*selected_index]) {
      s.view.pan = *layout->positions[*selected_index];
    }
    s.view.zoom = clamp_zoom(factor * fit.zoom);
    s.user_moved = true;
  }

  // Sweep.
  const bool dragging = active && (ImGui::IsMouseDragging(ImGuiMouseButton_Left) ||
                                   ImGui::IsMouseDragging(ImGuiMouseButton_Right) ||
                                   ImGui::IsMouseDragging(ImGuiMouseButton_Middle));
  // On the frame of release IsMouseDragging is already false, so the threshold test is what keeps
  // the end of a drag from counting as a click.
  const bool primary_click = hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
                             !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left);
  // A click or drag ends the sweep, except in showcase mode, where it runs on.
  if (!in.showcase && (dragging || primary_click)) s.sweep_started.reset();
  if (s.sweep_started) {
    if (const auto step = sweep_step(s.sweep_started, ImGui::GetTime(), layout->columns)) {
      const View fa = fit_view(layout->columns[step->from].rect, rect);
      const View fb = fit_view(layout->columns[step->to].rect, rect);
      const float p = std::clamp(step->blend, 0.0f, 1.0f);
      s.view.pan = {fa.pan.x + (fb.pan.x - fa.pan.x) * p, fa.pan.y + (fb.pan.y - fa.pan.y) * p};
      // The zoom is blended by ratio, so halfway between 0.5 and 2 it is 1.
      s.view.zoom = clamp_zoom(fa.zoom * std::pow(fb.zoom / fa.zoom, p));
      // Marks the view as moved, so that a resize after the sweep has stopped keeps the place it
      // reached.
      s.user_moved = true;
      // The sweep advances with time, not with input, so each step has to ask for the next frame.
      ui::request_repaint("graph sweep");
    }
  }

  // Drag.
  if (dragging && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0)) {
    // Screen distance is divided by the zoom to get world units: 10 points at zoom 2 move the pan
    // by 5. The minus sign makes the graph follow the pointer.
    s.view.pan.x -= io.MouseDelta.x / s.view.zoom;
    s.view.pan.y -= io.MouseDelta.y / s.view.zoom;
    s.user_moved = true;
  }

  // Scroll: vertical zooms about the pointer, horizontal pans. The toolkit
  // has no pinch gesture.
  if (hovered) {
    const Point anchor = ImGui::IsMousePosValid(&io.MousePos) ? pt(io.MousePos) : rect_centre;
    const float dy = io.MouseWheel * kWheelPoints;
    const float dx = io.MouseWheelH * kWheelPoints;
    if (dy != 0 || dx != 0) s.sweep_started.reset();
    if (dy != 0) {
      // One notch is 50 points, a factor of e^0.1 or about 1.105. The clamp limits a single frame
      // to about 1.65 either way.
      s.view =
          zoom_about(s.view, std::exp(std::clamp(dy * 0.002f, -0.5f, 0.5f)), anchor, rect_centre);
      s.user_moved = true;
    }
    if (dx != 0) {
      s.view.pan.x -= dx / s.view.zoom;
      s.user_moved = true;
    }
    // Consumed here, so nothing later in the frame scrolls by the same wheel movement.
    io.MouseWheel = 0;
    io.MouseWheelH = 0;
  }

  // Keys.
  if (hovered && !in.showcase) {
    const bool text_input = io.WantTextInput;
    if (ui::native_key_pressed(kKeyF) && ui::no_modifiers() && !text_input) {
      s.view = fit;
      // Clearing the flag hands the view back to the refit rule, so later resizes fit again.
      s.user_moved = false;
    }
    if (ui::key_pressed(ImGuiKey_Escape) && in.selected_key) in.selected_key->reset();
    if (!text_input) {
      const bool plus = ui::native_key_pressed(kKeyEqual) || ui::native_key_pressed(kKeyPadAdd);
      const bool minus =
          ui::native_key_pressed(kKeyMinus) || ui::native_key_pressed(kKeyPadSubtract);
      if (plus || minus) {
        // The two factors are inverses (1.25 * 0.8 = 1), so plus then minus restores the zoom
        // unless a limit was hit. Plus wins when both are pressed.
        s.view.zoom = clamp_zoom(s.view.zoom * (plus ? 1.25f : 0.8f));
        s.user_moved = true;
      }
    }
  }

  // The frame.
  CanvasFrame f;
  f.rect = rect;
  f.rect_centre = rect_centre;
  // Copied only after all the input above; from here to the end of painting the frame must keep
  // one view, or hit testing and drawing would disagree.
  f.view = s.view;
  const Point wmin = to_world(s.view, rect_centre, {rect.min_x, rect.min_y});
  const Point wmax = to_world(s.view, rect_centre, {rect.max_x, rect.max_y});
  // Widened by 210 world units on each side, so that nodes centred just outside the canvas still
  // count as in view and their inner parts are drawn.
  f.visible = {wmin.x - 210, wmin.y - 210, wmax.x + 210, wmax.y + 210};
  f.bundle_mode = bundle_mode(in.shown_count, s.view.zoom);
  // Focus applies only when the selected key was found in the model.
  f.focus = selected_index ? in.focus : nullptr;
  f.selected_index = selected_index;
  // Icons shrink with the zoom but not below 12 points: at zoom 0.25, 34 would give 8.5 and
  // becomes 12.
  f.big_size = std::max(34.0f * s.view.zoom, 12.0f);
  f.node_size = std::max(28.0f * s.view.zoom, 12.0f);
  f.model = &model;
  f.layout = layout;
  f.pal = &pal;
  f.traffic_view = in.view_mode == graph_model::GraphViewMode::TrafficPath;
  f.showcase = in.showcase;
  f.language = in.language;
  f.draw = draw;

  // Hover.
  if (hovered && !dragging && ImGui::IsMousePosValid(&io.MousePos)) {
    f.hover = pick_hover(f, pt(io.MousePos));
  }
  s.hover = f.hover.node();

  // Labels: the setting when a graph is loaded, else only on small maps.
  f.in_view = visible_nodes(layout->positions, f.visible);
  f.labels_on = labels_on(in.show_labels, f.in_view.size());

  // Later calls draw over earlier ones: columns, then edges, overlays and nodes. The node painters
  // collect their labels in `labels`, which are placed last, on top of everything.
  paint_columns(f);
  if (f.bundle_mode) {
    paint_bundle_edges(f);
  } else {
    paint_edges(f);
  }
  paint_traffic_overlays(f, ImGui::GetTime());
  std::vector<CanvasLabel> labels;
  if (f.bundle_mode) {
    paint_bundle_nodes(f, labels);
  } else {
    paint_nodes(f, labels);
  }
  place_labels(f, labels);
  draw->PopClipRect();

  const auto hovered_node = f.hover.node();
  // Showcase mode ends here with at most a tooltip: no selection, menu or zoom row.
  if (in.showcase) {
    if (hovered_node) {
      ImGui::BeginTooltip();
      card_for(in, f, *hovered_node);
      ImGui::EndTooltip();
    }
    return;
  }

  // Interactions.
  auto select = [&](NodeIndex i) {
    if (!in.selected_key) return;
    if (in.model_ready && i < model.size()) {
      *in.selected_key = model.nodes[i].id;
    } else {
      in.selected_key->reset();
    }
  };
  if (primary_click) {
    if (f.hover.kind == CanvasHover::Kind::Nothing) {
      if (in.selected_key) in.selected_key->reset();
    } else if (f.hover.kind == CanvasHover::Kind::Bundle) {
      Rect box = graph_layout::empty_rect();
      for (NodeIndex m : layout->bundles[f.hover.index].members) {
        // Members without a position are left out of the box.
        if (m >= layout->positions.size() || !layout->positions[m]) continue;
        const Point& p = *layout->positions[m];
        box = {std::min(box.min_x, p.x), std::min(box.min_y, p.y), std::max(box.max_x, p.x),
               std::max(box.max_y, p.y)};
      }
      // The margin gives the box an area even when it holds a single member or a straight row.
      box = grown(box, 80);
      if (rect_valid(box)) {
        // Zooms in to at least 0.6 even if the bundle then overflows the canvas: a fit of 0.3
        // becomes 0.6.
        s.view.zoom = std::max(fit_view(box, rect).zoom, 0.6f);
        s.view.pan = {(box.min_x + box.max_x) * 0.5f, (box.min_y + box.max_y) * 0.5f};
      } else {
        s.view = fit_view(box, rect);
      }
      s.view.zoom = std::min(s.view.zoom, kMaxZoom);
      s.user_moved = true;
    } else {
      select(f.hover.index);
    }
  }
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && hovered_node &&
      in.open_node) {
    in.open_node(*hovered_node);
  }
  if (hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right) &&
      !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Right)) {
    if (hovered_node) {
      select(*hovered_node);
      // Remembered in the state because the popup stays open over later frames, when the pointer
      // has moved off the node.
      s.menu_target = hovered_node;
    } else {
      s.menu_target.reset();
    }
    ImGui::OpenPopup("graph-canvas-menu");
  }
  bool menu_open = false;
  if (ImGui::BeginPopup("graph-canvas-menu")) {
    menu_open = true;
    // Checked again on each frame, since the model may have been replaced by a smaller one while
    // the menu was open.
    const bool target = s.menu_target && *s.menu_target < model.size();
    graph::canvas_context_menu(target && in.node_menu
                                   ? std::function<void()>([&] { in.node_menu(*s.menu_target); })
                                   : std::function<void()>(),
                               in.language, s.view, s.user_moved, in.selected_key, fit);
    ImGui::EndPopup();
  }

  // Zoom row at the top right.
  ImGui::SetCursorScreenPos(ImVec2(rect.max_x - 360, rect.min_y + 8));
  if (ImGui::BeginChild("graph-zoom-row", ImVec2(352, 24), false,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground |
                            ImGuiWindowFlags_NoScrollWithMouse)) {
    graph::zoom_controls(in.language, s.view, s.user_moved, in.selected_key, fit);
  }
  // ImGui wants EndChild even when BeginChild returned false, so it stands outside the block; the
  // same holds for End below.
  ImGui::EndChild();

  // No hover card while the menu is open, as it would cover the entries.
  if (!menu_open && f.hover.kind != CanvasHover::Kind::Nothing) {
    ImGui::BeginTooltip();
    if (f.hover.kind == CanvasHover::Kind::Bundle) {
      if (in.bundle_card) {
        in.bundle_card(f.hover.index);
      } else {
        short_bundle_card(f, f.hover.index);
      }
    } else {
      card_for(in, f, f.hover.index);
    }
    ImGui::EndTooltip();
  }

  // The pinned window follows the selected node on the screen, so it needs a selection that has a
  // position. With both pins set, the menu takes the place of the card.
  if (selected_index && (s.pin_card || s.pin_menu) && *selected_index < layout->positions.size() &&
      layout->positions[*selected_index]) {
    const ImVec2 at = f.screen(*layout->positions[*selected_index]);
    graph_card::place_pinned_card("graph-pinned", at.x, at.y, 24, 12, rect.min_x, rect.min_y,
                                  rect.max_x, rect.max_y);
    if (ImGui::Begin("graph-pinned", nullptr,
                     ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoDecoration |
                         ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav)) {
      if (s.pin_menu) {
        if (in.node_menu) in.node_menu(*selected_index);
      } else {
        card_for(in, f, *selected_index);
      }
    }
    ImGui::End();
  }
}

}  // namespace quillfen::graph_canvas
