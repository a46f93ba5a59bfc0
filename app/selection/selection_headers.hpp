#pragma once
// What the selection dialogs draw with: the title of one column of the
// contexts table, and the header row of one context's group in the
// namespaces dialog (who the group is, how many of its namespaces are
// chosen, its select-all and deselect buttons).
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "app/i18n.hpp"
#include "app/selection/selection_dialogs.hpp"

namespace quillfen::objects_selection {

// Empty for the empty key; else the title at 11 points, muted, on one line
// and cut with an ellipsis when the column is narrower.
void contexts_header_cell(std::string_view title_key, i18n::Language language);

// (chosen, total) over the namespaces listed for the context: each entry
// tested once, chosen pairs of other contexts not counted.
std::pair<std::size_t, std::size_t> context_counts(const SelectionScope& scope, const std::string& context);
// "2 / 7 Namespaces".
std::string context_count_line(i18n::Language language, std::size_t chosen, std::size_t total);

// Identicon, strong name, count line, then Deselect and Select All at the
// row's right end; a click appends (context, false / true) to the actions.
void context_group_header(const std::string& context, const SelectionScope& scope, i18n::Language language,
                          NamespaceActions& actions);

}  // namespace quillfen::objects_selection
