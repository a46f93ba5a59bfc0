#pragma once
// The per-frame values the 2D map's passes share (transform, culling
// rectangle, level of detail, focus, hover, sizes) and the passes themselves.
// Internal to the canvas's files.
#include <imgui.h>

#include <string>
#include <vector>

#include "app/map/map_canvas.hpp"

namespace quillfen::graph_canvas {

// Namespaces and nodes are drawn at the big size.
inline bool is_big(const graph_model::GraphNode& n) {
  return n.kind == "Namespace" || n.kind == "Node";
}

struct CanvasHover {
  enum class Kind : std::uint8_t { Nothing, Node, Bundle };
  Kind kind = Kind::Nothing;
  std::uint32_t index = 0;
  std::optional<NodeIndex> node() const {
    return kind == Kind::Node ? std::optional<NodeIndex>(index) : std::nullopt;
  }
};

struct TrafficFlow {
  ImVec2 from, to;
  float intensity = 0;
  Color colour;
  bool dimmed = false;
};
struct TrafficLabel {
  std::string text;
  ImVec2 mid;
  Color colour;
};

struct CanvasLabel {
  float size = 11;  // points, monospace
  std::string text;
  Rect rect;
  Color colour;
  std::uint8_t priority = 0;
};

struct CanvasFrame {
  Rect rect;
  Point rect_centre;
  View view;
  Rect visible;                    // layout units: nothing outside it is drawn
  std::vector<NodeIndex> in_view;  // laid-out nodes inside `visible`, ascending
  bool bundle_mode = false;
  const graph_model::Mask* focus = nullptr;
  std::optional<NodeIndex> selected_index;
  CanvasHover hover;
  float big_size = 12;   // points: Namespace and Node objects
  float node_size = 12;  // points: every other kind
  const graph_model::GraphViewModel* model = nullptr;
  const graph_layout::GraphLayout* layout = nullptr;
  const palette::Palette* pal = nullptr;
  bool traffic_view = false;
  bool showcase = false;
  bool labels_on = false;
  i18n::Language language = i18n::Language::En;
  double max_traffic = 0;
  std::vector<std::pair<std::uint32_t, double>> top_traffic;
  std::vector<TrafficFlow> flows;
  std::vector<TrafficLabel> traffic_labels;
  ImDrawList* draw = nullptr;

  ImVec2 screen(Point world) const {
    const Point p = to_screen(view, rect_centre, world);
    return {p.x, p.y};
  }
  float alpha(NodeIndex i) const {
    return !focus || (i < focus->size() && (*focus)[i]) ? 1.0f : 0.28f;
  }
};

ImU32 u32(Color c);

void paint_columns(const CanvasFrame& f);
void paint_edges(CanvasFrame& f);
void paint_bundle_edges(const CanvasFrame& f);
void paint_traffic_overlays(CanvasFrame& f, double now);
void paint_nodes(const CanvasFrame& f, std::vector<CanvasLabel>& labels);
void paint_bundle_nodes(const CanvasFrame& f, std::vector<CanvasLabel>& labels);
void place_labels(const CanvasFrame& f, std::vector<CanvasLabel>& labels);
CanvasHover pick_hover(const CanvasFrame& f, Point pointer);

}  // namespace quillfen::graph_canvas
