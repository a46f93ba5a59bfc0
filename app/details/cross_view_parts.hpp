#pragma once
// Small parts that views of other parts of the program call while they
// draw (the graph's and the terminal's drop-down entries, the settings
// window's namespace chips and collector version entries, the pod metrics
// chart's value grid, the graph attention count) and the reader step of the
// MCP tools' "namespaces" argument. Each takes what it needs from its caller
// for one call and changes only what it is handed.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/i18n.hpp"

namespace quillfen::pod_metrics {

struct GridMark {
  double value = 0;
  double step = 0;
};
// The value axis's marks: every multiple of the step (half the limit, else a
// quarter of the top) up to the top; none for a step that is not a positive
// finite number.
std::vector<GridMark> value_grid_marks(bool has_limit, double limit, double top);

}  // namespace quillfen::pod_metrics

namespace quillfen::mcp_tools {

// The names of a "namespaces" array argument in order, each a valid
// namespace name; the first element that is not fails the read.
std::expected<std::vector<std::string>, std::string> namespace_list(
    const nlohmann::json& array, std::string_view argument = "namespaces");

}  // namespace quillfen::mcp_tools

namespace quillfen::settings_parts {

// The settings window's collector version drop-down: the app's version,
// "latest", or another version typed by the user.
enum class CollectorVersionEntry : std::uint8_t { App, Latest, Other };
bool collector_version_selected(CollectorVersionEntry entry, std::string_view version_at_start,
                                const std::string& version, bool other);
void collector_version_click(CollectorVersionEntry entry, std::string_view version_at_start,
                             std::string& version, bool& other);
// The three entries, drawn inside the caller's drop-down.
void collector_version_entries(std::string_view version_at_start, std::string& version, bool& other,
                               std::string_view app_label, std::string_view other_label);

// The settings window's namespaces window: the loading row, the chips of
// the listed namespaces (a click toggles one in `chosen`, kept in the order
// names were added) and the close button in its selected look.
void namespaces_loading_row(i18n::Language language);
void namespace_chips(const std::vector<std::string>& names, std::vector<std::string>& chosen);
void namespaces_close_button(i18n::Language language, bool& open);

}  // namespace quillfen::settings_parts

namespace quillfen::graph {
// "graph-context": a click always writes the chosen context.
void context_entries(const std::vector<std::string>& names, std::string_view current,
                     std::optional<std::string>& chosen);
// The attention list's count at an entry's right edge, 11 points, muted.
void attention_count_label(std::uint64_t count);
}  // namespace quillfen::graph

namespace quillfen::terminal {
// "terminal-container": a click on the current container writes nothing.
void container_entries(const std::vector<std::string>& containers, std::string_view current,
                       std::optional<std::string>& chosen);
}  // namespace quillfen::terminal
