// The state bands view and its painters. The rows come ranked worst first
// from the data logic; only the first 20 are laid out, while the legend and
// the select preset look at all of them. Between frames the view keeps its
// zoom (per window length), the selected row and the previous frame's
// hovered row in the per-id memory.
#include "app/diag_views/state_bands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/actions.hpp"
#include "app/diag_views/collector_notice.hpp"
#include "app/diag_views/presets.hpp"
#include "app/diag_views/timeline_row.hpp"
#include "app/diag_views/view_state.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::diag_views {

namespace {

// Both ids hold a RowKey in the per-id memory; a read under either must ask for that type. The
// selection persists across frames, while the hovered key is rewritten or removed at the end of
// each drawn set of bands.
constexpr std::string_view kBandSelectedId = "diag-state-selected";
constexpr std::string_view kBandHoveredId = "diag-state-hovered";

}  // namespace

// Sets `hatched` on each path, so the caller's earlier value does not matter. A state word not
// matched here falls through to the hatched fill, so a new state needs its own line before that or
// it reads as unobserved time.
palette::Color state_fill(std::string_view state, bool& hatched) {
  const palette::Palette& p = palette::current_palette();
  hatched = false;
  if (state == "Ready") return p.green;
  if (state == "Failed" || state == "Waiting") return p.red;
  if (state == "NotReady") return p.amber;
  if (state == "Pending") return scaled(p.amber, 0.5f);
  if (state == "Succeeded") return scaled(p.muted, 0.4f);
  hatched = true;
  return p.bg2;
}

void paint_state_segment(ImDrawList* draw, ImVec2 min, ImVec2 max, std::string_view state) {
  bool hatched = false;
  draw->AddRectFilled(min, max, straight(state_fill(state, hatched)));
  if (!hatched) return;
  const float h = max.y - min.y;
  const ImU32 line = straight(scaled(palette::current_palette().muted, 0.45f));
  draw->PushClipRect(min, max, true);
  // Each line rises to the right by the full height, so the first starts one height left of the
  // rectangle; starting at min.x would leave the upper left corner bare. For a 16 by 8 swatch the
  // feet lie at -8, -3, 2, 7 and 12 from the left edge, and the clip rectangle cuts off what
  // sticks out.
  for (float m = min.x - h; m < max.x; m += 5)
    draw->AddLine(ImVec2(m, max.y), ImVec2(m + h, min.y), line, 1);
  draw->PopClipRect();
}

void state_legend(i18n::Language language, std::span<const std::string_view> words) {
  if (words.empty()) return;
  widgets::WrapRow row;
  for (std::string_view word : words) {
    row.place(16);
    // Read before the Dummy, which moves the cursor past the swatch.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Centre the swatch on the small label's line.
    const float dy = std::max((ImGui::GetTextLineHeight() - 8) / 2, 0.0f);
    // Reserves the swatch plus the margin above and below it: with a line height of 13, dy is 2.5
    // and the item is 13 high, level with the label beside it.
    ImGui::Dummy(ImVec2(16, 8 + 2 * dy));
    paint_state_segment(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + dy),
                        ImVec2(at.x + 16, at.y + dy + 8), word);
    row_small_muted(row, diag_text::band_state_text(language, word));
    row.place(6);
    ImGui::Dummy(ImVec2(6, 1));
  }
}

void segment_details(i18n::Language language, const BandRow& row, const BandSegment& segment,
                     double approx_seconds) {
  const palette::Palette& p = palette::current_palette();
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  widgets::WrapRow line;
  row_label(line, row.pod, fonts::body(), text);
  row_small_muted(line, row.namespace_);
  row_label(line, diag_text::band_state_text(language, segment.state), fonts::body(), text);
  if (!segment.reason.empty()) row_label(line, segment.reason, fonts::small(), p.muted.u32());
  // Both ends become doubles before the subtraction, so extreme timestamps cannot overflow a
  // 64-bit integer. A run from 10000 to 40000 ms gives 30 seconds.
  const double seconds =
      (static_cast<double>(segment.end_ms) - static_cast<double>(segment.start_ms)) / 1000.0;
  row_small_muted(line,
                  diag_text::clock_label(segment.start_ms) + ", " +
                      i18n::tr_args(language, "diagBandsFor",
                                    {{"duration", diag_text::duration_text(language, seconds)}}));
  row_small_muted(line,
                  i18n::tr_args(language, "diagBandsApprox",
                                {{"seconds", fmt::format("{:.0f}", std::round(approx_seconds))}}));
}

// Collects views and copies no text, so the segments' state text must outlive the result.
// Duplicates stay in; legend_words removes them.
std::vector<std::string_view> band_state_words(std::span<const BandRow> rows) {
  std::vector<std::string_view> out;
  for (const auto& r : rows)
    for (const auto& s : r.segments) out.push_back(s.state);
  return out;
}

std::vector<std::string_view> legend_words(std::span<const BandRow> rows) {
  std::vector<std::string_view> words = band_state_words(rows);
  // The sort has to come first because unique drops only neighbouring duplicates: Ready, Failed,
  // Ready becomes Failed, Ready.
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

std::optional<std::pair<float, float>> segment_extent(const BandSegment& s, TimeRange shown,
                                                      float left, float width) {
  // Both comparisons are strict, so a segment that merely touches an end of the shown range is
  // kept and gets the minimum width there.
  if (s.end_ms < shown.start_ms || s.start_ms > shown.end_ms) return std::nullopt;
  // At least 1 ms, so an empty range does not divide by zero below.
  const double span =
      std::max(static_cast<double>(shown.end_ms) - static_cast<double>(shown.start_ms), 1.0);
  const float w = std::max(width, 1.0f);
  auto at = [&](std::int64_t t) {
    const double f = (static_cast<double>(t) - static_cast<double>(shown.start_ms)) / span;
    return left + static_cast<float>(std::clamp(f, 0.0, 1.0)) * w;
  };
  const float x0 = at(s.start_ms);
  // With a range of 0 to 1000 ms, left 200 and width 400, a segment from 250 to 251 ms starts at
  // 300 and would end at 300.4; the minimum of 1.6 moves its end to 301.6. At the right edge this
  // minimum can reach past the band, so the painter has to clip.
  return std::pair{x0, std::max(at(s.end_ms), x0 + 0.004f * width)};
}

RowKey band_row_key(const BandRow& row) {
  return {row.context, row.namespace_, row.pod};
}

// Must run before the view reads the selection and the zoom, so that a preset shows in the same
// frame. The view calls it only once there are rows, since a name cannot be matched against none.
void apply_band_presets(std::span<const BandRow> rows, std::string_view zoom, std::int64_t start,
                        std::int64_t end) {
  if (auto z = env_once(ui::memory(), "QUILLFEN_DIAG_ZOOM", "state")) preset_zoom(zoom, *z, start, end);
  if (auto want = env_once(ui::memory(), "QUILLFEN_DIAG_SELECT", "state")) {
    for (const auto& r : rows)
      if (r.pod.find(*want) != std::string::npos) {
        ui::memory().insert(kBandSelectedId, band_row_key(r));
        // Rows come worst first, so stopping at the first match picks the worst-ranked pod.
        // Without a match the stored selection stays.
        break;
      }
  }
}

void band_row_click(const BandRow& row, std::vector<DiagAction>& actions) {
  RowKey key = band_row_key(row);
  // With nothing stored the comparison is false, so the first click on a row always takes the
  // selecting path below.
  if (ui::memory().get<RowKey>(kBandSelectedId) == key) {
    DiagObjectKey object{row.context, "Pod", row.pod, row.namespace_};
    actions.push_back(open_action(object));
    return;
  }
  ui::memory().insert(kBandSelectedId, std::move(key));
}

std::optional<RowKey> band_selection() {
  return ui::memory().get<RowKey>(kBandSelectedId);
}
std::optional<RowKey> band_hovered() {
  return ui::memory().get<RowKey>(kBandHoveredId);
}

// Draws one frame in a fixed order: zoom bar, errors, legend, presets, bands, gestures, axis,
// details and notes. The rows are rebuilt on each call, and the pointers and views taken from them
// are valid only until it returns.
void state_bands_view(const ViewInputs& in) {
  const auto l = in.language;
  const palette::Palette& p = palette::current_palette();
  const std::int64_t window_seconds = in.data->window_seconds;
  // The window ends at the report's time stamp, so the bands stand still between reports; the
  // clock is used only when the stamp cannot be read.
  const std::int64_t end = diag_text::stamp_ms(in.report->generated_at).value_or(now_ms());
  const std::int64_t start = window_start(end, window_seconds);
  const std::string zoom = zoom_id("diag-state-zoom", window_seconds);

  std::optional<std::string_view> note;
  if (!in.alone) note = i18n::tr(l, "diagBandsSharedWindow");
  zoom_bar_row(l, in.state->window_seconds, note, ZoomContext{zoom, start, end});
  const std::string window_text = diag_text::window_text(l, window_seconds);

  const auto& answer = in.data->history.pod_states;
  if (!answer) {
    // Stands in when the inputs carry no scope, so that the note receives a scope object either
    // way.
    static const DiagScope no_scope;
    history_store_error_note(
        in.language, *in.state, in.scope ? *in.scope : no_scope,
        answer.error().empty() ? std::nullopt : std::optional<std::string>(answer.error()), in.data);
    return;
  }
  // Rounded to whole seconds, so 14600 ms is shown as 15 seconds in the texts and in the segment
  // details.
  const double interval_seconds =
      std::round(static_cast<double>(answer->sample_interval_ms) / 1000.0);
  const std::string interval_text = diag_text::duration_text(l, interval_seconds);
  const std::vector<BandRow> rows = diag_logic::state_band_rows(*answer, start, end);

  // Partial errors come before the empty check, so a context whose states
  // could not be read is named even when no row came back.
  for (const auto& error : answer->errors)
    widgets::text(i18n::tr_args(l, "diagPartialCollection", {{"error", error}}), fonts::small(),
                  p.red.u32());
  if (rows.empty()) {
    widgets::muted_label(answer->collecting
                             ? i18n::tr_args(l, "diagBandsEmpty",
                                             {{"window", window_text}, {"interval", interval_text}})
                             : std::string(i18n::tr(l, "diagBandsPaused")));
    history_source_note(l, *in.state, in.data->contexts);
    return;
  }
  collector_notice(l, *in.state, in.data->contexts);

  const std::vector<std::string_view> words = legend_words(rows);
  state_legend(l, words);
  apply_band_presets(rows, zoom, start, end);

  const std::optional<RowKey> selected = ui::memory().get<RowKey>(kBandSelectedId);
  const std::optional<RowKey> hovered_before = ui::memory().get<RowKey>(kBandHoveredId);
  // Fixed once for the whole frame: the bands and the axis under them must use the same range to
  // line up.
  const TimeRange shown = visible_range(start, end, stored_zoom(zoom));
  // The dimming is decided while rows are drawn from top to bottom, before the loop knows which
  // row is hovered now. It therefore uses the hover of the frame before, and the selection when
  // there was none.
  const std::optional<RowKey>& focus = hovered_before ? hovered_before : selected;

  struct Drawn {
    ChartInput response;
    float left, width;
  };
  // Gestures are gathered here and applied after the loop.
  std::vector<Drawn> drawn;
  std::optional<RowKey> hovered_now;
  const BandRow* hovered_row = nullptr;
  const BandSegment* hovered_segment = nullptr;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* name_font = fonts::small();
  // The floor of 360 leaves a band of 160 beside the label column of 200; a narrower region is
  // overrun instead.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 360.0f);
  const std::size_t count = std::min(rows.size(), kBandRowsShown);
  for (std::size_t i = 0; i < count; ++i) {
    const BandRow& row = rows[i];
    const RowKey key = band_row_key(row);
    // The buttons share the label "band", so the row index is what keeps their ids apart.
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 rmin = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("band", ImVec2(width, kBandRowHeight));
    // Has to follow the button directly, because it asks ImGui about the last item submitted.
    const ChartInput response = chart_response();
    ImGui::PopID();
    const ImVec2 rmax(rmin.x + width, rmin.y + kBandRowHeight);
    const bool hovered = response.hovered;
    if (hovered) hovered_now = key;
    if (hovered || (selected && *selected == key)) draw->AddRectFilled(rmin, rmax, p.bg2.u32());
    if (selected && *selected == key) capture::text(capture::here, "selected: " + row.pod);
    const std::string name = diag_text::ellipsize_middle(row.pod, 28);
    draw->AddText(name_font, name_font->FontSize,
                  ImVec2(rmin.x, rmin.y + (kBandRowHeight - name_font->FontSize) / 2), p.text.u32(),
                  name.data(), name.data() + name.size());
    const ImVec2 bmin(rmin.x + kBandLabelWidth, rmin.y + 2);
    const ImVec2 bmax(rmax.x, rmax.y - 2);
    // Shows through wherever no segment covers the band.
    draw->AddRectFilled(bmin, bmax, p.bg1.u32());
    const float band_width = bmax.x - bmin.x;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    for (const auto& seg : row.segments) {
      const auto extent = segment_extent(seg, shown, bmin.x, band_width < 1 ? 1 : band_width);
      if (!extent) continue;
      const ImVec2 smin(extent->first, bmin.y), smax(std::min(extent->second, bmax.x), bmax.y);
      // The segment may end past the band because of its minimum width, and this clip hides the
      // surplus.
      draw->PushClipRect(bmin, bmax, true);
      paint_state_segment(draw, smin, ImVec2(extent->second, bmax.y), seg.state);
      draw->PopClipRect();
      // There is no break after a hit, so where segments overlap the last one wins, which is also
      // the one painted on top.
      if (hovered && smin.x <= mouse.x && mouse.x <= extent->second && smin.y <= mouse.y &&
          mouse.y <= smax.y) {
        hovered_row = &row;
        hovered_segment = &seg;
      }
    }
    // Painted after the segments so that it veils the whole row, name included.
    if (focus && !(*focus == key)) draw->AddRectFilled(rmin, rmax, straight(scaled(p.bg0, 0.65f)));
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const float drag = ImGui::GetIO().MouseDragThreshold;
    // A drag that pans the bands also ends in a release over the button. The stored distance is
    // squared, hence the squared threshold: with 6, a pointer that strayed 5 points still clicks
    // (25 < 36), one that strayed 7 does not (49).
    if (clicked && ImGui::GetIO().MouseDragMaxDistanceSqr[0] < drag * drag) {
      band_row_click(row, in.state->pending_actions);
    }
    drawn.push_back({response, bmin.x, band_width});
  }
  // All rows share one zoom id, so a gesture on one moves them all. The stored range changes only
  // after every row is drawn and takes effect in the next frame.
  for (const auto& d : drawn) time_chart(d.response, d.left, d.width, zoom, start, end);
  if (hovered_now)
    ui::memory().insert(kBandHoveredId, *hovered_now);
  else
    ui::memory().remove(kBandHoveredId);

  const ImVec2 amin = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, 18));
  // Both corners have the same y, so the axis line runs along the top of the space reserved above
  // and its labels hang down into it. The "now" label appears only when the shown range reaches
  // the window's end.
  time_axis(l, ImVec2(amin.x + kBandLabelWidth, amin.y), ImVec2(amin.x + width, amin.y),
            shown.start_ms, shown.end_ms, shown.end_ms == end);
  ImGui::Separator();
  // The row and segment pointers are set together, so testing one is enough.
  if (hovered_segment != nullptr)
    segment_details(l, *hovered_row, *hovered_segment, interval_seconds);
  else
    widgets::small_muted_label(i18n::tr(l, "diagBandsHoverSelectHint"));
  widgets::small_muted_label(i18n::tr_args(l, "diagBandsPrecision", {{"interval", interval_text}}));
  widgets::small_muted_label(i18n::tr(l, "diagBandsUnobserved"));
  if (answer->earliest_observation_at)
    widgets::small_muted_label(i18n::tr_args(
        l, "diagBandsSince",
        {{"time", diag_text::relative_age(l, answer->earliest_observation_at, now_ms())}}));
  // Counts the rows left out: 26 rows give a note about 6.
  if (rows.size() > kBandRowsShown)
    widgets::small_muted_label(i18n::tr_plural(
        l, "diagBandsMoreRows", static_cast<std::int64_t>(rows.size() - kBandRowsShown)));
  if (answer->truncated)
    widgets::text(i18n::tr(l, "diagBandsTruncatedSpans"), fonts::small(), p.amber.u32());
}

}  // namespace quillfen::diag_views
