#pragma once
// The controls that change how the 2D map is shown without touching the
// graph: the zoom row at the canvas's top right, the canvas's context menu,
// and the node card's close button. The zoom steps themselves are plain
// functions so their limits can be tested without a window.
#include <functional>
#include <optional>
#include <string>

#include "app/i18n.hpp"
#include "app/map/map_draw.hpp"

namespace quillfen::graph {

using graph_canvas::View;

// Zoom in x1.25 / out x0.8 about the canvas centre (the pan stays), kept in
// 0.01..6.
View zoom_in(View view);
View zoom_out(View view);
// "195 %": the zoom as a whole percentage.
std::string zoom_percent_text(float zoom);

// Right to left in a row: Reset view, Fit to view, "+", the percentage, "−".
// Reset and Fit take the fit and clear `user_moved`; Reset also clears the
// selection; the steps set `user_moved`.
void zoom_controls(i18n::Language language, View& view, bool& user_moved,
                   std::optional<std::string>* selected, const View& fit);

// With a node target, only the node's menu (`node_menu`); otherwise Fit to
// view and Reset view.
void canvas_context_menu(const std::function<void()>& node_menu, i18n::Language language,
                         View& view, bool& user_moved, std::optional<std::string>* selected,
                         const View& fit);

// The node card's close button: a frameless close icon at 14 x 14 tinted
// muted, hover "Close details"; true when clicked.
bool close_details_button(i18n::Language language);

}  // namespace quillfen::graph
