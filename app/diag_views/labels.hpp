#pragma once
// Row and header pieces shared by the diagnostics lists. The muted labels
// themselves are widgets::small_muted_label (11 pt) and widgets::muted_label
// (13 pt) of the toolkit.
#include <functional>
#include <string_view>

#include "app/ui/widgets.hpp"

namespace quillfen::diag_views {

// A row that reacts like a button: the content is drawn first, then a click
// area as wide as the available width covers it; while hovered its rectangle
// is filled with the raised colour under the content and the pointer shows a
// hand. The row is the last item afterwards, so open_on_click and
// object_context_menu attach to it. `id` must be distinct in the window.
widgets::Response clickable_row(std::string_view id, const std::function<void()>& content);

// The arrow of a collapsible section: a 10 x 10 point square with a muted
// triangle pointing down when open, right when closed.
void paint_chevron(bool open);

}  // namespace quillfen::diag_views
