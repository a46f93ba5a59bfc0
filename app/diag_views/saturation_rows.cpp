/*
 * Computes and draws the figures around the node charts: load levels and their colours, notes on
 * missing usage, the peak and reserved labels, and the geometry of a chart. For a chart,
 * saturation_axis_max turns the peak into the axis top, and the grid step and the screen points
 * are worked out against such a top. The points keep the order of the samples, so an index found
 * by nearest_point also names the sample.
 */
#include "app/diag_views/saturation_rows.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/diag_views/problem_rows.hpp"
#include "app/metrics_server/assistant.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::diag_views {

namespace {

using palette::P;

}  // namespace

// Exactly 100 is still Amber, and exactly 90 already is. NaN fails both comparisons and ends up
// Muted.
UsageLevel usage_level(double percent) {
  if (percent > 100) return UsageLevel::Red;
  if (percent >= 90) return UsageLevel::Amber;
  return UsageLevel::Muted;
}

ImU32 level_colour(UsageLevel level) {
  switch (level) {
    case UsageLevel::Red:
      return P().red.u32();
    case UsageLevel::Amber:
      return P().amber.u32();
    case UsageLevel::Muted:
      break;
  }
  return P().muted.u32();
}

std::string usage_source_text(i18n::Language language, const UsageGap& gap) {
  switch (gap.reason) {
    case GapReason::Access:
      return i18n::tr_args(language, "usageUnavailableAccess", {{"context", gap.context}});
    case GapReason::Unreachable:
      return i18n::tr_args(language, "usageUnavailableUnreachable",
                           {{"context", gap.context}, {"reason", gap.message}});
    case GapReason::NoSource:
      break;
  }
  return i18n::tr_args(language, "diagUsageNoSource", {{"context", gap.context}});
}

void usage_source_note(i18n::Language language, const UsageGap& gap) {
  widgets::WrapRow row;
  const std::string text = usage_source_text(language, gap);
  row.place(std::min(text_width(fonts::small(), text), ImGui::GetContentRegionAvail().x));
  widgets::text(text, fonts::small(), P().muted.u32());
  // ImGui shows only what precedes "##" but hashes the whole label, so the buttons of several
  // contexts get distinct IDs; the measurement below leaves the hidden part out too.
  const std::string button = std::string(i18n::tr(language, "diagUsageOpenMetricsSettings")) + "##" + gap.context;
  ImGui::PushFont(fonts::small());
  row.place(ImGui::CalcTextSize(button.c_str(), nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2);
  if (ImGui::SmallButton(button.c_str())) metrics_tab::open_assistant(gap.context);
  if (ImGui::IsItemHovered()) {
    const auto hint = i18n::tr(language, "usageInstallHint");
    widgets::tooltip(hint);
  }
  ImGui::PopFont();
}

void kubelet_instant_note(i18n::Language language, const UsageNotes& notes, bool allow_kubelet_note) {
  if (allow_kubelet_note && notes.kubelet_readings)
    widgets::text(i18n::tr(language, "diagUsageKubeletInstant"), fonts::small(), P().muted.u32());
  for (const auto& gap : notes.gaps) usage_source_note(language, gap);
}

std::string display_number(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string saturation_peak_text(const diag_logic::SaturationSeries& s, i18n::Language language) {
  std::string percent = "NaN";
  if (std::isfinite(s.peak_percent)) {
    char buf[64];
    // Precision 0 rounds to a whole number. The colour is chosen from the unrounded peak, so 89.6
    // reads "90" and is still muted.
    const auto r = std::to_chars(buf, buf + sizeof buf, s.peak_percent, std::chars_format::fixed, 0);
    percent.assign(buf, r.ptr);
  }
  return i18n::tr_args(language, "diagSaturationPeak", {{"value", s.peak_text}, {"percent", percent}});
}

void saturation_rows(const diag_logic::SaturationSeries& s, i18n::Language language,
                     std::string_view threshold_text, std::string_view window_text) {
  widgets::WrapRow row;
  // The resource name centred in 64 x 14 points.
  row.place(64);
  const auto name = i18n::tr(language, s.resource == 1 ? "diagMemory" : "diagCpu");
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(64, 14));
  ImFont* small = fonts::small();
  const float w = text_width(small, name);
  ImGui::GetWindowDrawList()->AddText(small, small->FontSize,
                                      {at.x + (64 - w) / 2, at.y + (14 - small->FontSize) / 2},
                                      P().muted.u32(), name.data(), name.data() + name.size());
  auto label = [&](const std::string& t, ImU32 colour) {
    row.place(text_width(small, t));
    widgets::text(t, small, colour, false);
  };
  label(saturation_peak_text(s, language), level_colour(usage_level(s.peak_percent)));
  if (s.seconds_at_or_above_90 > 0)
    label(i18n::tr_args(language, "diagSaturationAbove",
                        {{"threshold", std::string(threshold_text)},
                         {"duration", diag_text::duration_text(language, s.seconds_at_or_above_90)},
                         {"window", std::string(window_text)}}),
          P().muted.u32());
  else
    label(i18n::tr_args(language, "diagSaturationNever", {{"threshold", std::string(threshold_text)}}),
          P().muted.u32());
  label(i18n::tr_args(language, "diagSaturationReservedNow", {{"value", s.requested_text}}), P().muted.u32());
}

double saturation_axis_max(double peak) {
  if (!std::isfinite(peak)) return 150;
  // Rounds up to a multiple of 50, with 150 as the floor: 120 gives 150, 160 gives 200, and 200
  // stays 200.
  return std::max(std::ceil(peak / 50) * 50, 150.0);
}

double saturation_grid_step(double axis_max) {
  if (!(axis_max > 0) || !std::isfinite(axis_max)) return 50;
  // The step grows in multiples of 50 once more than 20 lines would be needed: a top of 1000 keeps
  // 50, while 1200 gives ceil(1.2) = 2 and so a step of 100.
  return 50 * std::max(1.0, std::ceil(axis_max / 50 / 20));
}

std::vector<ImVec2> saturation_screen_points(std::span<const std::pair<std::int64_t, double>> points,
                                             ImVec2 lo, ImVec2 hi, std::int64_t start_ms,
                                             std::int64_t end_ms, double axis_max) {
  // A window under 2 ms, or an inverted one, counts as 1 ms, which rules out division by zero.
  const double span = end_ms - start_ms < 2 ? 1.0 : static_cast<double>(end_ms - start_ms);
  const double width = hi.x - lo.x, height = hi.y - lo.y;
  // std::clamp would pass NaN through, so it is caught first; samples outside the window or above
  // the axis land on the edge.
  auto unit = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
  std::vector<ImVec2> out;
  out.reserve(points.size());
  for (const auto& [at, percent] : points) {
    const double fx = unit(static_cast<double>(at - start_ms) / span);
    const double fy = axis_max > 0 ? unit(percent / axis_max) : 0.0;
    // Screen y grows downwards, so the value is subtracted from the bottom: 75 on an axis of 150,
    // over 100 points of height, lies 50 above hi.y.
    out.emplace_back(static_cast<float>(lo.x + fx * width), static_cast<float>(hi.y - fy * height));
  }
  return out;
}

std::int64_t saturation_gap_ms(std::span<const std::pair<std::int64_t, double>> points) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double gap = static_cast<double>(points[i].first - points[i - 1].first) / 1000.0;
    if (gap > 0) gaps.push_back(gap);
  }
  double median = 30;
  if (!gaps.empty()) {
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    // With an even count this is the upper of the two middle gaps. Gaps of 30, 30 and 300 seconds
    // give 30, hence a limit of 90,000 ms, which the 300 second gap exceeds.
    median = gaps[gaps.size() / 2];
  }
  return static_cast<std::int64_t>(std::llround(3 * median * 1000));
}

std::optional<std::string> quieter_text(i18n::Language language,
                                        std::span<const diag_logic::NodeSaturation> nodes,
                                        std::size_t charted) {
  // Keeps the subtraction from wrapping and nodes[charted] in range. That node is the first one
  // without a chart, and its peak bounds the rest only if nodes come worst first. With 10 nodes
  // and 8 charted, the count is 2 and the percent comes from nodes[8].
  if (nodes.size() <= charted) return std::nullopt;
  return i18n::tr_args(language, "diagSaturationQuieter",
                       {{"count", std::to_string(nodes.size() - charted)},
                        {"percent", display_number(nodes[charted].peak_percent)}});
}

std::optional<std::size_t> nearest_point(std::span<const ImVec2> positions, float x) {
  std::optional<std::size_t> best;
  float best_d = 0;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const float d = std::abs(positions[i].x - x);
    // The strict comparison keeps the earlier point on a tie: with points at 10 and 20 and x at
    // 15, index 0 wins. The scan does not need the positions in order.
    if (!best || d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

}  // namespace quillfen::diag_views
