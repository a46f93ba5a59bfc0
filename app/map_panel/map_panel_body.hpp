#pragma once
// One frame of a map panel: heartbeat, intake, toolbar, then one of the
// loading, no-context, read-failed, laying-out or empty states, or the map
// with its filter bar, attention list, density row, view, legend strip and
// details column.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/i18n.hpp"

namespace quillfen::graph {

struct GraphPanel;

inline constexpr float kDetailsWidth = 290.0f;
inline constexpr float kDetailsGap = 8.0f;
inline constexpr float kLegendHeight = 24.0f;
// The details column shows only in a tab wider than this.
inline constexpr float kDetailsMinTab = 580.0f;

bool details_shown(float tab_width, bool has_selection);

// The legend along the map's lower edge: each kind's icon and name in the
// order given, then the four node states as rings and the four edge kinds
// but contains as samples, two separators between the three groups.
void legend_body(i18n::Language language, const std::vector<std::pair<std::uint8_t, std::string>>& kinds);

// What a click on an attention row does (the panel's filters and view may change).
void apply_attention_pick(GraphPanel& panel, unsigned index);

void graph_panel_ui(GraphPanel& panel, i18n::Language language);

}  // namespace quillfen::graph
