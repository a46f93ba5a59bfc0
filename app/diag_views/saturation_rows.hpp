#pragma once
// The rows of the saturation view and the usage notes: the header cells of
// one node's resource series, why usage is unknown in a context, and the
// chart's pure geometry (axis top, screen positions, the gap that breaks a
// line, the nearest point to the pointer), tested without a window.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/diag_model/saturation.hpp"
#include "app/diag_views/problem_filters.hpp"
#include "app/i18n.hpp"

namespace quillfen::app_diagnostics {
struct DiagnosticsState;
}  // namespace quillfen::app_diagnostics

namespace quillfen::diag_text {
struct UsageTrendStats;
}  // namespace quillfen::diag_text

namespace quillfen::diag_views {

// The week-over-week figures of a node: those of the first trend of kind
// "Node" with the node's context and name, against the node's allocatable
// memory (the trend's when the node reports none; no reference without
// either); none without such a trend.
std::optional<diag_text::UsageTrendStats> node_trend(std::span<const UsageTrend> trends,
                                                     const DiagNodeRow& node);
// The node's trend row, once the node trends of the state have arrived with
// at least one trend; nothing for a node without one.
void selected_node_details(i18n::Language language, const app_diagnostics::DiagnosticsState& state,
                           const DiagNodeRow& node);

// The colour step of a usage percentage: red above 100, amber from 90 up to
// 100, muted below 90 and for NaN.
enum class UsageLevel : std::uint8_t { Muted, Amber, Red };
UsageLevel usage_level(double percent);
ImU32 level_colour(UsageLevel level);

// The kubelet's-instant warning (when allowed and a context reads from the
// kubelets), then one row per context without readings.
void kubelet_instant_note(i18n::Language language, const UsageNotes& notes, bool allow_kubelet_note);
// Why a context has no usage, and the way to the metrics-server assistant.
void usage_source_note(i18n::Language language, const UsageGap& gap);
std::string usage_source_text(i18n::Language language, const UsageGap& gap);

// One series' header cells in a wrapped row: resource name, the peak, time
// above the threshold, what is reserved now.
void saturation_rows(const diag_logic::SaturationSeries& series, i18n::Language language,
                     std::string_view threshold_text, std::string_view window_text);
// "peak {value} ({percent}%)" with the percent written with no decimals.
std::string saturation_peak_text(const diag_logic::SaturationSeries& series, i18n::Language language);

// A number as it reads shortest (150, 97.3, 87.125); NaN and infinities as
// their words.
std::string display_number(double v);

// The y axis top: max(ceil(peak / 50) * 50, 150); 150 for a peak that is
// not a finite number.
double saturation_axis_max(double peak_percent);
// The grid's step: 50, or a multiple of it that keeps at most 20 lines.
double saturation_grid_step(double axis_max);
// One screen position per point; times outside [start, end] and percents
// outside [0, max] held at the plot's edges.
std::vector<ImVec2> saturation_screen_points(std::span<const std::pair<std::int64_t, double>> points,
                                             ImVec2 plot_min, ImVec2 plot_max, std::int64_t start_ms,
                                             std::int64_t end_ms, double axis_max);
// 3 x the median positive gap between the points' times (30 s without one),
// in milliseconds.
std::int64_t saturation_gap_ms(std::span<const std::pair<std::int64_t, double>> points);
// "diagSaturationQuieter" when more nodes have samples than are charted:
// how many are left out and the peak of the first of them, which no node
// left out exceeds.
std::optional<std::string> quieter_text(i18n::Language language,
                                        std::span<const diag_logic::NodeSaturation> nodes,
                                        std::size_t charted);
// The index of the position nearest to x horizontally (the first of equally
// near ones); none for no positions.
std::optional<std::size_t> nearest_point(std::span<const ImVec2> positions, float x);

}  // namespace quillfen::diag_views
