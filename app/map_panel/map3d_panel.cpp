/*
 * Packs the panel's state into a View3dInput for each frame and runs view3d_ui on it; the pointers
 * and callbacks lead back into the panel, so clicks in the view change its selection directly.
 */
#include "app/map_panel/map3d_panel.hpp"

#include "app/map3d/map3d_renderer.hpp"
#include "app/map3d/map3d_view.hpp"
#include "app/map_panel/map_card.hpp"
#include "app/map_panel/map_panel.hpp"
#include "app/map_panel/map_panel_actions.hpp"
#include "app/map_panel/map_panel_canvas.hpp"

namespace quillfen::graph {

bool paint_map_3d(GraphPanel& panel, i18n::Language language, ImVec2 min, ImVec2 max) {
  if (!graph_gpu3d::shared_renderer()) return false;
  graph_view3d::View3dState& st = panel.view3d;
  // The capture presets' one-shot zoom and pinned card serve whichever view is shown.
  if (panel.canvas.zoom_request) {
    // Moved rather than copied, so the 2D canvas cannot apply the same zoom again later.
    st.zoom_request = panel.canvas.zoom_request;
    panel.canvas.zoom_request.reset();
  }
  st.pin_card = panel.canvas.pin_card;

  graph_view3d::View3dInput in;
  in.layout = panel.layout ? &*panel.layout : nullptr;
  in.selected_key = &panel.selected;
  in.sweep_started = &panel.canvas.sweep_started;
  in.pending_select = panel.pending_select.has_value();
  // Reading the update here relies on handles() being null whenever there is no update.
  in.model_ready = panel.handles() != nullptr && !panel.update->partial;
  in.click_focus = !panel.update || panel.update->click_focus;
  in.view_mode = panel.filters.view_mode;
  // The two enums must keep the same values in the same order.
  in.size_by = static_cast<graph_view3d::SizeBy>(panel.size_by);
  in.city = panel.city;
  in.rotate = panel.rotate;
  in.showcase = panel.showcase;
  in.focus = focus_highlight(panel);
  in.language = language;
  const graph_model::GraphViewModel* model =
      panel.layout && panel.layout->model ? panel.layout->model.get() : nullptr;
  // The callbacks capture locals by reference, which holds because view3d_ui calls them before it
  // returns and does not keep the input.
  in.node_card = [&, model](NodeIndex i) {
    if (model) graph_card::node_card_summary(language, *model, i);
  };
  in.node_menu = [&](NodeIndex i) { node_menu(panel, language, i); };
  in.open_node = [&](NodeIndex i) {
    if (auto ref = node_object_ref(panel, i)) post_map_action(map_action(GraphAction::Open, *ref));
  };
  graph_view3d::view3d_ui(st, in, {min.x, min.y, max.x, max.y});
  return true;
}

}  // namespace quillfen::graph
