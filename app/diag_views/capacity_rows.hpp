#pragma once
// Node capacity rows: for one node, how much of its allocatable CPU and
// memory the pods on it reserve, how much is used now, whether the limits
// overcommit it, and its pods against its pod capacity. The texts and
// percentages are made first (pure, tested without a window), then drawn.
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/i18n.hpp"
#include "core/diag/types.hpp"

namespace quillfen::app_diagnostics {
struct DiagnosticsState;
}

namespace quillfen::diag_views {

using diagnostics::DiagNodeRow;

struct ResourceLine {
  std::string label;
  std::string reserved_text;
  std::optional<std::string> used_text;
  std::optional<std::string> limits_text;  // present: the limits overcommit the node
  double reserved_percent = 0;
  std::optional<double> used_percent;  // present exactly with the used text
};
ResourceLine cpu_line(const DiagNodeRow& node, i18n::Language language);
ResourceLine memory_line(const DiagNodeRow& node, i18n::Language language);

// How close a node is to full: the largest share of its allocatable CPU or
// memory that is used or reserved; a share counts 0 without a reading or
// allocatable amount.
double capacity_pressure(const DiagNodeRow& node);
// All nodes, most pressed first (ties keep the report's order).
std::vector<const DiagNodeRow*> by_pressure(std::span<const DiagNodeRow> nodes);

// Where the bar's fill ends and the used marker sits, for a bar starting at
// `left` and `width` wide: percentages clamped to 0..100 (NaN as 0).
struct BarGeometry {
  float fill_right = 0;
  std::optional<float> marker_x;
};
BarGeometry percent_bar_geometry(float left, float width, double percent,
                                 std::optional<double> marker);

// The width of the label column before a node's bars: 64, or the widest
// label with a gap where a language's word is longer ("Arbeitsspeicher"),
// so no label runs out of its column and both bars still start at one x.
float label_column_width(std::initializer_list<float> label_widths);

// Drawing pieces; the current ImGui window, the current palette.
void percent_bar(double reserved_percent, std::optional<double> used_percent, bool overcommitted);
void node_capacity_header(const DiagNodeRow& node, i18n::Language language);
// `label_width`: the label column's width (`label_column_width`).
void resource_capacity_row(const ResourceLine& line, std::optional<std::string_view> note_key,
                           i18n::Language language, float label_width);
// The header line, then the CPU line, then the memory line.
void reserved_used_bars(const DiagNodeRow& node, i18n::Language language,
                        std::optional<std::string_view> note_key);
// One full-width node row: hover fill and pointing hand, a click queues
// opening the node, a secondary click opens the object's action menu.
void node_row(i18n::Language language, app_diagnostics::DiagnosticsState& state,
              const DiagNodeRow& node, std::optional<std::string_view> note_key);

}  // namespace quillfen::diag_views
