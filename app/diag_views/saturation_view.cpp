// The saturation view: for the most saturated nodes, per resource, usage as
// a share of allocatable over the window, with the 100 % rule, what is
// reserved now as a dashed line, amber from 90 % and red above 100 %. At
// most 8 nodes are charted; without stored samples the view says so and,
// in a tab of its own, lists the nodes' capacity instead.
#include <imgui.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_model/view_inputs.hpp"
#include "app/diag_views/capacity_rows.hpp"
#include "app/diag_views/collector_notice.hpp"
#include "app/diag_views/problem_filters.hpp"
#include "app/diag_views/problem_rows.hpp"
#include "app/diag_views/saturation_rows.hpp"
#include "app/diag_views/time_axis.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/trend_cells.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::diag_views {

namespace {

// Caps both the chart loop and the count given to quieter_text, so the two must share this
// constant for the closing line to speak of the nodes that got no chart.
constexpr std::size_t kChartedNodes = 8;
// Only worded in the header cells. The colours take their own limits from usage_level, so a change
// here must be matched there.
constexpr double kThreshold = 90;
constexpr float kChartHeight = 96;
// Margins around the plot: the left one holds the grid labels, the right one the label of the 100
// % rule, the bottom one the time axis. Of the 96 points of chart height, 96 - 4 - 16 = 76 remain
// for the plot.
constexpr float kInsetLeft = 36, kInsetTop = 4, kInsetRight = 76, kInsetBottom = 16;

using palette::P;

// The computed series with the key they were made for. The two pointers are only compared, never
// followed; the version catches data that changed at the same address.
struct SaturationCache {
  const diag_data::DiagPanelData* data = nullptr;
  const diagnostics::DiagnosticsReport* report = nullptr;
  std::uint64_t version = 0;
  std::vector<diag_logic::NodeSaturation> nodes;
};
constexpr std::string_view kSaturationCacheId = "diag-saturation-series";

// Scales all four channels, alpha included, each rounded on its own: 255 at 0.18 becomes 46. The
// factor must stay within 0 to 1, since a channel above 255 would spill into its neighbour's bits.
ImU32 scaled_packed(ImU32 c, float f) {
  auto ch = [&](int shift) { return static_cast<ImU32>(std::lround(((c >> shift) & 0xFF) * f)) << shift; };
  return ch(IM_COL32_R_SHIFT) | ch(IM_COL32_G_SHIFT) | ch(IM_COL32_B_SHIFT) | ch(IM_COL32_A_SHIFT);
}

// Dashes of 4 points with gaps of 3; the last dash is cut at x1 so that it does not run into the
// margin.
void dashed_line(ImDrawList* dl, float x0, float x1, float y, ImU32 colour) {
  for (float x = x0; x < x1; x += 7) dl->AddLine({x, y}, {std::min(x + 4, x1), y}, colour, 1);
}

// One digit after the point whatever the locale, as to_chars ignores it: 97.34 gives "97.3".
std::string one_decimal(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  return std::string(buf, r.ptr);
}

void series_chart(i18n::Language language, const diag_logic::SaturationSeries& s, std::int64_t start,
                  std::int64_t end) {
  // At least 200 points wide, so that after the side margins of 36 and 76 a plot of 88 points is
  // left even in a very narrow panel.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 200.0f);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  // The space is reserved before the visibility test, so a chart out of sight keeps its height and
  // the scroll range stays put. Both item queries below refer to this dummy and must come before
  // another item is added.
  ImGui::Dummy(ImVec2(width, kChartHeight));
  if (!ImGui::IsItemVisible()) return;  // scrolled out of sight
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 lo(a.x + kInsetLeft, a.y + kInsetTop);
  const ImVec2 hi(a.x + width - kInsetRight, a.y + kChartHeight - kInsetBottom);
  const double top = saturation_axis_max(s.peak_percent);
  // Percent to screen height, zero at the bottom. With a top of 150, 75 % lands halfway up; values
  // beyond the top stay on the upper edge. NaN is caught first because clamp would let it through.
  auto y_of = [&](double p) {
    const double f = std::isnan(p) ? 0.0 : std::clamp(p / top, 0.0, 1.0);
    return static_cast<float>(hi.y - f * (hi.y - lo.y));
  };
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImFont* small = fonts::small();
  const double step = saturation_grid_step(top);
  for (double p = 0; p <= top; p += step) {
    const float y = y_of(p);
    dl->AddLine({lo.x, y}, {hi.x, y}, P().bg2.u32(), 1);
    const std::string label = display_number(p) + "%";
    dl->AddText(small, small->FontSize, {lo.x - 4 - text_width(small, label), y - small->FontSize / 2},
                P().muted.u32(), label.c_str());
  }
  // The axis top is at least 150, so the 100 % rule always falls inside the plot.
  const float rule = y_of(100);
  dl->AddLine({lo.x, rule}, {hi.x, rule}, P().muted.u32(), 1);
  const auto allocatable = i18n::tr(language, "diagSaturationAllocatable");
  dl->AddText(small, small->FontSize, {hi.x + 4, rule - small->FontSize / 2}, P().muted.u32(),
              allocatable.data(), allocatable.data() + allocatable.size());
  // Rounded to a whole percent before it is placed, so 62.4 is drawn at 62. A reservation above
  // the axis top lies on the upper edge.
  const float reserved_y = y_of(std::round(s.requested_percent));
  dashed_line(dl, lo.x, hi.x, reserved_y, P().muted.u32());
  const auto reserved = i18n::tr(language, "diagSaturationReserved");
  dl->AddText(small, small->FontSize, {lo.x + 2, reserved_y - 1 - small->FontSize}, P().muted.u32(),
              reserved.data(), reserved.data() + reserved.size());

  // Samples further apart than this are not joined. With a median spacing of 30 s the limit is 90
  // s, so one or two missed samples do not break the line, while a longer outage shows as a gap.
  const std::int64_t gap = saturation_gap_ms(s.points);
  const auto pos = saturation_screen_points(s.points, lo, hi, start, end, top);
  const std::size_t n = pos.size();
  auto near = [&](std::size_t i, std::size_t j) { return s.points[j].first - s.points[i].first <= gap; };
  // The shade under each pair, then the line as one polyline per run of
  // connected pairs of one colour (a day of samples is a thousand pairs).
  const ImDrawListFlags flags = dl->Flags;
  // Neighbouring quads share an edge, and anti-aliased fringes there would show as thin seams in
  // the shade. The flag belongs to the window's whole draw list, hence the restore after the loop.
  dl->Flags &= ~ImDrawListFlags_AntiAliasedFill;
  std::vector<ImVec2> run;
  ImU32 run_colour = 0;
  auto flush = [&] {
    if (run.size() > 1) dl->AddPolyline(run.data(), static_cast<int>(run.size()), run_colour, 0, 1.5f);
    run.clear();
  };
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (!near(i, i + 1)) {
      flush();
      continue;
    }
    // The higher end decides the colour of the pair: 85 followed by 95 is amber along its whole
    // length.
    const ImU32 c = level_colour(usage_level(std::max(s.points[i].second, s.points[i + 1].second)));
    dl->AddQuadFilled(pos[i], pos[i + 1], {pos[i + 1].x, hi.y}, {pos[i].x, hi.y},
                      scaled_packed(c, 0.18f));
    // A colour change ends the run while run_colour still holds the old colour. The next run
    // starts again at pos[i], so both polylines meet there without a hole.
    if (c != run_colour) flush();
    if (run.empty()) run.push_back(pos[i]);
    run.push_back(pos[i + 1]);
    run_colour = c;
  }
  flush();
  dl->Flags = flags;
  // A sample with no neighbour within the gap belongs to no segment and would be invisible, so it
  // gets a dot of its own.
  for (std::size_t i = 0; i < n; ++i) {
    const bool left = i > 0 && near(i - 1, i);
    const bool right = i + 1 < n && near(i, i + 1);
    if (!left && !right) dl->AddCircleFilled(pos[i], 1.5f, level_colour(usage_level(s.points[i].second)));
  }
  time_axis(language, lo, hi, start, end, true);

  if (!hovered) return;
  const ImVec2 m = ImGui::GetIO().MousePos;
  // The item also covers the margins; only the plot reacts, with 8 points of slack above and below
  // so that values on the edges are easy to reach.
  if (m.x < lo.x || m.x > hi.x || m.y < lo.y - 8 || m.y > hi.y + 8) return;
  const auto i = nearest_point(pos, m.x);
  if (!i) return;
  const auto& [at, percent] = s.points[*i];
  dl->AddLine({pos[*i].x, lo.y}, {pos[*i].x, hi.y}, P().border.u32(), 1);
  dl->AddCircleFilled(pos[*i], 3, level_colour(usage_level(percent)));
  // The values are matched to the points by index; a point without one is passed on as NaN instead
  // of reading past the end.
  const double value = *i < s.values.size() ? s.values[*i] : std::nan("");
  const std::string tip = i18n::tr_args(
      language, "diagSaturationPoint",
      {{"time", diag_text::clock_label(at)},
       {"value", s.resource == 1 ? diag_text::bytes_text(value) : diag_text::cpu_text(value)},
       {"percent", one_decimal(percent)}});
  widgets::tooltip(tip);
}

// Each cell announces its width to the row before it is drawn, so that the row can wrap; the two
// calls must stay paired.
void node_title(const diag_logic::NodeSaturation& node) {
  widgets::WrapRow row;
  row.place(14);
  kind_icon("Node", 14);
  row.place(text_width(fonts::body(), node.node));
  widgets::text(node.node, fonts::body(), P().text.u32(), false);
  row.place(text_width(fonts::small(), node.context));
  widgets::text(node.context, fonts::small(), P().muted.u32(), false);
}

void capacity_list(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                   const diagnostics::DiagnosticsReport& report) {
  ImGui::Dummy(ImVec2(0, 8));
  widgets::text(i18n::tr(language, "diagCapacity"), fonts::heading(), P().text.u32(), false);
  for (const DiagNodeRow* node : by_pressure(report.nodes)) {
    node_row(language, state, *node, node_note_key(*node, report));
    selected_node_details(language, state, *node);
  }
}

}  // namespace

// Draws the view top to bottom and leaves early when there are no nodes, no readable history or no
// samples. Each exit after PushID needs its own PopID.
void saturation_view(const ViewInputs& in) {
  if (!in.state || !in.data || !in.report) return;
  const i18n::Language language = in.language;
  auto& state = *in.state;
  const auto& data = *in.data;
  const auto& report = *in.report;
  ImGui::PushID("saturation");
  // The bar works on the state's window, while the captions and the time range below use
  // data.window_seconds, so the text describes the samples that are charted.
  zoom_bar_row(language, state.window_seconds, i18n::tr(language, "diagSaturationHint"), std::nullopt);
  const std::string window = diag_text::window_text(language, data.window_seconds);
  if (report.nodes.empty()) {
    widgets::muted_label(i18n::tr(language, "diagNoNodeReported"));
    ImGui::PopID();
    return;
  }
  // The nodes' 30-day trends; a load starts only for a changed request.
  if (!data.contexts.empty()) {
    app_diagnostics::ensure_trends_load(state, true, {data.contexts, {}, 2'592'000});
    const auto& trends = app_diagnostics::trends_slot(state, true);
    if (trends.request && trends.answer)
      widgets::trends_outdated_notice(language, trends.answer->outdated, trends.answer->errors);
  }
  // This test must come before the cache is filled, which dereferences node_usage.
  if (!data.history.node_usage) {
    widgets::muted_label(i18n::tr(language, "diagHistoryStoreError"));
    ImGui::PopID();
    return;
  }
  // The series are made once per load (and report), not once per frame.
  SaturationCache cache = ui::memory().take<SaturationCache>(kSaturationCacheId).value_or(SaturationCache{});
  // An empty cache holds null pointers, which never equal these addresses, so the first frame
  // always computes.
  if (cache.data != &data || cache.report != &report || cache.version != data.version)
    cache = {&data, &report, data.version, diag_logic::capacity_bars(report.nodes, *data.history.node_usage)};
  // Stores the cache again on every way out. It is declared after the cache and therefore
  // destroyed before it, so it moves from an object that still exists; nodes below refers into
  // that same object until then.
  struct PutBack {
    SaturationCache& cache;
    ~PutBack() { ui::memory().insert(kSaturationCacheId, std::move(cache)); }
  } put_back{cache};
  const auto& nodes = cache.nodes;
  if (nodes.empty()) {
    widgets::muted_label(i18n::tr_args(language, "diagSaturationEmpty", {{"window", window}}));
    history_source_note(language, state, data.contexts);
    if (in.alone) capacity_list(language, state, report);
    ImGui::PopID();
    return;
  }
  collector_notice(language, state, data.contexts);
  // The time range ends at the report's own time, so the charts stand still between loads; without
  // a readable stamp it ends now and moves along each frame.
  const std::int64_t end = diag_text::stamp_ms(report.generated_at).value_or(now_ms());
  const std::int64_t start = end - data.window_seconds * 1000;
  const std::string threshold = display_number(kThreshold);
  for (std::size_t i = 0; i < nodes.size() && i < kChartedNodes; ++i) {
    const auto& node = nodes[i];
    // The id comes from the position, since nodes of different contexts may carry the same name.
    ImGui::PushID(static_cast<int>(i));
    const RowResponse r = hover_row("node", [&] { node_title(node); });
    open_or_menu(r, language, state, {node.context, "Node", node.node, std::nullopt});
    // The series know only context and name; the trend row needs the report's node row, so the
    // first match is looked up.
    for (const DiagNodeRow& entry : report.nodes)
      if (entry.context == node.context && entry.name == node.node) {
        selected_node_details(language, state, entry);
        break;
      }
    for (const auto& series : node.series) {
      saturation_rows(series, language, threshold, window);
      series_chart(language, series, start, end);
    }
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::PopID();
  }
  if (const auto quieter = quieter_text(language, nodes, kChartedNodes)) widgets::small_muted_label(*quieter);
  ImGui::PopID();
}

}  // namespace quillfen::diag_views
