// The timeline view: restarts, warnings and rollouts of the scope in three
// lanes over the diagnostics window, marks that share a 14-point slot, hover
// detail, select-then-open clicks, and zoom and pan in time.
//
// Everything is worked out again each frame from the data; between frames the
// view keeps only its zoom (per window length) and its selection in the
// per-id memory.
#include "app/diag_views/timeline_view.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <limits>

#include "app/diag/diag_data.hpp"
#include "app/diag_views/collector_notice.hpp"
#include "app/diag_views/time_axis.hpp"
#include "app/diag_views/actions.hpp"
#include "app/diag_views/presets.hpp"
#include "app/diag_views/view_state.hpp"
#include "app/ui/memory.hpp"
#include "app/diag_views/timeline_items.hpp"
#include "app/diag_views/timeline_row.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/input.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::diag_views {

namespace {

using diag_logic::TimelineEntry;
using diag_logic::TimelineMark;

constexpr std::string_view kTimelineSelectedId = "diag-timeline-selected";

void timeline_label(std::string_view text, ImFont* font, palette::Color colour) {
  widgets::text(text, font, colour.u32());
}

ImU32 maybe_dim(palette::Color c, bool dim) {
  return (dim ? scaled(c, 0.22f) : c).u32();
}

void paint_items(ImDrawList* draw, const std::vector<TimelineItem>& items, ImVec2 chart_min,
           ImVec2 chart_max, float plot_left, float plot_width,
           const std::optional<TimelineKey>& highlight, i18n::Language language) {
  const palette::Palette& p = palette::current_palette();
  const float top = chart_min.y;
  const float line = top + kRolloutLine;
  auto lit = [&](const TimelineItem& it) { return highlight && item_highlighted(it, *highlight); };
  // Rollout rules across every lane.
  for (const auto& it : items) {
    if (it.lane != TimelineLane::Rollouts) continue;
    const float x = it.centre().x;
    draw->AddLine(ImVec2(x, top), ImVec2(x, line),
                  maybe_dim(scaled(p.muted, 0.7f), highlight && !lit(it)), 1);
  }
  ImFont* small = fonts::small();
  const float small_size = small->FontSize;
  auto lane_label = [&](std::string_view key, float y_centre) {
    const std::string_view text = i18n::tr(language, key);
    draw->AddText(small, small_size, ImVec2(chart_min.x, y_centre - small_size / 2), p.muted.u32(),
                  text.data(), text.data() + text.size());
  };
  lane_label("diagTimelineLaneRestarts", top + 22);
  lane_label("diagTimelineLaneWarnings", top + 66);
  for (float base : {kRestartBaseline, kWarningBaseline})
    draw->AddLine(ImVec2(plot_left, top + base), ImVec2(plot_left + plot_width, top + base),
                  p.border.u32(), 1);
  lane_label("diagTimelineLaneRollouts", line);

  ImFont* mono = fonts::get(fonts::Face::Mono, fonts::kSmall);
  const float mono_size = mono->FontSize;
  char count[24];
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TimelineItem& it = items[i];
    const bool on = lit(it);
    const bool dim = highlight && !on;
    if (it.lane != TimelineLane::Rollouts) {
      const palette::Color c = it.lane == TimelineLane::Restarts ? p.red : p.amber;
      draw->AddRectFilled(it.min, it.max, maybe_dim(c, dim), 2, ImDrawFlags_RoundCornersTop);
      if (on)
        draw->AddRect(ImVec2(it.min.x - 1.5f, it.min.y - 1.5f),
                      ImVec2(it.max.x + 1.5f, it.max.y + 1.5f), p.text.u32(), 2,
                      ImDrawFlags_RoundCornersAll, 1);
      if (it.flag && it.mark->total > 1) {
        const auto end = fmt::format_to_n(count, sizeof count, "{}", it.mark->total).out;
        const float w = small->CalcTextSizeA(small_size, 1e9f, 0, count, end).x;
        draw->AddText(small, small_size, ImVec2(it.centre().x - w / 2, it.min.y + 1), p.bg0.u32(),
                      count, end);
      }
      continue;
    }
    const ImVec2 c = it.centre();
    draw->AddCircleFilled(c, 4, maybe_dim(p.muted, dim));
    if (on) draw->AddCircle(c, 6.5f, p.text.u32(), 0, 1);
    if (!it.flag) continue;
    std::string text;
    if (it.mark->entries.size() == 1)
      text = it.mark->entries.front()->title;
    else
      text = i18n::tr_args(language, "diagTimelineRolloutGroup",
                           {{"count", fmt::format("{}", it.mark->entries.size())}});
    // The next rollout item (rollouts come last and in order).
    const float right =
        i + 1 < items.size() ? items[i + 1].centre().x - 5 : plot_left + plot_width - 5;
    draw->PushClipRect(ImVec2(c.x + 7, line - 8), ImVec2(std::min(right, chart_max.x), line + 8),
                       true);
    draw->AddText(mono, mono_size, ImVec2(c.x + 7, line - mono_size / 2),
                  on ? p.text.u32() : maybe_dim(p.muted, dim), text.data(),
                  text.data() + text.size());
    draw->PopClipRect();
  }
}

void mark_detail(const ViewInputs& in, const diag_logic::MergedTimeline& timeline,
            const TimelineItem& item, const std::optional<TimelineKey>& selection,
            std::int64_t visible_end) {
  const TimelineEntry* lead = item.lead;
  if (lead == nullptr) return;
  const auto l = in.language;
  const std::int64_t t = diag_logic::stamp_ms(lead->at).value_or(visible_end);
  widgets::WrapRow row;
  row_label(row, lead->object, fonts::body(), ImGui::GetColorU32(ImGuiCol_Text));
  row_small_muted(row, lead->namespace_);
  row_small_muted(row, diag_logic::time_label(t, 1000) + ", " +
                           diag_logic::relative_age(l, lead->at, now_ms()));
  row_small_muted(row, i18n::tr_plural(l, "diagOccurrenceCount", item.mark->total));
  row_small_muted(
      row, i18n::tr(l, diag_logic::entry_source_key(diag_logic::entry_source(timeline, *lead))));
  if (item.mark->entries.size() >= 2)
    row_small_muted(row, i18n::tr_args(l, "diagTimelineCollapsed",
                                       {{"count", fmt::format("{}", item.mark->entries.size())}}));
  if (selection && *selection == timeline_key(*lead))
    row_small_muted(row, i18n::tr(l, "diagClickAgainToOpen"));
  timeline_label(lead->detail ? *lead->detail : lead->title, fonts::get(fonts::Face::Mono, fonts::kSmall),
        palette::current_palette().muted);
}

}  // namespace

TimelineWindow timeline_window(const diag_logic::MergedTimeline& timeline,
                               std::int64_t window_seconds, std::int64_t now) {
  const std::int64_t end = diag_logic::stamp_ms(timeline.generated_at).value_or(now);
  return {window_start(end, window_seconds), end};
}

void apply_timeline_presets(const diag_logic::MergedTimeline& timeline, std::string_view zoom,
                            std::int64_t start, std::int64_t end) {
  if (auto z = env_once(ui::memory(), "QUILLFEN_DIAG_ZOOM", "timeline")) {
    preset_zoom(zoom, *z, start, end);
  }
  if (auto want = env_once(ui::memory(), "QUILLFEN_DIAG_SELECT", "timeline")) {
    for (const auto& e : timeline.entries)
      if (e.object.find(*want) != std::string::npos) {
        ui::memory().insert(kTimelineSelectedId, timeline_key(e));
        break;
      }
  }
}

void timeline_click(std::span<const TimelineItem> items, std::optional<std::size_t> hovered,
                    std::vector<DiagAction>& actions) {
  if (!hovered || *hovered >= items.size() || items[*hovered].mark == nullptr) {
    ui::memory().remove(kTimelineSelectedId);
    return;
  }
  const TimelineEntry* lead = items[*hovered].lead;
  if (lead == nullptr) return;
  TimelineKey key = timeline_key(*lead);
  if (ui::memory().get<TimelineKey>(kTimelineSelectedId) == key) {
    // The second click on the selected object opens it; it stays selected.
    if (auto object = parse_object_ref(lead->context, lead->namespace_, lead->object))
      actions.push_back(open_action(*object));
    return;
  }
  ui::memory().insert(kTimelineSelectedId, std::move(key));
}

std::optional<TimelineKey> timeline_selection() {
  return ui::memory().get<TimelineKey>(kTimelineSelectedId);
}

void timeline_view(const ViewInputs& in) {
  const auto l = in.language;
  const diag_logic::MergedTimeline& timeline = in.data->history.timeline;
  const std::int64_t window_seconds = in.data->window_seconds;
  const auto [start, end] = timeline_window(timeline, window_seconds, now_ms());
  const std::string zoom = zoom_id("diag-timeline-zoom", window_seconds);
  const palette::Palette& p = palette::current_palette();

  zoom_bar_row(l, in.state->window_seconds, i18n::tr(l, "diagTimelineHint"),
               ZoomContext{zoom, start, end});

  // Partial errors come before the empty check: a context that failed is
  // named even when no other one has anything to show.
  for (const auto& error : timeline.errors)
    timeline_label(i18n::tr_args(l, "diagPartialCollection", {{"error", error}}), fonts::small(), p.red);
  if (timeline.entries.empty()) {
    timeline_label(i18n::tr_args(l, "diagTimelineEmpty",
                        {{"window", diag_logic::window_text(l, window_seconds)}}),
          fonts::body(), p.muted);
    return;
  }
  collector_notice(l, *in.state, in.data->contexts);
  // The source map holds one value per entry that was not read live (the
  // merged entries are unique by key), so its Cluster values are the count.
  std::int64_t from_cluster = 0;
  for (const auto& [key, source] : timeline.sources)
    if (source == diag_logic::EntrySource::Cluster) ++from_cluster;
  if (from_cluster > 0)
    widgets::small_muted_label(i18n::tr_plural(l, "diagTimelineFromCluster", from_cluster));

  apply_timeline_presets(timeline, zoom, start, end);

  std::optional<TimelineKey> selection = ui::memory().get<TimelineKey>(kTimelineSelectedId);
  if (selection && ui::key_pressed(ImGuiKey_Escape)) {
    ui::memory().remove(kTimelineSelectedId);
    selection.reset();
  }
  const TimeRange shown = visible_range(start, end, stored_zoom(zoom));

  const std::span<const TimelineEntry> entries(timeline.entries);
  const auto restarts =
      diag_logic::entries_in_window(entries, "restart", shown.start_ms, shown.end_ms);
  const auto warnings =
      diag_logic::entries_in_window(entries, "event", shown.start_ms, shown.end_ms);
  const auto rollouts =
      diag_logic::entries_in_window(entries, "rollout", shown.start_ms, shown.end_ms);

  const ImVec2 chart_min = ImGui::GetCursorScreenPos();
  const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, 240.0f), kTimelineHeight);
  const bool released = ImGui::InvisibleButton("diag-timeline-chart", size);
  const ChartInput response = chart_response();
  const ImVec2 chart_max(chart_min.x + size.x, chart_min.y + size.y);
  const float plot_left = chart_min.x + kTimelineLabelWidth;
  const float plot_width = std::max(chart_max.x - plot_left - 4, 60.0f);

  const auto restart_marks =
      diag_logic::timeline_marks(restarts, shown.start_ms, shown.end_ms, plot_width);
  const auto warning_marks =
      diag_logic::timeline_marks(warnings, shown.start_ms, shown.end_ms, plot_width);
  const auto rollout_marks =
      diag_logic::timeline_marks(rollouts, shown.start_ms, shown.end_ms, plot_width);
  const std::vector<TimelineItem> items =
      timeline_items(restart_marks, warning_marks, rollout_marks, chart_min, plot_left, plot_width);

  std::optional<std::size_t> hovered;
  if (response.hovered) hovered = hovered_item(items, ImGui::GetIO().MousePos);
  std::optional<TimelineKey> highlight = selection;
  if (hovered)
    if (const TimelineEntry* lead = items[*hovered].lead) highlight = timeline_key(*lead);

  ImDrawList* draw = ImGui::GetWindowDrawList();
  paint_items(draw, items, chart_min, chart_max, plot_left, plot_width, highlight, l);
  time_axis(l, ImVec2(plot_left, chart_min.y), ImVec2(plot_left + plot_width, chart_max.y - 18),
            shown.start_ms, shown.end_ms, shown.end_ms == end);

  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // A click, not the end of a drag.
  const float drag = ImGui::GetIO().MouseDragThreshold;
  if (released && ImGui::GetIO().MouseDragMaxDistanceSqr[0] < drag * drag)
    timeline_click(items, hovered, in.state->pending_actions);
  time_chart(response, plot_left, plot_width, zoom, start, end);
  selection = timeline_selection();

  ImGui::Separator();
  if (auto d = described_item(items, hovered, selection))
    mark_detail(in, timeline, items[*d], selection, shown.end_ms);
  else
    widgets::small_muted_label(i18n::tr(l, "diagTimelineHoverSelectHint"));
}

}  // namespace quillfen::diag_views
