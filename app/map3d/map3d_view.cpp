/*
 * Draws and drives one frame of the 3D graph. view3d_ui copies the kept camera into a local one,
 * lets sweep, flight, drag or rotation, and wheel change it in that order, then derives a single
 * projection that the GPU lists, the overlays and the hover test share. The hover found this frame
 * decides the labels, clicks, menu and tooltip that follow. The local camera is written back at
 * the end unless the view was reset. Scene nodes, their projected entries and, in city mode, the
 * buildings run in parallel by slot, while selection, hover and highlight use model indices.
 */
#include "app/map3d/map3d_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <numeric>

#include "app/map/map_canvas.hpp"
#include "app/map/map_card_place.hpp"
#include "app/map/map_draw.hpp"
#include "app/map3d/map3d_city.hpp"
#include "app/map3d/map3d_renderer.hpp"
#include "app/map3d/map3d_traffic.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/input.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"

namespace quillfen::graph_view3d {

using graph_canvas::fade;
using graph_layout::Rect;
using palette::Color;

// CPU gets the translated core unit and network a per-second suffix; the remaining sizes, Kind
// included, fall through to plain bytes.
std::string metric_text(SizeBy size_by, double value, i18n::Language language) {
  if (size_by == SizeBy::Cpu) return graph_card::cpu_text(value, i18n::tr(language, "graphCores"));
  if (size_by == SizeBy::Network) return graph::format_bytes_short(value) + "/s";
  return graph::format_bytes_short(value);
}

namespace {

// Maps bytes from 0..255 to 0..1, so 51 becomes 0.2, and fixes alpha at 1 whatever the palette
// colour carries.
Rgba rgba(Color c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f}; }

// The values are matched by position, so this order must follow the field order of SceneColours; a
// swap there would still compile because the fields take the same type.
SceneColours scene_colours(const palette::Palette& p) {
  return {rgba(p.bg0), rgba(p.border), rgba(p.text), rgba(p.muted),
          rgba(p.red), rgba(p.amber),  rgba(p.green)};
}

// A label waiting for the overlap pass. Node and column labels are collected in this one form so
// that they compete for the same screen space.
struct Label3d {
  std::string text;
  std::string kind;
  // Covers the icon as well as the text: the first 16 points of its width are icon room.
  Rect rect;
  Color colour;
  // Lower wins: 0 selected or hovered, 1 top figure or health rank below 2, 2 column caption, 3
  // other nodes seen from close by.
  int priority = 3;
  float size = 11;
};

// The huge maximum width and the wrap width of 0 switch off clipping and wrapping, so the text is
// measured as it will be drawn, unwrapped.
ImVec2 text_size(ImFont* font, float size, const std::string& text) {
  return font->CalcTextSizeA(size, 1e9f, 0, text.c_str());
}

void filled_back(ImDrawList* draw, ImVec2 min, ImVec2 max, float grow, float radius, Color c) {
  draw->AddRectFilled(ImVec2(min.x - grow, min.y - grow), ImVec2(max.x + grow, max.y + grow),
                      c.u32(), radius);
}

// The texts of a building's figures that exist, joined by " · ".
std::string present_texts(const Building& b, i18n::Language language) {
  // Stays empty when neither figure exists, which callers test before they add a gap; the
  // separator goes in only when both are there.
  std::string out;
  if (b.cpu) out = graph_card::cpu_text(*b.cpu, i18n::tr(language, "graphCores"));
  if (b.memory) {
    if (!out.empty()) out += " \xC2\xB7 ";
    out += graph::format_bytes_short(*b.memory);
  }
  return out;
}

// What the first view must show of a scene: the corners of every floor
// and the top of every sphere.
std::vector<Vec3> scene_bounds(const Scene3d& scene) {
  std::vector<Vec3> out;
  out.reserve(scene.floors.size() * 4 + scene.nodes.size());
  for (const auto& f : scene.floors)
    for (const float x : {f.min_x, f.max_x})
      for (const float z : {f.min_z, f.max_z}) out.push_back({x, 0, z});
  // A sphere of radius 2 centred at height 3 adds a point at height 5, so tall nodes are not cut
  // off at the top of the first view.
  for (const auto& n : scene.nodes) out.push_back(n.position + Vec3{0, n.radius, 0});
  return out;
}

}  // namespace

void note_layout(View3dState& st, const void* model, bool partial, Vec3 centre, float fit,
                 bool showcase) {
  // The old model pointer is compared for identity and not followed, so it may point to a model
  // that is gone. The first layout ever seen does not refit, because layout_model is still null
  // then.
  if (st.camera3d && !showcase && st.layout_model && st.layout_model != model &&
      (partial || st.layout_partial)) {
    st.camera3d->distance = fit;
    st.camera3d->target = centre;
    // A flight left running would overwrite the refitted camera later in the same frame.
    st.camera_flight.reset();
  }
  // Recorded on every call, refit or not, so one change of layout cannot trigger a second refit in
  // the next frame.
  st.layout_model = model;
  st.layout_partial = partial;
}

void view3d_ui(View3dState& st, const View3dInput& in, const ScreenRect& rect) {
  const graph_layout::GraphLayout* layout = in.layout;
  // Returning here leaves the state untouched, so the kept camera survives a spell without a
  // layout.
  if (!layout || !layout->model) return;
  const graph_model::GraphViewModel& model = *layout->model;
  ImGuiIO& io = ImGui::GetIO();
  const palette::Palette& pal = palette::current_palette();
  const double now = ImGui::GetTime();

  // The selection is kept as an id and looked up again each frame, because indices belong to one
  // model. An id missing from this model gives no selected node but stays stored.
  std::optional<NodeIndex> selected;
  if (in.selected_key && *in.selected_key) {
    const auto it = model.index_by_id.find(**in.selected_key);
    if (it != model.index_by_id.end()) selected = it->second;
  }
  const graph_model::Mask* focus = in.focus;

  // Scene.
  Scene3d scene = build_scene(*layout, model, in.size_by);
  std::vector<Building> city;
  if (in.city) city = build_city(scene, *layout, model);
  // Turns a model index into its scene node. Null covers no index, an index past the table and a
  // node that has no place in the scene.
  const auto scene_of = [&](std::optional<NodeIndex> n) -> const SceneNode* {
    if (!n || *n >= scene.slot_of_node.size() || !scene.slot_of_node[*n]) return nullptr;
    return &scene.nodes[*scene.slot_of_node[*n]];
  };

  // Camera: start of the frame.
  const float fit = fit_distance(scene.radius);
  // Must run before the camera is copied below, since it edits the kept camera in place.
  note_layout(st, layout->model.get(), layout->run_flag == 1, scene.centre, fit, in.showcase);
  // With no camera kept, as on the first frame or after a reset, one is framed from the scene's
  // bounds and the shape of the rectangle.
  OrbitCamera cam = st.camera3d ? *st.camera3d : framing_camera(scene.centre, scene.radius,
                                                                 scene_bounds(scene),
                                                                 rect.width(), rect.height());
  // The request stays stored while a selection is pending or the layout's run flag is not 0, so
  // the zoom can aim at the selected node once that node has a position.
  if (!in.pending_select && layout->run_flag == 0 && st.zoom_request) {
    const float f = *st.zoom_request;
    st.zoom_request.reset();
    const SceneNode* s = scene_of(selected);
    apply_zoom_request(cam, f, s ? std::optional<Vec3>(s->position) : std::nullopt, fit);
  }

  // Claim the rectangle.
  const ImVec2 rmin(rect.min_x, rect.min_y), rmax(rect.max_x, rect.max_y);
  ImGui::SetCursorScreenPos(rmin);
  // ImGui asserts on a zero-sized invisible button, hence the minimum of 1. Right and middle must
  // be named in the flags, as the button reacts to the left one alone by default.
  ImGui::InvisibleButton("graph-3d", ImVec2(std::max(rect.width(), 1.0f), std::max(rect.height(), 1.0f)),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  if (hovered) ImGui::SetItemUsingMouseWheel();
  // The item stays active while the button is held, so a drag that began on the view goes on when
  // the pointer leaves the rectangle.
  const bool drag_left = active && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  const bool drag_right = active && ImGui::IsMouseDragging(ImGuiMouseButton_Right);
  const bool drag_middle = active && ImGui::IsMouseDragging(ImGuiMouseButton_Middle);
  const bool dragging = drag_left || drag_right || drag_middle;
  // On the release frame the button is already up and IsMouseDragging is false, so the drag
  // threshold is asked directly. Otherwise the end of an orbit would count as a click and change
  // the selection.
  const bool primary_click = hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
                             !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left);
  if ((dragging || primary_click) && in.sweep_started) in.sweep_started->reset();

  // Sweep between the layout's columns.
  if (!in.showcase && in.sweep_started && *in.sweep_started) {
    if (const auto step = graph_canvas::sweep_step(*in.sweep_started, now, layout->columns)) {
      // A column index past the floors stands for the whole scene, so a sweep step can also start
      // from or end at the full view.
      const auto point = [&](std::uint32_t c, Vec3& at, float& radius) {
        if (c < scene.floors.size()) {
          const SceneFloor& f = scene.floors[c];
          at = {(f.min_x + f.max_x) / 2, 0.0f, (f.min_z + f.max_z) / 2};
          radius = sweep_radius(std::hypot(f.max_x - f.min_x, f.max_z - f.min_z) / 2);
        } else {
          at = scene.centre, radius = scene.radius;
        }
      };
      Vec3 a, b;
      float ra = 0, rb = 0;
      point(step->from, a, ra);
      point(step->to, b, rb);
      sweep_between(cam, a, ra, b, rb, step->blend);
      ui::request_repaint("graph 3d sweep");
    }
  }

  // Flight.
  if (dragging) {
    st.camera_flight.reset();
  } else if (st.camera_flight) {
    const FlightStep fs = flight_at(*st.camera_flight, now);
    cam = fs.camera;
    if (fs.done) st.camera_flight.reset();
    else ui::request_repaint("graph 3d flight");
  }

  // Drag: pan by the secondary or middle button or shift, else orbit.
  if (dragging) {
    const ImVec2 d = io.MouseDelta;
    if (drag_right || drag_middle || (drag_left && io.KeyShift)) pan_drag(cam, d.x, d.y, rect.height());
    else if (drag_left) orbit_drag(cam, d.x, d.y);
  } else if (in.rotate && !in.showcase) {
    rotate_step(cam, io.DeltaTime);
    ui::request_repaint("graph 3d rotation");
  }

  // Zoom towards the ground under the pointer.
  const bool pointer_known = ImGui::IsMousePosValid(&io.MousePos);
  if (hovered) {
    const float s = io.MouseWheel * 100.0f;  // one notch as a smooth delta of 100
    if (s != 0) {
      // A wheel notch is a camera move by the user, so it ends a sweep and a flight just as a drag
      // does.
      if (in.sweep_started) in.sweep_started->reset();
      st.camera_flight.reset();
      const auto ground =
          pointer_known ? ground_point(cam, rect, io.MousePos.x, io.MousePos.y) : std::nullopt;
      zoom_towards(cam, scroll_factor(s), ground, scene.radius);
    }
    // Uses up the notch, so that code which reads the same value later in this frame does not
    // scroll as well.
    io.MouseWheel = 0;
  }

  // Taken after the last camera move of the frame. Changing the camera below this line would pull
  // rings, labels and hover away from the GPU picture.
  const ViewProjection vp = view_projection(cam, rect.width(), rect.height());

  // GPU frame.
  graph_gpu3d::Graph3dCallback frame;
  const SceneColours colours = scene_colours(pal);
  const bool traffic_view = in.view_mode == graph_model::GraphViewMode::TrafficPath;
  append_scene_lines(scene, *layout, model, colours, {focus, in.city, traffic_view}, frame.lines);
  // Stays empty outside the traffic view, so the label loop further down needs no check of its
  // own.
  TrafficFrame traffic;
  const TrafficView tv{vp.eye, rect.height(), io.DisplayFramebufferScale.y, focus, rgba(pal.accent)};
  if (traffic_view) {
    // The bands go where the city would skip edges outside the highlight too.
    traffic = append_traffic_bands(scene, *layout, model, colours, tv, frame.lines);
    append_particles(traffic, scene, colours, tv, now, frame.spheres);
    // Particles move with time, so about 30 frames a second are asked for, and none when no link
    // carries traffic.
    if (!traffic.links.empty())
      ui::request_repaint_after(std::chrono::milliseconds(33), "graph 3d traffic");
  }
  // City mode fills boxes in place of spheres; the nodes are still projected below, since hover
  // and labels work from them in both modes.
  if (in.city) append_buildings(city, model, {colours, rgba(pal.accent)}, focus, frame.boxes);
  else append_node_spheres(scene, model, colours, selected, focus, frame.spheres);
  frame.globals = graph_gpu3d::make_globals(vp);
  // Points become pixels here: a width of 800 at scale 2 gives 1600. A scale of 0 counts as 1, and
  // the sizes below are at least 1 so the frame is never empty.
  const float ppp = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1.0f;
  frame.width = static_cast<std::uint32_t>(std::max(std::lround(rect.width() * ppp), 1L));
  frame.height = static_cast<std::uint32_t>(std::max(std::lround(rect.height() * ppp), 1L));
  frame.clear_colour = {pal.bg0.r / 255.0f, pal.bg0.g / 255.0f, pal.bg0.b / 255.0f, 1.0f};

  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(rmin, rmax, true);
  // Draw order decides what covers what: the fill first, then the GPU frame, then the overlays
  // that follow.
  draw->AddRectFilled(rmin, rmax, pal.bg0.u32());
  graph_gpu3d::graph3d_paint_callback(draw, rect.min_x, rect.min_y, rect.max_x, rect.max_y, frame);

  // Traffic labels.
  ImFont* mono = fonts::get(fonts::Face::Mono, 11);
  ImFont* prop = fonts::get(fonts::Face::Regular, 11);
  const auto inside = [&](float x, float y) {
    return x >= rect.min_x && x <= rect.max_x && y >= rect.min_y && y <= rect.max_y;
  };
  for (const TrafficLabel& t : traffic.labels) {
    const auto p = project_point(vp.view_proj, t.at, rect);
    if (!p || !inside(p->x, p->y)) continue;
    const ImVec2 ts = text_size(mono, 10.5f, t.text);
    const ImVec2 min(p->x - ts.x / 2, p->y - ts.y / 2), max(p->x + ts.x / 2, p->y + ts.y / 2);
    filled_back(draw, min, max, 2, 2, fade(pal.bg0, 0.9f));
    // Adding 0.5 before the cast rounds to the nearest byte: 0.5 gives 128, where plain truncation
    // would give 127.
    const Color c{static_cast<std::uint8_t>(t.colour.r * 255 + 0.5f),
                  static_cast<std::uint8_t>(t.colour.g * 255 + 0.5f),
                  static_cast<std::uint8_t>(t.colour.b * 255 + 0.5f), 255};
    draw->AddText(mono, 10.5f, min, c.u32(), t.text.c_str());
  }

  // Rings and icons, far to near.
  const std::vector<ScreenNode> screen = project_scene(scene.nodes, vp.view_proj, vp.eye, rect);
  std::vector<std::uint32_t> order = on_screen_nodes(screen, rect);
  // std::strong_order gives a total order even when a depth is NaN, which a plain comparison would
  // not, and the sort needs one. Nearer rings and icons come last and so cover farther ones.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::strong_order(screen[a].depth, screen[b].depth) > 0;
  });
  for (std::uint32_t k : order) {
    const SceneNode& s = scene.nodes[k];
    const ScreenNode& p = screen[k];
    // Nodes outside the highlight keep their rings and icons at a quarter of the strength.
    const float a = focus && !in_mask(focus, s.node) ? 0.25f : 1.0f;
    const ImVec2 c(p.x, p.y);
    // The projected radius is scaled by the ratio of world radii: 20 pixels for radius 2 and a
    // request radius of 3 give a ring of 30. The lower bound keeps a zero radius from dividing.
    if (s.request_radius)
      draw->AddCircle(c, p.radius_px * *s.request_radius / std::max(s.radius, 0.0001f),
                      fade(pal.text, 0.85f * a).u32(), 48, 1.3f);
    if (s.limit_radius) {
      const auto ring = ring_points(p.x, p.y, p.radius_px * *s.limit_radius / std::max(s.radius, 0.0001f));
      // Dashes of 3 points and gaps of 3 along the ring.
      float carry = 0;
      // The carry is how much of the current dash or gap is used up, and it lives across ring
      // segments so the pattern does not restart at each vertex. A first segment of 5 points draws
      // 3 and leaves a gap of 2; the next segment then begins with 1 more point of gap.
      bool on = true;
      for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        ImVec2 from(ring[i].first, ring[i].second);
        const ImVec2 to(ring[i + 1].first, ring[i + 1].second);
        float len = std::hypot(to.x - from.x, to.y - from.y);
        while (len > 0) {
          const float take = std::min(3.0f - carry, len);
          // The start point and the remaining length advance together, so this fraction is always
          // of what is left of the segment.
          const float t = take / len;
          const ImVec2 mid(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
          if (on) draw->AddLine(from, mid, fade(pal.muted, 0.9f * a).u32(), 1.0f);
          carry += take;
          len -= take;
          from = mid;
          if (carry >= 3.0f) carry = 0, on = !on;
        }
      }
    }
    if (!in.city && p.radius_px >= 6) {
      const float side = 1.25f * p.radius_px;
      if (const auto tex = graph_canvas::kind_icon_texture(model.nodes[s.node].kind, side))
        draw->AddImage(*tex, ImVec2(p.x - side / 2, p.y - side / 2),
                       ImVec2(p.x + side / 2, p.y + side / 2), ImVec2(0, 0), ImVec2(1, 1),
                       fade(Color{255, 255, 255, 255}, a).u32());
    }
  }

  // Hover.
  std::optional<std::uint32_t> hover_slot;
  if (hovered && pointer_known && !dragging) hover_slot = hover_pick(screen, io.MousePos.x, io.MousePos.y);
  // Stored as a model index and set before the labels and clicks, which read it in this same
  // frame; it clears when the pointer leaves or a drag runs.
  st.hover = hover_slot ? std::optional<NodeIndex>(scene.nodes[*hover_slot].node) : std::nullopt;

  // Labels.
  auto top = top_metric_nodes(scene.nodes, 5);
  // A node already in the first list is not added again, so it keeps the figure found there.
  if (in.city)
    for (const auto& entry : top_cpu_buildings(city, 5))
      if (std::none_of(top.begin(), top.end(), [&](const auto& t) { return t.first == entry.first; }))
        top.push_back(entry);
  // Ordinary nodes get a label once the camera is within 45% of the fitting distance: at a fit of
  // 100, from 45 inwards.
  const bool near_enough = cam.distance <= 0.45f * fit;
  std::vector<Label3d> labels;
  for (std::size_t k = 0; k < scene.nodes.size(); ++k) {
    const ScreenNode& p = screen[k];
    if (!p.visible || !inside(p.x, p.y)) continue;
    const SceneNode& s = scene.nodes[k];
    const auto& node = model.nodes[s.node];
    const auto top_it = std::find_if(top.begin(), top.end(), [&](const auto& t) { return t.first == s.node; });
    const bool is_top = top_it != top.end();
    const bool emphasised = (selected && *selected == s.node) || (st.hover && *st.hover == s.node);
    // A node without a health entry counts as rank 2, which earns no label by itself.
    const std::uint8_t rank = s.node < model.health.size() ? model.health[s.node] : 2;
    int priority;
    bool strong = true;
    // This case comes first so that the selected or hovered node is labelled even outside the
    // highlight or from far away; the other cases give way to the highlight.
    if (emphasised) priority = 0;
    else if (is_top || rank < 2) {
      if (focus && !in_mask(focus, s.node)) continue;
      priority = 1;
    } else {
      if (!near_enough || (focus && !in_mask(focus, s.node)) || (in.city && node.kind != "Pod")) continue;
      priority = 3;
      strong = false;
    }
    std::string text = graph::truncate_label(node.name, 30);
    if (in.city) {
      if (strong) {
        // Indexed by scene slot, so the city must hold one building per scene node in the same
        // order.
        const std::string figures = present_texts(city[k], in.language);
        if (!figures.empty()) text += "  " + figures;
      }
    } else if (emphasised || is_top) {
      std::optional<double> v = is_top ? std::optional<double>(top_it->second) : s.metric;
      if (v) text += "  " + metric_text(in.size_by, *v, in.language);
    }
    const ImVec2 ts = text_size(mono, 11, text);
    Label3d l;
    // The box starts 4 points right of the sphere and adds 16 for the icon. A node at x 100 with
    // radius 10 and a text 50 wide runs from 114 to 180.
    l.rect = {p.x + p.radius_px + 4, p.y - ts.y / 2, p.x + p.radius_px + 4 + ts.x + 16, p.y + ts.y / 2};
    l.text = std::move(text);
    l.kind = node.kind;
    l.colour = strong ? pal.text : fade(pal.text, 0.8f);
    l.priority = priority;
    labels.push_back(std::move(l));
  }
  ImFont* mono13 = fonts::get(fonts::Face::Mono, 13);
  for (const SceneFloor& f : scene.floors) {
    const auto p = project_point(vp.view_proj, {f.min_x, kFloorY, f.max_z}, rect);
    if (!p || !inside(p->x, p->y)) continue;
    const auto& col = layout->columns[f.column];
    std::string text = col.kind == graph_layout::ColumnKind::Unscheduled
                           ? std::string(i18n::tr(in.language, "graphUnscheduled"))
                           : col.label;
    text = graph::truncate_label(text, 32);
    const ImVec2 ts = text_size(mono13, 13, text);
    Label3d l;
    l.rect = {p->x, p->y + 4, p->x + ts.x + 16, p->y + 4 + ts.y};
    l.text = std::move(text);
    l.kind = col.kind == graph_layout::ColumnKind::Node ? "Node" : "Namespace";
    l.colour = pal.text;
    l.priority = 2;
    l.size = 13;
    labels.push_back(std::move(l));
  }
  // Has to come before the rectangles are built, because the filter's answers are matched to
  // labels by index. The stable sort keeps scene order among equal priorities.
  std::stable_sort(labels.begin(), labels.end(),
                   [](const Label3d& a, const Label3d& b) { return a.priority < b.priority; });
  std::vector<Rect> rects;
  rects.reserve(labels.size());
  for (const Label3d& l : labels) rects.push_back(l.rect);
  const auto keep = graph_canvas::label_overlap_filter(rects);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (!keep[i]) continue;
    const Label3d& l = labels[i];
    filled_back(draw, ImVec2(l.rect.min_x, l.rect.min_y), ImVec2(l.rect.max_x, l.rect.max_y), 1.5f, 2,
                fade(pal.bg0, 0.75f));
    const float h = l.rect.max_y - l.rect.min_y;
    if (const auto tex = graph_canvas::kind_icon_texture(l.kind, 13))
      draw->AddImage(*tex, ImVec2(l.rect.min_x, l.rect.min_y + (h - 13) / 2),
                     ImVec2(l.rect.min_x + 13, l.rect.min_y + (h - 13) / 2 + 13));
    draw->AddText(l.size == 13 ? mono13 : mono, l.size, ImVec2(l.rect.min_x + 16, l.rect.min_y),
                  l.colour.u32(), l.text.c_str());
  }

  // Selected-node ring.
  if (selected && scene.slot_of_node.size() > *selected && scene.slot_of_node[*selected]) {
    const ScreenNode& p = screen[*scene.slot_of_node[*selected]];
    if (p.visible) draw->AddCircle(ImVec2(p.x, p.y), p.radius_px * 1.45f + 3, pal.text.u32(), 48, 1.5f);
  }

  // Legends from the bottom right upwards.
  if (!in.showcase) {
    std::vector<std::string_view> keys;
    if (in.size_by != SizeBy::Kind && !in.city) {
      bool any = false;
      for (const SceneNode& s : scene.nodes) {
        const auto& n = model.nodes[s.node];
        if (in.size_by == SizeBy::Cpu) any |= n.cpu_millicores.value_or(0) > 0;
        else if (in.size_by == SizeBy::Memory) any |= n.memory_bytes.value_or(0) > 0;
        else any |= n.net_rx_bps.value_or(0) + n.net_tx_bps.value_or(0) > 0;
      }
      // When no node has a figure above 0, the legend changes to a text for that case instead of
      // explaining sizes that do not show.
      if (in.size_by == SizeBy::Network) keys.push_back(any ? "graphSizeLegendNetwork" : "graphSizeLegendNetworkWait");
      else keys.push_back(any ? "graphSizeLegend" : "graphSizeLegendNoUse");
    }
    if (traffic_view) {
      const std::string_view key = traffic.largest > 0 ? "graphTrafficLegend" : "graphSizeLegendNetworkWait";
      // Sizing by network and the traffic view can both ask for the waiting text, which is then
      // shown once. At most one key is present here, so checking the front is enough.
      if (keys.empty() || keys.front() != key) keys.push_back(key);
    }
    float bottom = rect.max_y - 10;
    for (std::string_view key : keys) {
      const std::string text(i18n::tr(in.language, key));
      const ImVec2 ts = text_size(prop, 11, text);
      const ImVec2 min(rect.max_x - 10 - ts.x, bottom - ts.y), max(rect.max_x - 10, bottom);
      filled_back(draw, min, max, 4, 3, fade(pal.bg0, 0.8f));
      draw->AddText(prop, 11, min, pal.muted.u32(), text.c_str());
      bottom = min.y - 10;
    }
  }
  draw->PopClipRect();

  const auto card_tooltip = [&](NodeIndex n) {
    if (!in.node_card) return;
    ImGui::BeginTooltip();
    in.node_card(n);
    ImGui::EndTooltip();
  };
  // The showcase stops after the drawing: no selection, menu, captions or reset. The camera is
  // still stored, since the caller compares it with the one it set to learn whether the user moved
  // it.
  if (in.showcase) {
    if (st.hover) card_tooltip(*st.hover);
    st.camera3d = cam;
    return;
  }

  bool reset = false;
  // Clicks.
  if (primary_click) {
    if (in.selected_key) {
      // A click on empty ground, or while the model is not ready, clears the selection.
      if (in.model_ready && st.hover) *in.selected_key = model.nodes[*st.hover].id;
      else in.selected_key->reset();
    }
    if (const SceneNode* s = scene_of(st.hover); s && in.click_focus) {
      // Starts from the camera just shown, so there is no jump; the flight is first evaluated in
      // the next frame, hence the repaint request.
      st.camera_flight = flight_to(cam, s->position, fit, now);
      ui::request_repaint("graph 3d flight");
    }
  }
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && st.hover && in.model_ready &&
      in.open_node)
    in.open_node(*st.hover);
  if (hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right) &&
      !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Right)) {
    // The target is fixed when the menu opens, because hover goes on changing as the pointer moves
    // to the entries.
    st.menu_target = st.hover;
    if (st.hover && in.selected_key) {
      if (in.model_ready) *in.selected_key = model.nodes[*st.hover].id;
      else in.selected_key->reset();
    }
    ImGui::OpenPopup("graph-3d-menu");
  }
  bool menu_open = false;
  if (ImGui::BeginPopup("graph-3d-menu")) {
    menu_open = true;
    // The popup can outlive the model it was opened on, so the index is checked against the
    // current size; if it fails, the reset entry is offered.
    if (st.menu_target && *st.menu_target < model.size() && in.model_ready && in.node_menu) {
      in.node_menu(*st.menu_target);
    } else if (ImGui::Selectable(std::string(i18n::tr(in.language, "graphResetView")).c_str())) {
      reset = true;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }

  // Axis captions, hint and the reset button.
  {
    const char* keys[3] = {"graph3dAxisY", "graph3dAxisX", "graph3dAxisZ"};
    if (in.city) keys[0] = "graphCityHeight", keys[1] = "graphCityWidth", keys[2] = "graphCityColour";
    float y = rect.min_y + 10;
    for (int i = 0; i < 3; ++i) {
      const std::string text(i18n::tr(in.language, keys[i]));
      const ImVec2 ts = text_size(prop, 11, text);
      const ImVec2 min(rect.min_x + 10, y), max(rect.min_x + 10 + ts.x, y + ts.y);
      filled_back(draw, min, max, 2, 2, fade(pal.bg0, 0.85f));
      draw->AddText(prop, 11, min, (i == 0 ? pal.text : pal.muted).u32(), text.c_str());
      y = max.y + 3;
    }
    const std::string hint(i18n::tr(in.language, "graphView3dHint"));
    const ImVec2 hs = text_size(prop, 11, hint);
    draw->AddText(prop, 11, ImVec2(rect.min_x + 10, rect.max_y - 10 - hs.y), pal.muted.u32(), hint.c_str());
  }
  // The invisible button already covers this corner and would take the click from a later item in
  // the same window. A child window has its own hover test, so the button in it can be pressed.
  ImGui::SetCursorScreenPos(ImVec2(rect.max_x - 200, rect.min_y + 8));
  if (ImGui::BeginChild("graph-3d-reset", ImVec2(192, 24), false,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground |
                            ImGuiWindowFlags_NoScrollWithMouse)) {
    if (ImGui::Button(std::string(i18n::tr(in.language, "graphResetView")).c_str())) reset = true;
  }
  // ImGui wants EndChild whatever BeginChild returned, unlike EndPopup above, which belongs inside
  // the branch.
  ImGui::EndChild();

  if (st.hover && !menu_open) card_tooltip(*st.hover);

  if (st.pin_card && selected && in.node_card) {
    if (const auto slot = scene.slot_of_node.size() > *selected ? scene.slot_of_node[*selected] : std::nullopt) {
      const ScreenNode& p = screen[*slot];
      // Placed from this frame's projection, so the card follows its node as the camera moves and
      // goes away while the node is not visible.
      if (p.visible) {
        graph_card::place_pinned_card("graph-pinned-3d", p.x + p.radius_px, p.y, 20, 12,
                                      rect.min_x, rect.min_y, rect.max_x, rect.max_y);
        if (ImGui::Begin("graph-pinned-3d", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                             ImGuiWindowFlags_NoNav))
          in.node_card(*selected);
        ImGui::End();
      }
    }
  }

  if (hovered && ui::key_pressed(ImGuiKey_Escape) && in.selected_key) in.selected_key->reset();

  // Dropping the camera makes the next call frame the scene afresh.
  if (reset) st.camera3d.reset();
  else st.camera3d = cam;
}

}  // namespace quillfen::graph_view3d
