#pragma once
// One frame of the 3D map inside a graph panel: the scene from the
// installed layout, the camera's moves, the GPU frame, then the overlays
// (rings, icons, labels, legends, captions, hint, reset button), hover,
// clicks, menu, tooltip and pinned card. What lives between frames is the
// `View3dState` the panel keeps; everything else is rebuilt each frame.
//
// `graph_view3d` (frame): `view3d_ui`: one 3D frame of a graph panel from its installed layout
// and a `View3dState` the panel keeps (camera, flight, zoom request, hover, menu target, pinned
// card): camera moves, the GPU frame, then the overlays drawn by the toolkit (request and dashed
// limit rings, kind icons, labels by priority thinned with the 2D map's `label_overlap_filter`,
// selected ring, legends, captions, hint, reset button), hover by depth, clicks, flights, the
// menu (the node's entries or Reset view), tooltip and pinned card; the city mode (pods as
// buildings: ground by memory, height by CPU, colour by problem then use) and the traffic view
// (bands of strands kept a fixed width in points, particles, rate labels).
#include <functional>
#include <optional>
#include <string>

#include "app/i18n.hpp"
#include "app/map/map_layout.hpp"
#include "app/map3d/map3d_camera.hpp"
#include "app/map3d/map3d_scene.hpp"

namespace quillfen::graph_view3d {

struct View3dState {
  std::optional<OrbitCamera> camera3d;
  std::optional<CameraFlight> camera_flight;
  std::optional<float> zoom_request;  // one-shot, consumed when nothing is pending
  std::optional<NodeIndex> hover;
  std::optional<NodeIndex> menu_target;
  bool pin_card = false;
  // The layout the camera last saw: a layout made from a partial read, or
  // one that replaces such a layout, refits the kept camera.
  const void* layout_model = nullptr;
  bool layout_partial = false;
};

// Refits a kept camera (distance = fit, target = centre, angles kept) when
// the layout's model changed and the new or the old layout came from a
// partial read; never in the showcase.
void note_layout(View3dState& state, const void* model, bool partial, Vec3 centre, float fit,
                 bool showcase);

struct View3dInput {
  const graph_layout::GraphLayout* layout = nullptr;  // none: nothing drawn
  std::optional<std::string>* selected_key = nullptr;
  std::optional<double>* sweep_started = nullptr;      // the panel's namespace sweep
  bool pending_select = false;
  bool model_ready = false;   // a finished graph is loaded: clicks may select
  bool click_focus = true;    // a click on a node flies the camera to it
  graph_model::GraphViewMode view_mode = graph_model::GraphViewMode::Topology;
  SizeBy size_by = SizeBy::Kind;
  bool city = false;
  bool rotate = false;
  bool showcase = false;
  const graph_model::Mask* focus = nullptr;  // highlight around the selection
  i18n::Language language = i18n::Language::En;
  std::function<void(NodeIndex)> node_card;  // the summary, in a tooltip or the pinned area
  std::function<void(NodeIndex)> node_menu;  // the node's menu entries
  std::function<void(NodeIndex)> open_node;  // double click
};

void view3d_ui(View3dState& state, const View3dInput& input, const ScreenRect& rect);

// The frame's label texts (shared with the tests).
std::string metric_text(SizeBy size_by, double value, i18n::Language language);

}  // namespace quillfen::graph_view3d
