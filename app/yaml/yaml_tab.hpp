#pragma once
// The YAML tab's body: the object's title and place, then its text with
// line numbers. Copy copies what is shown (masked values stay masked).
//
// `yaml` (view): `yaml_tab_ui`: title, place, line-numbered text (row-virtualised), Copy,
// Refresh, reveal/hide of a Secret's values.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/i18n.hpp"
#include "app/yaml/yaml_worker.hpp"

namespace quillfen::yaml {

// The text's lines, split at every line feed (a final line feed leaves an
// empty last line; carriage returns stay in their line).
std::vector<std::string_view> split_lines(std::string_view text);
// Digits of the line count (a count of 0 counts as 1).
std::size_t number_width(std::size_t lines);
std::string line_number(std::size_t line, std::size_t width);

void yaml_tab_ui(i18n::Language language, YamlTabState& state);

}  // namespace quillfen::yaml
