#pragma once
// The map's toolbar row: the five views, how the map is drawn (2D, 3D when
// the 3D pipelines exist, bubbles), the sweep, the 3D options, the context
// the data thread reads, Refresh, and when the shown data was read or how
// far a running read has come.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/i18n.hpp"
#include "app/map/map_fetch.hpp"

namespace quillfen::graph {

struct GraphPanel;

// "Read at {time}" (the update's local time of day) and its tooltip with
// the auto-refresh period.
std::string age_text(i18n::Language language, const GraphUpdate& update);
std::string age_tooltip(i18n::Language language, const GraphUpdate& update);

// "graph-context": a click always writes the chosen context.
void context_entries(const std::vector<std::string>& names, std::string_view current,
                     std::optional<std::string>& chosen);
// The attention list's count at an entry's right edge, 11 points, muted.
void attention_count_label(std::uint64_t count);

// Clicks take effect at once: later controls of the row see the new values.
void graph_tab_ui(GraphPanel& panel, i18n::Language language);

}  // namespace quillfen::graph
