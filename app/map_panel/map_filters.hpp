#pragma once
// The filter bar under the toolbar (focus text and depth, namespace and kind
// pickers, hide healthy, hide config and storage, collapse ReplicaSets,
// downstream only) and the picker box that opens below it.
#include <set>
#include <string>
#include <string_view>

#include "app/i18n.hpp"
#include "app/map/map_model.hpp"

namespace quillfen::graph {

struct GraphPanel;

// The namespace entries whose lower-cased name holds the query (trimmed,
// lower-cased), in list order; all of them for an empty query.
graph_model::CountList picker_entries(const graph_model::CountList& entries,
                                      std::string_view query);
// A click on a row: out of the set when it was in, else in.
void toggle_choice(std::set<std::string>& chosen, const std::string& name);

void graph_filters_ui(GraphPanel& panel, i18n::Language language,
                      const graph_model::CountList& namespaces);
void filter_picker(GraphPanel& panel, i18n::Language language,
                   const graph_model::CountList& namespaces, const graph_model::CountList& kinds);

}  // namespace quillfen::graph
