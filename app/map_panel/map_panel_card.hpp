#pragma once
// The rows of a node's card: where it lives, its status, containers,
// restarts and age.
#include <optional>
#include <string>
#include <vector>

#include "app/i18n.hpp"
#include "app/map/map_model.hpp"

namespace quillfen::graph {

// One row of the card's key/value grid, as the card shows it.
struct CardRow {
  std::string key;    // text key of the first column
  std::string value;  // "" for the status row (drawn as the status cell)
  bool amber = false;  // a restart count above zero
  bool operator==(const CardRow&) const = default;
};

// The rows in order: namespace ("-" without one), context, status, then
// containers, restarts and age when the node has them.
std::vector<CardRow> card_rows(i18n::Language language, const graph_model::GraphNode& node);
// The status cell's text: the health word, and the status in parentheses.
std::string status_text(i18n::Language language, const graph_model::GraphNode& node,
                        std::uint8_t health);

// Adds the rows to the current two-column table.
void detail_rows(i18n::Language language, const graph_model::GraphNode& node, std::uint8_t health);

}  // namespace quillfen::graph
