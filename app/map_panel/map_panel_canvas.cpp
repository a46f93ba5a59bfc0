// The 2D canvas of a panel: what the painter is handed each frame, with the
// node card and the node menu whose entries open the object views.
#include "app/map_panel/map_panel_canvas.hpp"

#include <imgui.h>

#include "app/map_panel/map_card.hpp"
#include "app/map_panel/map_panel.hpp"
#include "app/map_panel/map_panel_actions.hpp"

namespace quillfen::graph {

// An index past the end of the current model's nodes gives no object reference, and then no menu
// is drawn.
void node_menu(GraphPanel& panel, i18n::Language language, NodeIndex index) {
  if (auto ref = node_object_ref(panel, index)) graph_card::node_menu_popup(language, *ref);
}

void paint_map_canvas(GraphPanel& panel, i18n::Language language, ImVec2 min, ImVec2 max) {
  graph_canvas::CanvasInput input;
  input.layout = panel.layout ? &*panel.layout : nullptr;
  input.selected_key = &panel.selected;
  input.pending_select = panel.pending_select.has_value();
  input.view_mode = panel.filters.view_mode;
  if (panel.update) input.show_labels = panel.update->show_labels;
  // The order of the test matters: the update is dereferenced only once handles() has returned
  // something. A partial read counts as not ready.
  input.model_ready = panel.handles() != nullptr && !panel.update->partial;
  input.shown_count = panel.visible_count;
  // Points into the highlight cached in the panel, or is null when the selection is empty or its
  // id is not in the current model.
  input.focus = focus_highlight(panel);
  input.showcase = panel.showcase;
  input.language = language;
  // The node and bundle cards read the model the layout was assembled for, which can still be the
  // older one while the worker lays out a newer update.
  const graph_model::GraphViewModel* model =
      panel.layout && panel.layout->model ? panel.layout->model.get() : nullptr;
  input.node_card = [&, model](NodeIndex i) {
    if (model) graph_card::node_card_summary(language, *model, i);
  };
  input.bundle_card = [&, model](std::uint32_t b) {
    if (!model || !panel.layout || b >= panel.layout->bundles.size()) return;
    const auto& bundle = panel.layout->bundles[b];
    graph_card::bundle_health(language, model->nodes, bundle, bundle.worst);
  };
  input.node_menu = [&](NodeIndex i) { node_menu(panel, language, i); };
  input.open_node = [&](NodeIndex i) {
    if (auto ref = node_object_ref(panel, i)) post_map_action(map_action(GraphAction::Open, *ref));
  };
  graph_canvas::paint_graph(panel.canvas, input, graph_layout::Rect{min.x, min.y, max.x, max.y});
}

}  // namespace quillfen::graph
