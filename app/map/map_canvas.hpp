#pragma once
// The 2D cluster map: one rectangle of a graph tab in which the installed
// layout is drawn and explored. Pans and zooms (drag, scroll, keys, the zoom
// row), fits, hovers with a card, selects on click, zooms onto a bundle of
// pods, opens an object on double click, and shows a context menu. An
// immediate-mode painter: it reads the layout and the model, draws clipped to
// its rectangle, and writes back only the view and interaction state below
// and the panel's selection.
//
// `graph_canvas`, `graph` (view controls): the 2D map: `paint_graph(CanvasState&, const
// CanvasInput&, rect)` draws the installed `GraphLayout` clipped to its rectangle (culled to the
// view grown by 210 units): column frames with health and problem counts, edges by kind and
// emphasis with arrowheads, merged bundle edges (a hash set of end keys), traffic lines, flow
// dots and the eight busiest labels in the traffic view, nodes with health rings, kind icons and
// usage arcs, bundles below zoom 0.375 from 121 shown nodes, labels by priority without overlaps
// (`label_overlap_filter` files kept rectangles in a grid of 64-point cells: near linear, not
// quadratic); fit, refit on resize until the user moves, wheel zoom about the pointer, drag, F /
// + / − / Escape, the sweep's glide over the columns, hover picking on the layout's grid, click
// to select or zoom onto a bundle, double click (`open_node`), the context menu and the zoom row
// (`graph::zoom_controls`, `canvas_context_menu`, `close_details_button`). `CanvasState` (view,
// fit and interaction state) is kept by the panel; the object cards plug in through
// `CanvasInput`'s callbacks. The pure pieces (fade, fit, zoom steps, level of detail, arcs,
// strokes, traffic picks, paint order, the sweep's timing) are in map_draw.*.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/i18n.hpp"
#include "app/map/map_draw.hpp"
#include "app/map/map_layout.hpp"

namespace quillfen::graph_canvas {

// What the 2D view keeps between frames; the panel owns one per tab.
struct CanvasState {
  View view;                // pan (layout units) and zoom (points per unit)
  bool user_moved = false;  // keep the view when the canvas is resized
  bool fit_pending = true;  // fit on the next frame
  Rect last_canvas_rect = graph_layout::empty_rect();
  std::optional<NodeIndex> hover;        // node under the pointer, this frame
  std::optional<NodeIndex> menu_target;  // node whose context menu is open
  std::optional<double> sweep_started;   // seconds on the toolkit's clock; none: off
  std::optional<float> zoom_request;     // one-shot zoom relative to the fit
  bool pin_card = false;                 // pin the selected node's card beside it
  bool pin_menu = false;                 // ... or its menu
};

// What the panel hands to one frame.
struct CanvasInput {
  const graph_layout::GraphLayout* layout = nullptr;   // none: nothing drawn, no input taken
  std::optional<std::string>* selected_key = nullptr;  // the panel's selection (read, written)
  bool pending_select = false;  // a requested selection not yet resolved: zoom_request waits
  graph_model::GraphViewMode view_mode = graph_model::GraphViewMode::Topology;
  std::optional<bool> show_labels;           // the loaded graph's label setting; none before a load
  bool model_ready = false;                  // a finished graph is loaded: clicks may select
  std::uint64_t shown_count = 0;             // nodes that pass the panel's filters
  const graph_model::Mask* focus = nullptr;  // highlight around the selected node
  bool showcase = false;                     // no keys, no legend, no clicks or menus
  i18n::Language language = i18n::Language::En;
  // Contents that the object cards own; left empty, the canvas shows its
  // own short card and a menu without node entries.
  std::function<void(NodeIndex)> node_card;
  std::function<void(std::uint32_t)> bundle_card;
  std::function<void(NodeIndex)> node_menu;
  std::function<void(NodeIndex)> open_node;  // double click on a node
};

void paint_graph(CanvasState& state, const CanvasInput& input, const Rect& rect);

// The texture of a kind's icon at a size in points: the pixel size is the
// smallest of 16, 24, 32, 48, 96, 192, 384 that covers size x the display's
// pixels per point. None when it cannot be drawn (no GL context, no icon).
std::optional<ImTextureID> kind_icon_texture(std::string_view kind, float size_points);

// One edge of a kind drawn from `a` to `b` as a straight line of the map's
// stroke at rest (width, colour, dashes), without its head: the legend's
// samples.
void paint_edge_sample(ImDrawList* draw, ImVec2 a, ImVec2 b, const palette::Palette& pal,
                       graph_model::EdgeKind kind);
int icon_pixel_size(float size_points, float pixels_per_point);

}  // namespace quillfen::graph_canvas
