// The row above a time chart: the window lengths, the zoom hint or reset,
// and the caller's note.
#include <fmt/format.h>

#include "app/diag_views/time_axis.hpp"
#include "app/diag_views/timeline_row.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/memory.hpp"

namespace quillfen::diag_views {

void zoom_bar_row(i18n::Language language, std::int64_t& window_seconds,
                  std::optional<std::string_view> note, const std::optional<ZoomContext>& zoom) {
  widgets::WrapRow row;
  for (std::int64_t length : kWindowLengths) {
    const std::string text = diag_text::window_text(language, length);
    char id[32];
    const auto id_end = fmt::format_to_n(id, sizeof id, "diag-window-{}", length).out;
    if (row_small_button(row, text, length == window_seconds,
                         std::string_view(id, static_cast<std::size_t>(id_end - id))))
      window_seconds = length;
  }
  if (zoom) {
    const TimeRange full{zoom->start_ms, zoom->end_ms};
    const TimeRange shown = visible_range(zoom->start_ms, zoom->end_ms, stored_zoom(zoom->id));
    if (shown == full) {
      row_small_muted(row, i18n::tr(language, "diagZoomHint"));
    } else {
      // The reset takes whatever the id holds: a time range, or a chart's
      // zoom rectangle.
      if (row_small_button(row, i18n::tr(language, "diagZoomReset"), false, "diag-zoom-reset"))
        ui::memory().remove(zoom->id);
      row_small_muted(row, i18n::tr_args(language, "diagZoomedRange",
                                         {{"from", diag_text::time_label(shown.start_ms, 1000)},
                                          {"to", diag_text::time_label(shown.end_ms, 1000)}}));
    }
  }
  if (note) row_small_muted(row, *note);
  ImGui::Dummy(ImVec2(0, 4));
}

}  // namespace quillfen::diag_views
