#pragma once
// The state bands: one band per pod along the diagnostics window, each state
// run a coloured segment, unobserved time hatched grey so it never reads as
// healthy. The painters, the legend and the detail line of one segment, and
// the view's pure parts (legend words, segment extent, the rows drawn).
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/diag_model/saturation.hpp"
#include "app/diag_model/view_inputs.hpp"
#include "app/diag_views/time_axis.hpp"
#include "app/ui/palette.hpp"

namespace quillfen::diag_views {

using BandRow = diag_logic::StateBandRow;
using BandSegment = diag_logic::StateBandSegment;

inline constexpr std::size_t kBandRowsShown = 20;
inline constexpr float kBandRowHeight = 16;
inline constexpr float kBandLabelWidth = 200;

// Fills the rectangle in the state's colour; an unknown word gets the raised
// colour with diagonal hatching cut at the rectangle's edges.
void paint_state_segment(ImDrawList* draw, ImVec2 min, ImVec2 max, std::string_view state);
// The fill of a state word, and whether it is hatched.
palette::Color state_fill(std::string_view state, bool& hatched);

// Per word: a 16 × 8 swatch, the state's name, 6 points of space.
void state_legend(i18n::Language language, std::span<const std::string_view> words);
// Pod, namespace, state, reason, start time with duration, and the sampling
// precision of one segment, in a wrapping row.
void segment_details(i18n::Language language, const BandRow& row, const BandSegment& segment,
                     double approx_seconds);

// The state word of every segment of every row, row by row.
std::vector<std::string_view> band_state_words(std::span<const BandRow> rows);
// Sorted by byte order, each once.
std::vector<std::string_view> legend_words(std::span<const BandRow> rows);

// Where a segment lies on a band from `left`, `width` wide, for the shown
// range; none when it lies outside. Never narrower than 0.4 % of the band.
std::optional<std::pair<float, float>> segment_extent(const BandSegment& segment, TimeRange shown,
                                                      float left, float width);

// The row key of a band row.
RowKey band_row_key(const BandRow& row);
// Once per run: QUILLFEN_DIAG_ZOOM zooms, QUILLFEN_DIAG_SELECT selects the
// worst-ranked pod whose name contains it (over all rows).
void apply_band_presets(std::span<const BandRow> rows, std::string_view zoom_id,
                        std::int64_t start_ms, std::int64_t end_ms);

// A click on a row: selects it, or on the selected row appends one Open
// action for its pod and keeps the selection.
void band_row_click(const BandRow& row, std::vector<DiagAction>& actions);
std::optional<RowKey> band_selection();  // "diag-state-selected"
std::optional<RowKey> band_hovered();    // "diag-state-hovered", the previous frame's

}  // namespace quillfen::diag_views
